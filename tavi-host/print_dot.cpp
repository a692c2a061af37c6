/*
 * Builds a DOT graph of kernel modules in two stages: one pass over the committed instances of the
 * requested classes collects loaded modules and dependency edges, then the text is written from
 * those collections. Instances are told apart by the properties they carry, not by their class, so
 * the order of the classes does not decide what is found. A module that is neither loaded nor an
 * end of an edge does not appear.
 */
#include <set>

#include "tavi-host/print.h"
#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

namespace {

// The module an association end names; false when it names no kernel module.
bool ModuleName(const TCIMValue* end, std::string& name) {
    if (!end || end->GetType() != eCIMTypeReference || end->GetReference().GetClassName() != "VEXOSG_LinuxKernelModule")
        return false;
    for (const auto& key : end->GetReference().GetKeyBindings()) {
        if (key.first == "Name") {
            name = key.second.ToString();
            return true;
        }
    }
    return false;
}

}  // namespace

void PrintDot(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes) {
    std::set<std::string> loaded;
    std::vector<std::pair<std::string, std::string>> edges;
    for (const std::string& name : classes) {
        for (const auto& instance : ns.GetCommitted(name)) {
            const TCIMValue* state = instance->FindProperty("SoftwareElementState");
            const TCIMValue* module = instance->FindProperty("Name");
            if (state && module && state->GetType() == eCIMTypeUint16 && state->GetUint16() == kStateRunning)
                loaded.insert(module->ToString());
            std::string dependent, antecedent;
            // Both ends must name a kernel module. An instance without these two references gives
            // no edge, which is how plain module instances drop out here.
            if (ModuleName(instance->FindProperty("Dependent"), dependent) &&
                ModuleName(instance->FindProperty("Antecedent"), antecedent))
                edges.emplace_back(dependent, antecedent);
        }
    }
    out << "digraph \"kernel modules\" {\n"
           "  rankdir=LR;\n"
           "  node [shape=box, fontname=\"sans-serif\"];\n";
    for (const std::string& name : loaded)
        out << "  " << DotString(name) << " [style=filled, fillcolor=\"#b8e0b8\", tooltip=\"loaded\"];\n";
    // The arrow runs from the dependent module to the one it needs. An end that is not loaded has
    // no node line above; DOT creates it from the edge with the default box style.
    for (const auto& edge : edges)
        out << "  " << DotString(edge.first) << " -> " << DotString(edge.second) << ";\n";
    out << "}\n";
}
