// The host's loggers: the lines they write.
#include <iostream>
#include <sstream>

#include "tests/support.h"

using namespace NVEXOTAVI20;

namespace {

// What a logger writes to standard error while it lives.
class TCapturedStderr {
public:
    TCapturedStderr() : Saved(std::cerr.rdbuf(Text.rdbuf())) {}
    ~TCapturedStderr() { std::cerr.rdbuf(Saved); }
    std::string Get() const { return Text.str(); }

private:
    std::ostringstream Text;
    std::streambuf* Saved;
};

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

}  // namespace
