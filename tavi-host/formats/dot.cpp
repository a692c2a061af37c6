#include <set>

#include "tavi-host/formats/formats.h"
#include "tavi-host/formats/module_facts.h"
#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

void PrintDot(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes,
              const TModuleTaints& taints) {
    std::set<std::string> loaded;
    std::vector<std::pair<std::string, std::string>> edges;
    for (const std::string& name : classes) {
        for (const auto& instance : ns.GetCommitted(name)) {
            const TCIMValue* module = instance->FindProperty("Name");
            if (module && IsLoaded(*instance))
                loaded.insert(module->ToString());
            std::string dependent, antecedent;
            if (ReferencedModule(instance->FindProperty("Dependent"), dependent) &&
                ReferencedModule(instance->FindProperty("Antecedent"), antecedent))
                edges.emplace_back(dependent, antecedent);
        }
    }
    out << "digraph \"kernel modules\" {\n"
           "  rankdir=LR;\n"
           "  node [shape=box, fontname=\"sans-serif\"];\n";
    for (const std::string& name : loaded) {
        // A module the kernel marks as tainting it stands out in red.
        auto flags = taints.Flags.find(KernelModuleName(name));
        if (flags == taints.Flags.end())
            out << "  " << DotString(name) << " [style=filled, fillcolor=\"#b8e0b8\", tooltip=\"loaded\"];\n";
        else
            out << "  " << DotString(name) << " [style=filled, fillcolor=\"#f4b8b8\", color=\"#c00000\", penwidth=2, "
                << "xlabel=" << DotString(flags->second)
                << ", tooltip=" << DotString("loaded, tainted: " + flags->second) << "];\n";
    }
    for (const auto& edge : edges)
        out << "  " << DotString(edge.first) << " -> " << DotString(edge.second) << ";\n";
    out << "}\n";
}
