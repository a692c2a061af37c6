// The closing lines of tavi-host on standard error: what was found, in words.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/model/memory.h"
#include "tavi-host/console.h"
#include "tavi-host/formats/formats.h"
#include "tavi-host/taint.h"

// What the summary says of each class, counted as its instances come.
class TFoundCounts : public TFormat {
public:
    struct TFound {
        std::size_t Instances = 0;
        std::size_t Loaded = 0;  // kernel modules
        std::size_t Lines = 0;   // of the modules configuration setting
    };

    void BeginClass(const std::string& name) override { Current = &Found[name]; }
    void Instance(const NVEXOTAVI20::TMemoryInstance& instance) override;
    void Finish(const NVEXOTAVI20::TMemoryNamespace&, const TRunEnd&) override {}
    // Nothing counted for a class never asked.
    TFound Of(const std::string& name) const;

private:
    std::map<std::string, TFound> Found;
    TFound* Current = nullptr;
};

// What a run learned beside what was published.
struct TRunFacts {
    std::map<std::string, std::string> Failures;  // the error text of each class that failed
    bool Rooted = false;
    bool MissingProcModules = false;      // read as empty: the root has no /proc/modules
    const TKernelTaint* Taint = nullptr;  // the kernel's taint, where it was read
};

void PrintSummary(TConsole& console, const TFoundCounts& found, const std::vector<std::string>& classes,
                  const TRunFacts& facts);
