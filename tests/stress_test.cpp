// Hostile and huge inputs: binary garbage, a 100 MB modules.dep read from a
// real file, as many entries and dependency names as the reader takes.
// Nothing crashes and memory stays bounded.
#include <sys/resource.h>
#include <unistd.h>
#include <cctype>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>

#include "inventory/readers.h"
#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

std::string Garbage(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

long PeakMiB() {
    rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Reads the real file system under a root, answers commands from a table.
class TRealFilesTableCommands : public TTableServices {
public:
    explicit TRealFilesTableCommands(const std::string& root) : Files(root) {}
    int ReadFile(const std::string& path, std::string& content, std::size_t maxSize) override {
        return Files.ReadFile(path, content, maxSize);
    }
    bool FileExists(const std::string& path) override { return Files.FileExists(path); }

private:
    TPosixServices Files;
};

typedef TPluginTest Stress;

TEST_F(Stress, BinaryGarbageIsReadAsFarAsItFits) {
    const std::string garbage = Garbage(4 << 20, 1);
    std::string text = garbage;
    JoinContinuedLines(text);
    Plugin->ParseModulesDep(text, "/lib/modules/6.1.0/");
    EXPECT_EQ(1u, Plugin->Modules.count("system bios"));
    Plugin->ParseProcModules(garbage);
    TModule module;
    ReadModinfoOutput(garbage, module);
    ReadModinfoOutput("license: " + garbage + "\n", module);
    EXPECT_EQ(module.UnknownFields.size(), module.UnknownFieldValues.size());
}

TEST_F(Stress, AHundredMegabyteDependencyFileIsReadInBoundedMemory) {
    char pattern[] = "/tmp/modinfo-stress-XXXXXX";
    const std::string root = ::mkdtemp(pattern);
    const std::string folder = RunningModuleFolder();
    ASSERT_EQ(0, std::system(("mkdir -p '" + root + folder + "' '" + root + "/proc'").c_str()));
    {
        // 1,000 entries whose dependency lists are 100 KB of garbage names
        // each: 100 names of 1 KB, with no white space, colon or backslash in
        // them, none longer than a path may be.
        std::ofstream dep(root + folder + "modules.dep", std::ios::binary);
        std::string names = Garbage(100 << 10, 2);
        for (size_t i = 0; i < names.size(); ++i) {
            char& c = names[i];
            if (std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == '\\')
                c = 'x';
            if (i % 1024 == 0)
                c = ' ';
        }
        for (int i = 0; i < 1000; ++i)
            dep << "kernel/m" << i << ".ko: " << names << "\n";
        std::ofstream(root + "/proc/modules") << "m1 1 0\n";
    }
    SetOSServices(boost::make_shared<TRealFilesTableCommands>(root));
    const long before = PeakMiB();
    Plugin->RefreshModuleInformation();
    EXPECT_EQ(1001u, Plugin->Modules.size());
    EXPECT_TRUE(Plugin->Modules.at("m1").IsRunning);
    // The text once, its joined form in place, and the names read from it.
    EXPECT_LT(PeakMiB() - before, 1024) << "peak grew from " << before << " MiB";
    std::system(("rm -rf '" + root + "'").c_str());
}

// Exactly as many entries and dependency names as the reader takes: the
// limits refuse no more than they must.
TEST_F(Stress, AsManyEntriesAndDependencyNamesAsTheLimitsAllow) {
    const size_t n = kMaxModulesDepEntries;
    std::string text;
    for (size_t i = 0, names = 0; i < n; ++i) {
        text += "kernel/drivers/m" + std::to_string(i) + ".ko.zst:";
        // Spread evenly, so that the total is the limit whatever the two limits are.
        const size_t due = (i + 1) * kMaxModulesDepNames / n;
        for (size_t d = 1; names < due; ++d, ++names)
            text += " kernel/drivers/m" + std::to_string((i + d) % n) + ".ko.zst";
        text += "\n";
    }
    Plugin->ParseModulesDep(text, "/lib/modules/6.1.0/");
    ASSERT_EQ(n + 1, Plugin->Modules.size());
    EXPECT_EQ(n, Os->GetSpawns().size());
    size_t names = 0;
    for (const auto& entry : Plugin->Modules)
        for (const std::string& dependency : entry.second.Dependencies) {
            ASSERT_EQ(1u, Plugin->Modules.count(dependency)) << dependency;
            ++names;
        }
    EXPECT_EQ(kMaxModulesDepNames, names);
}

}  // namespace
