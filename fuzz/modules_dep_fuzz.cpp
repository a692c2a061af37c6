// modules.dep text through the reader the plug-in runs, modinfo failing for every entry.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "inventory/readers.h"
#include "plugin/modinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InstallFuzzHost();
    std::string text(reinterpret_cast<const char*>(data), size);
    const size_t length = text.size();
    JoinContinuedLines(text);
    FUZZ_CHECK(text.size() == length);
    static TModInfoPluginCallbacks plugin;
    plugin.Modules.clear();
    plugin.ParseModulesDep(std::move(text), "/lib/modules/6.1.0/");
    FUZZ_CHECK(plugin.Modules.count("system bios") == 1);
    for (const auto& entry : plugin.Modules) {
        FUZZ_CHECK(entry.first == entry.second.Name);
        FUZZ_CHECK(entry.first.find('_') == std::string::npos);
        const std::string& path = entry.second.Path;
        FUZZ_CHECK(entry.first == "system bios" || (!path.empty() && path[0] == '/'));
    }
    return 0;
}
