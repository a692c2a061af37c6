/*
 * Keeps a progress line and ordinary messages from mixing on standard error, and watches the
 * plug-in's system calls to drive both. Reading a modules.dep sets the expected total, and each
 * modinfo spawn then advances the count. Messages clear the line before they are written. The
 * logger's hold starts after a repeated failure to start a command and ends at the next file read,
 * existence check or spawn.
 */
#include "tavi-host/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <boost/algorithm/string/predicate.hpp>

#include "inventory/readers.h"
#include "tavi-host/text.h"

TConsole::TConsole(bool progress) : Enabled(progress && ::isatty(STDERR_FILENO)) {}

void TConsole::ShowProgress(size_t done, size_t total) {
    if (!Enabled)
        return;
    // The larger number is shown as the total, so a seventh run where five were expected reads "7
    // of 7", not "7 of 5". The carriage return without a line feed lets the next call overwrite
    // the line.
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
    // Only level 1 is held; errors still pass, even during a hold.
    if (Holding && level == 1) {
        ++HeldWarnings;
        return;
    }
    // Counted before the level filter below, so errors that are not shown count too.
    Errors += level <= 0;
    if (level <= 0 && FirstErrors.size() < kKeptErrors)
        FirstErrors.push_back(message.substr(0, kMaxKeptErrorBytes));
    if (level > GetMaxLevel())
        return;
    Console.ClearProgress();
    TStderrLogger::Log(level, TerminalText(message));
}

int TProgressServices::ReadFile(const std::string& path, std::string& content, std::size_t maxSize) {
    Logger.Release();
    int status = Inner->ReadFile(path, content, maxSize);
    if (status == 0 && boost::algorithm::ends_with(path, "/modules.dep")) {
        // Some hundred kilobytes for the largest real tree; past the bound, the
        // rest is asked one question at a time.
        constexpr size_t kMaxExpectedBytes = size_t(16) << 20;
        // The folder keeps its trailing slash: "/x/modules.dep" gives "/x/".
        std::vector<std::string> files = ModulesDepModuleFiles(
            content, path.substr(0, path.size() - std::strlen("modules.dep")), Expect ? kMaxExpectedBytes : 0, Total);
        Done = 0;
        if (Expect)
            Expect(std::move(files));
    }
    return status;
}

bool TProgressServices::FileExists(const std::string& path) {
    Logger.Release();
    return Inner->FileExists(path);
}

int TProgressServices::Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    Logger.Release();
    if (!argv.empty() && argv[0] == "modinfo")
        Console.ShowProgress(++Done, Total);
    // The first failed start of a command only enters it in NotStarted; from the second on, the
    // insert fails and the hold begins.
    const int status = Inner->Spawn(argv, output, timeoutSeconds);
    // The first time, the plug-in's own warning shows what it makes of it.
    if (status == NVEXOTAVI20::kSpawnCannotRun && !argv.empty() && !NotStarted.insert(argv[0]).second)
        Logger.Hold();
    return status;
}
