// The parsing loops of the readers, free of I/O: they take text and give
// records, so tests and fuzzers call them directly. They work through
// iterators over the text they are given and never copy the rest of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "inventory/module.h"

// A module's table key from a path or a loaded name: the last component
// without its extension (both of a compressed module file's), "_" as "-".
std::string BaseModuleName(std::string path);

// Replaces every backslash directly followed by a line feed with two spaces,
// so an entry continued over several lines becomes one line of equal length.
void JoinContinuedLines(std::string& text);

// How much of one modules.dep the reader takes: far more than any real
// module tree (the largest kernels have about 6,000 modules and well under
// 20,000 dependency edges), and little enough that a hostile file can neither
// fill memory nor ask for millions of modinfo runs.
constexpr std::size_t kMaxModulesDepEntries = 100000;
// Dependency names over all entries of the file.
constexpr std::size_t kMaxModulesDepNames = 500000;
// Of one path, as an entry or a dependency names it: the kernel's PATH_MAX.
constexpr std::size_t kMaxModulesDepPathBytes = 4096;

struct TModulesDepLimits {
    std::size_t Entries = kMaxModulesDepEntries;
    std::size_t DependencyNames = kMaxModulesDepNames;
    std::size_t PathBytes = kMaxModulesDepPathBytes;
};

// What TModulesDepReader counts against its limits.
struct TModulesDepCount {
    enum class ELimit { None, Entries, DependencyNames, PathBytes };

    TModulesDepLimits Limits;
    std::size_t Entries = 0;
    std::size_t DependencyNames = 0;
    ELimit Passed = ELimit::None;
};

// The entries of a modules.dep text (continued lines already joined), in
// file order. Blank and comment lines are skipped; reading ends at the end of
// the text or at the first place where neither a comment nor an entry begins.
class TModulesDepReader {
public:
    // text must outlive the reader.
    explicit TModulesDepReader(const std::string& text, TModulesDepLimits limits = TModulesDepLimits());

    // The next entry's module path as written and its dependency paths, in
    // order. False at the end, and also, giving nothing of it, at the entry or
    // dependency name that would pass a limit; the reader stays finished.
    bool Next(std::string& path, std::vector<std::string>& dependencyPaths);

    // Whether reading stopped at a limit.
    bool PassedLimit() const { return Count.Passed != TModulesDepCount::ELimit::None; }
    // The limit passed, for a message: "more than 100000 entries". Empty if none.
    std::string PassedLimitText() const;

private:
    std::string::const_iterator Position;
    std::string::const_iterator End;
    TModulesDepCount Count;
};

// The entries TModulesDepReader gives for text once JoinContinuedLines has
// joined it, counted up to the limits (a count past them is not needed: the
// file is then not read). text is read as it is, never changed or copied.
std::size_t CountModulesDepEntries(const std::string& text, TModulesDepLimits limits = TModulesDepLimits());

// The module files a collection asks modinfo about, in order and named as
// the plug-in names them: each entry's ModuleFilePath, of text as it is read
// (continued lines are joined on the way, never in place), the first ones up
// to maxBytes of names in all; none for a text past a limit, which the
// plug-in does not read. entries: as CountModulesDepEntries counts them, in
// the same pass.
std::vector<std::string> ModulesDepModuleFiles(const std::string& text, const std::string& moduleFolder,
                                               std::size_t maxBytes, std::size_t& entries,
                                               TModulesDepLimits limits = TModulesDepLimits());

// The file an entry path of modules.dep names: depmod writes paths relative
// to the module folder, and modinfo needs them whole.
std::string ModuleFilePath(const std::string& entryPath, const std::string& moduleFolder);

// The running kernel's release as uname gives it, untrimmed.
std::string RunningKernelRelease();
// "/lib/modules/<release>/" for that release: the folder of its module tree
// and its modules.dep.
std::string RunningModuleFolder();

// Fills the detail fields of module from the output of modinfo for it.
// Reads pairs while they follow one another from the start; the rest is ignored.
// Time is linear in the output's length; throws only what allocation throws.
void ReadModinfoOutput(const std::string& output, TModule& module);

// One step of ReadModinfoOutput: cleans value in place, adds it to module
// under key, then applies the be2iscsi version rule.
void ApplyModinfoPair(const std::string& key, std::string& value, TModule& module);

// The loaded-module names of a /proc/modules text: the first word of each
// line, up to the first line that does not begin with one.
class TProcModulesReader {
public:
    // text must outlive the reader.
    explicit TProcModulesReader(const std::string& text);
    bool Next(std::string& name);

private:
    std::string::const_iterator Position;
    std::string::const_iterator End;
};
