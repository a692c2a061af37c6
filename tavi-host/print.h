// Output formats of the host program. Each prints the instances committed
// for the given classes, class by class, in commit order.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/memory.h"

// CIM's SoftwareElementState "Running": a loaded module.
constexpr std::uint16_t kStateRunning = 3;

// What the Prometheus output says of the run itself.
struct TRunFigures {
    double Seconds = 0;
    bool Success = false;  // as exit status 0 means
};

// CIM MOF instance declarations.
void PrintMof(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);

// One JSON object keyed by class name, each a list of instances (empty when
// none was committed), one instance a line.
void PrintJson(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);

// A Graphviz digraph: an edge from each association's "Dependent" to its
// "Antecedent", loaded kernel modules filled.
void PrintDot(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);

// The Prometheus text exposition format (version 0.0.4), for node_exporter's
// textfile collector: tavi_kernel_module_info, _loaded and _dependency_info
// series, the number of modules, and the run's duration and success.
void PrintProm(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes,
               const TRunFigures& run);
