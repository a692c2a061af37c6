// /proc/modules text through tavi-host's own reader of the kernel's taint
// flags, and the same bytes as a taint mask.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tavi-host/taint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TModuleTaints taints = ParseModuleTaints(text);
    FUZZ_CHECK(taints.Flags.size() <= kMaxTaintedModules && taints.Unreadable.size() <= kMaxTaintedModules);
    for (const auto& module : taints.Flags) {
        // A name as the plug-in keys it, in the kernel's spelling and within
        // its limit; its letters the kernel's, each once; never also unknown.
        FUZZ_CHECK(module.first.size() <= 55);  // "" too, as the plug-in keys ".x"
        FUZZ_CHECK(module.first.find_first_of(" \t\v\f\r\n-/") == std::string::npos);
        FUZZ_CHECK(taints.Find(module.first) == &module.second && !taints.Unreadable.count(module.first));
        for (size_t i = 0; i < module.second.size(); ++i) {
            FUZZ_CHECK(FindTaintFlag(module.second[i]) != nullptr);
            FUZZ_CHECK(module.second.find(module.second[i], i + 1) == std::string::npos);
        }
    }
    for (const auto& module : taints.Unreadable)
        FUZZ_CHECK(module.first.size() <= 55 && module.second.size() <= 40 && !taints.Find(module.first));
    std::uint64_t mask = 0;
    if (ParseTaintMask(text, mask)) {
        // Every set bit decodes once, in order, and the known ones spell the letters.
        const std::vector<TSetTaint> set = DecodeTaintMask(mask);
        std::string letters;
        for (size_t i = 0; i < set.size(); ++i) {
            FUZZ_CHECK(mask & (std::uint64_t(1) << set[i].Bit));
            FUZZ_CHECK(i == 0 || set[i - 1].Bit < set[i].Bit);
            letters += set[i].Flag;
        }
        FUZZ_CHECK(letters == TaintLetters(mask));
    }
    return 0;
}
