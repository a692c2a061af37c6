// TOSSpecific over the real system: files, processes and the root folder.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/refuse_syscalls.h"
#include "tests/support.h"
#include "tests/temp_dir.h"

using namespace NVEXOTAVI20;

namespace {

// Processes other than this one whose command line holds marker.
int ProcessesWith(const std::string& marker) {
    int found = 0;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || std::atoi(entry->d_name) == ::getpid())
            continue;
        // A process may end while it is read: read what there is, and no more.
        const std::string path = std::string("/proc/") + entry->d_name + "/cmdline";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string cmdline;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            cmdline.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        found += cmdline.find(marker) != std::string::npos;
    }
    if (proc)
        ::closedir(proc);
    return found;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// TMPDIR as given, for one scope.
class TScopedTmpdir {
public:
    explicit TScopedTmpdir(const std::string& value) {
        if (const char* old = std::getenv("TMPDIR"))
            Saved = old, HadOne = true;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TScopedTmpdir() { HadOne ? ::setenv("TMPDIR", Saved.c_str(), 1) : ::unsetenv("TMPDIR"); }

private:
    std::string Saved;
    bool HadOne = false;
};

class SystemServices : public THostTest {
protected:
    void SetUp() override {
        THostTest::SetUp();
        SetOSServices(nullptr);
        // As tavi-host does: what a command leaves behind becomes ours to reap.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void Root(const std::string& dir) { SetOSServices(boost::make_shared<TPosixServices>(dir)); }
};

TEST(NormalizeAbsolutePath, CollapsesLexically) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/", "/"},
        {"/a/b", "/a/b"},
        {"//a///b/", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/../b", "/b"},
        {"/../../etc/passwd", "/etc/passwd"},  // never above the top
        {"/a/b/../../..", "/"},
        {"/a/..b/c", "/a/..b/c"},            // only a whole ".." part climbs
        {"relative/../x", "relative/../x"},  // relative paths are left alone
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, NormalizeAbsolutePath(c.in)) << c.in;
}

TEST(PosixServicesRoot, MessagesNameEveryAbsolutePathInside) {
    TPosixServices rooted("/srv/tree/");
    EXPECT_EQ("/srv/tree/lib/modules", rooted.Describe("/lib/modules"));
    EXPECT_EQ("/srv/tree/etc/shadow", rooted.Describe("/lib/../../../etc/shadow"));
    EXPECT_EQ("/srv/tree", rooted.Describe("/.."));
    EXPECT_EQ("kernel/x.ko", rooted.Describe("kernel/x.ko"));
    EXPECT_EQ("/lib/../x", TPosixServices("/").Describe("/lib/../x"));  // "/" is no root at all
}

TEST_F(SystemServices, CaptureFileReadsToEndOfFileWhateverTheSize) {
    std::string status = TOSSpecific::CaptureFile("/proc/self/status");  // reports size 0
    EXPECT_NE(std::string::npos, status.find("Name:"));
    TTempDir dir;
    std::string big(200 * 1024 + 7, 'x');
    big[1000] = '\0';
    dir.Write("big", big);
    EXPECT_EQ(big, TOSSpecific::CaptureFile(dir.Path + "/big"));
    EXPECT_TRUE(Logged().empty());
}

// The limit holds in the read itself: a file past it is never read whole,
// not even one that reports no size, as files under /proc do.
TEST_F(SystemServices, AReadStopsAtItsLimit) {
    TTempDir dir;
    dir.Write("at", std::string(100, 'x'));
    dir.Write("past", std::string(101, 'x'));
    dir.Write("sparse", "");
    ASSERT_EQ(0, ::truncate((dir.Path + "/sparse").c_str(), off_t(200) << 20));
    const struct {
        std::string path;
        size_t limit;
        int result;
        const char* why;
    } cases[] = {
        {dir.Path + "/at", 100, 0, "exactly the limit"},
        {dir.Path + "/past", 100, kFileTooLarge, "one byte past it"},
        {dir.Path + "/sparse", 64 << 10, kFileTooLarge, "200 MiB by its size"},
        {"/proc/self/status", 16, kFileTooLarge, "no size reported: the read itself stops"},
        {"/proc/self/status", kMaxFileSize, 0, "no size reported, within the limit"},
    };
    TPosixServices services;
    for (const auto& c : cases) {
        std::string content;
        EXPECT_EQ(c.result, services.ReadFile(c.path, content, c.limit)) << c.why;
        EXPECT_LE(content.size(), c.limit + 1) << c.why << ": read past the limit";
        if (c.result == 0) {
            EXPECT_NE("", content) << c.why;
        }
    }
}

TEST(ReadFailureText, NamesTheReasonAndTheLimitThatApplied) {
    const struct {
        int result;
        size_t limit;
        const char* text;
    } cases[] = {
        {kFileTooLarge, kMaxFileSize, "larger than 256 MiB"},
        {kFileTooLarge, 64 << 10, "larger than 64 KiB"},
        {kFileTooLarge, 1000, "larger than 1000 bytes"},
        {kNotRegularFile, kMaxFileSize, "not a regular file"},
        {kOnKernelFileSystem, kMaxFileSize,
         "on a kernel file system such as procfs or sysfs: it would describe this machine, not the image"},
        {EISDIR, kMaxFileSize, "Is a directory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, ReadFailureText(c.result, c.limit)) << c.result << " " << c.limit;
}

// A file that must be the root's own is refused where it resolves onto a
// kernel file system, whatever name leads there; other files there are read.
TEST_F(SystemServices, RootOwnFilesOnKernelFileSystemsAreRefused) {
    TTempDir dir;
    dir.Write("etc/hostname", "box\n");
    dir.Link("etc/environ", "/proc/self/environ");
    auto services = boost::make_shared<TPosixServices>();
    services->SetRootOwnPaths(
        {dir.Path + "/etc/hostname", dir.Path + "/etc/environ", "/proc/self/status", "/sys/kernel/uevent_seqnum"});
    SetOSServices(services);
    const struct {
        std::string path;
        int result;
        const char* why;
    } cases[] = {
        {dir.Path + "/etc/hostname", 0, "its own file"},
        {dir.Path + "/etc/environ", kOnKernelFileSystem, "a link onto procfs"},
        {"/proc//self/./status", kOnKernelFileSystem, "a file on procfs, named another way"},
        {"/sys/kernel/uevent_seqnum", kOnKernelFileSystem, "a file on sysfs"},
        {"/proc/self/stat", 0, "a file on procfs that need not be the root's own"},
    };
    for (const auto& c : cases) {
        if (c.path.compare(0, 5, "/sys/") == 0 && ::access(c.path.c_str(), F_OK) != 0)
            continue;
        std::string content;
        EXPECT_EQ(c.result, services->ReadFile(c.path, content)) << c.path << ": " << c.why;
        EXPECT_TRUE(services->FileExists(c.path)) << c.path;
    }
    EXPECT_EQ(TTAVIStatusCode::kFileUnreadable,
              StatusThrownBy([&] { TOSSpecific::CaptureFile(dir.Path + "/etc/environ"); }));
    FlushHostError();
    EXPECT_EQ("cannot read " + dir.Path + "/etc/environ: " + ReadFailureText(kOnKernelFileSystem, kMaxFileSize),
              Logged().at(0).second);
}

TEST_F(SystemServices, CaptureFileTellsMissingFromUnreadable) {
    TTempDir dir;
    dir.Write("file", "x");
    const struct {
        std::string path;
        long status;
        const char* reason;
    } cases[] = {
        {dir.Path + "/absent", TTAVIStatusCode::kFileNotFound, "No such file or directory"},
        {dir.Path + "/file/below", TTAVIStatusCode::kFileNotFound, "Not a directory"},
        {dir.Path, TTAVIStatusCode::kFileUnreadable, "Is a directory"},
    };
    for (const auto& c : cases) {
        Logger->Lines.clear();
        EXPECT_EQ(c.status, StatusThrownBy([&] { TOSSpecific::CaptureFile(c.path); })) << c.path;
        FlushHostError();
        ASSERT_EQ(1u, Logged().size());
        EXPECT_EQ(0, Logged()[0].first);
        EXPECT_EQ("cannot read " + c.path + ": " + c.reason, Logged()[0].second);
    }
}

TEST_F(SystemServices, FilesThatMayNeverEndAreRefused) {
    TTempDir dir;
    ASSERT_EQ(0, ::mkfifo((dir.Path + "/fifo").c_str(), 0600));  // no writer: a blocking open would hang
    for (const std::string& path : {std::string("/dev/zero"), dir.Path + "/fifo"}) {
        Logger->Lines.clear();
        EXPECT_EQ(TTAVIStatusCode::kFileUnreadable, StatusThrownBy([&] { TOSSpecific::CaptureFile(path); })) << path;
        FlushHostError();
        EXPECT_EQ("cannot read " + path + ": not a regular file", Logged().at(0).second);
    }
}

TEST_F(SystemServices, RootedReadsAndTestsStayInsideTheRoot) {
    TTempDir dir;
    dir.Write("etc/modules.conf", "inside\n");
    Root(dir.Path);
    EXPECT_TRUE(TOSSpecific::FileExists("/etc/modules.conf"));
    EXPECT_EQ("inside\n", TOSSpecific::CaptureFile("/../../etc/modules.conf"));
    EXPECT_FALSE(TOSSpecific::FileExists("/etc/passwd"));
    Logger->Lines.clear();
    EXPECT_EQ(26, StatusThrownBy([] { TOSSpecific::CaptureFile("/etc/passwd"); }));
    FlushHostError();
    EXPECT_EQ("cannot read " + dir.Path + "/etc/passwd: No such file or directory", Logged().at(0).second);
}

TEST_F(SystemServices, ArgumentsReachTheCommandVerbatimWithoutAShell) {
    TTempDir dir;
    const std::string marker = dir.Path + "/ran";
    const std::vector<std::string> hostile = {"a b",     "$(touch " + marker + ")", "; touch " + marker, "-n", "'\"`",
                                              "\xff\xfe"};
    std::string output;
    EXPECT_EQ(0, TOSSpecific::SpawnProcess(
                     "printf",
                     [&] {
                         std::vector<std::string> args{"[%s]"};
                         args.insert(args.end(), hostile.begin(), hostile.end());
                         return args;
                     }(),
                     output, 10));
    std::string expected;
    for (const std::string& arg : hostile)
        expected += "[" + arg + "]";
    EXPECT_EQ(expected, output);
    EXPECT_NE(0, ::access(marker.c_str(), F_OK));
}

TEST_F(SystemServices, SpawnReportsExitStatusSignalsAndMissingCommands) {
    std::string output;
    EXPECT_EQ(3, TOSSpecific::SpawnProcess("sh", {"-c", "echo out; exit 3"}, output, 10));
    EXPECT_EQ("out\n", output);
    EXPECT_TRUE(Logged().empty()) << "a failing status is the caller's to judge";
    EXPECT_EQ(127, TOSSpecific::SpawnProcess("no-such-command-anywhere", {}, output, 10));
    EXPECT_EQ("", output);
}

// A crash, or a kill by anyone but the host (the OOM killer), is no answer.
TEST_F(SystemServices, DeathByASignalTheHostDidNotSendIsAnError) {
    const struct {
        const char* script;
        int signal;
        const char* name;
    } cases[] = {
        {"kill -SEGV $$", SIGSEGV, "SIGSEGV (Segmentation fault)"},
        {"kill -KILL $$", SIGKILL, "SIGKILL (Killed)"},
    };
    for (const auto& c : cases) {
        Logger->Lines.clear();
        std::string output;
        EXPECT_EQ(128 + c.signal, TOSSpecific::SpawnProcess("sh", {"-c", c.script}, output, 10)) << c.script;
        EXPECT_EQ(TLogLines({{0, std::string("sh -c ") + c.script + ": killed by " + c.name}}), Logged());
    }
}

// Whatever this process does with SIGCHLD, the end of a command is seen at
// once, and a status the host could not read is never success.
TEST_F(SystemServices, AnIgnoredSigchldOrAForeignReaperCostsTheStatusNotTheTime) {
    struct sigaction saved;
    ::sigaction(SIGCHLD, nullptr, &saved);
    struct sigaction reaper = {};
    reaper.sa_handler = [](int) {
        const int saved = errno;
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        errno = saved;
    };
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (const struct sigaction* disposition : {&ignore, &reaper}) {
        ::sigaction(SIGCHLD, disposition, nullptr);
        Logger->Lines.clear();
        std::string output;
        const auto start = std::chrono::steady_clock::now();
        const int status = TOSSpecific::SpawnProcess("sh", {"-c", "echo hi; exit 3"}, output, 3);
        ::sigaction(SIGCHLD, &saved, nullptr);
        EXPECT_LT(SecondsSince(start), 1.5);
        // The reaper may lose the race to the host; either answer is honest.
        if (status != 3) {
            EXPECT_EQ(kSpawnStatusLost, status);
            ASSERT_EQ(1u, Logged().size());
            EXPECT_NE(std::string::npos, Logged()[0].second.find("its exit status was taken by another process"));
        }
        EXPECT_EQ("hi\n", output);
    }
}

// A crafted compressed module can make modinfo decompress without end (700
// MiB of zeros is 40 KB of zstd): the command's memory has a bound, and the
// log says when a command ran into it.
TEST_F(SystemServices, ACommandsMemoryIsBoundedAndTheBoundNamed) {
    TTempDir dir;
    const std::string bomb = dir.Path + "/bomb.ko.zst";
    std::string output;
    ASSERT_EQ(0, TOSSpecific::SpawnProcess("sh", {"-c", "head -c 700M /dev/zero | zstd -q -1 >\"$1\"", "sh", bomb},
                                           output, 60));
    Logger->Lines.clear();
    EXPECT_EQ(1, TOSSpecific::SpawnProcess("modinfo", {bomb}, output, 60));
    rusage children;
    ASSERT_EQ(0, ::getrusage(RUSAGE_CHILDREN, &children));
    EXPECT_LT(children.ru_maxrss, long(kMaxCommandMemory >> 10) + 64 * 1024) << "KiB at the peak of a command";
    EXPECT_EQ(TLogLines({{3, "modinfo: modinfo: ERROR: could not get modinfo from 'bomb': Cannot allocate memory"},
                         {0, "modinfo " + bomb + ": ran out of memory: a command may use at most 512 MiB"}}),
              Logged());
}

TEST_F(SystemServices, CommandsAreFoundInSbinWhenPathLacksItButNeverInTheCurrentFolder) {
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    TTempDir dir;
    dir.Write("tavi-test-here", "#!/bin/sh\necho ran\n");
    ASSERT_EQ(0, ::chmod((dir.Path + "/tavi-test-here").c_str(), 0755));
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, ::chdir(dir.Path.c_str()));
    ::setenv("PATH", ":.:bin:/usr/bin:/bin", 1);  // a plain user's PATH, and current-folder entries
    std::string version, here;
    const int sbin = TOSSpecific::SpawnProcess("modinfo", {"--version"}, version, 10);
    const int current = TOSSpecific::SpawnProcess("tavi-test-here", {}, here, 10);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(0, ::chdir(cwd));
    EXPECT_EQ(0, sbin) << "kmod puts modinfo in /sbin";
    EXPECT_EQ(0u, version.find("kmod version")) << version;
    EXPECT_EQ(kSpawnCannotRun, current) << here;
}

TEST_F(SystemServices, ErrorOutputIsKeptOutOfTheCapturedOutput) {
    std::string output;
    EXPECT_EQ(0, TOSSpecific::SpawnProcess("sh", {"-c", "echo to-out; echo to-err >&2"}, output, 10));
    EXPECT_EQ("to-out\n", output);
    ASSERT_FALSE(Logged().empty());
    EXPECT_EQ(TLogLines({{3, "sh: to-err"}}), Logged());
}

TEST_F(SystemServices, OutputLargerThanAPipeIsCapturedWhole) {
    std::string output;
    EXPECT_EQ(0, TOSSpecific::SpawnProcess("head", {"-c", "1000000", "/dev/zero"}, output, 30));
    EXPECT_EQ(1000000u, output.size());
}

TEST_F(SystemServices, AHangingChildIsKilledAtTheTimeout) {
    std::string output;
    // Without the kill, sleep would end normally with status 0.
    EXPECT_EQ(124, TOSSpecific::SpawnProcess("sh", {"-c", "echo early; exec sleep 30"}, output, 1));
    EXPECT_EQ("", output);
    EXPECT_EQ(0, Logged().back().first);
}

// Each command and what it starts end within its bound, whatever it does
// with its output, and leave no process behind.
TEST_F(SystemServices, CommandsEndWithinTheirBoundAndLeaveNothingBehind) {
    const std::string marker = "modinfo-test-marker-" + std::to_string(::getpid());
    const struct {
        std::string script;
        int timeout;
        int status;
        double seconds;  // at most
        const char* why;
    } cases[] = {
        {"exec >&- 2>&-; exec sleep 30", 1, kSpawnTimedOut, 2.5, "closes its output, then hangs"},
        {"sh -c 'sleep 30' " + marker + "-child & exec sleep 30", 1, kSpawnTimedOut, 2.5, "forks a child, then hangs"},
        {"sh -c 'sleep 30' " + marker + "-child & echo started", 30, 0, 0.5, "exits, its child keeps the output open"},
        {"sh -c 'exec >&- 2>&-; sleep 30' " + marker + "-child & exit 4", 30, 4, 0.5, "exits, leaving a quiet child"},
    };
    for (const auto& c : cases) {
        std::string output;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.status, TOSSpecific::SpawnProcess("sh", {"-c", c.script, marker}, output, c.timeout)) << c.why;
        EXPECT_LT(SecondsSince(start), c.seconds) << c.why;
        EXPECT_EQ(0, ProcessesWith(marker)) << c.why;
    }
}

TEST_F(SystemServices, OutputPastTheCapKillsTheCommand) {
    std::string output;
    EXPECT_EQ(kSpawnOutputTooLarge, TOSSpecific::SpawnProcess("yes", {"flood"}, output, 30));
    EXPECT_EQ("", output);
    EXPECT_EQ(TLogLines({{0, "yes flood: killed: its output passed the cap of 16 MiB"}}), Logged());
    // Just under the cap is output like any other.
    EXPECT_EQ(0, TOSSpecific::SpawnProcess("head", {"-c", std::to_string(kMaxCommandOutput), "/dev/zero"}, output, 30));
    EXPECT_EQ(kMaxCommandOutput, output.size());
}

TEST_F(SystemServices, TheRunDeadlineBoundsEveryCommandAndThenStopsThem) {
    auto services = boost::make_shared<TPosixServices>();
    SetOSServices(services);
    services->SetRunDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    std::string output;
    EXPECT_EQ(0, TOSSpecific::SpawnProcess("true", {}, output, 360));
    EXPECT_FALSE(services->RanOutOfTime()) << "a deadline that cut nothing short";
    const auto start = std::chrono::steady_clock::now();
    // The command killed at the deadline is the time running out, even where
    // no command follows it: had it finished, its answer would stand.
    EXPECT_EQ(TTAVIStatusCode::kRunTimeSpent,
              StatusThrownBy([&] { TOSSpecific::SpawnProcess("sleep", {"30"}, output, 360); }));
    EXPECT_EQ(TLogLines({{0, "sleep 30: killed: the run's time ran out"}}), Logged());
    EXPECT_TRUE(services->RanOutOfTime());
    // From now on the host serves no command: what asks for one ends.
    EXPECT_EQ(TTAVIStatusCode::kRunTimeSpent,
              StatusThrownBy([&] { TOSSpecific::SpawnProcess("true", {}, output, 360); }));
    EXPECT_EQ(TTAVIStatusCode::kRunTimeSpent, StatusThrownBy([&] { TOSSpecific::SpawnProcess("true", 360); }));
    EXPECT_LT(SecondsSince(start), 3.0);
    EXPECT_EQ(1u, Logged().size()) << "a command not run is counted, not logged";
}

// The run's commands are bounded as a whole, not only one by one: past the
// bound their output is dropped, what asks for a command fails from then on,
// and the log says so once.
TEST_F(SystemServices, TheRunsCommandOutputIsBoundedAsAWhole) {
    SetOSServices(boost::make_shared<TPosixServices>());
    const std::vector<std::string> largest = {"-c", std::to_string(kMaxCommandOutput), "/dev/zero"};
    std::string output;
    for (std::size_t served = 0; served < kMaxRunOutput; served += kMaxCommandOutput) {
        ASSERT_EQ(0, TOSSpecific::SpawnProcess("head", largest, output, 60));
        ASSERT_EQ(kMaxCommandOutput, output.size());
    }
    EXPECT_EQ(TTAVIStatusCode::kOutputSpent,
              StatusThrownBy([&] { TOSSpecific::SpawnProcess("head", largest, output, 60); }));
    EXPECT_EQ(TTAVIStatusCode::kOutputSpent,
              StatusThrownBy([&] { TOSSpecific::SpawnProcess("true", {}, output, 60); }));
    EXPECT_EQ(1u, Logged().size());
}

// A wait that fails is named as such, never taken for the command's
// deadline (in a child process: the filter cannot be taken off again).
TEST_F(SystemServices, AFailedWaitIsNamed) {
    EXPECT_EXIT(
        {
            if (RefuseSystemCalls({__NR_poll, __NR_ppoll}, ENOMEM) != 0)
                std::_Exit(2);
            std::string output;
            const int status = TOSSpecific::SpawnProcess("sleep", {"5"}, output, 30);
            for (const auto& line : Logged())
                std::fprintf(stderr, "%d %s\n", line.first, line.second.c_str());
            std::_Exit(status == kSpawnTimedOut ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "0 sleep 5: killed: its output could not be waited for: Cannot allocate memory");
}

TEST_F(SystemServices, ACommandsOwnLimitIsNoRunDeadline) {
    auto services = boost::make_shared<TPosixServices>();
    SetOSServices(services);
    services->SetRunDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    std::string output;
    EXPECT_EQ(kSpawnTimedOut, TOSSpecific::SpawnProcess("sleep", {"30"}, output, 1));
    EXPECT_EQ(TLogLines({{0, "sleep 30: killed after running for 1 s"}}), Logged());
    EXPECT_FALSE(services->RanOutOfTime());
}

TEST_F(SystemServices, ACommandThatCannotStartIsReportedOnce) {
    auto services = boost::make_shared<TPosixServices>();
    SetOSServices(services);
    std::string output;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kSpawnCannotRun, TOSSpecific::SpawnProcess("no-such-command-anywhere", {"/x.ko"}, output, 10));
    EXPECT_EQ(TLogLines({{1, "cannot run no-such-command-anywhere: No such file or directory"}}), Logged());
    EXPECT_EQ((std::map<std::string, std::string>{{"no-such-command-anywhere", "No such file or directory"}}),
              services->GetCommandsNotStarted());
}

// What the host ignores or blocks, the command does not: a modinfo that
// ignored SIGTERM could not be ended but by SIGKILL.
TEST_F(SystemServices, ACommandStartsWithDefaultSignalsAndNoneBlocked) {
    struct sigaction ignore = {}, savedTerm, savedHup;
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &savedTerm);
    ::sigaction(SIGHUP, &ignore, &savedHup);
    sigset_t blocked, savedMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &blocked, &savedMask);
    std::string output;
    const int status = TOSSpecific::SpawnProcess("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}, output, 10);
    ::sigprocmask(SIG_SETMASK, &savedMask, nullptr);
    ::sigaction(SIGTERM, &savedTerm, nullptr);
    ::sigaction(SIGHUP, &savedHup, nullptr);
    EXPECT_EQ(0, status);
    EXPECT_EQ("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n", output);
}

TEST_F(SystemServices, ChildInheritsOnlyTheStandardStreams) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    std::string output;
    // ls opens the folder it lists as descriptor 3.
    EXPECT_EQ(0, TOSSpecific::SpawnProcess("ls", {"/proc/self/fd"}, output, 10));
    ::close(leaked);
    EXPECT_EQ("0\n1\n2\n3\n", output);
}

