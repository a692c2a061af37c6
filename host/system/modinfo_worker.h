// The host's side of its modinfo worker (tavi-modinfo-worker): one process
// for the run, started on the first question, answering `modinfo PATH` for a
// module file the host has opened. Internal to the host library.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>

#include "host/system/fd.h"
#include "host/system/spawn.h"

namespace NVEXOTAVI20 {

class TModinfoWorker {
public:
    enum class EAnswer {
        Answered,    // output and errors are modinfo's for the file, which modinfo reads
        CannotRead,  // the worker read nothing of use: modinfo says what it says
        Failed,      // the worker could not start, died, hung or broke the frame; it is ended
    };

    // group is kept up to date with the worker's process group (0 when none),
    // for a signal handler to kill.
    TModinfoWorker(std::string executable, std::atomic<pid_t>& group);
    // Ends the worker, if one runs.
    ~TModinfoWorker();
    TModinfoWorker(const TModinfoWorker&) = delete;
    TModinfoWorker& operator=(const TModinfoWorker&) = delete;

    // Asks about the regular file fd, shown under path (what modinfo would
    // name it), waiting at most until deadline. A worker that failed is
    // started anew at the next question; one that cannot be started (no
    // socket, no executable), or that failed three questions in a row, is not
    // tried again, and every later question gets CannotRead. reason says why,
    // for Failed.
    EAnswer Ask(const std::string& path, int fd, std::chrono::steady_clock::time_point deadline, std::string& output,
                std::string& errors, std::string& reason);

    // The worker's pid, or 0: a child of the host's that is no command's.
    pid_t Pid() const { return Child.Pid > 0 ? Child.Pid : 0; }

private:
    int Start(std::string& reason);
    void End();
    bool Send(const std::string& path, int fd, std::chrono::steady_clock::time_point deadline);

    std::string Executable;
    std::atomic<pid_t>& Group;
    TChild Child;
    TFd Socket;
    bool GivenUp = false;
    int FailuresInARow = 0;
};

}  // namespace NVEXOTAVI20
