// The dependency file reader: modules.dep to module records.
#include "host/cim.h"
#include "inventory/readers.h"
#include "plugin/modinfo.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

void JoinContinuedLines(std::string& text) {
    for (size_t pos = text.find("\\\n"); pos != std::string::npos; pos = text.find("\\\n", pos + 2))
        text.replace(pos, 2, "  ");
}

TModulesDepReader::TModulesDepReader(const std::string& text) : Position(text.begin()), End(text.end()) {}

bool TModulesDepReader::Next(std::string& path, std::vector<std::string>& dependencyPaths) {
    static const boost::regex comment("\\s*#[^\\n]*\\n");
    static const boost::regex head("([^:]+):");
    static const boost::regex dependency("[[:blank:]]+(\\S+)");
    boost::smatch match;
    for (;;) {
        // All white space, not only line feeds: blanks at the end of one entry
        // must not become the start of the next entry's path.
        while (Position != End && IsSpace(*Position))
            ++Position;
        if (!boost::regex_search(Position, End, match, comment, boost::match_continuous))
            break;
        Position = match[0].second;
    }
    if (!boost::regex_search(Position, End, match, head, boost::match_continuous)) {
        Position = End;
        return false;
    }
    path.assign(match[1].first, match[1].second);
    Position = match[0].second;
    dependencyPaths.clear();
    const auto flags = boost::match_continuous | boost::match_prev_avail | boost::match_not_bob;
    while (boost::regex_search(Position, End, match, dependency, flags)) {
        dependencyPaths.emplace_back(match[1].first, match[1].second);
        Position = match[0].second;
    }
    return true;
}

void TModInfoPluginCallbacks::ParseModulesDep(std::string text, const std::string& moduleFolder) {
    TModulesDepReader reader(text);
    std::string path;
    std::vector<std::string> dependencyPaths;
    while (reader.Next(path, dependencyPaths)) {
        TModule module;
        // depmod writes paths relative to the module folder; modinfo needs them whole.
        module.Path = path[0] == '/' ? path : moduleFolder + path;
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
