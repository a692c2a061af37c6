// Peak memory of a plug-in that collects N modules and publishes them, with
// every instance kept by the host as tavi-host keeps them.
// Usage: table_memory N [module]   ->   prints the peak RSS, in all and a module
//   module: the kernel-module class alone (default: it and the dependencies)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "inventory/readers.h"
#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    InstallBenchHost(boost::make_shared<TFixedOutputServices>(TypicalModinfoOutput()));
    TModInfoPluginCallbacks plugin;
    std::string text = GeneratedModulesDep(n);
    JoinContinuedLines(text);
    plugin.ParseModulesDep(std::move(text), "/lib/modules/6.1.0/");
    auto ns = TMemoryNamespace::Create("root/cimv2");
    const bool moduleClassOnly = argc > 2 && std::string(argv[2]) == "module";
    std::vector<boost::shared_ptr<ICIMClass>> classes{ns->AddClass("VEXOSG_LinuxKernelModule")};
    if (!moduleClassOnly)
        classes.push_back(ns->AddClass("VEXOSG_LinuxKernelModuleDependency"));
    plugin.GetData(ns, classes);
    rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%zu modules, %zu instances published (%s): peak RSS %.1f MiB, %.2f KiB a module\n",
                plugin.Modules.size(), ns->GetCommitted().size(),
                moduleClassOnly ? "kernel-module class" : "kernel-module and dependency classes",
                usage.ru_maxrss / 1024.0, double(usage.ru_maxrss) / double(plugin.Modules.size()));
    return 0;
}
