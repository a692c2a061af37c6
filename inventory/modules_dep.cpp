// The dependency file reader: modules.dep to module records.
#include "host/framework/exception.h"
#include "inventory/readers.h"
#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

namespace {

// An entry as read, before modinfo is asked about it.
struct TEntry {
    std::string Path;  // whole
    std::string Name;
    std::vector<std::string> Dependencies;  // base names
};

}  // namespace

void TModInfoPluginCallbacks::ParseModulesDep(std::string text, const std::string& moduleFolder) {
    // Every entry is read before the first modinfo run, so that a file past a
    // limit costs no run at all and leaves no record.
    std::vector<TEntry> entries;
    {
        TModulesDepReader reader(text);
        std::string path;
        std::vector<std::string> dependencyPaths;
        while (reader.Next(path, dependencyPaths)) {
            TEntry entry{ModuleFilePath(path, moduleFolder), GetBaseModuleName(path), {}};
            entry.Dependencies.reserve(dependencyPaths.size());
            for (const std::string& dependency : dependencyPaths)
                entry.Dependencies.push_back(GetBaseModuleName(dependency));
            entries.push_back(std::move(entry));
        }
        if (reader.PassedLimit()) {
            TRootObject::GetCoreLogger()->Log(0, moduleFolder + "modules.dep has " + reader.PassedLimitText() +
                                                     ", more than any real module tree has: not read");
            throw TTAVIException(TTAVIStatusCode::kFileUnreadable);
        }
    }
    std::string().swap(text);  // up to 256 MiB that the modinfo runs do not need
    for (TEntry& entry : entries) {
        TModule module;
        module.Path = std::move(entry.Path);
        module.Name = std::move(entry.Name);
        module.Dependencies = std::move(entry.Dependencies);
        GetModuleInfo(module);
        std::string key = module.Name;
        Modules.emplace(std::move(key), std::move(module));
    }
    AddSystemBIOSModule();
}
