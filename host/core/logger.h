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

// The logger behind TRootObject::GetCoreLogger. An empty logger restores the
// default (warnings and errors on standard error). A held error (below) goes
// to the logger being replaced.
TAVI_API void SetCoreLogger(boost::shared_ptr<ICoreLogger> logger);

// TOSSpecific::CaptureFile holds back its error about a failed read for the
// plug-in to report: the plug-in's next message, when it is an error, is
// logged as one line with the host's after it in parentheses ("... when
// trying to get /etc/modules.conf (cannot read /etc/modules.conf: Is a
// directory)"). The held error is logged alone at level 0 before anything
// else: the next message of another level, the next TOSSpecific call, a line
// of the host's own, a new logger, or this call. A host calls it once the
// plug-in has returned or thrown from GetData.
TAVI_API void FlushHostError();

}  // namespace NVEXOTAVI20
