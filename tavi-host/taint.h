// The kernel's own word on why it is no longer the kernel its vendor built:
// the taint flags /proc/modules writes after each loaded module, and the
// bit mask of /proc/sys/kernel/tainted. Read by tavi-host itself, beside the
// plug-in, which takes only the first word of each /proc/modules line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One bit of the kernel's taint mask, as the kernel's admin guide lists it.
struct TTaintBit {
    unsigned Bit;
    char Flag;           // the letter the kernel prints for it
    const char* Reason;  // in our words
    bool ByModule;       // a module's load sets it, and its /proc/modules line then shows it
};

// Every bit this release knows, in bit order.
const std::vector<TTaintBit>& TaintBits();

// The bit whose letter is flag; nullptr for a letter no bit has.
const TTaintBit* FindTaintFlag(char flag);

// Whether letters are the kernel's taint letters, each once ("" is: none).
bool AreTaintLetters(const std::string& letters);

// What /proc/modules says of each loaded module's taint, by its name as the
// plug-in keys it and the formats spell it (KernelModuleName of the base
// name: "foo-bar.ko" is "foo_bar").
struct TModuleTaints {
    std::map<std::string, std::string> Flags;       // every module of a line the kernel's: its letters ("" none)
    std::map<std::string, std::string> Unreadable;  // of the lines that are not: what is shown of each (cut short)

    // A loaded module's letters ("" none), or nullptr where they are unknown:
    // its line was not the kernel's, or there was none.
    const std::string* Find(const std::string& name) const;
};

// The most modules a /proc/modules is read for, in Flags and in Unreadable:
// far beyond what a kernel loads, and no more memory than the other readers
// allow themselves.
constexpr std::size_t kMaxTaintedModules = 100000;

// Reads the text of a /proc/modules, as far as the plug-in reads it. A line
// of the kernel's has six fields, and a seventh in parentheses where the
// module has flags: letters of TaintBits, and "+" or "-" (the module is
// being loaded or unloaded), which are no taint and are dropped. Any other
// line, a name longer than the kernel allows, or a module listed twice with
// two taints makes that module's taint unknown. Linear in the text's length.
TModuleTaints ParseModuleTaints(const std::string& text);

// The mask /proc/sys/kernel/tainted holds: a decimal number and a line feed.
// False when the text is no such number.
bool ParseTaintMask(const std::string& text, std::uint64_t& mask);

// Each set bit of mask, in bit order: its letter ("" for a bit this release
// does not know) and reason.
struct TSetTaint {
    unsigned Bit;
    std::string Flag;
    std::string Reason;
};
std::vector<TSetTaint> DecodeTaintMask(std::uint64_t mask);

// The letters of mask's known bits, in bit order ("OE").
std::string TaintLetters(std::uint64_t mask);

// A set bit as people read it: "O (externally-built module loaded)", or
// "bit 30 (not known to this release)".
std::string TaintText(const TSetTaint& set);

// The kernel's taint as tavi-host read it for a run.
struct TKernelTaint {
    TModuleTaints Modules;
    bool MaskRead = false;  // the mask file was there and held a mask
    std::uint64_t Mask = 0;
};

// What tavi-host reads of the running kernel itself, beside what the
// plug-in publishes: the release whose tree was read, and its taint.
struct TKernelState {
    std::string Release;
    TKernelTaint Taint;
};

namespace NVEXOTAVI20 {
class IOSServices;
}

// Reads /proc/modules and /proc/sys/kernel/tainted through os (inside the
// root, where there is one). A file that is missing gives nothing; one that
// cannot be read, or flags or a mask that are not the kernel's, give nothing
// of it and a warning, never a failed run.
TKernelTaint ReadKernelTaint(NVEXOTAVI20::IOSServices& os);
