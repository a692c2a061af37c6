// Operating-system services of the host: file capture, file test and
// process spawning. Everything a plug-in does to the system goes through
// TOSSpecific, whose backend tests replace with a table (TTableServices).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "host/visibility.h"

namespace NVEXOTAVI20 {

// What ReadFile returns for a device, FIFO or socket: it may never end.
constexpr int kNotRegularFile = -1;

// A backend. Reading and spawning report results; TOSSpecific turns them
// into the host's messages and exceptions.
class TAVI_API IOSServices {
public:
    virtual ~IOSServices() {}
    // Reads the whole file into content and returns 0, or returns an errno
    // value or kNotRegularFile.
    virtual int ReadFile(const std::string& path, std::string& content) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    // Runs argv[0] with argv as its arguments and waits at most timeoutSeconds.
    // Returns the exit status (0 success), 128 + signal for a killed child,
    // 124 on timeout and 127 when the command cannot be started; output holds
    // what the child wrote to standard output.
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

// The running system, optionally seen through a root folder: every absolute
// path read or tested, and every absolute argument of a spawned command, is
// normalised lexically and then taken inside the root.
class TAVI_API TPosixServices : public IOSServices {
public:
    explicit TPosixServices(std::string root = std::string());

    int ReadFile(const std::string& path, std::string& content) override;
    bool FileExists(const std::string& path) override;
    int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) override;
    std::string Describe(const std::string& path) const override { return MapPath(path); }

    // path as the system sees it: unchanged without a root, and for relative paths.
    std::string MapPath(const std::string& path) const;

private:
    std::string Root;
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