TEST_F(SystemServices, RootedCommandsGetTheirAbsoluteArgumentsInsideTheRoot) {
    TTempDir dir;
    dir.Write("lib/m.ko", "module");
    Root(dir.Path);
    std::string output;
    EXPECT_EQ(0, TOSSpecific::SpawnProcess("cat", {"/lib/../../lib/m.ko"}, output, 10));
    EXPECT_EQ("module", output);
}

// The argument folder is the host's: where it cannot be made, no command
// with a file argument runs, and that is the host's failure, said once with
// its cause, never the command's answer; nothing of a try is left behind.
TEST_F(SystemServices, NoArgumentFolderIsAHostFailureSaidOnce) {
    TTempDir dir, tmp;
    dir.Write("lib/m.ko", "module");
    tmp.Write("file", "");
    ::chmod(tmp.Path.c_str(), 0700);
    const struct {
        const char* why;
        std::string tmpdir;
        const char* reason;
    } cases[] = {
        {"a missing TMPDIR", tmp.Path + "/missing", "No such file or directory"},
        {"a TMPDIR that is a file", tmp.Path + "/file", "Not a directory"},
    };
    for (const auto& c : cases) {
        TScopedTmpdir scoped(c.tmpdir);
        Logger->Lines.clear();
        Root(dir.Path);
        std::string output;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(TTAVIStatusCode::kHostFailure,
                      StatusThrownBy([&] { TOSSpecific::SpawnProcess("cat", {"/lib/m.ko"}, output, 10); }))
                << c.why;
        EXPECT_EQ(TLogLines({{0, "cannot run cat with a file argument: no private folder to hand files over in " +
                                     c.tmpdir + ": " + c.reason + "; no such command runs for the rest of the run"}}),
                  Logged())
            << c.why;
    }
}

