// /proc/modules text through the running-module reader, against a small table.
#include <cstddef>
#include <cstdint>
#include <set>

#include "fuzz/fuzz_support.h"
#include "host/core/logger.h"
#include "inventory/readers.h"
#include "plugin/modinfo.h"

namespace {

class TWarningCounter : public NVEXOTAVI20::ICoreLogger {
public:
    size_t Warnings = 0;

protected:
    // Adds one for level 1 and nothing for other levels, so errors and info lines leave the count
    // alone.
    void Log(int level, const std::string&) override { Warnings += level == 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InstallFuzzHost();
    // Created and installed once, on the first input, and then shared by later ones, which is why
    // the count is reset below.
    static const auto logger = [] {
        auto counter = boost::make_shared<TWarningCounter>();
        NVEXOTAVI20::SetCoreLogger(counter);
        return counter;
    }();
    logger->Warnings = 0;
    static TModInfoPluginCallbacks plugin;
    plugin.Modules.clear();
    // Each entry starts as running, so the parse has to clear the flag of those the text doesn't
    // list. "system bios" holds a blank, which no listed name may, so it must always end as not
    // running.
    const std::set<std::string> known = {"nfs", "snd-hda-intel", "system bios"};
    for (const std::string& name : known) {
        TModule module;
        module.Name = name;
        module.IsRunning = true;
        plugin.Modules.emplace(name, module);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    plugin.ParseProcModules(text);

    // What the table must say, from the listed names alone.
    std::set<std::string> listed;
    TProcModulesReader reader(text);
    for (std::string name; reader.Next(name);)
        listed.insert(plugin.GetBaseModuleName(name));
    // If listed is {"nfs", "foo"}, added is 1: one warning is due, the table grows from 3 to 4,
    // and only those two may be running.
    size_t added = 0;
    for (const std::string& key : listed)
        added += known.count(key) == 0;
    FUZZ_CHECK(logger->Warnings == added);  // one per module the table lacked
    FUZZ_CHECK(plugin.Modules.size() == known.size() + added);
    for (const auto& entry : plugin.Modules) {
        FUZZ_CHECK(entry.first == entry.second.Name);
        FUZZ_CHECK(entry.second.IsRunning == (listed.count(entry.first) == 1));
        FUZZ_CHECK(entry.first.find_first_of(" \t\n\r\v\f") == std::string::npos || entry.first == "system bios");
    }
    FUZZ_CHECK(!plugin.Modules.at("system bios").IsRunning);
    return 0;
}
