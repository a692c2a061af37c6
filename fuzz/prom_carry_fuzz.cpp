// A previous metrics file through the carry-over reader: whatever it takes,
// a failed run prints again and reads back the same.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "tavi-host/formats/formats.h"
#include "tavi-host/formats/prom.h"
#include "tavi-host/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TPromCarry carry = ParsePromCarry(text);
    if (carry.LastSuccess.empty()) {
        FUZZ_CHECK(carry.Inventory.empty());
        return 0;
    }
    FUZZ_CHECK(carry.Refused.empty());
    TRunFigures failed;
    std::ostringstream out;
    PrintProm(out, *NVEXOTAVI20::TMemoryNamespace::Create("root/fuzz"),
              {"VEXOSG_LinuxKernelModule", "VEXOSG_LinuxKernelModuleDependency"}, failed, carry);
    FUZZ_CHECK(ToValidUtf8(out.str()) == out.str());
    const TPromCarry again = ParsePromCarry(out.str());
    FUZZ_CHECK(again.Refused.empty());
    FUZZ_CHECK(again.LastSuccess == carry.LastSuccess);
    FUZZ_CHECK(again.Inventory == carry.Inventory);
    return 0;
}
