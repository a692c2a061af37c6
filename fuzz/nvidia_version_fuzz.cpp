// nvidia-smi output through the driver version rule.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "publish/publish.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    std::string version;
    if (!NvidiaDriverVersion(output, version))
        return 0;
    FUZZ_CHECK(output.find("Driver Version") != std::string::npos || output.find("KMD Version") != std::string::npos);
    // The version has to be one unbroken piece of the output. An empty version passes too, since
    // searching for "" succeeds at position 0.
    FUZZ_CHECK(output.find(version) != std::string::npos);
    FUZZ_CHECK(version.find_first_of("|\n") == std::string::npos);
    FUZZ_CHECK(version.find("CUDA") == std::string::npos);
    // Emptiness is tested first because back() on an empty string is undefined.
    FUZZ_CHECK(version.empty() || (version.back() != ' ' && version.back() != '\t'));
    return 0;
}
