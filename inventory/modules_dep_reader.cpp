// The dependency file reader's loop: modules.dep text to entries.
#include <sys/utsname.h>

#include "inventory/readers.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

std::string ModuleFilePath(const std::string& entryPath, const std::string& moduleFolder) {
    return !entryPath.empty() && entryPath[0] == '/' ? entryPath : moduleFolder + entryPath;
}

std::string RunningKernelRelease() {
    utsname system;
    ::uname(&system);
    return system.release;
}

std::string RunningModuleFolder() {
    return "/lib/modules/" + RunningKernelRelease() + "/";
}
