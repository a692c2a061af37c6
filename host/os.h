// Operating-system services of the host: file capture, file test and
// process spawning. Everything a plug-in does to the system goes through
// TOSSpecific, whose backend tests replace with a table (TTableServices).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "host/visibility.h"

namespace NVEXOTAVI20 {

// What ReadFile returns for a device, FIFO or socket: it may never end, and
// opening some devices acts on them, so they are never opened.
constexpr int kNotRegularFile = -1;
// What ReadFile returns for a file larger than kMaxFileSize.
constexpr int kFileTooLarge = -2;
constexpr std::size_t kMaxFileSize = std::size_t(256) << 20;

// Spawn results that are not the command's own exit status (128 + n is a
// command killed by signal n).
constexpr int kSpawnTimedOut = 124;        // killed at its deadline, or not started: the run's time was spent
constexpr int kSpawnOutputTooLarge = 125;  // killed when its output passed kMaxCommandOutput
constexpr int kSpawnBadArgument = 126;     // an argument could not be resolved inside the root
constexpr int kSpawnCannotRun = 127;       // not found, or not executable
constexpr std::size_t kMaxCommandOutput = std::size_t(16) << 20;

// A backend. Reading and spawning report results; TOSSpecific turns them
// into the host's messages and exceptions.
class TAVI_API IOSServices {
public:
    virtual ~IOSServices() {}
    // Reads the whole file into content and returns 0, or returns an errno
    // value, kNotRegularFile or kFileTooLarge.
    virtual int ReadFile(const std::string& path, std::string& content) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    // Runs argv[0] with argv as its arguments and waits at most timeoutSeconds
    // (none when 0 or less). Returns the exit status (0 success) or one of the
    // kSpawn results; output holds what the child wrote to standard output.
    virtual int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) = 0;
    // The path as messages should name it (inside the root, where there is one).
    virtual std::string Describe(const std::string& path) const { return path; }
};

class TAVI_API TOSSpecific {
public:
    // The whole file. On failure logs the path and the reason at level 0 and
    // throws TTAVIException: kFileNotFound (26) when the file or a folder on
    // its way does not exist, kFileUnreadable (27) otherwise.
    static std::string CaptureFile(std::string path);
    static bool FileExists(std::string path);
    // Runs command (looked up on PATH) with arguments, each one argv element,
    // never through a shell. Returns 0 on success, output then holding what
    // the command printed; otherwise the backend's status.
    static int SpawnProcess(const std::string& command, const std::vector<std::string>& arguments,
                            std::string& output, int timeoutSeconds);
    // Splits commandLine on blanks (no shell, no quoting) and runs it; returns
    // what it printed, empty on any failure.
    static std::string SpawnProcess(const std::string& commandLine, int timeoutSeconds);

    // Replaces the backend; an empty pointer restores the system's (not rooted).
    static void SetServices(boost::shared_ptr<IOSServices> services);
    static boost::shared_ptr<IOSServices> GetServices();
};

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
    std::string Root;
    std::unique_ptr<TRootResolver> Resolver;
    bool HasRunDeadline = false;
    std::chrono::steady_clock::time_point RunDeadline;
    unsigned CommandsNotRun = 0;
    std::map<std::string, std::string> NotStarted;
};

// Collapses "//", "." and ".." of an absolute path without touching the file
// system; ".." at the top stays at "/". Relative paths come back unchanged.
TAVI_API std::string NormalizeAbsolutePath(const std::string& path);

// A test double: files and command results from tables, every call recorded.
class TAVI_API TTableServices : public IOSServices {
public:
    struct TCommandResult {
        int Status;
        std::string Output;
    };

    // Each of these replaces what the table said of path before.
    void AddFile(const std::string& path, const std::string& content);
    // The file exists but reading it fails with errnum.
    void AddUnreadableFile(const std::string& path, int errnum);
    // A command line, matched on the exact argv. Unknown commands give 127.
    void AddCommand(const std::vector<std::string>& argv, int status, const std::string& output);

    int ReadFile(const std::string& path, std::string& content) override;
    bool FileExists(const std::string& path) override;
    int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) override;

    const std::vector<std::string>& GetReads() const { return Reads; }
    const std::vector<std::vector<std::string>>& GetSpawns() const { return Spawns; }
    const std::vector<int>& GetSpawnTimeouts() const { return SpawnTimeouts; }

private:
    std::map<std::string, std::string> Files;
    std::map<std::string, int> Unreadable;
    std::map<std::vector<std::string>, TCommandResult> Commands;
    std::vector<std::string> Reads;
    std::vector<std::vector<std::string>> Spawns;
    std::vector<int> SpawnTimeouts;
};

}  // namespace NVEXOTAVI20
