// The dependency file reader: modules.dep to module records.
#include "inventory/readers.h"
#include "plugin/modinfo.h"

void TModInfoPluginCallbacks::ParseModulesDep(std::string text, const std::string& moduleFolder) {
    TModulesDepReader reader(text);
    std::string path;
    std::vector<std::string> dependencyPaths;
    while (reader.Next(path, dependencyPaths)) {
        TModule module;
        module.Path = ModuleFilePath(path, moduleFolder);
        module.Name = GetBaseModuleName(path);
        module.Dependencies.reserve(dependencyPaths.size());
        for (const std::string& dependency : dependencyPaths)
            module.Dependencies.push_back(GetBaseModuleName(dependency));
        GetModuleInfo(module);
        std::string key = module.Name;
        Modules.emplace(std::move(key), std::move(module));
    }
    AddSystemBIOSModule();
}
