// The closing lines of tavi-host on standard error: what was found, in words.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/model/memory.h"
#include "tavi-host/console.h"
#include "tavi-host/taint.h"

// What a run learned beside what was published.
struct TRunFacts {
    std::map<std::string, std::string> Failures;  // the error text of each class that failed
    bool Rooted = false;
    bool MissingProcModules = false;      // read as empty: the root has no /proc/modules
    const TKernelTaint* Taint = nullptr;  // the kernel's taint, where it was read
};

void PrintSummary(TConsole& console, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes,
                  const TRunFacts& facts);
