// The kernel's taint as /proc/modules and /proc/sys/kernel/tainted write it.
#include <gtest/gtest.h>

#include "tavi-host/taint.h"

namespace {

TEST(ModuleTaints, ReadsTheFlagsTheKernelWritesAfterEachLine) {
    const struct {
        const char* why;
        const char* line;
        const char* flags;  // nullptr: none
    } cases[] = {
        {"out of tree and unsigned", "drbd 557056 0 - Live 0xffffffffc0a00000 (OE)", "OE"},
        {"proprietary, the address hidden", "nvidia 56004608 0 - Live 0x0000000000000000 (POE)", "POE"},
        {"being loaded: no taint but its mark", "zram 36864 0 - Loading 0xffffffffc0c00000 (OE+)", "OE"},
        {"being unloaded", "vfat 24576 0 - Unloading 0xffffffffc0d00000 (-)", nullptr},
        {"untainted", "nfs 376832 0 - Live 0xffffffffc0900000", nullptr},
        {"empty parentheses", "ext4 1 0 - Live 0x0 ()", nullptr},
        {"a carriage return and blanks at the end", "loop 1 0 - Live 0x0 (C) \r", "C"},
        {"only a name", "lonely", nullptr},
    };
    for (const auto& c : cases) {
        const TModuleTaints taints = ParseModuleTaints(c.line + std::string("\n"));
        EXPECT_TRUE(taints.Unreadable.empty()) << c.why;
        const std::string name = std::string(c.line).substr(0, std::string(c.line).find(' '));
        if (c.flags)
            EXPECT_EQ((std::map<std::string, std::string>{{name, c.flags}}), taints.Flags) << c.why;
        else
            EXPECT_TRUE(taints.Flags.empty()) << c.why;
    }
}

TEST(ModuleTaints, AFlagFieldThatIsNotTheKernelsIsUnreadableNeverNone) {
    const struct {
        const char* why;
        const char* field;
    } cases[] = {
        {"a small letter and a digit", "(o1)"},
        {"a letter no taint bit has", "(OZ)"},
        {"a letter twice", "(OO)"},
        {"not closed", "(OE"},
        {"text inside", "(OE)x)"},
    };
    for (const auto& c : cases) {
        const TModuleTaints taints =
            ParseModuleTaints("m 1 0 - Live 0x0 " + std::string(c.field) + "\nn 1 0 - Live 0x0 (E)\n");
        EXPECT_EQ((std::map<std::string, std::string>{{"m", c.field}}), taints.Unreadable) << c.why;
        EXPECT_EQ((std::map<std::string, std::string>{{"n", "E"}}), taints.Flags) << c.why << ": the next line is read";
    }
}

TEST(ModuleTaints, WhatIsKeptIsBoundedHoweverLongTheFile) {
    std::string text;
    for (size_t i = 0; i < kMaxTaintedModules + 10; ++i)
        text += "m" + std::to_string(i) + " 1 0 - Live 0x0 (OE)\nx" + std::to_string(i) + " 1 0 - Live 0x0 (" +
                std::string(100, 'q') + ")\n";
    const TModuleTaints taints = ParseModuleTaints(text);
    EXPECT_EQ(kMaxTaintedModules, taints.Flags.size());
    EXPECT_EQ(kMaxTaintedModules, taints.Unreadable.size());
    EXPECT_GE(40u, taints.Unreadable.begin()->second.size()) << "a field is kept cut short";
}

TEST(TaintMask, ReadsTheKernelsNumberAndNothingElse) {
    std::uint64_t mask = 7;
    EXPECT_TRUE(ParseTaintMask("12288\n", mask));
    EXPECT_EQ(12288u, mask);
    EXPECT_TRUE(ParseTaintMask("0\n", mask));
    EXPECT_EQ(0u, mask);
    EXPECT_TRUE(ParseTaintMask("18446744073709551615\n", mask));
    for (const char* text : {"", "\n", "-1\n", "0x3000\n", "12 13\n", "18446744073709551616\n", "1e3\n", "OE\n"})
        EXPECT_FALSE(ParseTaintMask(text, mask)) << text;
}

TEST(TaintMask, DecodesEachBitIntoTheKernelsLetterOrItsNumber) {
    const std::uint64_t mask = (1u << 0) | (1u << 12) | (1u << 13) | (std::uint64_t(1) << 40);
    EXPECT_EQ("POE", TaintLetters(mask));
    const std::vector<TSetTaint> set = DecodeTaintMask(mask);
    ASSERT_EQ(4u, set.size());
    EXPECT_EQ("proprietary module loaded", set[0].Reason);
    EXPECT_EQ(40u, set[3].Bit);
    EXPECT_EQ("", set[3].Flag) << "a bit this release does not know has no letter";
    EXPECT_TRUE(DecodeTaintMask(0).empty());
    for (const TTaintBit& bit : TaintBits())
        EXPECT_EQ(&bit, FindTaintFlag(bit.Flag)) << "each letter names one bit";
}

}  // namespace
