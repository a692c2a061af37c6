// The running system behind TOSSpecific, optionally re-rooted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host/core/fd.h"
#include "host/core/posix.h"
#include "host/core/resolve.h"
#include "host/framework/plugin.h"

extern char** environ;

namespace NVEXOTAVI20 {
namespace {

using TClock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxErrorText = 64 * 1024;  // of a command's error output, kept for the log
// After the command exits or is killed: how long what its group left
// running may take to end, and how often a wait without pidfd looks.
constexpr auto kGroupGrace = std::chrono::milliseconds(1000);
constexpr auto kExitPoll = std::chrono::milliseconds(20);
constexpr long long kMaxPollMs = 60 * 60 * 1000;

// The group of the command running now, for KillRunningCommand.
std::atomic<pid_t> RunningGroup{0};

void Log(int level, const std::string& text) {
    TRootObject::GetCoreLogger()->Log(level, text);
}

// Appends what one read gives; false at end of file or on error.
bool Drain(int fd, std::string& sink, size_t keep, size_t& total) {
    char buffer[kReadChunk];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return n < 0 && errno == EAGAIN;
    total += static_cast<size_t>(n);
    if (sink.size() < keep)
        sink.append(buffer, std::min(static_cast<size_t>(n), keep - sink.size()));
    return true;
}

std::string CommandText(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

struct TChild {
    pid_t Pid = -1;
    TFd PidFd;  // readable once the child has exited; absent before Linux 5.3
    TFd Out;
    TFd Err;
};

// Starts args[0] in a process group of its own. Returns 0 or an errno value.
int StartChild(std::vector<std::string>& args, TChild& child) {
    std::vector<char*> cargv;
    for (std::string& arg : args)
        cargv.push_back(&arg[0]);
    cargv.push_back(nullptr);
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return errno;
    child.Out = TFd(outPipe[0]);
    TFd outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return errno;
    child.Err = TFd(errPipe[0]);
    TFd errWrite(errPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
    // Nothing of the host beyond the three standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    int spawned = ::posix_spawnp(&child.Pid, cargv[0], &actions, &attributes, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return spawned;
    RunningGroup = child.Pid;
    child.PidFd = TFd(static_cast<int>(::syscall(SYS_pidfd_open, child.Pid, 0)));
    for (int fd : {child.Out.Get(), child.Err.Get()})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return 0;
}

// True once the child has exited; it stays unreaped, so its group id cannot
// be reused while the group is killed.
bool HasExited(const TChild& child) {
    siginfo_t info = {};
    return ::waitid(P_PID, static_cast<id_t>(child.Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

enum class EEnd { Exited, TimedOut, TooLarge };

// Reads both outputs until the child has exited and its group has let go of
// them, the deadline passes, or the output passes the cap.
EEnd Capture(TChild& child, TClock::time_point deadline, std::string& output, std::string& errors) {
    bool outOpen = true, errOpen = true, exited = false;
    size_t outBytes = 0, errBytes = 0;
    TClock::time_point drainEnd;
    while (outOpen || errOpen || !exited) {
        const TClock::time_point now = TClock::now();
        if (!exited && now >= deadline)
            return EEnd::TimedOut;
        if (exited && now >= drainEnd)
            break;  // a process outside the group holds the output open
        const TClock::time_point until = exited ? drainEnd : deadline;
        int waitMs = -1;
        if (until != TClock::time_point::max())
            waitMs = static_cast<int>(
                std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count(), kMaxPollMs));
        if (!exited && !child.PidFd.IsOpen())
            waitMs = waitMs < 0 ? int(kExitPoll.count()) : std::min<int>(waitMs, int(kExitPoll.count()));
        pollfd fds[3] = {{outOpen ? child.Out.Get() : -1, POLLIN, 0},
                         {errOpen ? child.Err.Get() : -1, POLLIN, 0},
                         {exited ? -1 : child.PidFd.Get(), POLLIN, 0}};
        if (::poll(fds, 3, waitMs) < 0 && errno != EINTR)
            return EEnd::TimedOut;
        if (outOpen && fds[0].revents) {
            outOpen = Drain(child.Out.Get(), output, kMaxCommandOutput + 1, outBytes);
            if (outBytes > kMaxCommandOutput)
                return EEnd::TooLarge;
        }
        if (errOpen && fds[1].revents) {
            errOpen = Drain(child.Err.Get(), errors, kMaxErrorText, errBytes);
            if (errBytes > kMaxCommandOutput)
                return EEnd::TooLarge;
        }
        if (!exited && HasExited(child)) {
            exited = true;
            ::kill(-child.Pid, SIGKILL);  // what it started ends with it
            drainEnd = TClock::now() + kGroupGrace;
        }
    }
    return EEnd::Exited;
}

int ExitStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// Kills the child's group, reaps the child and whatever of the group has
// become ours; waits at most the grace for the group to be gone.
int EndGroup(const TChild& child) {
    ::kill(-child.Pid, SIGKILL);
    int status = 0;
    const TClock::time_point end = TClock::now() + kGroupGrace;
    bool reaped = false;
    for (;;) {
        if (!reaped) {
            pid_t done = ::waitpid(child.Pid, &status, WNOHANG);
            reaped = done == child.Pid || (done < 0 && errno == ECHILD);
        }
        while (::waitpid(-child.Pid, nullptr, WNOHANG) > 0) {
        }
        if (reaped && ::kill(-child.Pid, 0) != 0)
            break;
        if (TClock::now() >= end) {
            Log(1, "processes of group " + std::to_string(child.Pid) + " are still there after SIGKILL");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    RunningGroup = 0;
    return reaped ? ExitStatus(status) : kSpawnTimedOut;
}

// Says why a command was killed; returns its Spawn result.
int ReportKilled(const std::vector<std::string>& args, EEnd end, bool budgeted, int timeoutSeconds) {
    if (end == EEnd::TooLarge) {
        Log(0, CommandText(args) + ": killed: its output passed the cap of " + std::to_string(kMaxCommandOutput >> 20) +
                   " MiB");
        return kSpawnOutputTooLarge;
    }
    Log(0, CommandText(args) + (budgeted ? ": killed: the run's time ran out"
                                         : ": killed after running for " + std::to_string(timeoutSeconds) + " s"));
    return kSpawnTimedOut;
}

}  // namespace

TPosixServices::TPosixServices(std::string root) : Root(std::move(root)), Resolver(new TRootResolver(Root)) {
    while (Root.size() > 1 && Root.back() == '/')
        Root.pop_back();
    if (!Resolver->IsRooted())
        Root.clear();
}

TPosixServices::~TPosixServices() = default;

std::string TPosixServices::Describe(const std::string& path) const {
    if (Root.empty() || path.empty() || path[0] != '/')
        return path;
    std::string normal = NormalizeAbsolutePath(path);
    return normal == "/" ? Root : Root + normal;
}

int TPosixServices::ReadFile(const std::string& path, std::string& content) {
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
    if (static_cast<unsigned long long>(info.st_size) > kMaxFileSize)
        return kFileTooLarge;
    // Reopened through its descriptor: the very file just checked, never one
    // swapped in since. Non-blocking all the same, as a last guard.
    const std::string self = "/proc/self/fd/" + std::to_string(found.Get());
    TFd fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.IsOpen())
        return errno;
    // Files under /proc report size 0: the size is a hint, end of file decides.
    if (info.st_size > 0)
        content.reserve(static_cast<size_t>(info.st_size) + 1);
    char buffer[kReadChunk];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        content.append(buffer, static_cast<size_t>(n));
        if (content.size() > kMaxFileSize)
            return kFileTooLarge;  // it grew while read
    }
}

bool TPosixServices::FileExists(const std::string& path) {
    TFd found;
    return Resolver->Open(path, found) == 0;
}

void TPosixServices::SetRunDeadline(std::chrono::steady_clock::time_point deadline) {
    HasRunDeadline = true;
    RunDeadline = deadline;
}

void TPosixServices::KillRunningCommand() {
    pid_t group = RunningGroup.load();
    if (group > 0)
        ::kill(-group, SIGKILL);
}

int TPosixServices::ResolveArguments(const std::vector<std::string>& argv, std::vector<std::string>& args) {
    args.assign(1, argv[0]);  // the command itself is found on PATH, never re-rooted
    for (size_t i = 1; i < argv.size(); ++i) {
        args.push_back(argv[i]);
        if (argv[i].empty() || argv[i][0] != '/')
            continue;
        if (int err = Resolver->ResolveForCommand(argv[i], args.back())) {
            Log(1, "not running " + argv[0] + ": cannot resolve " + Describe(argv[i]) + ": " + std::strerror(err));
            return kSpawnBadArgument;
        }
    }
    return 0;
}

int TPosixServices::Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    output.clear();
    if (argv.empty())
        return kSpawnCannotRun;
    const TClock::time_point start = TClock::now();
    TClock::time_point deadline =
        timeoutSeconds > 0 ? start + std::chrono::seconds(timeoutSeconds) : TClock::time_point::max();
    const bool budgeted = HasRunDeadline && RunDeadline < deadline;
    if (budgeted) {
        if (start >= RunDeadline) {
            ++CommandsNotRun;
            return kSpawnTimedOut;
        }
        deadline = RunDeadline;
    }
    std::vector<std::string> args;
    if (int status = ResolveArguments(argv, args))
        return status;
    TChild child;
    if (int err = StartChild(args, child)) {
        const std::string reason = std::strerror(err);
        if (NotStarted.emplace(args[0], reason).second)
            Log(1, "cannot run " + args[0] + ": " + reason);
        return kSpawnCannotRun;
    }
    std::string errors;
    const EEnd end = Capture(child, deadline, output, errors);
    const int status = EndGroup(child);
    while (!errors.empty() && errors.back() == '\n')
        errors.pop_back();
    if (!errors.empty())
        Log(3, args[0] + ": " + errors);
    if (end == EEnd::Exited)
        return status;
    output.clear();
    return ReportKilled(args, end, budgeted, timeoutSeconds);
}

}  // namespace NVEXOTAVI20
