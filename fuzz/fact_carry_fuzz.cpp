// A previous fact file through the carry-over reader: whatever it takes, a
// run whose module class failed prints again and reads back the same.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "tavi-host/formats/fact.h"
#include "tavi-host/formats/formats.h"
#include "tavi-host/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TFactCarry carry = ParseFactCarry(text);
    if (carry.Collected.empty()) {
        FUZZ_CHECK(carry.Modules.empty() && carry.KernelRelease.empty());
        return 0;
    }
    FUZZ_CHECK(carry.Refused.empty());
    TRunStatus failed;
    failed.Failures["VEXOSG_LinuxKernelModule"] = "file not found";
    std::ostringstream out;
    PrintFact(out, *NVEXOTAVI20::TMemoryNamespace::Create("root/fuzz"), {"VEXOSG_LinuxKernelModule"}, failed,
              TKernelState{"x", {}}, carry);
    FUZZ_CHECK(ToValidUtf8(out.str()) == out.str());
    const TFactCarry again = ParseFactCarry(out.str());
    FUZZ_CHECK(again.Refused.empty());
    FUZZ_CHECK(again.Collected == carry.Collected);
    FUZZ_CHECK(again.KernelRelease == carry.KernelRelease);
    FUZZ_CHECK(again.Modules == carry.Modules);
    return 0;
}
