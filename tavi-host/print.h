// Output formats of the host program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/memory.h"

// Instances of each class, in commit order, as CIM MOF instance declarations.
void PrintMof(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);