// A folder made whose descriptor cannot be had (no descriptor left) is
// removed again, and not tried for every later command.
TEST_F(SystemServices, AnArgumentFolderMadeButNotOpenedIsRemoved) {
    TTempDir dir, tmp;
    dir.Write("lib/m.ko", "module");
    TScopedTmpdir scoped(tmp.Path);
    Root(dir.Path);
    std::string output;
    // Every descriptor but two taken: the module file and the folder's parent
    // get them, the folder itself none.
    rlimit old;
    ::getrlimit(RLIMIT_NOFILE, &old);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < 1000;)
        held.push_back(fd);
    for (int i = 0; i < 2 && !held.empty(); ++i) {
        ::close(held.back());
        held.pop_back();
    }
    const rlimit low = {static_cast<rlim_t>(held.back() + 3), old.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(TTAVIStatusCode::kHostFailure,
                  StatusThrownBy([&] { TOSSpecific::SpawnProcess("cat", {"/lib/m.ko"}, output, 10); }));
    ::setrlimit(RLIMIT_NOFILE, &old);
    for (int fd : held)
        ::close(fd);
    ASSERT_EQ(1u, Logged().size());
    EXPECT_NE(std::string::npos, Logged()[0].second.find("Too many open files")) << Logged()[0].second;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path)) << "a tavi-host-args folder was left in " << tmp.Path;
}

