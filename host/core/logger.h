// Our side of the host's root object: the default logger, and how the host
// program installs its own.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "host/framework/plugin.h"

namespace NVEXOTAVI20 {

// Writes messages of level MaxLevel or lower to standard error, one a line,
// prefixed "error: ", "warning: " or "info: "; a message that starts with
// its prefix already, in any case ("ERROR: "), keeps only the one.
class TAVI_API TStderrLogger : public ICoreLogger {
public:
    explicit TStderrLogger(int maxLevel) : MaxLevel(maxLevel) {}
    int GetMaxLevel() const { return MaxLevel; }
    void Log(int level, const std::string& message) override;

private:
    int MaxLevel;
};

// An empty logger restores the default (warnings and errors on standard
// error).
TAVI_API void SetCoreLogger(boost::shared_ptr<ICoreLogger> logger);

}  // namespace NVEXOTAVI20
