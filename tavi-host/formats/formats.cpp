/*
 * Turns a format name into a writer and plays stored instances through one. MakeFormat picks the
 * maker that belongs to the name and hands it only the kernel facts that format needs; Replay then
 * drives a format with the same sequence of calls for each class.
 */
#include "tavi-host/formats/formats.h"

using namespace NVEXOTAVI20;

// Each format's own, in its file.
std::unique_ptr<TFormat> MakeMofFormat(std::ostream& out);
std::unique_ptr<TFormat> MakeJsonFormat(std::ostream& out);
std::unique_ptr<TFormat> MakeFullFactFormat(std::ostream& out, const std::string& kernelRelease);
std::unique_ptr<TFormat> MakeDotFormat(std::ostream& out, const TModuleTaints& taints);
std::unique_ptr<TFormat> MakePromFormat(std::ostream& out, const TKernelState& kernel, bool allModules);
std::unique_ptr<TFormat> MakeFactFormat(std::ostream& out, const TKernelState& kernel);

std::unique_ptr<TFormat> MakeFormat(const std::string& name, std::ostream& out, const TKernelState& kernel,
                                    bool allModules) {
    if (name == "mof")
        return MakeMofFormat(out);
    if (name == "json")
        return MakeJsonFormat(out);
    if (name == "dot")
        return MakeDotFormat(out, kernel.Taint.Modules);
    // This format keeps a reference to kernel, so kernel must outlive the format returned here.
    if (name == "prom")
        return MakePromFormat(out, kernel, allModules);
    if (name == "fact")
        return MakeFactFormat(out, kernel);
    if (name == "fact-full")
        return MakeFullFactFormat(out, kernel.Release);
    return nullptr;
}

void Replay(TFormat& format, const TMemoryNamespace& ns, const std::vector<std::string>& classes, const TRunEnd& end) {
    for (const std::string& name : classes) {
        format.BeginClass(name);
        // A class with nothing committed still gets BeginClass and EndClass, which is how the JSON
        // output comes to show it as an empty list.
        for (const auto& instance : ns.GetCommitted(name))
            format.Instance(*instance);
        format.EndClass();
    }
    format.Finish(ns, end);
}