TEST_F(SystemServices, CommandLineIsSplitOnBlanksOnly) {
    EXPECT_EQ("[a][b]['c][d']", TOSSpecific::SpawnProcess("printf  [%s]\ta  b 'c d'", 10));
    EXPECT_EQ("", TOSSpecific::SpawnProcess("   ", 10));
    EXPECT_EQ("", TOSSpecific::SpawnProcess("no-such-command-anywhere", 10));
}

TEST_F(SystemServices, CommandLineFormKeepsAFailingCommandsOutputButNotATimedOutOne) {
    TTempDir dir;
    dir.Write("fails", "echo failed; exit 9\n");
    dir.Write("hangs", "echo early; exec sleep 30\n");
    EXPECT_EQ("failed\n", TOSSpecific::SpawnProcess("sh " + dir.Path + "/fails", 10));
    EXPECT_EQ("", TOSSpecific::SpawnProcess("sh " + dir.Path + "/hangs", 1));
}

// A stand-in for the modinfo worker: speaks the worker's frame, and does
// what script (Python, with "path" the path shown and "asked" the question's
// number, counted across restarts in the file beside it) says with each.
class WorkerServices : public SystemServices {
protected:
    void SetUp() override {
        SystemServices::SetUp();
        Dir.Write("m.ko", "not a module");
        Services = boost::make_shared<TPosixServices>();
        SetOSServices(Services);
    }
    void Worker(const std::string& script, unsigned workers = 1) {
        Dir.Write("worker",
                  "#!/usr/bin/python3\n"
                  "import os, socket, struct, sys\n"
                  "count = os.path.join(os.path.dirname(sys.argv[0]), 'asked')\n"
                  "ours = socket.socket(fileno=3)\n"
                  "def answer(out, extra=b''):\n"
                  "    ours.sendall(struct.pack('<III', 0, len(out), 0) + out + extra)\n"
                  "while True:\n"
                  "    header, fds, _, _ = socket.recv_fds(ours, 4, 1)\n"
                  "    if len(header) < 4:\n"
                  "        break\n"
                  "    size, path = struct.unpack('<I', header)[0], b''\n"
                  "    while len(path) < size:\n"
                  "        path += ours.recv(size - len(path))\n"
                  "    try:\n"
                  "        asked = int(open(count).read()) + 1\n"
                  "    except (OSError, ValueError):\n"
                  "        asked = 1  # the first, or another worker writes it now\n"
                  "    open(count, 'w').write(str(asked))\n" +
                      script);
        ::chmod((Dir.Path + "/worker").c_str(), 0755);
        Services->SetModinfoWorker(Dir.Path + "/worker", workers);
    }
    // What `modinfo NAME` gives in the folder: the status, and the output.
    std::pair<int, std::string> Ask(const std::string& name = "m.ko") {
        std::string output;
        const int status = TOSSpecific::SpawnProcess("modinfo", {Dir.Path + "/" + name}, output, 30);
        return {status, output};
    }

