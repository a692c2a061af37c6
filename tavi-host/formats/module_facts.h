// What metrics and facts say of one published kernel module, read from its
// instance: the few fields a fleet compares, in the spelling the kernel uses.
#pragma once

#include <string>

#include "host/model/memory.h"
#include "tavi-host/taint.h"

// A yes-or-no field that modinfo may have said nothing about: a module whose
// file could not be read is neither in the tree nor out of it, as far as
// anyone can tell, and must never read as "false".
enum class ETruth { False, True, Unknown };

struct TModuleFacts {
    std::string Name;  // as published, in the kernel's spelling: "_", never "-"
    std::string Key;   // Name as every output names it (ModuleKey)
    std::string Version;
    std::string SrcVersion;
    std::string License;
    std::string Path;
    bool Loaded = false;
    ETruth InTree = ETruth::Unknown;  // modinfo said "intree: Y", or gave details without it
    ETruth Signed = ETruth::Unknown;  // modinfo gave a signer or a signature, or details without one
    std::string Taint;                // the kernel's taint letters for a loaded module ("OE"; "" none)
    bool TaintUnknown = false;        // its /proc/modules flags could not be read
};

// The taint as the metrics label says it: the letters, "" for none, "unknown".
inline std::string TaintLabel(const TModuleFacts& facts) {
    return facts.TaintUnknown ? "unknown" : facts.Taint;
}

// The facts of a kernel-module instance; false for the system BIOS, which
// is no module. InTree and Signed are Unknown where modinfo gave no details.
// A loaded module's taint comes from taints, where given.
bool ReadModuleFacts(const NVEXOTAVI20::TMemoryInstance& instance, TModuleFacts& facts,
                     const TModuleTaints* taints = nullptr);

// The kernel's spelling of a module name: every "-" an "_".
std::string KernelModuleName(std::string name);

// A published module name as metrics and facts name it: the kernel's
// spelling as valid UTF-8 that still tells any two names apart (other bytes
// written \xHH), so that a crafted name can neither hide another module nor
// make two series or keys one.
std::string ModuleKey(const std::string& published);
