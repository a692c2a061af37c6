// The running system as an IOSServices backend, optionally seen through a
// root folder.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/system/fd.h"
#include "host/system/services.h"

namespace NVEXOTAVI20 {

class TArgumentFolder;
class TModinfoWorkers;
class TRootResolver;

// The running system, optionally seen through a root folder. Under a root,
// every path read or tested is resolved inside the root as the kernel
// resolves inside a chroot (links included), and only regular files are
// opened for reading, never more of one than the read allows. Every
// absolute argument of a command is resolved the same way, and the command
// is handed the file that was found, through a descriptor it inherits
// (TArgumentFolder), never a path to look up again.
//
// A command is found on PATH (its absolute folders), then in /usr/sbin and
// /sbin. It runs in a process group of its own, with standard input from
// /dev/null, default signal dispositions, at most kMaxCommandMemory of data,
// and dies with the thread that started it. Its deadline holds from spawn to
// exit; at the deadline, when its output passes kMaxCommandOutput, and when it
// exits, its whole group is killed. Its end is seen through its pidfd,
// whatever the SIGCHLD disposition; an exit status that another reaper took
// is a failure (kSpawnStatusLost), and so is death by a signal this process
// did not send.
class TAVI_API TPosixServices : public IOSServices {
public:
    // A root that cannot be opened as a folder fails every later read.
    explicit TPosixServices(std::string root = std::string());
    ~TPosixServices() override;

    using IOSServices::ReadFile;
    int ReadFile(const std::string& path, std::string& content, std::size_t maxSize) override;
    bool FileExists(const std::string& path) override;
    int Lookup(const std::string& path) override;
    // Bounds the output of all the run's commands (kMaxRunOutput) too.
    int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) override;
    // Lexical: for messages only, never for opening.
    std::string Describe(const std::string& path) const override;

    // Makes this process the child subreaper (PR_SET_CHILD_SUBREAPER) and
    // every child it has a command's: what a command leaves behind, in any
    // group or session, is then killed and reaped when the command ends. For
    // a host that starts no other child processes (the host program).
    void TakeChargeOfChildren();

    // Absolute paths, as callers name them, whose files must be the root's
    // own: a read of one that resolves onto procfs, sysfs or another kernel
    // file system (cgroup, debugfs and the like) returns kOnKernelFileSystem,
    // since it would describe this process or machine. Judged on the
    // descriptor the file is then opened through; FileExists is unchanged.
    void SetRootOwnPaths(const std::vector<std::string>& paths);

    // From now on `modinfo PATH` of a module file is answered by workers
    // (up to workers processes of executable, tavi-modinfo-worker) through the
    // kernel's module library, with the bytes and status modinfo would give; a
    // file they cannot read, and any failure of theirs, go to the modinfo
    // command.
    void SetModinfoWorker(const std::string& executable, unsigned workers = 1);
    // The module files `modinfo PATH` is likely to be asked about next, in
    // order: once the first is asked, the workers answer the rest ahead.
    // Nothing answered for one path is given for another.
    void ExpectModinfo(std::vector<std::string> paths);

    // No command starts once deadline has passed (each call then returns
    // kSpawnRunTimeSpent at once) and none runs past it: one killed there
    // returns kSpawnRunTimeSpent too.
    void SetRunDeadline(std::chrono::steady_clock::time_point deadline);
    // Whether the run's deadline cut a command short or refused one.
    bool RanOutOfTime() const { return RanOut; }
    // Commands that could not be started, each with the first reason given.
    const std::map<std::string, std::string>& GetCommandsNotStarted() const { return NotStarted; }

    // For a signal handler of a process that is about to end: kills the
    // process group of the command running now, every child the process has
    // where it took charge of them, and removes what it made for the
    // command's arguments.
    static void EndCommandsOnSignal() noexcept;

private:
    // Spawn, but for the bound of the run's output.
    int Run(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds);
    // The command's argv for the launch: under a root every absolute
    // argument handed as its resolved file, kept open in files. 0,
    // kSpawnBadArgument, or kSpawnHostFailure where the argument folder failed.
    int PrepareArguments(const std::vector<std::string>& argv, std::vector<std::string>& args,
                         std::vector<int>& inherited, std::vector<TFd>& files);
    // The executable for a command name, looked up once per name; 0 or an errno value.
    int Executable(const std::string& name, std::string& path);
    // argv as messages show it, with its absolute arguments described.
    std::string CommandText(const std::vector<std::string>& argv) const;
    // The worker's answer to `modinfo path`; false when the command must answer.
    bool AskWorker(const std::string& path, std::chrono::steady_clock::time_point deadline, std::string& output);

    std::string Root;
    std::unique_ptr<TRootResolver> Resolver;
    std::unique_ptr<TArgumentFolder> Arguments;
    std::unique_ptr<TModinfoWorkers> Workers;
    std::map<std::string, std::pair<int, std::string>> Executables;

    std::set<std::string> RootOwnPaths;  // normalized
    bool HasRunDeadline = false;
    std::chrono::steady_clock::time_point RunDeadline;
    bool RanOut = false;
    std::size_t OutputServed = 0;  // by the run's commands, worker answers included
    int FolderError = 0;           // why the argument folder failed, once it has
    bool ArgumentFolderFailureSaid = false;
    std::map<std::string, std::string> NotStarted;
};

}  // namespace NVEXOTAVI20
