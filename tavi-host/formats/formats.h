// The output formats of the host program. A format is shown each class as
// it is asked and each instance of it as the plug-in commits it, writes what
// it can then and keeps no more of what was published than it needs; Finish
// writes the rest once the run is over and how it went is known. So a run
// holds every published instance only where its format must (fact-full,
// whose status comes first). The Print functions replay what a namespace
// holds through a format, as a run would have shown it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/model/memory.h"
#include "publish/element_state.h"
#include "tavi-host/formats/fact.h"
#include "tavi-host/formats/prom.h"
#include "tavi-host/taint.h"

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
    bool AllModules = false;              // series for every module of the tree, not only the loaded ones
    const TKernelTaint* Taint = nullptr;  // the kernel's taint, as tavi-host read it
    std::string HostVersion;              // tavi-host's release
    std::string PluginVersion;            // as the loaded plug-in reports it
};

struct TPromCarry;
struct TFactCarry;

// How a run ended, beside what it published: what its exit status sums up,
// in detail, for the fact formats.
struct TRunStatus {
    std::map<std::string, std::string> Failures;    // each class that failed, with its error text
    std::size_t Errors = 0;                         // messages of level 0 logged
    std::vector<std::string> FirstErrors;           // the first few of them, each cut short
    bool RanOut = false;                            // the --timeout was spent
    long TimeoutSeconds = 0;                        // the --timeout; 0: none
    std::map<std::string, std::string> NotStarted;  // each command that could not be started, with why
    std::map<std::string, std::string> Unread;      // identity files that exist but could not be read, with why
    long long Time = 0;                             // the end of the run, in seconds since the epoch

    // Every class served and nothing reported as an error: exit status 0.
    bool Complete() const { return Failures.empty() && Errors == 0 && !RanOut && NotStarted.empty() && Unread.empty(); }
    int ExitStatus() const { return Complete() ? 0 : 1; }
};

// What a format is told once the run is over.
struct TRunEnd {
    TRunStatus Status;
    TRunFigures Figures;   // for prom
    TPromCarry PromCarry;  // prom: what a run that did not succeed prints instead
    TFactCarry FactCarry;  // fact: what a run whose module class failed keeps
};

class TFormat {
public:
    virtual ~TFormat() = default;
    // Whether the run must keep every instance until Finish.
    virtual bool KeepsInstances() const { return false; }
    virtual void BeginClass(const std::string& name) = 0;
    // An instance of the class begun last, as committed.
    virtual void Instance(const NVEXOTAVI20::TMemoryInstance& instance) = 0;
    virtual void EndClass() {}
    // ns: what the run kept (every instance, where KeepsInstances).
    virtual void Finish(const NVEXOTAVI20::TMemoryNamespace& ns, const TRunEnd& end) = 0;
};

// The format named (mof, json, dot, prom, fact, fact-full), writing to out.
// kernel: the release and the kernel's taint as tavi-host read them, before
// the first class is asked; allModules: prom series for every module of the
// tree. Null for a name that is none of these.
std::unique_ptr<TFormat> MakeFormat(const std::string& name, std::ostream& out, const TKernelState& kernel,
                                    bool allModules);

// Shows format each of classes and its committed instances, then finishes it.
void Replay(TFormat& format, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes,
            const TRunEnd& end);

// CIM MOF instance declarations.
void PrintMof(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);

// One JSON object keyed by class name, each a list of instances (empty when
// none was committed), one instance a line.
void PrintJson(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes);

// A Graphviz digraph: an edge from each association's "Dependent" to its
// "Antecedent", loaded kernel modules filled, those the kernel marks as
// tainting it in red with their letters.
void PrintDot(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes,
              const TModuleTaints& taints);

// The Prometheus text exposition format (version 0.0.4), for node_exporter's
// textfile collector: the families of PromFamilies() whose classes were asked
// for and that have a series. A run that did not succeed prints carry's
// inventory instead of its own, and carry's last-success time.
void PrintProm(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes,
               const TRunFigures& run, const TPromCarry& carry);

// A compact JSON object for an Ansible local fact, one member a line and one
// module a line: "status", the run's status (exit status, complete or not
// and why not, when it ended); "collected", when the run that collected the
// modules ended (null: none did); "kernel_release", the release whose tree
// they come from (modules compare between hosts of one release);
// "kernel_taint", the kernel's taint mask and its letters (null where it was
// not read); "fields", the names of the entries of each module's array; and
// "modules", one array per kernel module keyed by ModuleKey: loaded (1 or 0),
// version, srcversion, licence, in-tree and signed (1, 0, or null where
// modinfo told nothing), and the kernel's taint letters for it ("" none; null
// where its flags could not be read). The BIOS pseudo-module is left out; of
// two modules that spell the same, the first published is kept. When the
// module class failed, carry's modules, release and time stand instead, if
// it has any.
void PrintFact(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes,
               const TRunStatus& status, const TKernelState& kernel, const TFactCarry& carry);

// PrintJson's object with the run's status and the kernel release, as
// PrintFact gives them, as its first members.
void PrintFullFact(std::ostream& out, const NVEXOTAVI20::TMemoryNamespace& ns, const std::vector<std::string>& classes,
                   const TRunStatus& status, const std::string& kernelRelease);

// The run's status as PrintFact prints it: one JSON object.
std::string RunStatusJson(const TRunStatus& status);
