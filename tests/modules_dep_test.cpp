// The dependency file reader: entries of modules.dep, and the records made of them.
#include "inventory/readers.h"
#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

// Checks modules.dep from raw text to finished records. The text first has its continued lines
// joined, then TModulesDepReader hands out one path with its dependencies per call until the text
// ends or a limit is passed. CountModulesDepEntries must reach the same number without the join.
// The fixture at the end drives the plug-in's ParseModulesDep, which turns entries into records
// keyed by base name and runs modinfo for each of them.
typedef std::vector<std::pair<std::string, std::vector<std::string>>> TEntries;

// The text is taken by value because the join changes it in place. The join has to come before
// reading, as the reader is tested here on text without continued lines.
TEntries ReadAll(std::string text) {
    JoinContinuedLines(text);
    TModulesDepReader reader(text);
    TEntries entries;
    std::string path;
    std::vector<std::string> dependencies;
    while (reader.Next(path, dependencies))
        entries.emplace_back(path, dependencies);
    EXPECT_FALSE(reader.Next(path, dependencies)) << "a finished reader stays finished";
    return entries;
}

TEST(ModulesDepReader, ReadsEntriesAsWritten) {
    // A colon ends a head, and a head may run over line feeds until one is found. In "a.ko:b.ko:
    // c.ko" no blank follows the first colon, so a.ko ends with no dependencies and b.ko becomes
    // the next head. A comment is recognised by its closing line feed: without one, "# x: y" is
    // read as a head named "# x", and "# end", having no colon either, gives nothing.
    const struct {
        const char* why;
        std::string text;
        TEntries entries;
    } cases[] = {
        {"empty text", "", {}},
        {"only comments and blank lines", "# one\n\n   # two\n\n\n", {}},
        {"absolute paths",
         "/lib/modules/2.6.16/kernel/fs/ext3/ext3.ko: /lib/modules/2.6.16/kernel/fs/jbd/jbd.ko\n",
         {{"/lib/modules/2.6.16/kernel/fs/ext3/ext3.ko", {"/lib/modules/2.6.16/kernel/fs/jbd/jbd.ko"}}}},
        {"no dependencies", "kernel/a.ko:\nkernel/b.ko:\n", {{"kernel/a.ko", {}}, {"kernel/b.ko", {}}}},
        {"blanks and tabs between dependencies, duplicates kept",
         "a.ko: b.ko\t c.ko  b.ko\n",
         {{"a.ko", {"b.ko", "c.ko", "b.ko"}}}},
        {"a continued line",
         "a.ko: b.ko \\\n  c.ko \\\n d.ko\ne.ko:\n",
         {{"a.ko", {"b.ko", "c.ko", "d.ko"}}, {"e.ko", {}}}},
        {"a dependency right after the colon starts a new head",
         "a.ko:b.ko: c.ko\n",
         {{"a.ko", {}}, {"b.ko", {"c.ko"}}}},
        {"a last entry without line feed", "a.ko: b.ko", {{"a.ko", {"b.ko"}}}},
        {"a last comment without line feed and colon ends the text", "a.ko:\n# end", {{"a.ko", {}}}},
        {"a last comment without line feed but with a colon is a head", "# x: y", {{"# x", {"y"}}}},
        {"blanks around line ends never start a path",
         "a.ko: b.ko  \n  \t c.ko:\n \n d.ko:",
         {{"a.ko", {"b.ko"}}, {"c.ko", {}}, {"d.ko", {}}}},
        {"carriage returns end dependencies", "a.ko: b.ko\r\nc.ko:\r\n", {{"a.ko", {"b.ko"}}, {"c.ko", {}}}},
        {"a line without colon runs into the next head",
         "a.ko:\nnot an entry\nb.ko:\n",
         {{"a.ko", {}}, {"not an entry\nb.ko", {}}}},
        {"text without any colon", "garbage \x01\xff", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.entries, ReadAll(c.text)) << c.why;
}

// Entries read up to limits, and the limit passed ("" for none).
std::pair<TEntries, std::string> ReadWithin(const std::string& text, TModulesDepLimits limits) {
    // The text is read as it is, without joining, so rows for this function must not hold
    // continued lines.
    TModulesDepReader reader(text, limits);
    TEntries entries;
    std::string path;
    std::vector<std::string> dependencies;
    while (reader.Next(path, dependencies))
        entries.emplace_back(path, dependencies);
    EXPECT_FALSE(reader.Next(path, dependencies)) << "a stopped reader stays stopped";
    // The flag and the text must agree, since callers of this helper see only the text and take an
    // empty one to mean that no limit was passed.
    EXPECT_EQ(reader.PassedLimit(), !reader.PassedLimitText().empty());
    return {entries, reader.PassedLimitText()};
}

TEST(ModulesDepReader, TakesAsMuchAsItsLimitsAllowAndStopsAtTheFirstPastThem) {
    // The limits are, in order, entries, dependency names over all entries together, and bytes in
    // one path. Those left out keep their defaults.
    const TModulesDepLimits twoEntries{2, 100}, threeNames{100, 3}, fourBytes{100, 100, 4};
    // The entry that passes a limit is withheld whole, and reading ends there. With three names
    // allowed, "a: x y" uses two and "b: z w" would make four, so only a is given. In the row
    // without an early colon the path grows to "a\nb\nc\nd", seven bytes against four allowed.
    const struct {
        const char* why;
        TModulesDepLimits limits;
        std::string text;
        TEntries entries;
        std::string passed;
    } cases[] = {
        {"exactly the entries allowed", twoEntries, "a:\nb: x\n", {{"a", {}}, {"b", {"x"}}}, ""},
        {"comments and blank lines are no entries",
         twoEntries,
         "# x:\n\na:\n  # y\nb:\n\n",
         {{"a", {}}, {"b", {}}},
         ""},
        {"one entry more", twoEntries, "a:\nb:\nc:\n", {{"a", {}}, {"b", {}}}, "more than 2 entries"},
        {"nothing is read past the entry that passes",
         twoEntries,
         "a:\nb:\nc: x\nd:\n",
         {{"a", {}}, {"b", {}}},
         "more than 2 entries"},
        {"exactly the names allowed, over all entries",
         threeNames,
         "a: x y\nb: z\nc:\n",
         {{"a", {"x", "y"}}, {"b", {"z"}}, {"c", {}}},
         ""},
        {"duplicate names count each time", threeNames, "a: x x x x\n", {}, "more than 3 dependency names"},
        {"one name more, in a later entry, which is not given",
         threeNames,
         "a: x y\nb: z w\nc:\n",
         {{"a", {"x", "y"}}},
         "more than 3 dependency names"},
        {"one entry with more names than allowed", threeNames, "a: w x y z\nb:\n", {}, "more than 3 dependency names"},
        {"paths of exactly the bytes allowed", fourBytes, "a.ko: b.ko\n", {{"a.ko", {"b.ko"}}}, ""},
        {"an entry path one byte longer", fourBytes, "a.ko:\nab.ko:\n", {{"a.ko", {}}}, "a path longer than 4 bytes"},
        {"a dependency path one byte longer", fourBytes, "a.ko: b.ko bb.ko\n", {}, "a path longer than 4 bytes"},
        {"a path over many lines with no colon", fourBytes, "a\nb\nc\nd:\n", {}, "a path longer than 4 bytes"},
        {"the default limits", TModulesDepLimits(), "a: x\n", {{"a", {"x"}}}, ""},
    };
    // Entries and limit text are compared as one pair, so a failure prints both.
    for (const auto& c : cases)
        EXPECT_EQ(std::make_pair(c.entries, c.passed), ReadWithin(c.text, c.limits)) << c.why;
}

// The progress count reads the file as read, without joining a copy of it:
// it must agree with the reader on the joined text.
TEST(CountModulesDepEntries, AgreesWithTheReaderOnTheJoinedText) {
    const std::string texts[] = {
        "",
        "a.ko: b.ko\nc.ko:\n",
        "a.ko: b.ko \\\n  c.ko \\\n d.ko\ne.ko:\n",
        "# a comment continued \\\nover a.ko:\nb.ko:\n",  // joined, the comment takes a.ko
        "a.ko: \\\nb.ko:\n",
        "a.ko:\\\\\nb.ko:\n",  // only the second backslash continues the line
        "a.ko:\\\n",
        "\\\n\\\n# x\\\n:\n",
        "not an entry\nb.ko:\n",
        "a.ko:\n# end \\",
    };
    // ReadAll joins its own copy, so the count still gets the text with its backslashes.
    for (const std::string& text : texts)
        EXPECT_EQ(ReadAll(text).size(), CountModulesDepEntries(text)) << text;
}

TEST(CountModulesDepEntries, StopsAtTheLimitsWithTheEntriesBefore) {
    // The count is of entries completed before a limit, not of those seen. Names on a continued
    // line belong to the same entry: x, y and z make exactly three and both entries count, while a
    // further w makes four, so b is not counted and c is not reached.
    const struct {
        std::string text;
        TModulesDepLimits limits;
        size_t count;
    } cases[] = {
        {"a:\nb:\n", {2, 10}, 2},
        {"a:\nb:\nc:\n", {2, 10}, 2},
        {"a: x \\\n y\nb: z\n", {10, 3}, 2},
        {"a: x \\\n y\nb: z w\nc:\n", {10, 3}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.count, CountModulesDepEntries(c.text, c.limits)) << c.text;
}

TEST(JoinContinuedLines, ReplacesOnlyBackslashLineFeed) {
    // Each backslash and line feed become two blanks, so the text keeps its length: "a\\\nb" has
    // four bytes before and after. A carriage return between the two prevents the join.
    const struct {
        std::string in, out;
    } cases[] = {
        {"a\\\nb", "a  b"},       {"a\\\n\\\nb", "a    b"},
        {"a\\\\\nb", "a\\  b"},  // only the backslash right before the line feed
        {"a\\\r\nb", "a\\\r\nb"}, {"a\\b", "a\\b"},
        {"a\\", "a\\"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        JoinContinuedLines(text);
        EXPECT_EQ(c.out, text) << c.in;
    }
}

class ParseModulesDep : public TPluginTest {
protected:
    // Put directly before relative paths, so it needs its slash at the end.
    const std::string Folder = "/lib/modules/6.1.0-test/";
};

TEST_F(ParseModulesDep, MakesRecordsWithWholePathsAndBaseNames) {
    Os->AddCommand({"modinfo", Folder + "kernel/fs/nfs/nfs.ko.xz"}, 0, "license: GPL\nauthor: Olaf\n");
    Plugin->ParseModulesDep(
        "kernel/fs/nfs/nfs.ko.xz: kernel/net/sunrpc/sunrpc.ko.xz /abs/scsi_mod.ko\n"
        "/opt/extra/my_mod.ko:\n",
        Folder);
    // Gathering the keys first also guards the lookups below: operator[] on a missing key would
    // add an empty record instead of failing.
    ASSERT_EQ((std::vector<std::string>{"my-mod", "nfs", "system bios"}), [&] {
        std::vector<std::string> keys;
        for (const auto& entry : Plugin->Modules)
            keys.push_back(entry.first);
        return keys;
    }());
    const TModule& nfs = Plugin->Modules["nfs"];
    EXPECT_EQ("nfs", nfs.Name);
    EXPECT_EQ(Folder + "kernel/fs/nfs/nfs.ko.xz", nfs.Path);
    // Dependencies are reduced to base names like the keys, whether written relative or absolute,
    // so that scsi_mod.ko becomes scsi-mod and can be looked up in the table.
    EXPECT_EQ((std::vector<std::string>{"sunrpc", "scsi-mod"}), nfs.Dependencies);
    EXPECT_EQ("GPL", nfs.License);
    EXPECT_EQ("Olaf", nfs.Author);
    EXPECT_EQ("/opt/extra/my_mod.ko", Plugin->Modules["my-mod"].Path);  // absolute paths stay as written
    // The runs follow the order of the file, although the table is sorted by name.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"modinfo", Folder + "kernel/fs/nfs/nfs.ko.xz"},
                                                     {"modinfo", "/opt/extra/my_mod.ko"}}),
              Os->GetSpawns());
    EXPECT_EQ(360, Os->GetSpawnTimeouts().at(0));
}

