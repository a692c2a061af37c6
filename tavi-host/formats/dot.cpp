#include <set>

#include "tavi-host/formats/formats.h"
#include "tavi-host/formats/module_facts.h"
#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

namespace {

// Only names and edges are kept; the graph is written at the end, loaded
// modules first, as Graphviz wants nodes before it lays out edges.
class TDotFormat : public TFormat {
public:
    TDotFormat(std::ostream& out, const TModuleTaints& taints) : Out(out), Taints(taints) {}
    void BeginClass(const std::string&) override {}
    void Instance(const TMemoryInstance& instance) override {
        const TCIMValue* module = instance.FindProperty("Name");
        if (module && IsLoaded(instance))
            Loaded.insert(module->ToString());
        std::string dependent, antecedent;
        if (ReferencedModule(instance.FindProperty("Dependent"), dependent) &&
            ReferencedModule(instance.FindProperty("Antecedent"), antecedent))
            Edges.emplace_back(dependent, antecedent);
    }
    void Finish(const TMemoryNamespace&, const TRunEnd&) override {
        Out << "digraph \"kernel modules\" {\n"
               "  rankdir=LR;\n"
               "  node [shape=box, fontname=\"sans-serif\"];\n";
        for (const std::string& name : Loaded) {
            // A module the kernel marks as tainting it stands out in red;
            // one whose taint could not be read is grey, never taken for clean.
            const std::string* flags = Taints.Find(KernelModuleName(name));
            if (!flags)
                Out << "  " << DotString(name)
                    << " [style=\"filled,dashed\", fillcolor=\"#d9d9d9\", tooltip=\"loaded, taint unknown\"];\n";
            else if (flags->empty())
                Out << "  " << DotString(name) << " [style=filled, fillcolor=\"#b8e0b8\", tooltip=\"loaded\"];\n";
            else
                Out << "  " << DotString(name)
                    << " [style=filled, fillcolor=\"#f4b8b8\", color=\"#c00000\", penwidth=2, "
                    << "xlabel=" << DotString(*flags) << ", tooltip=" << DotString("loaded, tainted: " + *flags)
                    << "];\n";
        }
        for (const auto& edge : Edges)
            Out << "  " << DotString(edge.first) << " -> " << DotString(edge.second) << ";\n";
        Out << "}\n";
    }

private:
    std::ostream& Out;
    const TModuleTaints& Taints;
    std::set<std::string> Loaded;
    std::vector<std::pair<std::string, std::string>> Edges;
};

}  // namespace

std::unique_ptr<TFormat> MakeDotFormat(std::ostream& out, const TModuleTaints& taints) {
    return std::make_unique<TDotFormat>(out, taints);
}

void PrintDot(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes,
              const TModuleTaints& taints) {
    TDotFormat format(out, taints);
    Replay(format, ns, classes, TRunEnd());
}
