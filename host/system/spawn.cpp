#include "host/system/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/system/dirents.h"
#include "host/system/signals_held.h"

extern char** environ;

namespace NVEXOTAVI20 {
namespace {

using TClock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;
// After the command exits or is killed: how long what it left running may
// take to end, and how often a wait without pidfd looks.
constexpr auto kGroupGrace = std::chrono::milliseconds(1000);
constexpr auto kExitPoll = std::chrono::milliseconds(20);
constexpr long long kMaxPollMs = 60 * 60 * 1000;
constexpr int kSignalRounds = 20;          // of killing leftovers from a signal handler
constexpr size_t kChildStack = 64 * 1024;  // what the child runs on until it execs
constexpr int kIdTypePidFd = 3;            // P_PIDFD of waitid, which the C library may not name yet
const char* const kSbinFolders[] = {"/usr/sbin", "/sbin"};

bool IsExecutableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A descriptor numbered at least minimum: the child's dup2 calls then never
// overwrite a source before it is used.
int Above(int fd, int minimum, TFd& keep) {
    if (fd >= minimum)
        return fd;
    keep = TFd(::fcntl(fd, F_DUPFD_CLOEXEC, minimum));
    return keep.Get();
}

struct TChildSetup {
    const char* Executable;
    char* const* Argv;
    const int* Sources;  // In, Out, Err, then the inherited descriptors
    int SourceCount;
    rlimit Memory;
    pid_t Parent;
    const sigset_t* Mask;  // the child's
    int Report;            // where a failed exec writes its errno; closed by a good one
};

// Runs in the child, on the parent's memory: system calls only.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void RunChild(const TChildSetup& setup) {
    // A handler of the host would run here, in the host's memory.
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaults, nullptr);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != setup.Parent)
        ::_exit(127);  // the parent died before the line above took effect
    ::setrlimit(RLIMIT_DATA, &setup.Memory);
    for (int target = 0; target < setup.SourceCount; ++target)
        if (::dup2(setup.Sources[target], target) < 0)
            ::_exit(127);
    // Nothing of the host beyond these reaches the command; the report
    // descriptor closes itself at the exec.
    const unsigned first = static_cast<unsigned>(setup.SourceCount), report = static_cast<unsigned>(setup.Report);
    if ((report > first && ::syscall(SYS_close_range, first, report - 1, 0) != 0) ||
        ::syscall(SYS_close_range, report + 1, ~0U, 0) != 0)
        for (int fd = setup.SourceCount; fd < 65536; ++fd)
            if (fd != setup.Report)
                ::close(fd);
    ::sigprocmask(SIG_SETMASK, setup.Mask, nullptr);
    ::execve(setup.Executable, setup.Argv, environ);
    const int error = errno;
    ssize_t written = ::write(setup.Report, &error, sizeof error);
    (void)written;
    ::_exit(127);
}

// The child's first function, on a stack of its own: it shares the host's
// memory until it execs, so the sanitizers' bookkeeping has no place in it.
__attribute__((no_sanitize("address", "undefined"))) int ChildMain(void* setup) {
    RunChild(*static_cast<const TChildSetup*>(setup));
}

// clone as posix_spawn uses it (the host's memory, the host suspended until
// the exec), and with a pidfd made with the child: a pidfd opened later could
// find the child already reaped by SIGCHLD's disposition or a foreign reaper.
pid_t CloneChild(const TChildSetup& setup, int& pidfd) {
    std::vector<char> stack(kChildStack);
    void* top = stack.data() + stack.size();
    void* argument = const_cast<TChildSetup*>(&setup);
    pidfd = -1;
    pid_t pid = ::clone(ChildMain, top, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, argument, &pidfd);
    if (pid < 0 && errno == EINVAL) {  // before Linux 5.2
        pid = ::clone(ChildMain, top, CLONE_VM | CLONE_VFORK | SIGCHLD, argument);
        if (pid > 0)
            pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
    return pid;
}

// Calls kill(pid, SIGKILL) for every child of this process but the kept
// ones that fits one read of its threads' child lists, and reaps each that
// has ended if reap. Allocates nothing: safe in a signal handler. Returns
// how many it found.
int KillChildren(const pid_t* keep = nullptr, size_t kept = 0, bool reap = false) noexcept {
    int found = 0;
    const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0)
        return 0;
    ForEachEntry(tasks, [&](const char* task) {
        if (task[0] < '0' || task[0] > '9')
            return;
        char path[64] = "/proc/self/task/";
        size_t length = std::strlen(path);
        for (const char* c = task; *c && length < sizeof path - 10; ++c)
            path[length++] = *c;
        std::memcpy(path + length, "/children", 10);
        const int list = ::openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
        if (list < 0)
            return;
        char text[4096];
        const ssize_t size = ::read(list, text, sizeof text);
        ::close(list);
        pid_t pid = 0;
        for (ssize_t i = 0; i < size; ++i) {
            if (text[i] >= '0' && text[i] <= '9') {
                pid = pid * 10 + (text[i] - '0');
            } else if (pid > 0) {
                if (std::find(keep, keep + kept, pid) == keep + kept) {
                    ::kill(pid, SIGKILL);
                    if (reap)
                        ::waitpid(pid, nullptr, WNOHANG);
                    ++found;
                }
                pid = 0;
            }
        }
    });
    ::close(tasks);
    return found;
}

}  // namespace

