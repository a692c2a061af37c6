// Warm requests on a real module tree: after the first collection, repeated
// GetData for the kernel-module and dependency classes on one plug-in object.
// Usage: warm_requests ROOT [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_support.h"
#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

namespace {

// Runs the real commands through TPosixServices and counts them, so main can tell whether a warm
// request started any.
class TCountingServices : public TPosixServices {
public:
    using TPosixServices::TPosixServices;
    int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) override {
        // Counted before the call, so a command that fails counts too.
        ++Spawns;
        return TPosixServices::Spawn(argv, output, timeoutSeconds);
    }
    size_t Spawns = 0;
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: warm_requests ROOT [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    auto services = boost::make_shared<TCountingServices>(argv[1]);
    // Must come before the plug-in object is built, since it resets the plug-in manager. The local
    // pointer stays, to read the count later.
    InstallBenchHost(services);
    TModInfoPluginCallbacks plugin;

    auto ns = TMemoryNamespace::Create("root/cimv2");
    // Only the module class is asked for here, so the cold time covers collecting and publishing
    // that class, not the dependencies.
    std::vector<boost::shared_ptr<ICIMClass>> first{ns->AddClass("VEXOSG_LinuxKernelModule")};
    auto start = std::chrono::steady_clock::now();
    plugin.GetData(ns, first);
    const double cold = Seconds(std::chrono::steady_clock::now() - start);
    // Taken before the warm rounds: whatever Spawns gains beyond this was started by them.
    const size_t collectionSpawns = services->Spawns;

    std::chrono::steady_clock::duration warm{};
    size_t instances = 0, properties = 0;
    for (int round = 0; round < rounds; ++round) {
        // A new namespace each round also means GetCommitted below holds that round's instances
        // alone.
        ns = TMemoryNamespace::Create("root/cimv2");  // outside the clock: the host's own work
        std::vector<boost::shared_ptr<ICIMClass>> classes{ns->AddClass("VEXOSG_LinuxKernelModule"),
                                                          ns->AddClass("VEXOSG_LinuxKernelModuleDependency")};
        start = std::chrono::steady_clock::now();
        plugin.GetData(ns, classes);
        warm += std::chrono::steady_clock::now() - start;
        // Counted after the clock is read; the totals run over all rounds.
        for (const auto& instance : ns->GetCommitted()) {
            ++instances;
            properties += instance->GetProperties().size();
        }
    }
    std::printf("first collection: %zu modules, %zu modinfo runs, %.2f s\n", plugin.Modules.size(), collectionSpawns,
                cold);
    // Totals are divided back to one request: 20 rounds of 5000 instances sum to 100000 and print
    // 5000, and 0.5 s in all prints 25.0 ms.
    std::printf("warm requests: %zu instances and %zu properties a request, %.1f ms a request\n", instances / rounds,
                properties / rounds, 1e3 * Seconds(warm) / rounds);
    std::printf("warm requests: %.0f ns per instance, %.0f ns per property, %zu modinfo runs\n",
                1e9 * Seconds(warm) / instances, 1e9 * Seconds(warm) / properties, services->Spawns - collectionSpawns);
    // Fails if a warm round ran any command, so the timings stand for requests answered without
    // modinfo.
    return services->Spawns == collectionSpawns ? 0 : 1;
}
