// The host program's text rules: UTF-8 repair and the string literals of its formats.
#include <gtest/gtest.h>

#include <set>

#include "tavi-host/system.h"
#include "tavi-host/text.h"

namespace {

// Checks the functions that make arbitrary bytes fit for output, and the two that read a value
// from a system file. ToValidUtf8 loses information, since it puts this replacement character
// where bytes are ill-formed; ReversibleUtf8 escapes such bytes, so that different inputs stay
// different. The string literals build on the repair and add each format's own escapes, and
// TerminalText escapes control characters and limits the length. Most tests walk a table of inputs
// and expected results.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Bytes that form a correct beginning of a character are replaced together: E2 82 before "x" gives
// one mark. A byte that can't continue its lead starts anew, so E0 80 AF gives three.
TEST(ToValidUtf8, ReplacesEachMaximalIllFormedSubsequenceOnce) {
    // Expectations as Python's bytes.decode("utf-8", "replace") gives them.
    const struct {
        const char* why;
        // Held as std::string because one case contains a NUL. Literals are split where a
        // following letter such as "b" would be read as part of the hex escape.
        std::string in, out;
    } cases[] = {
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a" + R + "b"},
        {"an overlong lead", "\xC0\xAF", R + R},
        {"an overlong three-byte form", "\xE0\x80\xAF", R + R + R},
        {"a surrogate", "\xED\xA0\x80", R + R + R},
        {"a truncated four-byte form", "\xF0\x9F\x98", R},
        {"a truncated form before ASCII", "\xE2\x82x", R + "x"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"a byte that leads nothing", "\xF5x", R + "x"},
        {"two bad bytes", "\xFF\xFE", R + R},
        {"valid text is kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"NUL and DEL are valid", std::string("a\0\x7F", 3), std::string("a\0\x7F", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, ToValidUtf8(c.in)) << c.why;
}

// Unlike the repair, this writes each bad byte as its own escape. The backslash has to be escaped
// too, as \x5c, or the plain text \xff would look the same as an escaped byte FF.
TEST(ReversibleUtf8, EscapesWhatIsNotPrintableUtf8AndKeepsTheRest) {
    const struct {
        const char* why;
        std::string in, out;
    } cases[] = {
        {"a byte that is no UTF-8", "a\xFF", "a\\xff"},
        {"each byte of an ill-formed sequence", "\xE2\x82x", "\\xe2\\x82x"},
        {"a backslash, which would otherwise pass for an escape", "a\\xff", "a\\x5cxff"},
        {"C0 controls and DEL", std::string("\0\n\x7F", 3), "\\x00\\x0a\\x7f"},
        {"valid text is kept", "caf\xC3\xA9 \xE2\x82\xAC_-", "caf\xC3\xA9 \xE2\x82\xAC_-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, ReversibleUtf8(c.in)) << c.why;
        EXPECT_TRUE(IsReversibleUtf8(c.out)) << c.why << ": its own output not taken for its own";
    }
    // Only a backslash followed by x and two hex digits counts as an escape, and a raw control
    // character can't occur in the output, so all of these are refused.
    for (const char* text : {"a\\", "a\\x4", "a\\xg0", "a\\n", "a\x1b", "a\x7f"})
        EXPECT_FALSE(IsReversibleUtf8(text)) << text << ": never written so";
}

TEST(ReversibleUtf8, KeepsApartWhatRepairWouldMerge) {
    // ToValidUtf8 would turn four of these six, those ending in FF, FE, 80 and U+FFFD itself, into
    // the same text.
    const std::vector<std::string> texts = {"a\xFF", "a\xFE", "a\xEF\xBF\xBD", "a\\xff", "a\\xfe", "a\x80"};
    std::set<std::string> kept;
    for (const std::string& text : texts) {
        EXPECT_EQ(ReversibleUtf8(text), ToValidUtf8(ReversibleUtf8(text))) << "not valid UTF-8: " << text;
        kept.insert(ReversibleUtf8(text));
    }
    // A set drops duplicates, so equal sizes mean that no two texts were written alike.
    EXPECT_EQ(texts.size(), kept.size());
}

TEST(StringLiterals, EscapeAsEachFormatRequires) {
    // One text meets all three formats. MOF and JSON escape line feed, carriage return and tab,
    // but JSON leaves DEL as it is. DOT escapes only the quote and the backslash, and turns the
    // line feed into a blank.
    const std::string text = std::string("q\"b\\n\nr\rt\t\x01\x7F\xFF", 13);
    EXPECT_EQ("\"q\\\"b\\\\n\\nr\\rt\\t\\x0001\\x007F" + R + "\"", MofString(text));
    EXPECT_EQ("\"q\\\"b\\\\n\\nr\\rt\\t\\u0001\x7F" + R + "\"", JsonString(text));
    EXPECT_EQ("\"q\\\"b\\\\n r\rt\t\x01\x7F" + R + "\"", DotString(text));
}

}  // namespace

namespace {

// C1 controls are escaped byte by byte although they are valid UTF-8: C2 9B is printed as
// \xc2\x9b. C2 A0, just past that range, is kept.
TEST(TerminalText, EscapesWhatATerminalWouldObey) {
    const struct {
        const char* why;
        std::string in, out;
    } cases[] = {
        {"plain text is kept", "modinfo: nfs.ko", "modinfo: nfs.ko"},
        {"an escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"carriage return, line feed, tab", "a\rb\nc\td", "a\\rb\\nc\\td"},
        {"NUL and DEL", std::string("a\0b\x7F", 4), "a\\0b\\x7f"},
        {"C1 controls in UTF-8 (CSI)",
         "x\xC2\x9B"
         "31m",
         "x\\xc2\\x9b31m"},
        {"bytes that are not UTF-8", "bad\xFF\xC3", "bad\\xff\\xc3"},
        {"UTF-8 text is kept", "caf\xC3\xA9 \xE2\x82\xAC \xC2\xA0", "caf\xC3\xA9 \xE2\x82\xAC \xC2\xA0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, TerminalText(c.in)) << c.why;
}

TEST(TerminalText, CutsALongMessageWithAMarker) {
    // A message of exactly the limit is not cut. The marker comes on top of the limit, and its
    // number counts input bytes.
    EXPECT_EQ(std::string(kMaxMessageBytes, 'x'), TerminalText(std::string(kMaxMessageBytes, 'x')));
    EXPECT_EQ(std::string(kMaxMessageBytes, 'x') + " [... 5 more bytes cut]",
              TerminalText(std::string(kMaxMessageBytes + 5, 'x')));
    // Escapes count as what they print; none is cut in two.
    const std::string cut = TerminalText(std::string(kMaxMessageBytes, '\x1b'));
    // Each escape character prints as four bytes, so a marker at a multiple of four follows a
    // whole escape. A missing marker fails here too, as npos is no multiple of four.
    EXPECT_EQ(0u, cut.find(" [...") % 4);
    // This number goes with a limit of 4096: 1024 escapes of four bytes fit, which leaves 3072
    // input bytes. It has to change along with the limit.
    EXPECT_NE(std::string::npos, cut.find(" [... 3072 more bytes cut]"));
}

}  // namespace

namespace {

// Inside double quotes a backslash is dropped only before a quote, a dollar sign, a backslash or a
// backtick, so \n stays two characters. An absent key gives an empty text.
TEST(OsRelease, ValuesReadAsTheManualPageDefinesThem) {
    const struct {
        const char* why;
        std::string text, value;
    } cases[] = {
        {"double quotes", "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"single quotes keep backslashes", "PRETTY_NAME='a \\\\ \"b\"'", "a \\\\ \"b\""},
        {"no quotes", "PRETTY_NAME=Fedora", "Fedora"},
        {"escapes inside double quotes", "PRETTY_NAME=\"say \\\"hi\\\" \\$HOME \\\\ \\`x\\`\"",
         "say \"hi\" $HOME \\ `x`"},
        {"other backslashes inside double quotes stay", "PRETTY_NAME=\"a\\nb\"", "a\\nb"},
        {"a CR before the line feed", "PRETTY_NAME=\"Image\"\r\nID=x\r\n", "Image"},
        {"a longer key is another key", "PRETTY_NAME_X=no\n", ""},
        {"absent", "NAME=x\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, OsReleaseValue(c.text, "PRETTY_NAME")) << c.why;
}

// Comment lines and blank lines are passed over, the blanks around the name are trimmed, and
// nothing after the first name is read.
TEST(HostnameFile, FirstLineThatIsNoComment) {
    EXPECT_EQ("box", HostnameFileValue("box\n"));
    EXPECT_EQ("image-host", HostnameFileValue("# built by hand\n\n  image-host \t\r\nother\n"));
    EXPECT_EQ("", HostnameFileValue("# only a comment\n  \n"));
    EXPECT_EQ("", HostnameFileValue(""));
}

}  // namespace
