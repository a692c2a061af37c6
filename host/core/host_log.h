// How the host library's own code logs, and the error it holds back for the
// plug-in to report. Internal to the host library.
#pragma once

#include <string>

namespace NVEXOTAVI20 {

// Logs a line of the host's own through the installed logger, after the
// held error (FlushHostError): it is never taken for the plug-in's report.
void LogHostMessage(int level, const std::string& message);

// Holds back an error about a failure the host is about to throw for, in
// place of logging it: the plug-in that catches the exception usually says
// so at level 0, and the core logger then makes one line of both. Whatever
// else comes first logs it alone at level 0 (FlushHostError). An error held
// already is logged first.
void HoldHostError(std::string message);

}  // namespace NVEXOTAVI20