int FindExecutable(const std::string& name, std::string& path) {
    if (name.empty())
        return ENOENT;
    if (name.find('/') != std::string::npos) {
        path = name;
        return IsExecutableFile(path) ? 0 : errno ? errno : EACCES;
    }
    std::vector<std::string> folders;
    const char* search = std::getenv("PATH");
    std::string rest = search ? search : "/usr/local/bin:/usr/bin:/bin";
    for (size_t start = 0; start <= rest.size();) {
        const size_t end = std::min(rest.find(':', start), rest.size());
        // An empty or relative entry means the current folder, which may be
        // an image's: never searched.
        if (end > start && rest[start] == '/')
            folders.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    folders.insert(folders.end(), std::begin(kSbinFolders), std::end(kSbinFolders));
    for (const std::string& folder : folders) {
        std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate)) {
            path = std::move(candidate);
            return 0;
        }
    }
    return ENOENT;
}

int StartChild(const TLaunch& launch, TChild& child, std::atomic<pid_t>& group) {
    std::vector<std::string> argv = launch.Argv;
    std::vector<char*> cargv;
    for (std::string& arg : argv)
        cargv.push_back(&arg[0]);
    cargv.push_back(nullptr);

    TFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int outPipe[2], errPipe[2];
    if (!input.IsOpen() || ::pipe2(outPipe, O_CLOEXEC) != 0)
        return errno;
    child.Out = TFd(outPipe[0]);
    TFd outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return errno;
    child.Err = TFd(errPipe[0]);
    TFd errWrite(errPipe[1]);

    const int count = 3 + static_cast<int>(launch.Inherited.size());
    std::vector<TFd> moved(static_cast<size_t>(count));
    std::vector<int> sources{input.Get(), outWrite.Get(), errWrite.Get()};
    sources.insert(sources.end(), launch.Inherited.begin(), launch.Inherited.end());
    for (size_t i = 0; i < sources.size(); ++i)
        if ((sources[i] = Above(sources[i], count, moved[i])) < 0)
            return errno;

    rlimit memory = {launch.MemoryLimit, launch.MemoryLimit};
    rlimit current;
    if (::getrlimit(RLIMIT_DATA, &current) == 0 && current.rlim_max < memory.rlim_max)
        memory.rlim_cur = memory.rlim_max = current.rlim_max;  // never above what this process may have
    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0)
        return errno;
    TFd reportRead(reportPipe[0]), reportWrite(reportPipe[1]), reportMoved;
    const int report = Above(reportWrite.Get(), count, reportMoved);
    if (report < 0)
        return errno;
    sigset_t none;
    sigemptyset(&none);
    const TChildSetup setup{
        launch.Executable.c_str(), cargv.data(), sources.data(), count, memory, ::getpid(), &none, report};

    pid_t pid;
    int forkError;
    {
        // No signal is handled between the fork and the moment the group is
        // known: a handler that kills the running command must find this one.
        TSignalsHeld held;
        int pidfd;
        pid = CloneChild(setup, pidfd);
        forkError = errno;
        child.PidFd = TFd(pidfd);
        if (pid > 0)
            group = pid;
    }
    if (pid < 0)
        return forkError;
    reportWrite.Close();
    reportMoved.Close();
    int execError = 0;
    ssize_t n;
    do {
        n = ::read(reportRead.Get(), &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof execError)) {
        int status;
        group = 0;  // before the pid is let go: a handler must not kill its next owner
        ::waitpid(pid, &status, 0);
        return execError;
    }
    child.Pid = pid;
    for (int fd : {child.Out.Get(), child.Err.Get()})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return 0;
}

