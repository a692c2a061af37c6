// The plug-in on a real Debian kernel's module tree, with the real depmod
// and modinfo: checks shapes and invariants, not exact values.
//
// Usage: real_tree_test --root DIR [gtest options]; DIR holds
// lib/modules/<running release>/ as scripts/prepare-tree lays it out.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "inventory/readers.h"
#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

// These tests run the plug-in against a module tree under a folder given on the command line,
// which main stores here before any test starts. Each test gets a rooted system whose
// /proc/modules can be replaced in memory, so some modules appear loaded without the tree being
// changed. The fixture reads modules.dep on its own, and its list of names is what the plug-in's
// table is checked against. The two tests then compare the table with that list, and the published
// instances and associations with the table.
std::string gRoot;

// The rooted system, but with some files given by the test: the shared tree
// itself is never written to.
class TOverlayServices : public IOSServices {
public:
    explicit TOverlayServices(const std::string& root) : Base(root) {}
    // Keyed by the path the plug-in asks for, without the root, such as "/proc/modules". Each read
    // looks here first, so a test may add entries after SetUp.
    std::map<std::string, std::string> Files;

    int ReadFile(const std::string& path, std::string& content, std::size_t maxSize) override {
        auto file = Files.find(path);
        if (file == Files.end())
            return Base.ReadFile(path, content, maxSize);
        content = file->second;
        return 0;
    }
    bool FileExists(const std::string& path) override { return Files.count(path) || Base.FileExists(path); }
    // Commands go straight to the rooted system and do not see the texts in Files.
    int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) override {
        return Base.Spawn(argv, output, timeoutSeconds);
    }
    std::string Describe(const std::string& path) const override { return Base.Describe(path); }

private:
    TPosixServices Base;
};

class RealTree : public TPluginTest {
protected:
    void SetUp() override {
        TPluginTest::SetUp();
        Overlay = boost::make_shared<TOverlayServices>(gRoot);
        SetOSServices(Overlay);
        // This read bypasses the overlay, so the root has to be put in front by hand.
        std::ifstream file(gRoot + RunningModuleFolder() + "modules.dep");
        ASSERT_TRUE(file) << "no modules.dep under " << gRoot;
        std::string dep((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), path;
        // An entry spread over several lines must be made one line before the reader splits the
        // text into entries.
        JoinContinuedLines(dep);
        std::vector<std::string> dependencies;
        for (TModulesDepReader reader(dep); reader.Next(path, dependencies);)
            EntryNames.push_back(Plugin->GetBaseModuleName(path));
        // A small or cut-down tree would let the checks below pass on too little data.
        ASSERT_GT(EntryNames.size(), 500u) << "not a real kernel's tree";
    }

    // Every tenth module loaded, named as the kernel names it: underscores.
    std::set<std::string> LoadSome() {
        std::set<std::string> loaded;
        std::ostringstream proc;
        for (size_t i = 0; i < EntryNames.size(); i += 10) {
            // The loaded file gets underscores while the returned set keeps the name from
            // modules.dep. A module listed as a-b is written as a_b, so the plug-in must treat the
            // two spellings as one module to mark it running.
            std::string kernelName = EntryNames[i];
            std::replace(kernelName.begin(), kernelName.end(), '-', '_');
            proc << kernelName << " 16384 0 - Live 0x0000000000000000\n";
            loaded.insert(EntryNames[i]);
        }
        Overlay->Files["/proc/modules"] = proc.str();
        return loaded;
    }

    size_t CountLogged(const std::string& prefix) const {
        // Counts lines that start with the prefix; a line shorter than the prefix compares unequal
        // and is not counted.
        return std::count_if(Logged().begin(), Logged().end(),
                             [&](const auto& line) { return line.second.compare(0, prefix.size(), prefix) == 0; });
    }

    boost::shared_ptr<TOverlayServices> Overlay;
    std::vector<std::string> EntryNames;
};

TEST_F(RealTree, EveryModuleHasItsRealDetailsAndTheLoadedOnesAreMarked) {
    std::set<std::string> loaded = LoadSome();
    // The loaded list must be in place first, because the running state is taken from it during
    // this call.
    Plugin->RefreshModuleInformation();

    EXPECT_EQ(0u, CountLogged("modinfo returned rc="));
    EXPECT_EQ(0u, CountLogged("Running module "));
    // No line of level 0 or 1 may be logged on a healthy tree.
    EXPECT_EQ(0u, std::count_if(Logged().begin(), Logged().end(), [](const auto& line) { return line.first < 2; }));
    for (const std::string& name : EntryNames)
        EXPECT_EQ(1u, Plugin->Modules.count(name)) << name;
    // A set is used so that a name occurring twice in modules.dep counts once, as it does in the
    // table. The one extra record is "system bios".
    EXPECT_EQ(std::set<std::string>(EntryNames.begin(), EntryNames.end()).size() + 1, Plugin->Modules.size());

    size_t withDependencies = 0;
    for (const auto& entry : Plugin->Modules) {
        const TModule& m = entry.second;
        // This record stands for no module file, so the checks below do not apply to it.
        if (m.Name == "system bios")
            continue;
        EXPECT_FALSE(m.License.empty()) << m.Path;
        EXPECT_FALSE(m.Vermagic.empty()) << m.Path;
        EXPECT_EQ('/', m.Path[0]) << m.Path;
        EXPECT_EQ(loaded.count(m.Name) == 1, m.IsRunning) << m.Name;
        withDependencies += !m.Dependencies.empty();
        for (const std::string& dependency : m.Dependencies)
            EXPECT_EQ(1u, Plugin->Modules.count(dependency)) << m.Name << " needs " << dependency;
    }
    EXPECT_GT(withDependencies, 100u);
}

TEST_F(RealTree, OneInstancePerRecordAndOneAssociationPerKnownDependency) {
    LoadSome();
    auto classes = Request({"VEXOSG_LinuxKernelModule", "VEXOSG_LinuxKernelModuleDependency"});
    Plugin->GetData(Ns, classes);
    size_t pairs = 0;
    for (const auto& entry : Plugin->Modules)
        for (const std::string& dependency : entry.second.Dependencies)
            pairs += Plugin->Modules.count(dependency);
    EXPECT_EQ(Plugin->Modules.size(), Ns->GetCommitted("VEXOSG_LinuxKernelModule").size());
    EXPECT_EQ(pairs, Ns->GetCommitted("VEXOSG_LinuxKernelModuleDependency").size());
    // Without a lower bound, the two counts above could agree at zero.
    EXPECT_GT(pairs, 1000u);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The loop stops one short of the end, so a final --root without a folder is ignored rather
    // than read past the arguments. If --root is given twice, the last one counts.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--root")
            gRoot = argv[i + 1];
    // Without a root the paths would point at the running machine's own files, so no test is
    // started.
    if (gRoot.empty()) {
        std::cerr << "usage: real_tree_test --root DIR [gtest options]\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
