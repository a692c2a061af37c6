// Module paths and loaded names through GetBaseModuleName.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "plugin/modinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InstallFuzzHost();
    static TModInfoPluginCallbacks plugin;
    // Built with an explicit size, so zero bytes in the input stay part of the path.
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string base = plugin.GetBaseModuleName(path);
    FUZZ_CHECK(base.find('/') == std::string::npos);
    FUZZ_CHECK(base.find('_') == std::string::npos);
    FUZZ_CHECK(base.size() <= path.size());
    // A base name is a fixed point: if a path gives "snd-hda", then "snd-hda.ko" must give it
    // again.
    FUZZ_CHECK(plugin.GetBaseModuleName(base + ".ko") == base);
    return 0;
}
