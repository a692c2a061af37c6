// The parsing loops of the readers, free of I/O: they take text and give
// records, so tests and fuzzers call them directly. They work through
// iterators over the text they are given and never copy the rest of it.
#pragma once

#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "inventory/module.h"

// Replaces every backslash directly followed by a line feed with two spaces,
// so an entry continued over several lines becomes one line of equal length.
void JoinContinuedLines(std::string& text);

// The entries of a modules.dep text (continued lines already joined), in
// file order. Blank and comment lines are skipped; reading ends at the end of
// the text or at the first place where neither a comment nor an entry begins.
class TModulesDepReader {
public:
    // text must outlive the reader.
    explicit TModulesDepReader(const std::string& text);

    // The next entry's module path as written and its dependency paths, in order.
    bool Next(std::string& path, std::vector<std::string>& dependencyPaths);

private:
    std::string::const_iterator Position;
    std::string::const_iterator End;
};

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
void ReadModinfoOutput(const std::string& output, TModule& module);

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
