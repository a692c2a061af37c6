// Under a root, every read, test and command argument stays inside it, as in
// a chroot: absolute links start at the root and ".." stops there. This
// binary also runs under tests/no_openat2, where the kernel refuses openat2
// and the host resolves one component at a time itself.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "host/system/fd.h"
#include "tests/support.h"
#include "tests/temp_dir.h"

using namespace NVEXOTAVI20;

namespace {

const char kMarker[] = "HOST-FILE-MARKER\n";

TEST(ResolutionMode, IsTheOneThisRunMeansToTest) {
    open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    const int err = errno;
    if (fd >= 0)
        ::close(static_cast<int>(fd));
    if (std::getenv("TAVI_TEST_NO_OPENAT2")) {
        EXPECT_EQ(-1, fd);
        EXPECT_EQ(ENOSYS, err);
    } else if (fd < 0 && err == ENOSYS) {
        GTEST_SKIP() << "this kernel has no openat2: only the walk is tested";
    } else {
        EXPECT_GE(fd, 0) << std::strerror(err);
    }
}

// An image whose links try to reach a host file, with decoys inside it where
// a clamped ".." lands.
class RootResolution : public THostTest {
protected:
    void SetUp() override {
        THostTest::SetUp();
        Host = Dir.Path + "/outside";
        Dir.Write("outside/secret", kMarker);
        Dir.Write("outside/x.ko", kMarker);
        Root = Dir.Path + "/root";
        Dir.Write("root/etc/passwd", "inside passwd\n");
        Dir.Write("root/outside/secret", "decoy inside\n");
        Dir.Link("root/etc/abs-host", Host + "/secret");
        Dir.Link("root/etc/abs", "/etc/passwd");
        Dir.Link("root/etc/rel", "../../../../../../../../outside/secret");
        Dir.Link("root/etc/chain", "abs");
        Dir.Link("root/etc/loop", "loop");
        Dir.Link("root/etc/here", "/etc");
        Dir.Link("root/lib/modules/R", Host);
        Dir.Link("root/lib/modules/S", "../../../../../outside");
        SetOSServices(boost::make_shared<TPosixServices>(Root));
        char* real = ::realpath(Root.c_str(), nullptr);
        RealRoot = real;
        std::free(real);
    }

    TTempDir Dir;
    std::string Host, Root, RealRoot;
};

TEST_F(RootResolution, LinksAndDotDotNeverLeaveTheRoot) {
    const struct {
        const char* path;
        const char* content;  // nullptr: the read fails with status
        long status;
        const char* why;
    } cases[] = {
        {"/etc/abs-host", nullptr, 26, "an absolute link to a host file starts at the root"},
        {"/etc/abs", "inside passwd\n", 0, "an absolute link resolves inside"},
        {"/etc/rel", "decoy inside\n", 0, "a relative link's \"..\" stops at the root"},
        {"/etc/chain", "inside passwd\n", 0, "a link to a link"},
        {"/etc/here/passwd", "inside passwd\n", 0, "a linked folder inside the root"},
        {"/lib/modules/R/secret", nullptr, 26, "a folder linked to a host folder"},
        {"/lib/modules/S/secret", "decoy inside\n", 0, "a folder linked up and out"},
        {"/../../../outside/secret", "decoy inside\n", 0, "\"..\" in the path itself"},
        {"outside/secret", "decoy inside\n", 0, "a relative path starts at the root too"},
        {"/etc/loop", nullptr, 27, "a link to itself"},
        {"/etc/passwd/../passwd", nullptr, 26, "a file is no folder, not even for \"..\""},
    };
    for (const auto& c : cases) {
        if (c.content) {
            EXPECT_EQ(c.content, TOSSpecific::CaptureFile(c.path)) << c.path << ": " << c.why;
            EXPECT_TRUE(TOSSpecific::FileExists(c.path)) << c.path;
        } else {
            EXPECT_EQ(c.status, StatusThrownBy([&] { TOSSpecific::CaptureFile(c.path); })) << c.path << ": " << c.why;
            EXPECT_FALSE(TOSSpecific::FileExists(c.path)) << c.path;
        }
    }
    for (const auto& line : Logged())
        EXPECT_EQ(std::string::npos, line.second.find("MARKER")) << line.second;
}

// A command is handed the file the resolution found, under a name of this
// process's own that ends like the argument: what it reads cannot change
// after the resolution, and its tools still see the file's name.
TEST_F(RootResolution, CommandsGetTheFileTheResolutionFound) {
    const struct {
        const char* argument;
        std::string file;  // where the argument leads, empty: nowhere
        const char* why;
    } cases[] = {
        {"/etc/abs", RealRoot + "/etc/passwd", "an absolute link, followed inside"},
        {"/etc/here/../etc/chain", RealRoot + "/etc/passwd", "links and \"..\" as the kernel takes them"},
        {"/../etc/passwd", RealRoot + "/etc/passwd", "\"..\" at the top"},
        {"/etc/abs-host", "", "a link to a host file names a missing file inside"},
        {"/lib/modules/R/x.ko", "", "a module under a folder linked to the host"},
        {"/etc/missing/x.ko", "", "a missing folder"},
        {"/etc/passwd/", "", "a file is no folder"},
    };
    const std::string script = "printf '%s\\n' \"$1\"; readlink -e -- \"$1\"; cat -- \"$1\" 2>/dev/null; true";
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(0, TOSSpecific::SpawnProcess("sh", {"-c", script, "sh", c.argument}, output, 10)) << c.argument;
        const std::string name = std::string(c.argument).substr(std::string(c.argument).find_last_of('/') + 1);
        const std::string handed = output.substr(0, output.find('\n'));
        EXPECT_EQ(0u, handed.find("/proc/self/fd/3/0/")) << c.argument << ": " << handed;
        EXPECT_EQ(name.empty() ? "passwd" : name, handed.substr(handed.rfind('/') + 1)) << c.argument;
        const std::string rest = output.substr(output.find('\n') + 1);
        EXPECT_EQ(c.file.empty() ? "" : c.file + "\ninside passwd\n", rest) << c.argument << ": " << c.why;
    }
    std::string output;
    EXPECT_EQ(0, TOSSpecific::SpawnProcess("printf", {"%s", "relative/x.ko"}, output, 10));
    EXPECT_EQ("relative/x.ko", output) << "relative arguments are no paths of the image";
    EXPECT_EQ(kSpawnBadArgument, TOSSpecific::SpawnProcess("printf", {"%s", "/etc/loop"}, output, 10));
    EXPECT_EQ("", output);
    EXPECT_EQ(1, Logged().back().first);
    EXPECT_EQ("not running printf: cannot resolve " + Root + "/etc/loop: Too many levels of symbolic links",
              Logged().back().second);
}