TEST_F(ParseModulesDep, FirstOfTwoSameNamesWinsButBothAreAsked) {
    Os->AddCommand({"modinfo", "/a/foo_bar.ko"}, 0, "description: first\n");
    Os->AddCommand({"modinfo", "/b/foo-bar.ko"}, 0, "description: second\n");
    // Both names become foo-bar. The second entry is dropped whole, so its dependency x is not
    // merged into the first record.
    Plugin->ParseModulesDep("/a/foo_bar.ko:\n/b/foo-bar.ko: /c/x.ko\n", Folder);
    EXPECT_EQ(2u, Plugin->Modules.size());
    EXPECT_EQ("first", Plugin->Modules["foo-bar"].Description);
    EXPECT_TRUE(Plugin->Modules["foo-bar"].Dependencies.empty());
    EXPECT_EQ(2u, Os->GetSpawns().size());
}

TEST_F(ParseModulesDep, EmptyTextLeavesOnlyTheBiosRecord) {
    Plugin->ParseModulesDep("# nothing here\n", Folder);
    ASSERT_EQ(1u, Plugin->Modules.size());
    EXPECT_EQ("system bios", Plugin->Modules.begin()->second.Name);
    // No file and no load state stand behind this record, so both fields keep their empty values.
    EXPECT_TRUE(Plugin->Modules.begin()->second.Path.empty());
    EXPECT_FALSE(Plugin->Modules.begin()->second.IsRunning);
}

