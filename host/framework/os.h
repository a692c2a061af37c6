// Operating-system services of the host as a plug-in calls them: file
// capture, file test and process spawning. Everything a plug-in does to the
// system goes through TOSSpecific.
#pragma once

#include <string>
#include <vector>

#include "host/framework/visibility.h"

namespace NVEXOTAVI20 {

class TAVI_API TOSSpecific {
public:
    // The whole file. On failure throws TTAVIException: kFileNotFound (26)
    // when the file or a folder on its way does not exist, kFileUnreadable
    // (27) otherwise. The host logs the path and the reason as an error; a
    // plug-in that reports the failure itself, at level 0 and before any
    // other message or call to the host, gets one line with both.
    static std::string CaptureFile(std::string path);
    static bool FileExists(std::string path);
    // Runs command (looked up on PATH) with arguments, each one argv element,
    // never through a shell. Returns 0 on success, output then holding what
    // the command printed; otherwise the backend's status. Throws
    // TTAVIException kRunTimeSpent (28) once the run's time is spent (a
    // command killed at that deadline included), and kHostFailure (29) when
    // the host could not prepare the command; both say nothing of the command.
    static int SpawnProcess(const std::string& command, const std::vector<std::string>& arguments, std::string& output,
                            int timeoutSeconds);
    // Splits commandLine on blanks (no shell, no quoting) and runs it; returns
    // what it printed, empty on any failure of the command's own. Throws as
    // the other form does.
    static std::string SpawnProcess(const std::string& commandLine, int timeoutSeconds);
};

}  // namespace NVEXOTAVI20
