// The module detail reader: how modinfo output lands in a record.
#include "inventory/readers.h"
#include "tests/allocation_fault.h"
#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

// Feeds modinfo text to the reader and compares the record it fills, first directly and then
// through the plug-in. Read gives the record a path, which the reader must leave alone but may use
// to choose a rule, and the tests up to the be2iscsi one rest on it. The ModuleDetails tests put
// the text in a table of command outputs instead, let ServeModules collect and publish, and look
// at the instances, edges and log lines that come out. Outputs and faults must be set before
// ServeModules, since that one call runs the whole collection.
TModule Read(const std::string& output, const std::string& path = "/lib/modules/6.1/kernel/x.ko") {
    TModule module;
    module.Path = path;
    ReadModinfoOutput(output, module);
    return module;
}

typedef std::vector<std::string> TList;

std::string Repeat(const std::string& unit, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

TEST(ModinfoOutput, RealOutputFillsEveryField) {
    // The filename line names another path than the one Read sets, and depends has only blanks
    // after it, so both can be checked as leaving the record alone. The signature runs over two
    // lines: the second starts with tabs, so it continues the value although it holds a colon.
    TModule m = Read(
        "filename:       /lib/modules/6.1.0-59-cloud-amd64/kernel/drivers/net/ethernet/intel/e1000/e1000.ko.xz\n"
        "version:        7.3.21-k8-NAPI\n"
        "license:        GPL v2\n"
        "description:    Intel(R) PRO/1000 Network Driver\n"
        "author:         Intel Corporation, <linux.nics@intel.com>\n"
        "srcversion:     C521B82214E3F1A3A9A7B35\n"
        "alias:          pci:v00008086d00002E6Esv*sd*bc*sc*i*\n"
        "alias:          pci:v00008086d000010B5sv*sd*bc*sc*i*\n"
        "depends:        \n"
        "retpoline:      Y\n"
        "intree:         Y\n"
        "name:           e1000\n"
        "vermagic:       6.1.0-59-cloud-amd64 SMP preempt mod_unload modversions \n"
        "sig_hashalgo:   sha256\n"
        "signature:      31:92:6F\n"
        "\t\tA1:B2\n"
        "parm:           TxDescriptors:Number of transmit descriptors (array of int)\n"
        "parm:           debug:Debug level (0=none,...,16=all) (int)\n"
        "parmtype:       debug:int\n");
    EXPECT_EQ("7.3.21-k8-NAPI", m.Version);
    EXPECT_EQ("GPL v2", m.License);
    EXPECT_EQ("Intel(R) PRO/1000 Network Driver", m.Description);
    EXPECT_EQ("Intel Corporation, <linux.nics@intel.com>", m.Author);
    EXPECT_EQ("C521B82214E3F1A3A9A7B35", m.SrcVersion);
    // A repeated alias adds an entry, in the order of the output, where a repeated author or
    // license is joined into one text.
    EXPECT_EQ((TList{"pci:v00008086d00002E6Esv*sd*bc*sc*i*", "pci:v00008086d000010B5sv*sd*bc*sc*i*"}), m.Aliases);
    // The blank before the line feed stays: spaces are skipped only between the colon and the
    // value.
    EXPECT_EQ("6.1.0-59-cloud-amd64 SMP preempt mod_unload modversions ", m.Vermagic);
    EXPECT_EQ((TList{"TxDescriptors:Number of transmit descriptors (array of int)",
                     "debug:Debug level (0=none,...,16=all) (int)"}),
              m.Parms);
    EXPECT_EQ((TList{"debug:int"}), m.ParmTypes);
    // Keys without a field of their own land here, each with its value at the same index of
    // UnknownFieldValues. The reader knows filename and depends and drops them, so neither is
    // listed.
    EXPECT_EQ((TList{"retpoline", "intree", "name", "sig_hashalgo", "signature"}), m.UnknownFields);
    // In the signature the line feed stays and each of the two tabs becomes one space.
    EXPECT_EQ((TList{"Y", "Y", "e1000", "sha256", "31:92:6F\n  A1:B2"}), m.UnknownFieldValues);
    EXPECT_EQ("/lib/modules/6.1/kernel/x.ko", m.Path);  // filename never replaces the path
    EXPECT_TRUE(m.Dependencies.empty());                // nor depends the dependencies
    EXPECT_TRUE(m.Supported.empty());
}

TEST(ModinfoOutput, ValuesAndKeysAtTheEdges) {
    // A key is a run of word characters at the start of a line with a colon right after it, and
    // the text must begin with one or nothing is read. A value runs up to the line feed before the
    // next key, or to the last line feed of the text. In the non-ASCII row the two bytes of the
    // accented letter and the blank after them give three spaces, 0x7F stays as it is, and 0x01
    // gives the space at the end.
    const struct {
        const char* why;
        std::string output;
        std::string author, license, description;
        TList unknown;
    } cases[] = {
        {"empty output", "", "", "", "", {}},
        {"a leading blank line stops everything", "\nlicense: GPL\n", "", "", "", {}},
        {"a leading blank stops everything", " license: GPL\n", "", "", "", {}},
        {"repeated keys join in order",
         "author: Alpha\nauthor: Beta\nlicense: GPL\nlicense: MIT\n",
         "Alpha, Beta",
         "GPL, MIT",
         "",
         {}},
        {"a repeated empty value still adds the separator", "license: GPL\nlicense:\n", "", "GPL, ", "", {}},
        {"a continuation line keeps its line feed, a tab becomes a space",
         "description: First\n\tsecond\nauthor: A\n",
         "A",
         "",
         "First\n second",
         {}},
        {"every line after the last key belongs to it",
         "license: GPL\nmore\n and more\n",
         "",
         "GPL\nmore\n and more",
         "",
         {}},
        {"non-ASCII bytes become one space each", "description: caf\xC3\xA9 \x7F\x01\n", "", "", "caf   \x7F ", {}},
        {"a final line without line feed is not read", "license: GPL\nauthor: A", "", "GPL", "", {}},
        {"keys are case-sensitive", "License: GPL\n", "", "", "", {"License"}},
        {"no space after the colon", "license:GPL\n", "", "GPL", "", {}},
        {"a key must start the line", "license: GPL\n: x\nauthor: A\n", "A", "GPL\n: x", "", {}},
        {"only spaces after the colon are skipped, not a tab", "license:\tGPL\n", "", " GPL", "", {}},
        {"a key ends the value without a blank after its colon", "license: GPL\nx:y\n", "", "GPL", "", {"x"}},
        {"a blank before the colon is no key", "license: GPL\nx :y\n", "", "GPL\nx :y", "", {}},
        {"a carriage return stays in the value", "license: GPL\r\nauthor: A\r\n", "A\r", "GPL\r", "", {}},
    };
    for (const auto& c : cases) {
        TModule m = Read(c.output);
        EXPECT_EQ(c.author, m.Author) << c.why;
        EXPECT_EQ(c.license, m.License) << c.why;
        EXPECT_EQ(c.description, m.Description) << c.why;
        EXPECT_EQ(c.unknown, m.UnknownFields) << c.why;
        // Names and values are parallel lists: an empty value must still take its place, or later
        // values would move to the wrong names.
        EXPECT_EQ(m.UnknownFields.size(), m.UnknownFieldValues.size()) << c.why;
    }
}

// Long runs of blanks, separators, line feeds and colons, read as the regex
// reader read them, and as the pattern reads them where Boost gave up ("gave
// up" rows: it threw, and the collection lost every module).
TEST(ModinfoOutput, LongRunsAreReadInFull) {
    // 65,536 spaces. It is input in some rows and, in the row of tabs, the expected value, since
    // as many tabs are cleaned to it.
    const std::string blanks(64 << 10, ' ');
    // Spaces right after the colon are skipped, so a value of nothing but spaces is empty, while
    // the last line feed ends the value and is not part of it. The smallest row has 2 + 924 + 777
    // = 1,703 bytes: the 924 spaces are skipped, and of the 777 line feeds 776 are left as the
    // value. Where there is no line feed at all, not even the key is recorded.
    const struct {
        const char* why;
        std::string output;
        std::string license;
        TList unknown, values;
    } cases[] = {
        {"gave up: a blank value of 64 KiB, as a .modinfo ending in \"k=\" and spaces gives",
         "k: " + blanks + "\n",
         "",
         {"k"},
         {""}},
        {"gave up: the same after a pair", "license: GPL\nk: " + blanks + "\n", "GPL", {"k"}, {""}},
        {"gave up: the smallest such output found, 1,703 bytes of blanks and line feeds",
         "k:" + std::string(924, ' ') + std::string(777, '\n'),
         "",
         {"k"},
         {std::string(776, '\n')}},
        {"gave up: 9,998 bytes without a line feed, where nothing is read", "k: " + std::string(9995, ' '), "", {}, {}},
        {"gave up: a blank value and a line feed, 14,137 bytes",
         "k: " + std::string(14133, ' ') + "\n",
         "",
         {"k"},
         {""}},
        {"64 KiB of blanks, then a pair", "k: " + blanks + "\nlicense: GPL\n", "GPL", {"k"}, {""}},
        {"blanks after the first byte of a value stay in it", "k: x" + blanks + "\n", "", {"k"}, {"x" + blanks}},
        {"a run of separators", "k: " + Repeat(": ", 32 << 10) + "\n", "", {"k"}, {Repeat(": ", 32 << 10)}},
        {"a run of colons", "k:" + std::string(64 << 10, ':') + "\n", "", {"k"}, {std::string(64 << 10, ':')}},
        {"a run of line feeds: all but the last are the value",
         "k:" + std::string(64 << 10, '\n'),
         "",
         {"k"},
         {std::string((64 << 10) - 1, '\n')}},
        {"a run of tabs, each cleaned to a space", "k:" + std::string(64 << 10, '\t') + "\n", "", {"k"}, {blanks}},
        {"blank lines under a value, then a pair",
         "k: a" + Repeat("\n ", 32 << 10) + "\nlicense: GPL\n",
         "GPL",
         {"k"},
         {"a" + Repeat("\n ", 32 << 10)}},
        {"lines that look like keys but have no colon",
         "license: GPL" + Repeat("\nkey value", 8 << 10) + "\n",
         "GPL" + Repeat("\nkey value", 8 << 10),
         {},
         {}},
        {"many empty pairs", Repeat("k:\n", 20000), "", TList(20000, "k"), TList(20000, "")},
    };
    for (const auto& c : cases) {
        // The record is declared outside the macro so that the checks below can see it. If Read
        // throws, it is still empty, the row is reported, and the loop goes on to the next one.
        TModule m;
        EXPECT_NO_THROW(m = Read(c.output)) << c.why;
        EXPECT_EQ(c.license, m.License) << c.why;
        EXPECT_EQ(c.unknown, m.UnknownFields) << c.why;
        EXPECT_EQ(c.values, m.UnknownFieldValues) << c.why;
    }
}

// A key is what \w matches in the "C" locale, as Boost.Regex has it there:
// ASCII letters, digits and "_". Bytes of 0x80 and above, letters in some
// 8-bit locales, never are.
TEST(ModinfoOutput, KeyBytesAreTheWordCharactersOfTheCLocale) {
    // Boost gives the expected answer for each byte, so the reader is held to the regex class
    // itself and not to a list written here.
    const boost::regex word("\\w");
    // The counter is an int because a char could never reach 256, and the loop would not end.
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool isWord = boost::regex_match(std::string(1, c), word);
        // The byte stands between two letters. A word character makes one key of three bytes, and
        // a colon ends the key after "k" and leaves "y: v" as its value. After any other byte the
        // text does not begin with a key, so nothing is read; a line feed is such a byte, although
        // "y: v" on the next line looks like a pair.
        const TModule m = Read(std::string("k") + c + "y: v\n");
        TList expected;
        if (isWord)
            expected = {std::string("k") + c + "y"};
        else if (c == ':')
            expected = {"k"};
        EXPECT_EQ(expected, m.UnknownFields) << "byte " << byte;
    }
    for (const char* output : {"caf\xE9: v\n", "\xC3\xA9t\xC3\xA9: v\n", "\xFF: v\n", "\xAA: v\n"})
        EXPECT_TRUE(Read(output).UnknownFields.empty()) << output;
    // After a pair that was read, a line whose key is broken by such a byte is not lost but
    // continues the value. The byte is cleaned to a space there, and author, a true key, ends the
    // value.
    EXPECT_EQ("GPL\nk y: v", Read("license: GPL\nk\xE9y: v\nauthor: A\n").License);
}

