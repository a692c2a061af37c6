// The running-module reader: /proc/modules marks the loaded records.
#include <algorithm>
#include <memory_resource>
#include <string_view>
#include <unordered_map>

#include "inventory/readers.h"
#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

TProcModulesReader::TProcModulesReader(const std::string& text) : Position(text.begin()), End(text.end()) {}

bool TProcModulesReader::Next(std::string& name) {
    static const boost::regex word("^\\S+");
    boost::smatch match;
    if (Position == End || !boost::regex_search(Position, End, match, word, boost::match_continuous)) {
        Position = End;
        return false;
    }
    name.assign(match[0].first, match[0].second);
    auto lineFeed = std::find(match[0].second, End, '\n');
    Position = lineFeed == End ? End : lineFeed + 1;
    return true;
}

void TModInfoPluginCallbacks::ParseProcModules(std::string text) {
    // Every record is visited anyway to clear its flag; indexing it on the way
    // makes each listed name one hash probe instead of a walk down the tree.
    // Its nodes come from one buffer, side by side, and go with it at once.
    std::pmr::monotonic_buffer_resource nodes;
    std::pmr::unordered_map<std::string_view, TModule*> index(&nodes);
    // Short bucket chains: past the processor's cache, each step along one
    // costs a wait for memory.
    index.max_load_factor(0.5f);
    index.reserve(Modules.size());
    for (auto& entry : Modules) {
        entry.second.IsRunning = false;
        index.emplace(entry.first, &entry.second);
    }
    TProcModulesReader reader(text);
    std::string name;
    while (reader.Next(name)) {
        std::string key = GetBaseModuleName(name);
        auto found = index.find(key);
        if (found != index.end()) {
            found->second->IsRunning = true;
            continue;
        }
        TRootObject::GetCoreLogger()->Log(1, "Running module " + name + " not found in modules.dep.");
        TModule loaded;
        loaded.Name = key;
        loaded.IsRunning = true;
        // A name listed twice finds the record made at its first listing.
        auto added = Modules.emplace(std::move(key), std::move(loaded)).first;
        index.emplace(added->first, &added->second);
    }
}