TEST_F(ParseModulesDep, FailingModinfoIsAWarningAndTheRecordStays) {
    // The output holds a license on purpose: after a return code other than 0 it must not be read.
    Os->AddCommand({"modinfo", "/lib/x.ko"}, 1, "license: ignored\n");
    Plugin->ParseModulesDep("/lib/x.ko: /lib/y.ko\n", Folder);
    EXPECT_EQ(TLogLines({{1, "modinfo returned rc=1 for module/lib/x.ko"}}), Logged());
    const TModule& x = Plugin->Modules["x"];
    EXPECT_EQ("/lib/x.ko", x.Path);
    EXPECT_EQ((std::vector<std::string>{"y"}), x.Dependencies);
    EXPECT_TRUE(x.License.empty());
}

TEST_F(ParseModulesDep, HostExceptionsFromModinfoPassThroughKeepingEarlierRecords) {
    // The second run fails, which is the one for b. The record for a is already in the table, b is
    // not entered because its run comes first, and c is not reached.
    TFaultInjector::Arm(EHostCall::Spawn, 2);
    EXPECT_EQ(9, StatusThrownBy([&] { Plugin->ParseModulesDep("/a.ko:\n/b.ko:\n/c.ko:\n", Folder); }));
    EXPECT_EQ(1u, Plugin->Modules.count("a"));
    EXPECT_EQ(1u, Plugin->Modules.size());  // no BIOS record: the reader did not finish
}

}  // namespace
