// What metrics and facts say of one published kernel module, read from its
// instance: the few fields a fleet compares, in the spelling the kernel uses.
#pragma once

#include <string>

#include "host/core/memory.h"

struct TModuleFacts {
    std::string Name;  // as /proc/modules and lsmod spell it: "_", never "-"
    std::string Version;
    std::string SrcVersion;
    std::string License;
    std::string Path;
    bool Loaded = false;
    bool InTree = false;  // modinfo said "intree: Y"
    bool Signed = false;  // modinfo gave a signer or a signature
};

// The facts of a kernel-module instance; false for the system BIOS, which
// is no module.
bool ReadModuleFacts(const NVEXOTAVI20::TMemoryInstance& instance, TModuleFacts& facts);

// The kernel's spelling of a module name: every "-" an "_".
std::string KernelModuleName(std::string name);