    TTempDir Dir;
    boost::shared_ptr<TPosixServices> Services;
};

// No byte after an answer's frame is taken for anything: the answer is
// refused with the worker, and modinfo itself asked.
TEST_F(WorkerServices, BytesAfterAnAnswerBreakTheFrame) {
    Worker("    answer(b'from the worker\\n', b'and more')\n");
    const auto asked = Ask();
    EXPECT_NE(std::make_pair(0, std::string("from the worker\n")), asked);
    EXPECT_TRUE(std::any_of(Logged().begin(), Logged().end(), [](const auto& line) {
        return line.second.find("its answer broke the frame") != std::string::npos;
    })) << "the broken frame is not said";
}

// Questions are answered ahead, spread over the workers, and each answer is
// given for its own path only, whatever the order the questions come in.
TEST_F(WorkerServices, AnswersAheadGoToTheirOwnPathsOnlyWhateverTheOrder) {
    Worker("    answer(path + b'\\n')\n", 3);
    std::vector<std::string> names, expected;
    for (char c = 'a'; c <= 'l'; ++c) {
        names.push_back(std::string(1, c) + ".ko");
        Dir.Write(names.back(), "x");
        expected.push_back(Dir.Path + "/" + names.back());
    }
    Services->ExpectModinfo(expected);
    const char* const orders[] = {
        "abcdefghijkl",  // as expected
        "abdcfeghlkji",  // swapped, skipped ahead and back
        "aabbcc",        // asked again: started over
        "lkjihgfedcba",  // backwards
    };
    for (const char* order : orders) {
        for (const char* c = order; *c; ++c) {
            const std::string path = Dir.Path + "/" + *c + ".ko";
            EXPECT_EQ(std::make_pair(0, path + "\n"), Ask(std::string(1, *c) + ".ko")) << order << " at " << *c;
        }
    }
    for (const auto& line : Logged())
        ADD_FAILURE() << line.second;
}

