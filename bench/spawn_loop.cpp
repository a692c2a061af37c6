// The floor of a cold collection: modinfo run once per module path of a
// modules.dep, one after the other, with the host's own spawning and capture.
// Usage: spawn_loop ROOT   (ROOT/lib/modules/$(uname -r)/modules.dep)
#include <chrono>
#include <cstdio>

#include "host/system/posix.h"
#include "inventory/readers.h"

using namespace NVEXOTAVI20;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: spawn_loop ROOT\n");
        return 2;
    }
    const std::string folder = RunningModuleFolder();
    TPosixServices services(argv[1]);
    std::string dep;
    if (services.ReadFile(folder + "modules.dep", dep) != 0) {
        std::fprintf(stderr, "spawn_loop: cannot read %s\n", services.Describe(folder + "modules.dep").c_str());
        return 1;
    }
    JoinContinuedLines(dep);
    auto start = std::chrono::steady_clock::now();
    size_t runs = 0, failed = 0;
    std::string output, path;
    std::vector<std::string> dependencies;
    for (TModulesDepReader reader(dep); reader.Next(path, dependencies); ++runs)
        failed += services.Spawn({"modinfo", ModuleFilePath(path, folder)}, output, 360) != 0;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %zu %zu\n", seconds, runs, failed);
    return failed == 0 ? 0 : 1;
}
