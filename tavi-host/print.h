// Output formats of the host program. Each prints the instances committed
// for the given classes, class by class, in commit order.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/memory.h"
#include "publish/element_state.h"

// Whether a kernel-module instance says its module is loaded.
inline bool IsLoaded(const NVEXOTAVI20::TMemoryInstance& instance) {
    const NVEXOTAVI20::TCIMValue* state = instance.FindProperty("SoftwareElementState");
    return state && state->GetType() == NVEXOTAVI20::eCIMTypeUint16 && state->GetUint16() == kStateRunning;
}

// The module an association end names; false when it names no kernel module.
inline bool ReferencedModule(const NVEXOTAVI20::TCIMValue* end, std::string& name) {
    if (!end || end->GetType() != NVEXOTAVI20::eCIMTypeReference ||
        end->GetReference().GetClassName() != "VEXOSG_LinuxKernelModule")
        return false;
    for (const auto& key : end->GetReference().GetKeyBindings()) {
        if (key.first == "Name") {
            name = key.second.ToString();
            return true;
        }
    }
    return false;
}

// What the Prometheus output says of the run itself.
struct TRunFigures {
    double Seconds = 0;
    bool Success = false;  // as exit status 0 means
    long long Now = 0;     // the end of the run, in seconds since the epoch
    std::string KernelRelease;
    bool AllModules = false;  // series for every module of the tree, not only the loaded ones
};

struct TPromCarry;

// CIM MOF instance declarations.
void PrintMof(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);

// One JSON object keyed by class name, each a list of instances (empty when
// none was committed), one instance a line.
void PrintJson(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);

// A Graphviz digraph: an edge from each association's "Dependent" to its
// "Antecedent", loaded kernel modules filled.
void PrintDot(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);

// The Prometheus text exposition format (version 0.0.4), for node_exporter's
// textfile collector: the families of PromFamilies() whose classes were asked
// for and that have a series. A run that did not succeed prints carry's
// inventory instead of its own, and carry's last-success time.
void PrintProm(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes,
               const TRunFigures& run, const TPromCarry& carry);
