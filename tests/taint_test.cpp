// The kernel's taint as /proc/modules and /proc/sys/kernel/tainted write it.
#include <gtest/gtest.h>

#include "tavi-host/taint.h"

namespace {

// Each line's taint, by the name the plug-in keys the module by and the
// formats spell it; unknown wherever the line is not one the kernel writes.
TEST(ModuleTaints, ReadsTheKernelsLinesAndNothingElseAsKnown) {
    // An empty flags text and nullptr mean different things here: "" is a module known to be
    // untainted, nullptr one whose taint can't be told. The state marks are not flags, so "(OE+)"
    // gives "OE" and "(-)" gives "". Names are compared in the plug-in's spelling, so "foo-bar.ko"
    // is looked up as "foo_bar".
    const struct {
        const char* why;
        const char* line;
        const char* name;
        const char* flags;  // nullptr: unknown
    } cases[] = {
        {"out of tree and unsigned", "drbd 557056 0 - Live 0xffffffffc0a00000 (OE)", "drbd", "OE"},
        {"proprietary, the address hidden", "nvidia 56004608 0 - Live 0x0000000000000000 (POE)", "nvidia", "POE"},
        {"being loaded: no taint but its mark", "zram 36864 0 - Loading 0xffffffffc0c00000 (OE+)", "zram", "OE"},
        {"being unloaded", "vfat 24576 0 - Unloading 0xffffffffc0d00000 (-)", "vfat", ""},
        {"untainted", "nfs 376832 0 - Live 0xffffffffc0900000", "nfs", ""},
        {"a carriage return and blanks at the end", "loop 1 0 - Live 0x0 (C) \r", "loop", "C"},
        {"a dash and a file's suffix, as the plug-in takes them", "foo-bar.ko 1 0 - Live 0x0 (OE)", "foo_bar", "OE"},
        {"a vertical tab after the name, a blank to the plug-in", "sunrpc\v 1 0 - Live 0x0 (OE)", "sunrpc", "OE"},
        {"empty parentheses", "ext4 1 0 - Live 0x0 ()", "ext4", nullptr},
        {"only a name", "lonely", "lonely", nullptr},
        {"a field after the flags", "drbd 1 0 - Live 0x0 (OE) junk", "drbd", nullptr},
        {"flags split by a blank", "drbd 1 0 - Live 0x0 (O E)", "drbd", nullptr},
        {"a small letter and a digit", "lockd 1 0 - Live 0x0 (o1)", "lockd", nullptr},
        {"a letter no taint bit has", "m 1 0 - Live 0x0 (OZ)", "m", nullptr},
        {"a letter twice", "m 1 0 - Live 0x0 (OO)", "m", nullptr},
        {"not closed", "m 1 0 - Live 0x0 (OE", "m", nullptr},
        {"text inside", "m 1 0 - Live 0x0 (OE)x)", "m", nullptr},
    };
    for (const auto& c : cases) {
        // A well-formed line follows the tested one in every case, to show that an unreadable line
        // costs only its own module and doesn't end the reading.
        const TModuleTaints taints = ParseModuleTaints(c.line + std::string("\nnext 1 0 - Live 0x0 (E)\n"));
        const std::string* flags = taints.Find(c.name);
        if (c.flags) {
            ASSERT_TRUE(flags) << c.why;
            EXPECT_EQ(c.flags, *flags) << c.why;
            EXPECT_TRUE(taints.Unreadable.empty()) << c.why;
        } else {
            // The message dereferences flags, which is sound because it is evaluated only when the
            // expectation fails, and then flags is not null.
            EXPECT_FALSE(flags) << c.why << ": published as " << *flags;
            EXPECT_EQ(1u, taints.Unreadable.count(c.name)) << c.why << ": not said";
        }
        ASSERT_TRUE(taints.Find("next")) << c.why << ": the next line is read";
        EXPECT_EQ("E", *taints.Find("next")) << c.why;
    }
}

// Unknown shows as a null result from Find. Names of 56 and 55 characters stand on either side of
// the length limit. A module listed with differing taints stays unknown even if a later line
// repeats the first taint, or if the first line was the unreadable one.
TEST(ModuleTaints, UnknownWhereTheListingCannotBeTrusted) {
    // A name longer than the kernel's own limit: no module of the kernel's.
    const std::string longName(56, 'n');
    EXPECT_FALSE(ParseModuleTaints(longName + " 1 0 - Live 0x0\n").Find(longName));
    EXPECT_TRUE(ParseModuleTaints(longName.substr(1) + " 1 0 - Live 0x0\n").Find(longName.substr(1)));
    // Listed twice, with two taints: which one is the kernel's is unknown,
    // whatever the order and whatever follows.
    for (const char* text : {"m 1 0 - Live 0x0 (OE)\nm 1 0 - Live 0x0\nm 1 0 - Live 0x0 (OE)\n",
                             "m 1 0 - Live 0x0\nm 1 0 - Live 0x0 (P)\n", "m 1 0 - Live 0x0 (E\nm 1 0 - Live 0x0\n"})
        EXPECT_FALSE(ParseModuleTaints(text).Find("m")) << text;
    // The plug-in reads no line after one that does not start with a name.
    const TModuleTaints taints = ParseModuleTaints("a 1 0 - Live 0x0\n b 1 0 - Live 0x0\nc 1 0 - Live 0x0\n");
    // The second line starts with a blank and ends the reading: what was read before it is kept,
    // and c after it is never reached.
    EXPECT_TRUE(taints.Find("a"));
    EXPECT_FALSE(taints.Find("c"));
}

TEST(ModuleTaints, WhatIsKeptIsBoundedHoweverLongTheFile) {
    std::string text;
    // Each pass adds one readable line and one whose 100 small letters are no flags, so both
    // collections are offered ten entries more than they may hold.
    for (size_t i = 0; i < kMaxTaintedModules + 10; ++i)
        text += "m" + std::to_string(i) + " 1 0 - Live 0x0 (OE)\nx" + std::to_string(i) + " 1 0 - Live 0x0 (" +
                std::string(100, 'q') + ")\n";
    const TModuleTaints taints = ParseModuleTaints(text);
    EXPECT_EQ(kMaxTaintedModules, taints.Flags.size());
    EXPECT_EQ(kMaxTaintedModules, taints.Unreadable.size());
    // The first unreadable field was over 100 bytes long in the text; at most 40 of them may be
    // kept.
    EXPECT_GE(40u, taints.Unreadable.begin()->second.size()) << "a field is kept cut short";
}

TEST(TaintMask, ReadsTheKernelsNumberAndNothingElse) {
    // Starts at a value that none of the inputs holds, so a parse that succeeds without writing
    // the mask is noticed.
    std::uint64_t mask = 7;
    EXPECT_TRUE(ParseTaintMask("12288\n", mask));
    EXPECT_EQ(12288u, mask);
    EXPECT_TRUE(ParseTaintMask("0\n", mask));
    EXPECT_EQ(0u, mask);
    // The largest 64-bit number is still accepted; the list below holds the number one above it,
    // which must be refused and not wrap round to 0.
    EXPECT_TRUE(ParseTaintMask("18446744073709551615\n", mask));
    for (const char* text : {"", "\n", "-1\n", "0x3000\n", "12 13\n", "18446744073709551616\n", "1e3\n", "OE\n"})
        EXPECT_FALSE(ParseTaintMask(text, mask)) << text;
}

TEST(TaintMask, DecodesEachBitIntoTheKernelsLetterOrItsNumber) {
    // Bits 0, 12 and 13 give P, O and E. Bit 40 has no letter, so it is missing from the letters
    // but still counts as the fourth decoded entry. It is shifted as a 64-bit value because a
    // 32-bit one can't be shifted that far.
    const std::uint64_t mask = (1u << 0) | (1u << 12) | (1u << 13) | (std::uint64_t(1) << 40);
    EXPECT_EQ("POE", TaintLetters(mask));
    const std::vector<TSetTaint> set = DecodeTaintMask(mask);
    ASSERT_EQ(4u, set.size());
    EXPECT_EQ("proprietary module loaded", set[0].Reason);
    EXPECT_EQ(40u, set[3].Bit);
    EXPECT_EQ("", set[3].Flag) << "a bit this release does not know has no letter";
    EXPECT_TRUE(DecodeTaintMask(0).empty());
    // Compares addresses, so FindTaintFlag has to return the entry of the very table that
    // TaintBits gives out. If two bits shared a letter, the lookup would return the same entry for
    // both and one comparison would fail.
    for (const TTaintBit& bit : TaintBits())
        EXPECT_EQ(&bit, FindTaintFlag(bit.Flag)) << "each letter names one bit";
}

}  // namespace
