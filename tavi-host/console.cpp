#include "tavi-host/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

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

void TConsoleLogger::Write(int level, const std::string& message) {
    Errors += level <= 0;
    if (level > GetMaxLevel())
        return;
    Console.ClearProgress();
    TStderrLogger::Write(level, TerminalText(message));
}

namespace {

// Entries as depmod writes them: one a line, "path:" first.
size_t CountEntries(const std::string& text) {
    size_t entries = 0, start = 0;
    while (start < text.size()) {
        size_t end = std::min(text.find('\n', start), text.size());
        size_t first = text.find_first_not_of(" \t\r", start);
        if (first < end && text[first] != '#' && text.find(':', first) < end)
            ++entries;
        start = end + 1;
    }
    return entries;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int TProgressServices::ReadFile(const std::string& path, std::string& content) {
    int status = Inner->ReadFile(path, content);
    if (status == 0 && EndsWith(path, "/modules.dep")) {
        Total = CountEntries(content);
        Done = 0;
    }
    return status;
}

int TProgressServices::Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    if (!argv.empty() && argv[0] == "modinfo")
        Console.ShowProgress(++Done, Total);
    return Inner->Spawn(argv, output, timeoutSeconds);
}
