// The running system as an IOSServices backend, optionally seen through a
// root folder.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/services.h"

namespace NVEXOTAVI20 {

class TRootResolver;

// The running system, optionally seen through a root folder. Under a root,
// every path read or tested, and every absolute argument of a spawned
// command, is resolved inside the root as the kernel resolves inside a
// chroot (links included); only regular files are opened for reading.
//
// Each command runs in a process group of its own, with standard input from
// /dev/null. Its deadline holds from spawn to exit; at the deadline, when its
// output passes kMaxCommandOutput, and when it exits, its whole group is
// killed. Processes it leaves behind are reaped where this process is their
// subreaper (PR_SET_CHILD_SUBREAPER), as the host program makes itself.
class TAVI_API TPosixServices : public IOSServices {
public:
    // A root that cannot be opened as a folder fails every later read.
    explicit TPosixServices(std::string root = std::string());
    ~TPosixServices() override;

    int ReadFile(const std::string& path, std::string& content) override;
    bool FileExists(const std::string& path) override;
    int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) override;
    // Lexical: for messages only, never for opening.
    std::string Describe(const std::string& path) const override;

    // No command starts once deadline has passed (each call then returns
    // kSpawnTimedOut at once) and none runs past it.
    void SetRunDeadline(std::chrono::steady_clock::time_point deadline);
    // Calls refused because the run's deadline had passed.
    unsigned GetCommandsNotRun() const { return CommandsNotRun; }
    // Commands that could not be started, each with the first reason given.
    const std::map<std::string, std::string>& GetCommandsNotStarted() const { return NotStarted; }

    // Kills the process group of the command running now, if any; safe to
    // call from a signal handler.
    static void KillRunningCommand();

private:
    // args: argv with every absolute argument resolved inside the root; 0 or
    // kSpawnBadArgument.
    int ResolveArguments(const std::vector<std::string>& argv, std::vector<std::string>& args);

    std::string Root;
    std::unique_ptr<TRootResolver> Resolver;
    bool HasRunDeadline = false;
    std::chrono::steady_clock::time_point RunDeadline;
    unsigned CommandsNotRun = 0;
    std::map<std::string, std::string> NotStarted;
};

}  // namespace NVEXOTAVI20
