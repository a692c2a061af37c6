// The closing lines of tavi-host on standard error: what was found, in words.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tavi-host/console.h"

// failures: the error text of each class that failed.
void PrintSummary(TConsole& console, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes,
                  const std::map<std::string, std::string>& failures);
