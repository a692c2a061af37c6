// The floor of the job itself: every module file of a modules.dep read with
// libkmod in one process, each field got and printed, as modinfo would print
// it, with nothing else (no process per module, no worker, no host). What a
// cold collection costs beyond this is ours.
// Usage: kmod_floor ROOT   (ROOT/lib/modules/$(uname -r)/modules.dep)
// Prints: seconds, modules, modules not read.
#include <libkmod.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "inventory/readers.h"

namespace {

void Quiet(void*, int, const char*, int, const char*, const char*, va_list) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kmod_floor ROOT\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::string folder = root + RunningModuleFolder();
    std::string dep;
    if (FILE* file = std::fopen((folder + "modules.dep").c_str(), "rb")) {
        char buffer[1 << 16];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            dep.append(buffer, n);
        std::fclose(file);
    } else {
        std::fprintf(stderr, "kmod_floor: cannot read %smodules.dep\n", folder.c_str());
        return 1;
    }
    JoinContinuedLines(dep);
    const char* const noConfig = nullptr;
    kmod_ctx* context = kmod_new(nullptr, &noConfig);
    if (!context)
        return 1;
    kmod_set_log_fn(context, Quiet, nullptr);
    FILE* out = std::fopen("/dev/null", "w");
    const auto start = std::chrono::steady_clock::now();
    size_t modules = 0, unread = 0;
    std::string path;
    std::vector<std::string> dependencies;
    for (TModulesDepReader reader(dep); reader.Next(path, dependencies); ++modules) {
        const std::string file = folder + path;
        kmod_module* module = nullptr;
        kmod_list* list = nullptr;
        if (kmod_module_new_from_path(context, file.c_str(), &module) < 0 || kmod_module_get_info(module, &list) < 0) {
            ++unread;
        } else {
            std::fprintf(out, "%-16s%s\n", "filename:", file.c_str());
            for (kmod_list* l = list; l; l = kmod_list_next(list, l))
                std::fprintf(out, "%s:%s\n", kmod_module_info_get_key(l), kmod_module_info_get_value(l));
        }
        kmod_module_info_free_list(list);
        if (module)
            kmod_module_unref(module);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(out);
    kmod_unref(context);
    std::printf("%.3f %zu %zu\n", seconds, modules, unread);
    return unread == 0 ? 0 : 1;
}
