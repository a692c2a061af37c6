// The terminal side of tavi-host: messages on standard error and, while the
// plug-in collects, one line that counts the modinfo runs.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "host/core/logger.h"
#include "host/framework/os.h"
#include "host/framework/plugin.h"
#include "host/system/services.h"

class TConsole {
public:
    // Shows progress only when enabled and standard error is a terminal.
    explicit TConsole(bool progress);
    void ShowProgress(size_t done, size_t total);
    // Removes the progress line, if one is shown.
    void ClearProgress();
    // Writes "tavi-host: " and message as one line on standard error, with
    // what a terminal would obey escaped (TerminalText).
    void Say(const std::string& message);

private:
    bool Enabled;
    bool Shown = false;
};

// The stderr logger, clearing the progress line before each message and
// escaping what a terminal would obey; counts the errors logged and keeps
// the first few.
class TConsoleLogger : public NVEXOTAVI20::TStderrLogger {
public:
    static constexpr size_t kKeptErrors = 5;
    static constexpr size_t kMaxKeptErrorBytes = 512;

    TConsoleLogger(int maxLevel, TConsole& console) : TStderrLogger(maxLevel), Console(console) {}
    // Messages of level 0 so far, shown or not.
    size_t GetErrors() const { return Errors; }
    // The first kKeptErrors of them as logged, each cut to kMaxKeptErrorBytes.
    const std::vector<std::string>& GetFirstErrors() const { return FirstErrors; }

    void Log(int level, const std::string& message) override;

    // Until Release, warnings are counted instead of shown: a plug-in's
    // answer to a command the host already said it cannot start.
    void Hold() { Holding = true; }
    void Release() { Holding = false; }
    // Warnings counted instead of shown.
    size_t GetHeldWarnings() const { return HeldWarnings; }

private:
    TConsole& Console;
    size_t Errors = 0;
    std::vector<std::string> FirstErrors;
    bool Holding = false;
    size_t HeldWarnings = 0;
};

// Passes every call to the real services, counting the modinfo runs against
// the entries of the modules.dep that was read, counted as the plug-in reads
// them and no further than its limits, and handing the module files the
// plug-in will ask modinfo about, in its order, to expect (for its questions
// to be answered ahead). A command that could not be started is said once,
// by the services: what the plug-in warns of it after that, up to its next
// call, is held by logger.
class TProgressServices : public NVEXOTAVI20::IOSServices {
public:
    using TExpect = std::function<void(std::vector<std::string>)>;
    TProgressServices(boost::shared_ptr<NVEXOTAVI20::IOSServices> inner, TConsole& console, TConsoleLogger& logger,
                      TExpect expect = TExpect())
        : Inner(std::move(inner)), Console(console), Logger(logger), Expect(std::move(expect)) {}

    int ReadFile(const std::string& path, std::string& content, std::size_t maxSize) override;
    bool FileExists(const std::string& path) override;
    int Lookup(const std::string& path) override { return Inner->Lookup(path); }
    int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) override;
    std::string Describe(const std::string& path) const override { return Inner->Describe(path); }

private:
    boost::shared_ptr<NVEXOTAVI20::IOSServices> Inner;
    TConsole& Console;
    TConsoleLogger& Logger;
    TExpect Expect;
    size_t Total = 0;
    size_t Done = 0;
    std::set<std::string> NotStarted;  // commands that could not be started
};
