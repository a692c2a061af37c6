// The running system behind TOSSpecific, optionally re-rooted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/os.h"
#include "host/plugin.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp, so the child gets
// the host's environment.
extern char** environ;

namespace NVEXOTAVI20 {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

// Closes a descriptor once, on every path out of a scope.
class TFd {
public:
    explicit TFd(int fd = -1) : Fd(fd) {}
    ~TFd() { Close(); }
    // A copy would close the same number twice, and by then it might belong to another file.
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return Fd; }
    void Close() {
        if (Fd >= 0)
            ::close(Fd);  // not retried on EINTR: the descriptor is gone either way
        // Makes a second Close harmless: Spawn closes the write ends early, and the destructor
        // then finds -1.
        Fd = -1;
    }

private:
    int Fd;
};

void LogInfo(const std::string& text) { TRootObject::GetCoreLogger()->Log(3, text); }

// Reads what is there; false at end of file or on error.
bool Drain(int fd, std::string& sink) {
    char buffer[kReadChunk];
    ssize_t n;
    // One successful read per call, so the poll loop in Spawn can turn to the other pipe between
    // chunks.
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    sink.append(buffer, static_cast<size_t>(n));
    return true;
}

// Reaps the child and folds its end into one number: exit 3 gives 3, death by SIGKILL (9) gives
// 137. An interrupted wait is retried, or the child would remain a zombie.
int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

TPosixServices::TPosixServices(std::string root) : Root(std::move(root)) {
    // "/srv/root//" becomes "/srv/root", so MapPath can append an absolute path without doubling
    // the slash. "/" ends up empty, which means no root.
    while (Root.size() > 1 && Root.back() == '/')
        Root.pop_back();
    if (Root == "/")
        Root.clear();
}

std::string TPosixServices::MapPath(const std::string& path) const {
    if (Root.empty() || path.empty() || path[0] != '/')
        return path;
    // Normalised before Root goes in front, so leading ".." parts are gone: with root "/srv",
    // "/../etc/x" becomes "/srv/etc/x". "/" itself maps to "/srv", without a trailing slash.
    std::string normal = NormalizeAbsolutePath(path);
    return normal == "/" ? Root : Root + normal;
}

int TPosixServices::ReadFile(const std::string& path, std::string& content) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    TFd fd(::open(MapPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        return errno;
    // Asks the open descriptor, not the path, so the type checked belongs to the very file that is
    // read.
    struct stat info;
    if (::fstat(fd.Get(), &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    // A device or FIFO may never reach its end (a root's link to /dev/zero).
    if (!S_ISREG(info.st_mode))
        return kNotRegularFile;
    // Files under /proc report size 0: the size is a hint, end of file decides.
    if (info.st_size > 0)
        content.reserve(static_cast<size_t>(info.st_size) + 1);
    char buffer[kReadChunk];
    // Appends to content without clearing it, so the caller passes an empty string. An error
    // midway leaves what was read so far.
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
    }
}

bool TPosixServices::FileExists(const std::string& path) {
    struct stat info;
    // Follows links, so a dangling link does not exist, while a folder does. Any failure of stat
    // counts as absent.
    return ::stat(MapPath(path).c_str(), &info) == 0;
}

// Starts the child with both outputs on pipes, collects them until both close or time runs out,
// then reaps it. Standard output goes to the caller, standard error only to the log.
int TPosixServices::Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    output.clear();
    if (argv.empty())
        return 127;
    std::vector<std::string> args;
    args.reserve(argv.size());
    args.push_back(argv[0]);  // the command itself is found on PATH, never re-rooted
    for (size_t i = 1; i < argv.size(); ++i)
        args.push_back(MapPath(argv[i]));
    // These pointers lead into the strings of args, which must stay unchanged until the child has
    // started.
    std::vector<char*> cargv;
    for (std::string& arg : args)
        cargv.push_back(&arg[0]);
    cargv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return 127;
    // Owned at once, so a failure of the second pipe closes the first. The duplicates made for the
    // child as 1 and 2 lose the close-on-exec flag and survive exec.
    TFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return 127;
    TFd errRead(errPipe[0]), errWrite(errPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
    // Nothing of the host beyond the three standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals pass through exec. The child gets an empty mask and the default
    // SIGPIPE, so it does not inherit the host's settings for these.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags the mask and the defaults set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, cargv[0], &actions, &attributes, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While the host held a write end open, the pipes would never report end of file and the loop
    // below could not finish.
    outWrite.Close();
    errWrite.Close();
    // posix_spawnp returns the error number itself, hence strerror on the result and not on errno.
    if (spawned != 0) {
        LogInfo("cannot run " + args[0] + ": " + std::strerror(spawned));
        return 127;
    }

    using TClock = std::chrono::steady_clock;
    const bool limited = timeoutSeconds > 0;
    const TClock::time_point deadline = TClock::now() + std::chrono::seconds(timeoutSeconds);
    std::string errors;
    bool outOpen = true, errOpen = true;
    // Both pipes are read together: a child blocked on a full error pipe would otherwise never
    // finish its output.
    while (outOpen || errOpen) {
        int waitMs = -1;
        if (limited) {
            // Cut to whole milliseconds: 0.4 ms left counts as expired, so poll is never called
            // with 0.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
            if (left <= 0) {
                ::kill(pid, SIGKILL);
                // Collects the killed child so that no zombie stays. Its partial output is then
                // dropped.
                WaitFor(pid);
                output.clear();
                TRootObject::GetCoreLogger()->Log(
                    0, args[0] + " killed after running for " + std::to_string(timeoutSeconds) + " s");
                return 124;
            }
            waitMs = static_cast<int>(left);
        }
        // poll skips an entry with a negative descriptor and clears its revents, so a finished
        // pipe cannot wake the loop again.
        pollfd fds[2] = {{outOpen ? outRead.Get() : -1, POLLIN, 0}, {errOpen ? errRead.Get() : -1, POLLIN, 0}};
        int ready = ::poll(fds, 2, waitMs);
        if (ready < 0 && errno != EINTR)
            break;
        // A timeout or a signal leads back to the top, where the time left is worked out afresh.
        if (ready <= 0)
            continue;
        // Tests any event, not just POLLIN: a closed pipe may report only POLLHUP, and Drain must
        // see its end of file to mark it closed.
        if (outOpen && fds[0].revents)
            outOpen = Drain(outRead.Get(), output);
        if (errOpen && fds[1].revents)
            errOpen = Drain(errRead.Get(), errors);
    }
    int status = WaitFor(pid);
    while (!errors.empty() && errors.back() == '\n')
        errors.pop_back();
    if (!errors.empty())
        LogInfo(args[0] + ": " + errors);
    return status;
}

}  // namespace NVEXOTAVI20