TEST(ModinfoOutput, ListEntriesKeepEmptyAndRepeatedValues) {
    // An alias without a value still makes an entry. In parm only the first colon separates key
    // from value, so the one after "debug" stays in the text.
    TModule m = Read("alias: a\nalias: a\nalias:\nparm: debug:Debug level (int)\n");
    EXPECT_EQ((TList{"a", "a", ""}), m.Aliases);
    EXPECT_EQ((TList{"debug:Debug level (int)"}), m.Parms);
}

TEST(ModinfoOutput, Be2iscsiTakesItsVersionFromTheDescription) {
    const struct {
        const char* path;
        const char* output;
        const char* version;
    } cases[] = {
        {"/k/be2iscsi.ko", "description: Emulex OneConnectOpen-iSCSI Driver 4.2.1\n", "4.2.1"},
        {"/k/be2iscsi.ko", "description: Driver one Driver 11.4.0.1\nlicense: GPL\n", "11.4.0.1"},
        {"/k/be2iscsi.ko", "description: Emulex iSCSI Driver\n", ""},
        {"/k/be2iscsi.ko", "description: Emulex iSCSI Driver \n", ""},
        {"/k/be2iscsi.ko", "version: 9.9\ndescription: Emulex iSCSI Driver 4.2.1\n", "9.9"},
        {"/k/be2iscsi.ko", "description: Emulex iSCSI Driver 4.2.1\nversion: 9.9\n", "4.2.1, 9.9"},
        {"/k/other.ko", "description: Emulex OneConnectOpen-iSCSI Driver 4.2.1\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.version, Read(c.output, c.path).Version) << c.path << ": " << c.output;
}

// modinfo from the table; once the run for FailAfter has returned, the next
// allocation of 64 KiB or more fails: the reader copying a long value.
class TFailingReadServices : public TTableServices {
public:
    int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) override {
        // The table answers first, so that its own copying of a long output is over before the
        // fault is armed and cannot use it up.
        const int status = TTableServices::Spawn(argv, output, timeoutSeconds);
        if (argv == FailAfter)
            FailNextAllocationOfAtLeast(64 << 10);
        return status;
    }
    // The command, word for word, whose run arms the fault. While it is empty it equals no modinfo
    // command, and no allocation fails.
    std::vector<std::string> FailAfter;
};

// Modules a -> b -> c, b loaded, collected and published in both module
// classes through the plug-in.
class ModuleDetails : public TPublishTest {
protected:
    void SetUp() override {
        TPublishTest::SetUp();
        // Table and Os point to the same object. Table keeps the derived type so that a test can
        // reach FailAfter, and the plug-in gets the object through the fault-injecting wrapper.
        Table = boost::make_shared<TFailingReadServices>();
        Os = Table;
        SetOSServices(boost::make_shared<TFaultingServices>(Os));
        Folder = RunningModuleFolder();
        // The paths are relative, so the collection puts Folder before them. Modinfo builds its
        // command the same way, and the two must agree to the letter for the table to find the
        // output. Folder has to end in a slash, as names are appended directly.
        Os->AddFile(Folder + "modules.dep", "kernel/a.ko: kernel/b.ko\nkernel/b.ko: kernel/c.ko\nkernel/c.ko:\n");
        // Only b is listed, so b is published with state 3 and the others with state 2.
        Os->AddFile("/proc/modules", "b 1 0 - Live\n");
        for (const char* name : {"a", "b", "c"})
            SetOutput(name, "license: GPL\nversion: 1\n");
    }
    std::vector<std::string> Modinfo(const std::string& name) const {
        return {"modinfo", Folder + "kernel/" + name + ".ko"};
    }
    // A second call for the same module takes the place of the first, which is how the tests give
    // b another output than the one from SetUp.
    void SetOutput(const std::string& name, const std::string& output) { Os->AddCommand(Modinfo(name), 0, output); }

    // Each kernel-module instance published, as "Name Path State License
    // Version UnknownFields UnknownFieldValues", and the dependency edges.
    void ServeModules() {
        EXPECT_NO_THROW(Serve({kModuleClass, kDependencyClass}));
        for (const auto& instance : Published(kModuleClass)) {
            // The properties are joined by one blank each, so an empty one shows as two blanks in
            // a row. The expected texts depend on that spacing.
            std::string line;
            for (const char* name :
                 {"Name", "Path", "SoftwareElementState", "License", "Version", "UnknownFields", "UnknownFieldValues"})
                line += (line.empty() ? "" : " ") + Property(*instance, name).ToString();
            Modules.push_back(line);
        }
        // Only the number of edges is kept, not which modules they join.
        Edges = Published(kDependencyClass).size();
    }
    // The log lines below the progress level.
    TLogLines Warnings() const {
        TLogLines warnings;
        for (const auto& line : Logged())
            if (line.first < 3)
                warnings.push_back(line);
        return warnings;
    }

    const char* const kModuleClass = "VEXOSG_LinuxKernelModule";
    const char* const kDependencyClass = "VEXOSG_LinuxKernelModuleDependency";
    boost::shared_ptr<TFailingReadServices> Table;
    std::string Folder;
    TList Modules;
    size_t Edges = 0;
};

// The regex reader threw on it, and the collection lost every module.
TEST_F(ModuleDetails, OutputTheRegexGaveUpOnIsReadAndEveryModuleIsPublished) {
    // This output replaces the whole of b's usual one, version included, so Version is expected
    // empty below.
    SetOutput("b", "license: GPL\nk: " + std::string(64 << 10, ' ') + "\n");
    ServeModules();
    // Three modules and the BIOS record, which has no entry in modules.dep. It sorts last and is
    // not compared.
    ASSERT_EQ(4u, Modules.size());
    EXPECT_EQ("a " + Folder + "kernel/a.ko 2 GPL 1 {} {}", Modules[0]);
    // The one value of k is empty, and a list holding one empty text prints as {} just like an
    // empty list.
    EXPECT_EQ("b " + Folder + "kernel/b.ko 3 GPL  {k} {}", Modules[1]);
    EXPECT_EQ("c " + Folder + "kernel/c.ko 2 GPL 1 {} {}", Modules[2]);
    // One edge from a to b and one from b to c.
    EXPECT_EQ(2u, Edges);
    EXPECT_EQ(TLogLines(), Warnings());
}

TEST_F(ModuleDetails, OutputThatCannotBeReadCostsOnlyThatModuleItsDetails) {
    // The 65,536 bytes of the description just reach the size at which the armed allocation fails.
    // License and version stand before it, so that a record filled halfway would show them.
    SetOutput("b", "license: GPL\nversion: 2\ndescription: " + std::string(64 << 10, 'x') + "\n");
    // The fault is armed after b's run alone, so the modules before and after it must come out
    // complete.
    Table->FailAfter = Modinfo("b");
    ServeModules();
    ASSERT_EQ(4u, Modules.size());
    EXPECT_EQ("a " + Folder + "kernel/a.ko 2 GPL 1 {} {}", Modules[0]);
    // Path and state 3 do not come from modinfo and survive. The three blanks after the state
    // surround an empty license and an empty version.
    EXPECT_EQ("b " + Folder + "kernel/b.ko 3   {} {}", Modules[1]);  // nothing of what was read before the throw
    EXPECT_EQ("c " + Folder + "kernel/c.ko 2 GPL 1 {} {}", Modules[2]);
    EXPECT_EQ(2u, Edges);  // its dependencies, and c's dependent, stay
    EXPECT_EQ(TLogLines({{1, "modinfo output could not be read for module " + Folder + "kernel/b.ko: std::bad_alloc"}}),
              Warnings());
}

}  // namespace
