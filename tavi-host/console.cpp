#include "tavi-host/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include <boost/algorithm/string/predicate.hpp>

#include "inventory/readers.h"
#include "tavi-host/text.h"

TConsole::TConsole(bool progress) : Enabled(progress && ::isatty(STDERR_FILENO)) {}

void TConsole::ShowProgress(size_t done, size_t total) {
    if (!Enabled)
        return;
    std::fprintf(stderr, "\rcollecting modules: modinfo run for %zu of %zu", done, std::max(done, total));
    std::fflush(stderr);
    Shown = true;
}

void TConsole::ClearProgress() {
    if (!Shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    Shown = false;
}

void TConsole::Say(const std::string& message) {
    ClearProgress();
    std::cerr << "tavi-host: " << TerminalText(message) << '\n';
}

void TConsoleLogger::Log(int level, const std::string& message) {
    Errors += level <= 0;
    if (level <= 0 && FirstErrors.size() < kKeptErrors)
        FirstErrors.push_back(message.substr(0, kMaxKeptErrorBytes));
    if (level > GetMaxLevel())
        return;
    Console.ClearProgress();
    TStderrLogger::Log(level, TerminalText(message));
}

int TProgressServices::ReadFile(const std::string& path, std::string& content, std::size_t maxSize) {
    int status = Inner->ReadFile(path, content, maxSize);
    if (status == 0 && boost::algorithm::ends_with(path, "/modules.dep")) {
        Total = CountModulesDepEntries(content);
        Done = 0;
    }
    return status;
}

int TProgressServices::Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    if (!argv.empty() && argv[0] == "modinfo")
        Console.ShowProgress(++Done, Total);
    return Inner->Spawn(argv, output, timeoutSeconds);
}
