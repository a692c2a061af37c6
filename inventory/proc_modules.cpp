// The running-module reader: /proc/modules marks the loaded records.
#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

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

namespace {

// A hash index over the table for one reading. Every record is visited once
// anyway to clear its flag; indexing it on the way makes each listed name one
// probe instead of a walk down the tree, so the reading stays linear.
class TRecordIndex {
public:
    explicit TRecordIndex(size_t records) {
        size_t size = 16;
        while (size < 2 * records)
            size *= 2;
        Slots.resize(size);
    }

    void Add(TModuleMap::value_type& entry) {
        if (2 * (Used + 1) > Slots.size())
            Grow();
        Place({Hash(entry.first), &entry});
        ++Used;
    }

    TModule* Find(const std::string& key) const {
        const size_t hash = Hash(key);
        for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const TSlot& slot = Slots[i];
            if (!slot.Entry)
                return nullptr;
            if (slot.Hash == hash && slot.Entry->first == key)
                return &slot.Entry->second;
        }
    }

private:
    struct TSlot {
        size_t Hash = 0;
        TModuleMap::value_type* Entry = nullptr;
    };

    static size_t Hash(const std::string& key) { return std::hash<std::string_view>()(key); }
    size_t Mask() const { return Slots.size() - 1; }

    void Place(const TSlot& slot) {
        size_t i = slot.Hash & Mask();
        while (Slots[i].Entry)
            i = (i + 1) & Mask();
        Slots[i] = slot;
    }

    void Grow() {
        std::vector<TSlot> old(Slots.size() * 2);
        old.swap(Slots);
        for (const TSlot& slot : old)
            if (slot.Entry)
                Place(slot);
    }

    std::vector<TSlot> Slots;
    size_t Used = 0;
};

}  // namespace

void TModInfoPluginCallbacks::ParseProcModules(std::string text) {
    TRecordIndex index(Modules.size());
    for (auto& entry : Modules) {
        entry.second.IsRunning = false;
        index.Add(entry);
    }
    TProcModulesReader reader(text);
    std::string name;
    while (reader.Next(name)) {
        std::string key = GetBaseModuleName(name);
        if (TModule* found = index.Find(key)) {
            found->IsRunning = true;
            continue;
        }
        TRootObject::GetCoreLogger()->Log(1, "Running module " + name + " not found in modules.dep.");
        TModule loaded;
        loaded.Name = key;
        loaded.IsRunning = true;
        // A name listed twice finds the record made at its first listing.
        index.Add(*Modules.emplace(std::move(key), std::move(loaded)).first);
    }
}
