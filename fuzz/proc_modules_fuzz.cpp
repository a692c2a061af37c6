// /proc/modules text through the running-module reader, against a small table.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "plugin/modinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InstallFuzzHost();
    static TModInfoPluginCallbacks plugin;
    plugin.Modules.clear();
    for (const char* name : {"nfs", "snd-hda-intel", "system bios"}) {
        TModule module;
        module.Name = name;
        plugin.Modules.emplace(name, module);
    }
    plugin.ParseProcModules(std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(plugin.Modules.size() >= 3);
    FUZZ_CHECK(!plugin.Modules.at("system bios").IsRunning);
    for (const auto& entry : plugin.Modules) {
        FUZZ_CHECK(entry.first == entry.second.Name);
        FUZZ_CHECK(entry.first.find_first_of(" \t\n\r\v\f") == std::string::npos || entry.first == "system bios");
    }
    return 0;
}
