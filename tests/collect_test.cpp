// The collection driver: once per plug-in object, from the running kernel's files.
#include <cerrno>

#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

// Scripts modinfo for two modules, of which a.ko alone has a license. The dependency file and
// /proc/modules are left to the tests, so that one can be missing or unreadable.
class Collect : public TPluginTest {
protected:
    void SetUp() override {
        TPluginTest::SetUp();
        Folder = RunningModuleFolder();
        Os->AddCommand({"modinfo", Folder + "kernel/a.ko"}, 0, "license: GPL\n");
        Os->AddCommand({"modinfo", Folder + "kernel/b.ko"}, 0, "");
    }
    void AddDependencyFile(const std::string& text) { Os->AddFile(Folder + "modules.dep", text); }

    std::string Folder;
};

TEST_F(Collect, FillsTheTableOnceFromTheRunningReleasesFiles) {
    // The backslash joins the second line to the first, which makes b a dependency of a.
    AddDependencyFile("kernel/a.ko: \\\n kernel/b.ko\nkernel/b.ko:\n");
    Os->AddFile("/proc/modules", "a 1 0 - Live\n");
    Plugin->RefreshModuleInformation();
    EXPECT_EQ((std::vector<std::string>{Folder + "modules.dep", "/proc/modules"}), Os->GetReads());
    // The table has one entry more than modules.dep has modules: three for two here, two for one
    // in the next test.
    EXPECT_EQ(3u, Plugin->Modules.size());
    EXPECT_EQ((std::vector<std::string>{"b"}), Plugin->Modules["a"].Dependencies);
    EXPECT_TRUE(Plugin->Modules["a"].IsRunning);
    EXPECT_EQ("GPL", Plugin->Modules["a"].License);
    EXPECT_EQ(TLogLines({{3, "Collecting module info..."}, {3, "Finished collecting module info..."}}), Logged());

    Logger->Lines.clear();
    Plugin->RefreshModuleInformation();
    EXPECT_EQ(TLogLines({{3, "Module information already collected"}}), Logged());
    // Two reads and two modinfo runs are the first call's own, so the second call touched neither
    // files nor commands.
    EXPECT_EQ(2u, Os->GetReads().size());
    EXPECT_EQ(2u, Os->GetSpawns().size());
}

TEST_F(Collect, AnUnreadableDependencyFileLeavesTheTableEmptyAndIsTriedAgain) {
    EXPECT_EQ(TTAVIStatusCode::kFileNotFound, StatusThrownBy([&] { Plugin->RefreshModuleInformation(); }));
    FlushHostError();  // as the host does after GetData: the plug-in said nothing of it
    EXPECT_TRUE(Plugin->Modules.empty());
    EXPECT_EQ(3, Logged().at(0).first);
    EXPECT_EQ(TLogLines({{0, "cannot read " + Folder + "modules.dep: No such file or directory"}}),
              TLogLines(Logged().begin() + 1, Logged().end()));

    // The file now exists, and the same object collects without a restart. An empty /proc/modules
    // is accepted: it means that nothing is loaded.
    AddDependencyFile("kernel/a.ko:\n");
    Os->AddFile("/proc/modules", "");
    Logger->Lines.clear();
    Plugin->RefreshModuleInformation();
    EXPECT_EQ("Collecting module info...", Logged().at(0).second);
    EXPECT_EQ(2u, Plugin->Modules.size());
}

// A table a failure left would count as collected for good, every module
// "not loaded": it is emptied, and the next request collects afresh.
TEST_F(Collect, AFailedCollectionLeavesNoTableBehind) {
    AddDependencyFile("kernel/a.ko:\nkernel/b.ko:\n");
    Os->AddUnreadableFile("/proc/modules", EACCES);
    EXPECT_EQ(TTAVIStatusCode::kFileUnreadable, StatusThrownBy([&] { Plugin->RefreshModuleInformation(); }));
    EXPECT_TRUE(Plugin->Modules.empty());
    // /proc/modules is still unreadable here. That the status is the armed fault's and not
    // kFileUnreadable shows that both modinfo runs come before that file is read.
    TFaultInjector::Arm(EHostCall::Spawn, 2);  // the host fails at the second modinfo
    EXPECT_EQ(9, StatusThrownBy([&] { Plugin->RefreshModuleInformation(); }));
    EXPECT_TRUE(Plugin->Modules.empty());

    // Both causes are gone now: the file is readable and the armed fault is spent.
    Os->AddFile("/proc/modules", "a 1 0 - Live\n");
    Logger->Lines.clear();
    Plugin->RefreshModuleInformation();
    EXPECT_EQ((TLogLines{{3, "Collecting module info..."}, {3, "Finished collecting module info..."}}), Logged());
    EXPECT_EQ(3u, Plugin->Modules.size());
    EXPECT_TRUE(Plugin->Modules["a"].IsRunning);
}

// Refused before the first modinfo run: otherwise a hostile image has it run
// for every entry, up to the limit and past it, before the file fails.
TEST_F(Collect, ADependencyFilePastALimitRunsNoModinfoAndLeavesNoTable) {
    // Both loops run to the limit inclusive, so they build one item too many: 100001 entries, or
    // 500001 names on a single line. The items are the same module again and again, so the limits
    // count what is written, not distinct modules.
    std::string manyEntries, manyNames = "kernel/a.ko:";
    for (size_t i = 0; i <= kMaxModulesDepEntries; ++i)
        manyEntries += "kernel/a.ko:\n";
    for (size_t i = 0; i <= kMaxModulesDepNames; ++i)
        manyNames += " kernel/b.ko";
    // The third case's path is ten bytes over its limit, by "kernel/" and ".ko" around the run of
    // letters.
    const struct {
        const char* why;
        std::string text;
        std::string passed;
    } cases[] = {
        {"one entry more than allowed", manyEntries, "more than 100000 entries"},
        {"one dependency name more than allowed", manyNames, "more than 500000 dependency names"},
        {"a path longer than any the kernel takes", "kernel/" + std::string(kMaxModulesDepPathBytes, 'a') + ".ko:\n",
         "a path longer than 4096 bytes"},
    };
    for (const auto& c : cases) {
        // The checks below compare the whole log and the total of commands run, so nothing may
        // remain from the case before.
        Restart();
        AddDependencyFile(c.text);
        Os->AddFile("/proc/modules", "a 1 0 - Live\n");
        EXPECT_EQ(TTAVIStatusCode::kFileUnreadable, StatusThrownBy([&] { Plugin->RefreshModuleInformation(); }))
            << c.why;
        // No command ran although the entries before the limit were well-formed: the limits are
        // checked before modinfo is started for any of them.
        EXPECT_EQ(0u, Os->GetSpawns().size()) << c.why;
        EXPECT_TRUE(Plugin->Modules.empty()) << c.why;
        EXPECT_EQ(
            (TLogLines{{3, "Collecting module info..."},
                       {0, Folder + "modules.dep has " + c.passed + ", more than any real module tree has: not read"}}),
            Logged())
            << c.why;
    }
}

}  // namespace
