// The core logger the plug-in gets: the installed logger, with the host's
// held error joined to the plug-in's own report of it.
#include <iostream>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>

#include "host/core/host_log.h"
#include "host/core/logger.h"

namespace NVEXOTAVI20 {
namespace {

struct TLoggerState {
    boost::shared_ptr<ICoreLogger> DefaultLogger{new TStderrLogger(1)};
    boost::shared_ptr<ICoreLogger> Installed = DefaultLogger;
    bool Holding = false;
    std::string Held;
};

TLoggerState& State() {
    static TLoggerState state;
    return state;
}

// Taken before it is logged: a logger that throws does not get it twice.
bool TakeHeld(std::string& message) {
    TLoggerState& state = State();
    if (!state.Holding)
        return false;
    state.Holding = false;
    message = std::exchange(state.Held, std::string());
    return true;
}

class TCoreLogger : public ICoreLogger {
public:
    // An error right after a held one is the plug-in's report of it.
    void Log(int level, const std::string& message) override {
        std::string held;
        if (TakeHeld(held)) {
            if (level <= 0) {
                State().Installed->Log(level, message + " (" + held + ")");
                return;
            }
            State().Installed->Log(0, held);
        }
        State().Installed->Log(level, message);
    }
};

}  // namespace

void TStderrLogger::Log(int level, const std::string& message) {
    if (level > MaxLevel)
        return;
    const std::string prefix = level <= 0 ? "error: " : level == 1 ? "warning: " : "info: ";
    // Plug-ins often name the level themselves ("ERROR: ..."): said once is enough.
    const bool named = boost::algorithm::istarts_with(message, prefix);
    std::cerr << prefix << (named ? message.substr(prefix.size()) : message) << '\n';
}

boost::shared_ptr<ICoreLogger> TRootObject::GetCoreLogger() {
    static const boost::shared_ptr<ICoreLogger> logger(new TCoreLogger);
    return logger;
}

void SetCoreLogger(boost::shared_ptr<ICoreLogger> logger) {
    FlushHostError();  // to the logger in place when it was held
    State().Installed = logger ? std::move(logger) : State().DefaultLogger;
}

void FlushHostError() {
    std::string held;
    if (TakeHeld(held))
        State().Installed->Log(0, held);
}

void LogHostMessage(int level, const std::string& message) {
    FlushHostError();
    State().Installed->Log(level, message);
}

void HoldHostError(std::string message) {
    FlushHostError();
    State().Holding = true;
    State().Held = std::move(message);
}

}  // namespace NVEXOTAVI20
