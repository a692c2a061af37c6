// tavi-host's command line: what --timeout takes and what it refuses.
#include <getopt.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavi-host/options.h"

namespace {

// ParseOptions on tavi-host's arguments, getopt started afresh.
TOptions Parse(std::vector<std::string> arguments) {
    // The program name takes index 0, where getopt expects no option. It goes in before any
    // pointer is taken, since inserting may move the strings.
    arguments.insert(arguments.begin(), "tavi-host");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    // The closing null is part of the argv convention but not of the count, hence the size less
    // one below.
    argv.push_back(nullptr);
    optind = 0;  // glibc: start over, bundles included
    return ParseOptions(static_cast<int>(argv.size() - 1), argv.data());
}

// text as an extended regular expression that matches it literally.
std::string Literally(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        // Special characters get a backslash, so "." becomes "\." and matches only a dot.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

TEST(Timeout, TakesWholeSecondsUpToAYear) {
    // 366 days of 86,400 seconds make 31,622,400, the largest value taken. The row "007" shows
    // that leading zeros do not switch to octal.
    const struct {
        const char* text;
        long seconds;
        const char* why;
    } cases[] = {
        {"1", 1, "the least"},
        {"300", 300, "a typical bound"},
        {"007", 7, "leading zeros"},
        {"31622400", 31622400, "the most: 366 days"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.seconds, Parse({"--timeout", c.text}).TimeoutSeconds) << c.text << ": " << c.why;
    EXPECT_EQ(0, Parse({}).TimeoutSeconds) << "no bound unless asked";
}

TEST(TimeoutDeathTest, RefusesAnythingElseNamingIt) {
    // The smallest and largest values taken are 1 and 31622400, so 0 and 31622401 are the nearest
    // refusals on each side.
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {"0", "no time at all"},
        {"-1", "negative"},
        {"+3", "a sign"},
        {" 3", "a leading blank"},
        {"3 ", "a trailing blank"},
        {"1x", "trailing text"},
        {"1.5", "not whole"},
        {"0x10", "not decimal"},
        {"31622401", "past the most"},
        {"99999999999999999999999", "past any integer"},
    };
    // ParseOptions ends the process, so each row runs in a child. The pattern is anchored at both
    // ends to cover the whole of the error output, and the text is made literal because rows such
    // as "+3" and "1.5" hold characters special to a regular expression.
    for (const auto& c : cases)
        EXPECT_EXIT(Parse({"--timeout", c.text}), ::testing::ExitedWithCode(kExitUsage),
                    "^tavi-host: " +
                        Literally(std::string("--timeout takes a whole number of seconds from 1 to 31622400, not '") +
                                  c.text + "'\n") +
                        "Try 'tavi-host --help' for more information\\.\n$")
            << "'" << c.text << "': " << c.why;
}

}  // namespace
