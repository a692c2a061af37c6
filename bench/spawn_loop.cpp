// The floor of a cold collection: modinfo run once per module path of a
// modules.dep, one after the other, with the host's own spawning and capture.
// Usage: spawn_loop ROOT   (ROOT/lib/modules/$(uname -r)/modules.dep)
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>

#include "host/os.h"

using namespace NVEXOTAVI20;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: spawn_loop ROOT\n");
        return 2;
    }
    utsname system;
    ::uname(&system);
    const std::string folder = std::string("/lib/modules/") + system.release + "/";
    TPosixServices services(argv[1]);
    std::string dep;
    if (services.ReadFile(folder + "modules.dep", dep) != 0) {
        std::fprintf(stderr, "spawn_loop: cannot read %s\n", services.Describe(folder + "modules.dep").c_str());
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    size_t runs = 0, failed = 0;
    std::string output;
    for (size_t pos = 0; pos < dep.size();) {
        size_t end = dep.find('\n', pos);
        if (end == std::string::npos)
            end = dep.size();
        size_t colon = dep.find(':', pos);
        if (colon < end) {
            std::string path = dep.substr(pos, colon - pos);
            ++runs;
            failed += services.Spawn({"modinfo", path[0] == '/' ? path : folder + path}, output, 360) != 0;
        }
        pos = end + 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %zu %zu\n", seconds, runs, failed);
    return failed == 0 ? 0 : 1;
}
