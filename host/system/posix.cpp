// The running system behind TOSSpecific, optionally re-rooted.
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <boost/algorithm/string/join.hpp>

#include "host/core/host_log.h"
#include "host/framework/module_files.h"
#include "host/system/arguments.h"
#include "host/system/modinfo_worker.h"
#include "host/system/paths.h"
#include "host/system/posix.h"
#include "host/system/resolve.h"
#include "host/system/spawn.h"

namespace NVEXOTAVI20 {
namespace {

using TClock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxErrorText = 64 * 1024;  // of a command's error output, kept for the log

// The group of the command running now, and whether every child is a
// command's, for EndCommandsOnSignal.
std::atomic<pid_t> RunningGroup{0};
std::atomic<pid_t> WorkerGroups[TModinfoWorkers::kMaxWorkers];
std::atomic<bool> OwnsAllChildren{false};

void Log(int level, const std::string& text) {
    LogHostMessage(level, text);
}

// "SIGSEGV (Segmentation fault)", or the number where the C library has no name.
std::string SignalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    const char* description = ::strsignal(signal);
    std::string name = abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
    return description ? name + " (" + description + ")" : name;
}

// The last component of an absolute argument, as the command is to see its
// name; "/" itself has none.
std::string LastComponent(const std::string& path) {
    const std::string name = SplitPath(NormalizeAbsolutePath(path)).Name;
    return name.empty() ? "root" : name;
}

// Says why a command was killed; returns its Spawn result. One killed at the
// run's deadline is the run's time running out, wherever it falls: had it
// been let finish, its answer would have been published.
int ReportKilled(const std::string& text, EEnd end, int pollError, bool budgeted, int timeoutSeconds) {
    if (end == EEnd::TooLarge) {
        Log(0, text + ": killed: its output passed the cap of " + std::to_string(kMaxCommandOutput >> 20) + " MiB");
        return kSpawnOutputTooLarge;
    }
    if (end == EEnd::WaitFailed) {
        Log(0, text + ": killed: its output could not be waited for: " + std::strerror(pollError));
        return kSpawnTimedOut;
    }
    Log(0, text + (budgeted ? ": killed: the run's time ran out"
                            : ": killed after running for " + std::to_string(timeoutSeconds) + " s"));
    return budgeted ? kSpawnRunTimeSpent : kSpawnTimedOut;
}

// The Spawn result of a command that ended by itself, with an error for
// every way of ending that is no answer of the command's own.
int Judge(const TEnding& ending, const std::string& text, const std::string& errors) {
    if (!ending.Reaped) {
        Log(0, text + ": its exit status was taken by another process (a reaper of the host's, or SIGCHLD ignored)");
        return kSpawnStatusLost;
    }
    if (WIFSIGNALED(ending.Status)) {
        Log(0, text + ": killed by " + SignalName(WTERMSIG(ending.Status)));
        return 128 + WTERMSIG(ending.Status);
    }
    const int status = WIFEXITED(ending.Status) ? WEXITSTATUS(ending.Status) : 1;
    // A refused allocation shows only as the reason the command gives.
    if (status != 0 && errors.find(std::strerror(ENOMEM)) != std::string::npos)
        Log(0, text + ": ran out of memory: a command may use at most " + std::to_string(kMaxCommandMemory >> 20) +
                   " MiB");
    return status;
}

}  // namespace

TPosixServices::TPosixServices(std::string root) : Root(std::move(root)), Resolver(new TRootResolver(Root)) {
    while (Root.size() > 1 && Root.back() == '/')
        Root.pop_back();
    if (!Resolver->IsRooted())
        Root.clear();
}

TPosixServices::~TPosixServices() {
    // The workers end first; what one left running in a session of its own
    // is then a child of ours, and ends as a command's leftovers do.
    const bool hadWorkers = Workers != nullptr;
    Workers.reset();
    if (hadWorkers && OwnsAllChildren)
        EndLeftovers();
}

