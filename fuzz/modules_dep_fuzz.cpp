// modules.dep text through the reader the plug-in runs, modinfo failing for every entry.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "host/framework/exception.h"
#include "inventory/readers.h"
#include "plugin/modinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InstallFuzzHost();
    std::string text(reinterpret_cast<const char*>(data), size);
    const size_t length = text.size();
    const size_t counted = CountModulesDepEntries(text);
    JoinContinuedLines(text);
    FUZZ_CHECK(text.size() == length);
    size_t entries = 0;
    std::string head;
    std::vector<std::string> dependencies;
    for (TModulesDepReader reader(text); reader.Next(head, dependencies);)
        ++entries;
    FUZZ_CHECK(counted == entries);  // the progress count reads the text unjoined
    static TModInfoPluginCallbacks plugin;
    plugin.Modules.clear();
    try {
        plugin.ParseModulesDep(std::move(text), "/lib/modules/6.1.0/");
    } catch (const NVEXOTAVI20::TTAVIException& e) {
        // Past a limit, which takes inputs of megabytes: nothing is kept.
        FUZZ_CHECK(e.GetStatusCode().GetCode() == NVEXOTAVI20::TTAVIStatusCode::kFileUnreadable);
        FUZZ_CHECK(plugin.Modules.empty());
        return 0;
    }
    FUZZ_CHECK(plugin.Modules.count("system bios") == 1);
    for (const auto& entry : plugin.Modules) {
        FUZZ_CHECK(entry.first == entry.second.Name);
        FUZZ_CHECK(entry.first.find('_') == std::string::npos);
        const std::string& path = entry.second.Path;
        FUZZ_CHECK(entry.first == "system bios" || (!path.empty() && path[0] == '/'));
    }
    return 0;
}
