// Peak memory of a plug-in that collects N modules and publishes them into a
// host that handles its instances as tavi-host does: each one written out
// (as JSON, to nowhere) as it is committed and then let go.
// Usage: table_memory N [module] [kept]
//   module: the kernel-module class alone (default: it and the dependencies)
//   kept:   every instance kept by the host instead, as a host that prints
//           only at the end would (fact-full does)
// Prints the peak RSS, in all and a module.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "inventory/readers.h"
#include "plugin/modinfo.h"
#include "tavi-host/formats/formats.h"

using namespace NVEXOTAVI20;

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    bool moduleClassOnly = false, kept = false;
    for (int i = 2; i < argc; ++i) {
        moduleClassOnly |= std::string(argv[i]) == "module";
        kept |= std::string(argv[i]) == "kept";
    }
    InstallBenchHost(boost::make_shared<TFixedOutputServices>(TypicalModinfoOutput()));
    TModInfoPluginCallbacks plugin;
    std::string text = GeneratedModulesDep(n);
    JoinContinuedLines(text);
    plugin.ParseModulesDep(std::move(text), "/lib/modules/6.1.0/");
    auto ns = TMemoryNamespace::Create("root/cimv2");
    std::ofstream nowhere("/dev/null");
    const TKernelState kernel;
    std::unique_ptr<TFormat> json = MakeFormat("json", nowhere, kernel, false);
    if (!kept)
        ns->SetCommitSink([&](const TMemoryInstance& instance) {
            json->Instance(instance);
            return false;
        });
    std::vector<std::string> names{"VEXOSG_LinuxKernelModule"};
    if (!moduleClassOnly)
        names.push_back("VEXOSG_LinuxKernelModuleDependency");
    size_t published = 0;
    for (const std::string& name : names) {
        std::vector<boost::shared_ptr<ICIMClass>> classes{ns->AddClass(name)};
        json->BeginClass(name);
        plugin.GetData(ns, classes);
        json->EndClass();
    }
    json->Finish(*ns, TRunEnd());
    published = ns->GetCommitted().size();
    rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%zu modules, %s (%s): peak RSS %.1f MiB, %.2f KiB a module\n", plugin.Modules.size(),
                kept ? (std::to_string(published) + " instances kept").c_str() : "each instance written and let go",
                moduleClassOnly ? "kernel-module class" : "kernel-module and dependency classes",
                usage.ru_maxrss / 1024.0, double(usage.ru_maxrss) / double(plugin.Modules.size()));
    return 0;
}
