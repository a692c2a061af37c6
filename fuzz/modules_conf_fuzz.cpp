// /etc/modules.conf text through the line split: the lines give the text back.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "publish/publish.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string joined;
    for (const std::string& line : SplitConfigurationLines(text)) {
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        joined += line + "\n";
    }
    if (!text.empty() && text.back() != '\n')
        joined.pop_back();
    FUZZ_CHECK(joined == text);
    return 0;
}
