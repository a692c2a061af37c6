// Starting one command and ending it with everything it started. Internal to
// the host library; TPosixServices is its one user.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "host/system/fd.h"

namespace NVEXOTAVI20 {

// What a child is started with.
struct TLaunch {
    std::string Executable;              // the file to run, found beforehand (FindExecutable)
    std::vector<std::string> Argv;       // argv[0] as the caller named the command
    std::vector<int> Inherited;          // become descriptors 3, 4, ... of the child, in order
    rlim_t MemoryLimit = RLIM_INFINITY;  // of the child's data (RLIMIT_DATA)
};

struct TChild {
    pid_t Pid = -1;
    TFd PidFd;  // readable once the child has exited; absent before Linux 5.3
    TFd Out;
    TFd Err;
};

// The file a command name runs: a name holding a slash as it is; otherwise
// the first executable regular file of that name in the absolute folders of
// PATH, then in /usr/sbin and /sbin, where Debian puts the tools a plain
// user's PATH lacks. Returns 0 or an errno value.
int FindExecutable(const std::string& name, std::string& path);

// Starts the child in a process group of its own, with standard input from
// /dev/null, default signal dispositions, an empty signal mask, the memory
// limit, and SIGKILL as its parent-death signal (it dies with the thread that
// started it, even one killed outright). group is set to the child's group
// before any signal can reach this process, so that a signal handler that
// kills it finds it. Returns 0 or an errno value.
int StartChild(const TLaunch& launch, TChild& child, std::atomic<pid_t>& group);

enum class EEnd { Exited, TimedOut, TooLarge, WaitFailed };

// Reads both outputs until the child has exited and whatever holds them has
// let go (at most kGroupGrace after the exit), the deadline passes, or one
// output passes outputCap (error output is kept up to errorKeep bytes).
// WaitFailed: poll failed, with pollError its errno value.
EEnd Capture(TChild& child, std::chrono::steady_clock::time_point deadline, std::size_t outputCap,
             std::size_t errorKeep, std::string& output, std::string& errors, int& pollError);

// How the child ended, as EndChild found it.
struct TEnding {
    bool Reaped = false;  // false: someone else took its exit status
    int Status = 0;       // as waitpid gives it, when Reaped
};

// Kills the child's group, clears group (as StartChild set it) before the
// child's pid can be reused, takes the child's exit status, and waits at most
// the grace for the group to be gone.
TEnding EndChild(const TChild& child, std::atomic<pid_t>& group);

// Where this process is the child subreaper: kills and reaps every child it
// has but those in keep, which can only be what commands left behind (in
// other groups or sessions), until none is left or the grace has passed.
// A kept child is never reaped here, even once it has exited. False when
// some are still there.
bool EndLeftovers(const std::vector<pid_t>& keep = {});

// Safe in a signal handler: kills group, then every child of the calling
// thread, and what those leave behind, for a few rounds.
void KillCommandAndLeftovers(pid_t group) noexcept;

}  // namespace NVEXOTAVI20
