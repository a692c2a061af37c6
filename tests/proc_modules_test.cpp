// The running-module reader: /proc/modules marks records loaded.
#include "inventory/readers.h"
#include "tests/plugin_support.h"

namespace {

// Feeds text in the form of /proc/modules to the plug-in and checks which records end up running,
// which are added and what is logged. The fixture fills the table by hand with three modules and
// the BIOS record; a test then parses its text and reads the outcome through Running, the log or
// the table's size. Names arrive with underscores and are stored with hyphens, so both spellings
// reach one record. The last test drives the line reader alone.
class ParseProcModules : public TPluginTest {
protected:
    void SetUp() override {
        TPluginTest::SetUp();
        for (const char* name : {"snd-hda-intel", "nfs", "e1000"}) {
            TModule module;
            module.Name = name;
            module.IsRunning = true;  // as if from an earlier pass: every flag is set afresh
            Plugin->Modules[name] = module;
        }
        Plugin->AddSystemBIOSModule();
    }
    std::vector<std::string> Running() const {
        std::vector<std::string> names;
        for (const auto& entry : Plugin->Modules)
            if (entry.second.IsRunning)
                names.push_back(entry.first);
        return names;
    }
};

TEST_F(ParseProcModules, KernelNamesWithUnderscoresFindHyphenatedRecords) {
    Plugin->ParseProcModules("snd_hda_intel 61440 2 - Live 0xffffffffc0a1b000\nnfs 376832 0 - Live 0x0000000000000000");
    EXPECT_EQ((std::vector<std::string>{"nfs", "snd-hda-intel"}), Running());
    EXPECT_TRUE(Logged().empty());
    // Three modules and the BIOS record: a lookup with the underscores left in would have added a
    // fifth.
    EXPECT_EQ(4u, Plugin->Modules.size());
}

TEST_F(ParseProcModules, ReadingStopsAtTheFirstLineWithoutAName) {
    const struct {
        const char* why;
        const char* text;
        std::vector<std::string> running;
    } cases[] = {
        {"empty text", "", {}},
        {"an empty line", "nfs 1 0\n\ne1000 1 0\n", {"nfs"}},
        {"a line starting with a blank", "nfs 1 0\n e1000 1 0\n", {"nfs"}},
        {"a line starting with a tab", "\tnfs 1 0\n", {}},
    };
    // The cases share one plug-in, so a flag left by one would show in the next: the third leaves
    // nfs running and the fourth, which stops at its first line, must clear it.
    for (const auto& c : cases) {
        Plugin->ParseProcModules(c.text);
        EXPECT_EQ(c.running, Running()) << c.why;
    }
    EXPECT_TRUE(Logged().empty());
}

TEST_F(ParseProcModules, AnUnknownModuleIsAddedOnceWithOneWarning) {
    Plugin->ParseProcModules("vbox_drv 1 0 - Live\nnfs 1 0\nvbox_drv 1 0 - Live\n");
    EXPECT_EQ(TLogLines({{1, "Running module vbox_drv not found in modules.dep."}}), Logged());
    // The new record is keyed by the hyphenated name, while the warning keeps the kernel's
    // spelling. That key is what lets the second vbox_drv line find it.
    const TModule& added = Plugin->Modules.at("vbox-drv");
    EXPECT_EQ("vbox-drv", added.Name);
    EXPECT_TRUE(added.IsRunning);
    EXPECT_TRUE(added.Path.empty() && added.Dependencies.empty() && added.License.empty());
    EXPECT_EQ((std::vector<std::string>{"nfs", "vbox-drv"}), Running());
    EXPECT_FALSE(Plugin->Modules.at("system bios").IsRunning);
}

TEST_F(ParseProcModules, ManyUnknownModulesListedTwiceEachWarnOnce) {
    // Far more additions than the table had records, each listed again later.
    std::string text, again;
    TLogLines expected;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "extra_" + std::to_string(i);
        text += name + " 1 0\n";
        again += name + " 1 0\nnfs 1 0\n";
        expected.push_back({1, "Running module " + name + " not found in modules.dep."});
    }
    Plugin->ParseProcModules(text + again);
    EXPECT_EQ(expected, Logged());
    // The 4 records of the fixture plus 300 added ones; the running count is those 300 and nfs, as
    // e1000, snd-hda-intel and the BIOS are not listed.
    EXPECT_EQ(304u, Plugin->Modules.size());
    EXPECT_EQ(301u, Running().size());
    EXPECT_TRUE(Plugin->Modules.at("extra-299").IsRunning);
}

TEST(ProcModulesReader, TakesTheFirstWordOfEachLine) {
    std::string text = "a_b 1 2\nc\td\ne";
    TProcModulesReader reader(text);
    std::vector<std::string> names;
    std::string name;
    while (reader.Next(name))
        names.push_back(name);
    EXPECT_EQ((std::vector<std::string>{"a_b", "c", "e"}), names);
}

}  // namespace
