// The host's loggers: the lines they write, and the one line a failed read
// and the plug-in's report of it make.
#include <cerrno>
#include <functional>
#include <iostream>
#include <sstream>

#include "tests/support.h"

using namespace NVEXOTAVI20;

namespace {

// What a logger writes to standard error while it lives.
class TCapturedStderr {
public:
    // Calling rdbuf with a buffer installs it and returns the one it replaces, which is kept for
    // the destructor.
    TCapturedStderr() : Saved(std::cerr.rdbuf(Text.rdbuf())) {}
    // The old buffer goes back before Text is destroyed; otherwise std::cerr would be left writing
    // into a dead stream.
    ~TCapturedStderr() { std::cerr.rdbuf(Saved); }
    std::string Get() const { return Text.str(); }

private:
    // Has to stay declared before Saved: members are initialized in this order, and the
    // initializer of Saved already uses the buffer of Text.
    std::ostringstream Text;
    std::streambuf* Saved;
};

// A leading level word is dropped only if it names the line's own level, in any case, and is
// followed by a colon and a blank. So "ERROR: y" at level 1 becomes "warning: ERROR: y", and
// "ERROR:x" at level 0 keeps its word.
TEST(StderrLogger, NamesTheLevelOnce) {
    const struct {
        int level;
        std::string message;
        std::string line;
        const char* why;
    } cases[] = {
        {0, "cannot read /etc/x: Is a directory", "error: cannot read /etc/x: Is a directory\n", "plain"},
        {0, "ERROR: Core asked for unhandled class Foo", "error: Core asked for unhandled class Foo\n",
         "the plug-in names the level itself"},
        {0, "Error: x", "error: x\n", "in any case"},
        {1, "WARNING: y", "warning: y\n", "a warning too"},
        {3, "info: z", "info: z\n", "and progress"},
        {1, "ERROR: y", "warning: ERROR: y\n", "another level's word is the message's own"},
        {0, "ERROR:x", "error: ERROR:x\n", "without the blank it is not the prefix"},
        {0, "error: ", "error: \n", "the prefix alone"},
        {0, "ERRORS: 3 found", "error: ERRORS: 3 found\n", "a longer word"},
    };
    for (const auto& c : cases) {
        TCapturedStderr captured;
        // Limit 3 lets the highest level in the table through, so no row is lost to filtering.
        TStderrLogger(3).Log(c.level, c.message);
        EXPECT_EQ(c.line, captured.Get()) << c.message << ": " << c.why;
    }
}

TEST(StderrLogger, LeavesOutWhatIsAboveItsLevel) {
    TCapturedStderr captured;
    TStderrLogger logger(1);
    logger.Log(3, "progress");
    logger.Log(1, "kept");
    EXPECT_EQ("warning: kept\n", captured.Get());
}

// A failed CaptureFile throws but does not log its reason at once; the host holds it until the
// next call shows whether a report follows. An error logged next takes the reason in parentheses,
// and anything else makes it come out first as a line of its own.
class HeldError : public THostTest {
protected:
    void SetUp() override {
        THostTest::SetUp();
        Os->AddUnreadableFile("/etc/modules.conf", EISDIR);
        Os->AddFile("/etc/readable", "x");
    }
    // A read that fails, its error held.
    void FailARead(const std::string& path = "/etc/modules.conf") {
        // A failing ASSERT in a helper leaves only the helper, so the calling test would still go
        // on.
        ASSERT_EQ(TTAVIStatusCode::kFileUnreadable, StatusThrownBy([&] { TOSSpecific::CaptureFile(path); }));
    }
    void Log(int level, const std::string& message) { TRootObject::GetCoreLogger()->Log(level, message); }
};

const TLogLines::value_type kHeld{0, "cannot read /etc/modules.conf: Is a directory"};

// Each row is one way of ending the wait. Only the level 0 message absorbs the held text; a
// warning, progress line, file test, read, command or flush pushes it out ahead of itself.
TEST_F(HeldError, IsJoinedToTheErrorThatComesNextAndLoggedAloneBeforeAnythingElse) {
    std::string output;
    const struct {
        const char* why;
        std::function<void()> next;
        TLogLines lines;
    } cases[] = {
        {"the plug-in's report",
         [&] { Log(0, "CaptureFile threw exception file could not be read"); },
         {{0, "CaptureFile threw exception file could not be read (cannot read /etc/modules.conf: Is a directory)"}}},
        {"a warning", [&] { Log(1, "w"); }, {kHeld, {1, "w"}}},
        {"progress", [&] { Log(3, "p"); }, {kHeld, {3, "p"}}},
        {"a file test", [&] { TOSSpecific::FileExists("/etc/readable"); }, {kHeld}},
        {"a read that works", [&] { TOSSpecific::CaptureFile("/etc/readable"); }, {kHeld}},
        {"a command", [&] { TOSSpecific::SpawnProcess("true", {}, output, 1); }, {kHeld}},
        {"a command line", [&] { TOSSpecific::SpawnProcess("true", 1); }, {kHeld}},
        {"the host's flush", [&] { FlushHostError(); }, {kHeld}},
        {"a line of the host's own",
         [&] { StatusThrownBy([] { *boost::shared_ptr<int>(); }); },
         {kHeld, {0, "assertion failed"}}},
    };
    for (const auto& c : cases) {
        Logger->Lines.clear();
        FailARead();
        // The failed read itself must not have logged anything yet, or the reason would appear
        // twice.
        EXPECT_TRUE(Logged().empty()) << c.why;
        c.next();
        Log(0, "later");  // an error after the held one was logged is an error of its own
        TLogLines lines = Logged();
        // The assertion's text continues with details that the table does not spell out, so it is
        // cut to its first 16 characters, the length of "assertion failed".
        for (auto& line : lines)
            if (line.second.compare(0, 16, "assertion failed") == 0)
                line.second.resize(16);
        TLogLines expected = c.lines;
        expected.emplace_back(0, "later");
        EXPECT_EQ(expected, lines) << c.why;
    }
}

TEST_F(HeldError, ASecondFailedReadLogsTheFirstAndHoldsItsOwn) {
    Os->AddUnreadableFile("/etc/other", EACCES);
    FailARead();
    // Only one reason is held at a time: this read pushes the first one out as its own line, and
    // the report then carries the second alone.
    FailARead("/etc/other");
    Log(0, "report");
    EXPECT_EQ(TLogLines({kHeld, {0, "report (cannot read /etc/other: Permission denied)"}}), Logged());
}

TEST_F(HeldError, GoesToTheLoggerInPlaceWhenAnotherIsInstalled) {
    FailARead();
    auto next = boost::make_shared<TRecordingLogger>();
    // Installing a logger first flushes the held reason to the outgoing one, so the later report
    // reaches the new logger without it.
    SetCoreLogger(next);
    Log(0, "report");
    EXPECT_EQ(TLogLines({kHeld}), Logged());
    EXPECT_EQ(TLogLines({{0, "report"}}), next->Lines);
}

TEST_F(HeldError, IsNotLoggedAgainOnceTheLoggerThrewForIt) {
    FailARead();
    // The first logger call after this is the flush itself. The reason is given up even though the
    // logger threw, so neither the second flush nor the report brings it back.
    TFaultInjector::Arm(EHostCall::Log, 1, EFaultKind::OtherException);
    EXPECT_THROW(FlushHostError(), std::runtime_error);
    FlushHostError();
    Log(0, "report");
    EXPECT_EQ(TLogLines({{0, "report"}}), Logged());
}

TEST_F(HeldError, NothingHeldLeavesMessagesAsTheyAre) {
    TOSSpecific::CaptureFile("/etc/readable");
    Log(0, "an error");
    // With nothing held, a flush adds no line.
    FlushHostError();
    EXPECT_EQ(TLogLines({{0, "an error"}}), Logged());
}

}  // namespace