namespace {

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

// Without a pidfd: whether the child has exited, leaving it unreaped.
bool HasExitedNoPidFd(const TChild& child) {
    siginfo_t info = {};
    return ::waitid(P_PID, static_cast<id_t>(child.Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// waitpid(child, WNOHANG) through the pidfd where the kernel can: the pid
// alone could name another process once someone else has reaped the child.
pid_t WaitChild(const TChild& child, int& status) {
    if (child.PidFd.IsOpen()) {
        siginfo_t info = {};
        if (::waitid(static_cast<idtype_t>(kIdTypePidFd), static_cast<id_t>(child.PidFd.Get()), &info,
                     WEXITED | WNOHANG) == 0) {
            if (info.si_pid == 0)
                return 0;
            status = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : info.si_status;
            return info.si_pid;
        }
        if (errno != EINVAL)  // EINVAL: before Linux 5.4
            return -1;
    }
    return ::waitpid(child.Pid, &status, WNOHANG);
}

}  // namespace

EEnd Capture(TChild& child, TClock::time_point deadline, size_t outputCap, size_t errorKeep, std::string& output,
             std::string& errors, int& pollError) {
    bool outOpen = true, errOpen = true, exited = false;
    size_t outBytes = 0, errBytes = 0;
    TClock::time_point drainEnd;
    const bool pidfd = child.PidFd.IsOpen();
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
        if (!exited && !pidfd)
            waitMs = waitMs < 0 ? int(kExitPoll.count()) : std::min<int>(waitMs, int(kExitPoll.count()));
        pollfd fds[3] = {{outOpen ? child.Out.Get() : -1, POLLIN, 0},
                         {errOpen ? child.Err.Get() : -1, POLLIN, 0},
                         {exited || !pidfd ? -1 : child.PidFd.Get(), POLLIN, 0}};
        if (::poll(fds, 3, waitMs) < 0 && errno != EINTR) {
            pollError = errno;
            return EEnd::WaitFailed;
        }
        if (outOpen && fds[0].revents) {
            outOpen = Drain(child.Out.Get(), output, outputCap + 1, outBytes);
            if (outBytes > outputCap)
                return EEnd::TooLarge;
        }
        if (errOpen && fds[1].revents) {
            errOpen = Drain(child.Err.Get(), errors, errorKeep, errBytes);
            if (errBytes > outputCap)
                return EEnd::TooLarge;
        }
        // The pidfd says so whatever the SIGCHLD disposition, and even when
        // another reaper has taken the child.
        if (!exited && (pidfd ? fds[2].revents != 0 : HasExitedNoPidFd(child))) {
            exited = true;
            ::kill(-child.Pid, SIGKILL);  // what it started ends with it
            drainEnd = TClock::now() + kGroupGrace;
        }
    }
    return EEnd::Exited;
}

TEnding EndChild(const TChild& child, std::atomic<pid_t>& group) {
    ::kill(-child.Pid, SIGKILL);
    group = 0;  // killed already; once reaped, its pid may be another's
    TEnding ending;
    const TClock::time_point end = TClock::now() + kGroupGrace;
    for (;;) {
        int status = 0;
        const pid_t done = WaitChild(child, status);
        if (done == child.Pid) {
            ending.Reaped = true;
            ending.Status = status;
            break;
        }
        // ECHILD: another reaper took it, or SIGCHLD is ignored.
        if ((done < 0 && errno != EINTR) || TClock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // What the group left has become ours: reap it until the group is gone.
    for (;;) {
        while (::waitpid(-child.Pid, nullptr, WNOHANG) > 0) {
        }
        if (::kill(-child.Pid, 0) != 0 || TClock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ending;
}

bool EndLeftovers(const std::vector<pid_t>& keep) {
    const TClock::time_point end = TClock::now() + kGroupGrace;
    for (;;) {
        siginfo_t info = {};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD)
            return true;  // no child at all: the one system call of a clean command
        // Reaped by pid, never waitpid(-1): a kept child that has exited
        // stays a zombie, its pid held, until its owner ends it.
        if (KillChildren(keep.data(), keep.size(), true) == 0)
            return true;  // none but the one to keep
        if (TClock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void KillCommandAndLeftovers(pid_t group) noexcept {
    const int saved = errno;
    if (group > 0)
        ::kill(-group, SIGKILL);
    // Each round kills the children whose parents the last one killed.
    for (int round = 0; round < kSignalRounds && KillChildren() > 0; ++round) {
        const timespec pause = {0, 2 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    errno = saved;
}

}  // namespace NVEXOTAVI20
