// Output formats of the host program. Each prints the instances committed
// for the given classes, class by class, in commit order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/core/memory.h"

// CIM MOF instance declarations.
void PrintMof(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);

// One JSON object keyed by class name, each a list of instances (empty when
// none was committed), one instance a line.
void PrintJson(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);

// A Graphviz digraph: an edge from each association's "Dependent" to its
// "Antecedent", loaded kernel modules filled.
void PrintDot(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);
