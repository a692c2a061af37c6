// How the readers and the kernel-module publisher scale with their input.
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "inventory/readers.h"
#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

namespace {

// modules.dep of N entries, each completed from a typical modinfo output.
void ModulesDep(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    InstallBenchHost(boost::make_shared<TFixedOutputServices>(TypicalModinfoOutput()));
    const std::string text = GeneratedModulesDep(n);
    auto read = [&text](TModInfoPluginCallbacks& plugin) {
        std::string joined = text;
        JoinContinuedLines(joined);
        plugin.ParseModulesDep(std::move(joined), "/lib/modules/6.1.0/");
        benchmark::DoNotOptimize(plugin.Modules.size());
    };
    // One untimed reading first, so that the table's pages are the process's
    // own at every size (see PublishTable).
    {
        TModInfoPluginCallbacks plugin;
        read(plugin);
    }
    for (auto _ : state) {
        TModInfoPluginCallbacks plugin;
        read(plugin);
        state.PauseTiming();  // freeing the table is not reading
        plugin.Modules.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(ModulesDep)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void ModinfoOutput(benchmark::State& state) {
    const std::string output = GeneratedModinfoOutput(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        TModule module;
        module.Path = "/lib/modules/6.1.0/kernel/gen.ko";
        ReadModinfoOutput(output, module);
        benchmark::DoNotOptimize(module.Parms.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size()));
}
BENCHMARK(ModinfoOutput)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Arg(1000 << 10)->Unit(benchmark::kMicrosecond);

// /proc/modules of N lines against a table of N records.
void ProcModules(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    InstallBenchHost(boost::make_shared<TFixedOutputServices>(""));
    TModInfoPluginCallbacks plugin;
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        TModule module;
        module.Name = "module-" + std::to_string(i);
        plugin.Modules.emplace(module.Name, module);
        text += "module_" + std::to_string(i) + " 16384 1 - Live 0xffffffffc0a1b000\n";
    }
    for (auto _ : state)
        plugin.ParseProcModules(text);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(ProcModules)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The kernel-module class published from a table of N typical records.
void PublishTable(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    InstallBenchHost(boost::make_shared<TFixedOutputServices>(""));
    TModInfoPluginCallbacks plugin;
    TModule typical;
    ReadModinfoOutput(TypicalModinfoOutput(), typical);
    typical.Path = "/lib/modules/6.1.0/kernel/drivers/net/e1000.ko.xz";
    for (size_t i = 0; i < n; ++i) {
        typical.Name = "module-" + std::to_string(i);
        plugin.Modules.emplace(typical.Name, typical);
    }
    // The host keeps what was published, as tavi-host does; freeing a full
    // namespace right before the next publish would time the allocator's
    // clean-up of the last one instead. Kept ones are freed, untimed, in bulk.
    const size_t keepAtMost = std::max<size_t>(1, 100000 / n);
    std::vector<boost::shared_ptr<TMemoryNamespace>> kept;
    auto nextNamespace = [&kept] {
        kept.push_back(TMemoryNamespace::Create("root/cimv2"));
        return kept.back()->AddClass("VEXOSG_LinuxKernelModule");
    };
    // Fill the keep once, untimed, so that every size is timed on pages the
    // process already holds. Otherwise the largest size, timed once, would pay
    // all its page faults while a small one spreads them over many iterations.
    while (kept.size() < keepAtMost) {
        auto cls = nextNamespace();
        plugin.PublishKernelModules(kept.back(), cls);
    }
    kept.clear();
    for (auto _ : state) {
        state.PauseTiming();
        if (kept.size() >= keepAtMost)
            kept.clear();
        auto cls = nextNamespace();
        state.ResumeTiming();
        plugin.PublishKernelModules(kept.back(), cls);
    }
    kept.clear();  // after the timed loop
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    state.counters["properties"] = benchmark::Counter(static_cast<double>(state.iterations() * n * 17),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PublishTable)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