// A folder swapped for a link to the host after the command was started
// changes nothing of what it reads: it holds the file, not the path.
TEST_F(RootResolution, ASwapAfterTheResolutionChangesNothingTheCommandReads) {
    Dir.Write("root/lib/modules/T/kernel/m.ko", "image module\n");
    Dir.Write("outside/kernel/m.ko", kMarker);
    const std::string script = "sleep 0.3; cat -- \"$1\"";
    std::string output;
    const std::string tree = Root + "/lib/modules/T";
    std::thread swap([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::rename((tree + "/kernel").c_str(), (tree + "/kernel.away").c_str());
        ::symlink((Host + "/kernel").c_str(), (tree + "/kernel").c_str());
    });
    EXPECT_EQ(0, TOSSpecific::SpawnProcess("sh", {"-c", script, "sh", "/lib/modules/T/kernel/m.ko"}, output, 10));
    swap.join();
    EXPECT_EQ("image module\n", output);
}

// Opening a FIFO for reading would release a writer waiting on it, and
// opening some devices acts on them: neither may be opened at all.
TEST_F(RootResolution, DevicesAndFifosAreRefusedWithoutBeingOpened) {
    ASSERT_EQ(0, ::mkfifo((Root + "/etc/fifo").c_str(), 0600));
    Dir.Link("root/etc/modules.conf", "/etc/fifo");
    std::vector<std::string> watched{Root + "/etc/fifo"};
    if (::mknod((Root + "/etc/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        watched.push_back(Root + "/etc/null");  // only root may make a device node
    TFd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    for (const std::string& path : watched)
        ASSERT_GE(::inotify_add_watch(events.Get(), path.c_str(), IN_OPEN | IN_ACCESS), 0) << path;

    for (const char* path : {"/etc/fifo", "/etc/modules.conf", "/etc/null"}) {
        if (std::string(path) == "/etc/null" && watched.size() < 2)
            continue;
        Logger->Lines.clear();
        EXPECT_EQ(27, StatusThrownBy([&] { TOSSpecific::CaptureFile(path); })) << path;
        FlushHostError();
        EXPECT_EQ(TLogLines({{0, "cannot read " + Root + path + ": not a regular file"}}), Logged());
    }
    char buffer[4096];
    EXPECT_EQ(-1, ::read(events.Get(), buffer, sizeof buffer)) << "a refused file was opened";
    EXPECT_EQ(EAGAIN, errno);
}

TEST(RootFolder, ThatCannotBeOpenedFailsEveryRead) {
    TPosixServices services("/nonexistent/root");
    std::string content;
    EXPECT_EQ(ENOENT, services.ReadFile("/etc/os-release", content));
    EXPECT_FALSE(services.FileExists("/"));
}

}  // namespace