std::string TPosixServices::Describe(const std::string& path) const {
    if (Root.empty() || path.empty() || path[0] != '/')
        return path;
    std::string normal = NormalizeAbsolutePath(path);
    return normal == "/" ? Root : Root + normal;
}

namespace {

// Sets onIt when fd lies on a file system that shows the running kernel's
// state (this process, this machine) rather than stored files. 0 or errno.
int IsOnKernelFileSystem(int fd, bool& onIt) {
    struct statfs info;
    if (::fstatfs(fd, &info) != 0)
        return errno;
    static const unsigned long kKernelFileSystems[] = {
        PROC_SUPER_MAGIC, SYSFS_MAGIC,        DEBUGFS_MAGIC,       TRACEFS_MAGIC,  SECURITYFS_MAGIC,
        BPF_FS_MAGIC,     CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, EFIVARFS_MAGIC,
    };
    const unsigned long type = static_cast<unsigned long>(info.f_type);
    onIt =
        std::find(std::begin(kKernelFileSystems), std::end(kKernelFileSystems), type) != std::end(kKernelFileSystems);
    return 0;
}

// Reads fd to its end into content, never more than maxSize + 1 bytes.
// sizeHint: what fstat said, 0 for files under /proc, which report no size.
int ReadUpTo(int fd, size_t sizeHint, size_t maxSize, std::string& content) {
    content.clear();
    if (sizeHint > 0)
        content.reserve(std::min(sizeHint, maxSize) + 1);
    char buffer[kReadChunk];
    for (;;) {
        const size_t left = maxSize - content.size();
        // One byte past the limit tells a larger file.
        ssize_t n = ::read(fd, buffer, left < sizeof buffer ? left + 1 : sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        content.append(buffer, static_cast<size_t>(n));
        if (content.size() > maxSize)
            return kFileTooLarge;  // it grew while read, or said no size
    }
}

}  // namespace

int TPosixServices::ReadFile(const std::string& path, std::string& content, std::size_t maxSize) {
    TFd found;
    if (int err = Resolver->Open(path, found))
        return err;
    struct stat info;
    if (::fstat(found.Get(), &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    if (!S_ISREG(info.st_mode))
        return kNotRegularFile;
    if (RootOwnPaths.count(NormalizeAbsolutePath(path))) {
        bool onKernelFileSystem = false;
        if (int err = IsOnKernelFileSystem(found.Get(), onKernelFileSystem))
            return err;
        if (onKernelFileSystem)
            return kOnKernelFileSystem;
    }
    if (static_cast<unsigned long long>(info.st_size) > maxSize)
        return kFileTooLarge;
    // Reopened through its descriptor: the very file just checked, never one
    // swapped in since. Non-blocking all the same, as a last guard.
    const std::string self = "/proc/self/fd/" + std::to_string(found.Get());
    TFd fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.IsOpen())
        return errno;
    return ReadUpTo(fd.Get(), static_cast<size_t>(info.st_size), maxSize, content);
}

bool TPosixServices::FileExists(const std::string& path) {
    return Lookup(path) == 0;
}

int TPosixServices::Lookup(const std::string& path) {
    TFd found;
    return Resolver->Open(path, found);
}

void TPosixServices::SetRootOwnPaths(const std::vector<std::string>& paths) {
    RootOwnPaths.clear();
    for (const std::string& path : paths)
        RootOwnPaths.insert(NormalizeAbsolutePath(path));
}

void TPosixServices::SetRunDeadline(std::chrono::steady_clock::time_point deadline) {
    HasRunDeadline = true;
    RunDeadline = deadline;
}

void TPosixServices::TakeChargeOfChildren() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    OwnsAllChildren = true;
}

void TPosixServices::SetModinfoWorker(const std::string& executable, unsigned workers) {
    const bool rooted = Resolver->IsRooted();
    Workers.reset(new TModinfoWorkers(
        executable, workers, WorkerGroups, [this, rooted](const std::string& path, std::string& shown, TFd& file) {
            struct stat info;
            if (path.empty() || path[0] != '/' || !ModinfoTakesForFile(path) || Resolver->Open(path, file) != 0 ||
                ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
                return false;  // modinfo says what it says of it
            // Named as the command would be handed it.
            shown = rooted ? "/proc/self/fd/" + std::to_string(TArgumentFolder::kFolderDescriptor) + "/0/" +
                                 LastComponent(path)
                           : path;
            return true;
        }));
}

void TPosixServices::ExpectModinfo(std::vector<std::string> paths) {
    if (Workers)
        Workers->Expect(std::move(paths));
}

bool TPosixServices::AskWorker(const std::string& path, TClock::time_point deadline, std::string& output) {
    std::string errors, reason;
    switch (Workers->Ask(path, deadline, output, errors, reason)) {
        case TModinfoWorkers::EAnswer::Answered:
            while (!errors.empty() && errors.back() == '\n')
                errors.pop_back();
            if (!errors.empty())
                Log(3, "modinfo: " + errors);
            return true;
        case TModinfoWorkers::EAnswer::Failed:
            if (HasRunDeadline && TClock::now() >= RunDeadline)
                break;  // the run's time ran out: said for the run, and modinfo is not asked
            Log(1, "the modinfo worker gave no answer for " + Describe(path) + " (" + reason + "): asking modinfo");
            break;
        case TModinfoWorkers::EAnswer::CannotRead:
            break;
    }
    output.clear();
    return false;
}

void TPosixServices::EndCommandsOnSignal() noexcept {
    for (const std::atomic<pid_t>& worker : WorkerGroups)
        if (const pid_t group = worker.load(); group > 0)
            ::kill(-group, SIGKILL);
    const pid_t group = RunningGroup.load();
    if (OwnsAllChildren.load())
        KillCommandAndLeftovers(group);
    else if (group > 0)
        ::kill(-group, SIGKILL);
    TArgumentFolder::RemoveOnSignal();
}

std::string TPosixServices::CommandText(const std::vector<std::string>& argv) const {
    std::vector<std::string> shown;
    for (const std::string& arg : argv)
        shown.push_back(&arg == &argv[0] ? arg : Describe(arg));
    return boost::algorithm::join(shown, " ");
}

int TPosixServices::Executable(const std::string& name, std::string& path) {
    auto found = Executables.find(name);
    if (found == Executables.end()) {
        std::string file;
        const int err = FindExecutable(name, file);
        found = Executables.emplace(name, std::make_pair(err, file)).first;
    }
    path = found->second.second;
    return found->second.first;
}

int TPosixServices::PrepareArguments(const std::vector<std::string>& argv, std::vector<std::string>& args,
                                     std::vector<int>& inherited, std::vector<TFd>& files) {
    args = argv;
    if (!Resolver->IsRooted())
        return 0;
    unsigned named = 0;
    for (size_t i = 1; i < argv.size(); ++i) {
        if (argv[i].empty() || argv[i][0] != '/')
            continue;  // the command itself is found on PATH, never re-rooted
        TFd found;
        int err = Resolver->Open(argv[i], found);
        const bool missing = err == ENOENT || err == ENOTDIR;
        struct stat info;
        if (!err && ::fstat(found.Get(), &info) != 0)
            err = errno;
        std::string reason = err && !missing ? std::strerror(err) : "";
        // A device or FIFO would be opened by the command, with what that does.
        if (!err && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            reason = "not a regular file";
        if (reason.empty()) {
            if (!Arguments)
                Arguments.reset(new TArgumentFolder);
            const int descriptor = TArgumentFolder::kFolderDescriptor + 1 + static_cast<int>(files.size());
            if (int folderError = Arguments->Name(named++, LastComponent(argv[i]), !missing, descriptor, args[i])) {
                Arguments->Clear();
                FolderError = folderError;
                return kSpawnHostFailure;
            }
        }
        if (!reason.empty()) {
            Log(1, "not running " + argv[0] + ": cannot resolve " + Describe(argv[i]) + ": " + reason);
            if (Arguments)
                Arguments->Clear();
            return kSpawnBadArgument;
        }
        if (!missing)
            files.push_back(std::move(found));
    }
    if (named > 0) {
        inherited.push_back(Arguments->Descriptor());
        for (const TFd& file : files)
            inherited.push_back(file.Get());
    }
    return 0;
}

int TPosixServices::Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    output.clear();
    if (OutputServed > kMaxRunOutput)
        return kSpawnOutputSpent;
    const int status = Run(argv, output, timeoutSeconds);
    OutputServed += output.size();
    if (OutputServed <= kMaxRunOutput)
        return status;
    output.clear();
    Log(0, CommandText(argv) + ": the run's commands have given more than " + std::to_string(kMaxRunOutput >> 20) +
               " MiB of output, all the host takes: no command runs for the rest of the run");
    return kSpawnOutputSpent;
}

int TPosixServices::Run(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    if (argv.empty())
        return kSpawnCannotRun;
    const TClock::time_point start = TClock::now();
    TClock::time_point deadline =
        timeoutSeconds > 0 ? start + std::chrono::seconds(timeoutSeconds) : TClock::time_point::max();
    const bool budgeted = HasRunDeadline && RunDeadline < deadline;
    if (budgeted) {
        if (start >= RunDeadline) {
            RanOut = true;
            return kSpawnRunTimeSpent;
        }
        deadline = RunDeadline;
    }
    if (Workers && argv.size() == 2 && argv[0] == "modinfo") {
        if (AskWorker(argv[1], deadline, output))
            return 0;
        if (HasRunDeadline && TClock::now() >= RunDeadline) {
            RanOut = true;
            return kSpawnRunTimeSpent;
        }
    }
    TLaunch launch;
    if (int err = Executable(argv[0], launch.Executable)) {
        const std::string reason = std::strerror(err);
        if (NotStarted.emplace(argv[0], reason).second)
            Log(1, "cannot run " + argv[0] + ": " + reason);
        return kSpawnCannotRun;
    }
    std::vector<TFd> files;
    if (int status = PrepareArguments(argv, launch.Argv, launch.Inherited, files)) {
        // The host's own failure, the same for every command after it: said
        // once, and never passed off as the command's answer. Said here, with
        // the descriptors of the try let go: one that failed for want of
        // descriptors leaves a few to write the message with.
        if (status == kSpawnHostFailure && !ArgumentFolderFailureSaid)
            Log(0, "cannot run " + argv[0] + " with a file argument: no private folder to hand files over in " +
                       Arguments->Location() + ": " + std::strerror(FolderError) +
                       "; no such command runs for the rest of the run");
        ArgumentFolderFailureSaid |= status == kSpawnHostFailure;
        return status;
    }
    launch.MemoryLimit = kMaxCommandMemory;
    TChild child;
    const int err = StartChild(launch, child, RunningGroup);
    if (err) {
        if (Arguments)
            Arguments->Clear();
        const std::string reason = std::strerror(err);
        if (NotStarted.emplace(argv[0], reason).second)
            Log(1, "cannot run " + argv[0] + ": " + reason);
        return kSpawnCannotRun;
    }
    std::string errors;
    int pollError = 0;
    const EEnd end = Capture(child, deadline, kMaxCommandOutput, kMaxErrorText, output, errors, pollError);
    const TEnding ending = EndChild(child, RunningGroup);
    if (OwnsAllChildren && !EndLeftovers(Workers ? Workers->Pids() : std::vector<pid_t>()))
        Log(1, "processes left behind by " + argv[0] + " are still there after SIGKILL");
    if (Arguments)
        Arguments->Clear();

    const std::string text = CommandText(argv);
    while (!errors.empty() && errors.back() == '\n')
        errors.pop_back();
    if (!errors.empty())
        Log(3, argv[0] + ": " + errors);
    if (end != EEnd::Exited) {
        output.clear();
        const int status = ReportKilled(text, end, pollError, budgeted, timeoutSeconds);
        RanOut |= status == kSpawnRunTimeSpent;
        return status;
    }
    return Judge(ending, text, errors);
}

}  // namespace NVEXOTAVI20