// Only failures in a row give the worker up: one good answer between them
// counts them anew.
TEST_F(WorkerServices, FailuresNotInARowNeverGiveTheWorkerUp) {
    Worker(
        "    if asked % 3 != 0:\n"
        "        sys.exit(1)\n"
        "    answer(b'from the worker\\n')\n");
    int answered = 0;
    for (int i = 0; i < 9; ++i)
        answered += Ask() == std::make_pair(0, std::string("from the worker\n"));
    EXPECT_EQ(3, answered) << "every third question is the worker's";
}

// A worker that exits on its own while a command runs is not reaped with
// that command's leftovers: its pid stays held until the host ends it, so
// the group kill that ends it cannot reach a process that took the pid over.
// (In a child process: the host takes charge of every child of its process.)
TEST_F(WorkerServices, AWorkerThatExitedKeepsItsPidUntilTheHostEndsIt) {
    Dir.Write("modinfo", "#!/bin/sh\nexec /bin/sleep 0.5\n");  // time for the worker to be gone
    ::chmod((Dir.Path + "/modinfo").c_str(), 0755);
    Worker(
        "    open(os.path.join(os.path.dirname(sys.argv[0]), 'pid'), 'w').write(str(os.getpid()))\n"
        "    ours.sendall(struct.pack('<III', 1, 0, 0))\n"
        "    sys.exit(0)\n");
    EXPECT_EXIT(
        {
            ::setenv("PATH", Dir.Path.c_str(), 1);
            Services->TakeChargeOfChildren();
            const int status = Ask().first;
            std::ifstream file(Dir.Path + "/pid");
            pid_t worker = 0;
            file >> worker;
            siginfo_t info = {};
            const bool held = status == 0 && worker > 0 &&
                              ::waitid(P_PID, static_cast<id_t>(worker), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                              info.si_pid == worker;
            std::fprintf(stderr, held ? "held\n" : "the worker's pid was let go\n");
            std::_Exit(held ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "held");
}

// A question the run's deadline cuts short is the time running out: modinfo
// is not asked, and the warning does not say it is.
TEST_F(WorkerServices, TheRunDeadlineEndsAQuestionWithoutTheCommand) {
    Worker("    import time; time.sleep(30)\n");
    Services->SetRunDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(TTAVIStatusCode::kRunTimeSpent, StatusThrownBy([&] { Ask(); }));
    EXPECT_TRUE(Services->RanOutOfTime());
    for (const auto& line : Logged())
        EXPECT_EQ(std::string::npos, line.second.find("asking modinfo")) << line.second;
}

typedef THostTest TableServices;

TEST_F(TableServices, AnswersFromItsTablesAndRecordsEveryCall) {
    Os->AddFile("/a", "content");
    Os->AddUnreadableFile("/b", EACCES);
    Os->AddCommand({"modinfo", "/x.ko"}, 0, "license: GPL\n");
    EXPECT_EQ("content", TOSSpecific::CaptureFile("/a"));
    EXPECT_TRUE(TOSSpecific::FileExists("/b"));
    EXPECT_EQ(TTAVIStatusCode::kFileUnreadable, StatusThrownBy([] { TOSSpecific::CaptureFile("/b"); }));
    EXPECT_EQ(TTAVIStatusCode::kFileNotFound, StatusThrownBy([] { TOSSpecific::CaptureFile("/c"); }));
    std::string output;
    EXPECT_EQ(0, TOSSpecific::SpawnProcess("modinfo", {"/x.ko"}, output, 360));
    EXPECT_EQ("license: GPL\n", output);
    EXPECT_EQ(127, TOSSpecific::SpawnProcess("modinfo", {"/y.ko"}, output, 360));
    EXPECT_EQ((std::vector<std::string>{"/a", "/b", "/c"}), Os->GetReads());
    EXPECT_EQ(2u, Os->GetSpawns().size());
    EXPECT_EQ(360, Os->GetSpawnTimeouts().at(0));
}

}  // namespace
