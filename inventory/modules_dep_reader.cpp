// The dependency file reader's loop: modules.dep text to entries.
#include <sys/utsname.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "inventory/readers.h"

namespace {

using ELimit = TModulesDepCount::ELimit;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A text as JoinContinuedLines would leave it, read without changing it: a
// backslash and the line feed right after it read as two blanks.
class TJoinedIterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    TJoinedIterator() = default;
    TJoinedIterator(const std::string& text, std::string::const_iterator at)
        : Begin(text.begin()), At(at), End(text.end()) {}
    char operator*() const {
        if (*At == '\\' && At + 1 != End && At[1] == '\n')
            return ' ';
        if (*At == '\n' && At != Begin && At[-1] == '\\')
            return ' ';
        return *At;
    }
    TJoinedIterator& operator++() {
        ++At;
        return *this;
    }
    TJoinedIterator operator++(int) {
        TJoinedIterator was = *this;
        ++At;
        return was;
    }
    TJoinedIterator& operator--() {
        --At;
        return *this;
    }
    TJoinedIterator operator--(int) {
        TJoinedIterator was = *this;
        --At;
        return was;
    }
    bool operator==(const TJoinedIterator& other) const { return At == other.At; }
    bool operator!=(const TJoinedIterator& other) const { return At != other.At; }

private:
    std::string::const_iterator Begin, At, End;
};

std::ptrdiff_t Signed(std::size_t size) {
    return static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, PTRDIFF_MAX));
}

template <class Iterator>
void SkipBlanksAndComments(Iterator& position, const Iterator end) {
    for (;;) {
        // All white space, not only line feeds: blanks at the end of one entry
        // must not become the start of the next entry's path.
        while (position != end && IsSpace(*position))
            ++position;
        // A comment runs to the end of its line, and only a line that ends is
        // one. Found without a regex: a file of nothing but comments costs a
        // scan, not a match per line.
        if (position == end || *position != '#')
            return;
        const Iterator lineEnd = std::find(position, end, '\n');
        if (lineEnd == end)
            return;
        position = std::next(lineEnd);
    }
}

// Where the head of an entry at position ends, as the pattern "([^:]+):"
// would take it: false when none begins there. Counted only up to limit, past
// which the rest is scanned for the colon alone (tooLong), so a path of a
// quarter gigabyte costs a plain scan, not a pattern's.
template <class Iterator>
bool FindHead(const Iterator position, const Iterator end, size_t limit, Iterator& colon, bool& tooLong) {
    if (position == end || *position == ':')
        return false;
    size_t length = 0;
    Iterator at = position;
    while (at != end && *at != ':' && length <= limit) {
        ++at;
        ++length;
    }
    tooLong = length > limit;
    if (tooLong)
        at = std::find(at, end, ':');
    colon = at;
    return at != end;
}

// One step of the reader over either kind of iterator; path and
// dependencyPaths may be null when only the count matters.
template <class Iterator>
bool ReadEntry(Iterator& position, const Iterator end, TModulesDepCount& count, std::string* path,
               std::vector<std::string>* dependencyPaths) {
    static const boost::regex dependency("[[:blank:]]+(\\S+)");
    if (count.Passed != ELimit::None)
        return false;
    SkipBlanksAndComments(position, end);
    Iterator colon;
    bool tooLong = false;
    if (!FindHead(position, end, count.Limits.PathBytes, colon, tooLong)) {
        position = end;
        return false;
    }
    if (++count.Entries > count.Limits.Entries || tooLong) {
        count.Passed = count.Entries > count.Limits.Entries ? ELimit::Entries : ELimit::PathBytes;
        position = end;
        return false;
    }
    if (path)
        path->assign(position, colon);
    position = std::next(colon);
    boost::match_results<Iterator> match;
    if (dependencyPaths)
        dependencyPaths->clear();
    const auto flags = boost::match_continuous | boost::match_prev_avail | boost::match_not_bob;
    while (boost::regex_search(position, end, match, dependency, flags)) {
        if (++count.DependencyNames > count.Limits.DependencyNames ||
            match.length(1) > Signed(count.Limits.PathBytes)) {
            count.Passed =
                count.DependencyNames > count.Limits.DependencyNames ? ELimit::DependencyNames : ELimit::PathBytes;
            position = end;
            return false;
        }
        if (dependencyPaths)
            dependencyPaths->emplace_back(match[1].first, match[1].second);
        position = match[0].second;
    }
    return true;
}

}  // namespace

void JoinContinuedLines(std::string& text) {
    // One pass in place: a file of nothing but continuations is 128 million of them.
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] == '\n' && text[i - 1] == '\\')
            text[i - 1] = text[i] = ' ';
}

TModulesDepReader::TModulesDepReader(const std::string& text, TModulesDepLimits limits)
    : Position(text.begin()), End(text.end()) {
    Count.Limits = limits;
}

bool TModulesDepReader::Next(std::string& path, std::vector<std::string>& dependencyPaths) {
    return ReadEntry(Position, End, Count, &path, &dependencyPaths);
}

std::string TModulesDepReader::PassedLimitText() const {
    switch (Count.Passed) {
        case ELimit::Entries:
            return "more than " + std::to_string(Count.Limits.Entries) + " entries";
        case ELimit::DependencyNames:
            return "more than " + std::to_string(Count.Limits.DependencyNames) + " dependency names";
        case ELimit::PathBytes:
            return "a path longer than " + std::to_string(Count.Limits.PathBytes) + " bytes";
        case ELimit::None:
            break;
    }
    return std::string();
}

size_t CountModulesDepEntries(const std::string& text, TModulesDepLimits limits) {
    TModulesDepCount count;
    count.Limits = limits;
    TJoinedIterator position(text, text.begin());
    const TJoinedIterator end(text, text.end());
    size_t entries = 0;
    while (ReadEntry(position, end, count, nullptr, nullptr))
        ++entries;
    return entries;
}

std::vector<std::string> ModulesDepModuleFiles(const std::string& text, const std::string& moduleFolder,
                                               std::size_t maxBytes, std::size_t& entries, TModulesDepLimits limits) {
    TModulesDepCount count;
    count.Limits = limits;
    TJoinedIterator position(text, text.begin());
    const TJoinedIterator end(text, text.end());
    std::vector<std::string> files;
    std::string path;
    std::size_t bytes = 0;
    entries = 0;
    while (ReadEntry(position, end, count, &path, nullptr)) {
        ++entries;
        if ((bytes += moduleFolder.size() + path.size()) <= maxBytes)
            files.push_back(ModuleFilePath(path, moduleFolder));
    }
    if (count.Passed != ELimit::None)
        files.clear();  // a file past a limit is not read at all
    return files;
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
