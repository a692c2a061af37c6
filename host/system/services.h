// The backend behind TOSSpecific: what the host installs to serve a
// plug-in's file and process calls (the real system, or a test's table).
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "host/framework/visibility.h"

namespace NVEXOTAVI20 {

// What ReadFile returns for a device, FIFO or socket: it may never end, and
// opening some devices acts on them, so they are never opened.
constexpr int kNotRegularFile = -1;
// What ReadFile returns for a file larger than the size it was allowed.
constexpr int kFileTooLarge = -2;
// What ReadFile returns for a file that had to be the root's own but lies on
// a kernel file system such as procfs or sysfs (TPosixServices).
constexpr int kOnKernelFileSystem = -3;
// The size a read is allowed unless its caller says less: every plug-in read.
constexpr std::size_t kMaxFileSize = std::size_t(256) << 20;

// Spawn results that are not the command's own exit status (128 + n is a
// command killed by signal n).
constexpr int kSpawnRunTimeSpent = -1;     // not started, or killed at the run's deadline (TOSSpecific throws)
constexpr int kSpawnHostFailure = -2;      // not started: the host lacks what it needs to run it (TOSSpecific throws)
constexpr int kSpawnOutputSpent = -3;      // its output passed kMaxRunOutput, or came after (TOSSpecific throws)
constexpr int kSpawnStatusLost = 123;      // another reaper took its exit status, or SIGCHLD is ignored
constexpr int kSpawnTimedOut = 124;        // killed at its deadline
constexpr int kSpawnOutputTooLarge = 125;  // killed when its output passed kMaxCommandOutput
constexpr int kSpawnBadArgument = 126;     // an argument could not be resolved inside the root
constexpr int kSpawnCannotRun = 127;       // not found, or not executable
constexpr std::size_t kMaxCommandOutput = std::size_t(16) << 20;
// Of all the output the commands of one run hand the plug-in, which keeps
// most of it: about fifty times a whole real kernel's modinfo answers, so
// that a tree of links to one module with a 16 MiB answer cannot make the
// host hold that answer for every name.
constexpr std::size_t kMaxRunOutput = std::size_t(512) << 20;
// Of a command's data (RLIMIT_DATA): far above what modinfo and nvidia-smi
// need, far below what a crafted compressed module can make a decompressor
// ask for. Mappings of devices and files do not count, so nvidia-smi works.
constexpr std::size_t kMaxCommandMemory = std::size_t(512) << 20;

// A backend. Reading and spawning report results; TOSSpecific turns them
// into the host's messages and exceptions.
class TAVI_API IOSServices {
public:
    virtual ~IOSServices() {}
    // Reads the whole file into content and returns 0, or returns an errno
    // value, kNotRegularFile, kOnKernelFileSystem or kFileTooLarge: a file
    // larger than maxSize bytes, of which no more than maxSize + 1 bytes are
    // read. On failure, what content holds is unspecified.
    virtual int ReadFile(const std::string& path, std::string& content, std::size_t maxSize) = 0;
    // The same, allowed kMaxFileSize.
    int ReadFile(const std::string& path, std::string& content) { return ReadFile(path, content, kMaxFileSize); }
    virtual bool FileExists(const std::string& path) = 0;
    // Why path names no file: 0 when it does, ENOENT or ENOTDIR when nothing
    // is there, another errno value (EACCES: a folder on the way cannot be
    // searched) when whether anything is there cannot be told.
    virtual int Lookup(const std::string& path) { return FileExists(path) ? 0 : ENOENT; }
    // Runs argv[0] with argv as its arguments and waits at most timeoutSeconds
    // (none when 0 or less). Returns the exit status (0 success) or one of the
    // kSpawn results; output holds what the child wrote to standard output.
    // Once the run's time is spent, returns kSpawnRunTimeSpent; where the
    // host itself cannot prepare the command, kSpawnHostFailure.
    virtual int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) = 0;
    // The path as messages should name it (inside the root, where there is one).
    virtual std::string Describe(const std::string& path) const { return path; }
};

// Why a read failed, for a message: the text for errno values, and for
// kFileTooLarge the limit that applied ("larger than 64 KiB").
TAVI_API std::string ReadFailureText(int result, std::size_t maxSize);

// Replaces the backend; an empty pointer restores the system's (not rooted).
TAVI_API void SetOSServices(boost::shared_ptr<IOSServices> services);
TAVI_API boost::shared_ptr<IOSServices> GetOSServices();

// Collapses "//", "." and ".." of an absolute path without touching the file
// system; ".." at the top stays at "/". Relative paths come back unchanged.
TAVI_API std::string NormalizeAbsolutePath(const std::string& path);

}  // namespace NVEXOTAVI20
