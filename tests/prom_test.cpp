// --format prom: what the printer writes, and what a failed run takes back
// from the file it replaces.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "host/framework/cim.h"
#include "tavi-host/formats/formats.h"
#include "tavi-host/formats/prom.h"

using namespace NVEXOTAVI20;

namespace {

// Prints a small module inventory in the Prometheus text format and reads it back with
// ParsePromCarry, so that output and parser are checked against each other. Instances committed to
// Ns go through PrintProm with fixed run figures; the parser turns the text into a map from family
// to label values to sample value. A failed run is played by swapping in an empty namespace and
// handing Print the carry parsed from a good output. The remaining tests pin the labels of the
// families and show which files are refused as a whole.
const char kModule[] = "VEXOSG_LinuxKernelModule";
const char kDependency[] = "VEXOSG_LinuxKernelModuleDependency";

// Builds a string array value, as the two parallel lists of unknown modinfo fields need; the
// elements are moved in, not copied.
TCIMValue List(const std::vector<std::string>& texts) {
    std::vector<TCIMValue> elements(texts.begin(), texts.end());
    return TCIMValue(TCIMValue::TCIMType(eCIMTypeStringArray, 0), std::move(elements));
}

class PromOutput : public ::testing::Test {
protected:
    // The state is 3 for a loaded module and 2 for one that is not. The cast matters, because the
    // conditional alone yields an int and the property would get another CIM type. The two lists
    // pair by position, so intree has the value Y and the module prints in_tree as "true"; with no
    // signature field among them, signed prints as "false".
    void AddModule(const std::string& name, bool loaded, const std::string& version = "1.0") {
        auto instance = Ns->AddClass(kModule)->CreateInstance(TContextMap());
        instance->SetProperty("Name", name, TContextMap());
        instance->SetProperty("Version", version, TContextMap());
        instance->SetProperty("SoftwareElementState", std::uint16_t(loaded ? 3 : 2), TContextMap());
        instance->SetProperty("UnknownFields", List({"intree"}), TContextMap());
        instance->SetProperty("UnknownFieldValues", List({"Y"}), TContextMap());
        instance->Commit(TContextMap());
    }
    // The key holds the name exactly as AddModule stored it, hyphens and raw bytes included.
    // Turning it into the kernel's spelling is left to the printer.
    TCIMValue Reference(const std::string& name) {
        TCIMReference reference(Ns, std::map<std::string, TCIMValue>());
        reference.SetClassName(kModule);
        reference.AddKeyValue("Name", TCIMValue(name));
        return TCIMValue(reference);
    }
    void AddDependency(const std::string& dependent, const std::string& antecedent) {
        auto instance = Ns->AddClass(kDependency)->CreateInstance(TContextMap());
        instance->SetProperty("Dependent", Reference(dependent), TContextMap());
        instance->SetProperty("Antecedent", Reference(antecedent), TContextMap());
        instance->Commit(TContextMap());
    }
    // Time, release and versions are constants, so two outputs can differ only through the
    // namespace, the arguments and what the printer itself adds. A null taint stands for a run
    // that has no word from the kernel.
    std::string Print(bool success, bool all, const TPromCarry& carry = TPromCarry(),
                      const TKernelTaint* taint = nullptr) {
        TRunFigures run;
        run.Taint = taint;
        run.Success = success;
        run.Now = 1700000000;
        run.KernelRelease = "6.1.0-test";
        run.AllModules = all;
        run.HostVersion = "9.8.7";
        run.PluginVersion = "1.0";
        std::ostringstream out;
        PrintProm(out, *Ns, {kModule, kDependency}, run, carry);
        return out.str();
    }
    // The hostile ones: two names that UTF-8 repair makes one, and a version
    // that needs every escape of the format.
    void AddTree() {
        AddModule("a\xff", true);
        AddModule("a\xfe", true);
        AddModule("nf-conntrack", true, "q\"b\\n\nr");
        AddModule("lockd", false);
        AddModule("system bios", false, "1.16");
        AddDependency("a\xff", "a\xfe");
        AddDependency("lockd", "nf-conntrack");
    }

    // Tests that play a failed run replace this pointer with a fresh namespace, which drops the
    // committed instances from what Print sees.
    boost::shared_ptr<TMemoryNamespace> Ns = TMemoryNamespace::Create("root/test");
};

// The module name is the first label value of this family. The call to at throws if the family is
// missing, so a test cannot pass on an absent family by comparing empty sets.
std::set<std::string> Modules(const TPromCarry& carry) {
    std::set<std::string> modules;
    for (const auto& series : carry.Inventory.at("tavi_kernel_module_info"))
        modules.insert(series.first[0]);
    return modules;
}

TEST_F(PromOutput, LoadedModulesByTheirKernelNameKeptApartAndReadBackWhole) {
    AddTree();
    TKernelTaint listed;  // each loaded module on a line of the kernel's, none tainted
    // The keys are the kernel's names, with underscores, although the tree holds nf-conntrack with
    // a hyphen.
    listed.Modules.Flags = {{"a\xff", ""}, {"a\xfe", ""}, {"nf_conntrack", ""}};
    const TPromCarry back = ParsePromCarry(Print(true, false, TPromCarry(), &listed));
    ASSERT_EQ("", back.Refused);
    EXPECT_EQ("1700000000", back.LastSuccess);
    EXPECT_EQ((std::set<std::string>{"a\\xff", "a\\xfe", "nf_conntrack"}), Modules(back)) << "lockd is not loaded";
    const auto& info = back.Inventory.at("tavi_kernel_module_info");
    // The values stand in label order: module, version, srcversion, license, in_tree, signed,
    // taint. The last is empty because the kernel listed the module without flags.
    EXPECT_EQ(1u, info.count({"nf_conntrack", "q\"b\\n\nr", "", "", "true", "false", ""})) << "escapes read back";
    // AddTree makes two edges. The one from lockd to nf-conntrack is dropped because lockd is not
    // loaded, even though its other end is.
    EXPECT_EQ((std::map<std::vector<std::string>, std::string>{{{"a\\xff", "a\\xfe"}, "1"}}),
              back.Inventory.at("tavi_kernel_module_dependency_info"))
        << "only edges between loaded modules";
    // AddTree commits five instances; without the BIOS that leaves 4 modules, of which all but
    // lockd are loaded, giving 3. The total counts lockd although this output has no info series
    // for it.
    EXPECT_EQ("4", back.Inventory.at("tavi_kernel_modules").at({})) << "the BIOS is no module";
    EXPECT_EQ("3", back.Inventory.at("tavi_kernel_modules_loaded").at({}));
    EXPECT_EQ(1u, back.Inventory.at("tavi_system_bios_info").count({"", "1.16", ""}));
    EXPECT_EQ(1u, back.Inventory.at("tavi_kernel_release_info").count({"6.1.0-test"}));
    EXPECT_EQ(0u, back.Inventory.count("tavi_kernel_module_loaded")) << "loaded state is no series of its own";
}

// The kernel's word on each loaded module, and on itself where its mask was
// read: a flag field that is not the kernel's is unknown, never none.
TEST_F(PromOutput, TheKernelsTaintByModuleAndBit) {
    AddTree();
    TKernelTaint taint;
    // lockd gets a flag here on purpose: an entry in the kernel's list must not bring a module
    // into the output that the inventory holds as not loaded.
    taint.Modules.Flags = {{"nf_conntrack", "OE"}, {"lockd", "P"}, {"a\xfe", ""}};
    // A field that could not be read as flags sits in a map of its own, so the printer can tell it
    // from an empty one: this module prints "unknown" and its neighbour an empty taint.
    taint.Modules.Unreadable = {{"a\xff", "(o1)"}};
    const TPromCarry unread = ParsePromCarry(Print(true, false, TPromCarry(), &taint));
    ASSERT_EQ("", unread.Refused);
    EXPECT_EQ(0u, unread.Inventory.count("tavi_kernel_tainted")) << "no mask read: no kernel taint series";
    std::map<std::string, std::string> byModule;
    for (const auto& series : unread.Inventory.at("tavi_kernel_module_info"))
        byModule[series.first[0]] = series.first[6];
    EXPECT_EQ((std::map<std::string, std::string>{{"a\\xff", "unknown"}, {"a\\xfe", ""}, {"nf_conntrack", "OE"}}),
              byModule)
        << "lockd is not loaded";
    taint.MaskRead = true;
    // The sum is 4096 + 8192 + 1073741824 = 1073754112, the value expected below. Bits 12 and 13
    // have a letter and a reason; bit 30 has no letter, and must still get a series instead of
    // being lost.
    taint.Mask = (1u << 12) | (1u << 13) | (1u << 30);
    const TPromCarry read = ParsePromCarry(Print(true, false, TPromCarry(), &taint));
    EXPECT_EQ("1073754112", read.Inventory.at("tavi_kernel_tainted").at({}));
    EXPECT_EQ((std::map<std::vector<std::string>, std::string>{{{"12", "O", "externally-built module loaded"}, "1"},
                                                               {{"13", "E", "unsigned module loaded"}, "1"},
                                                               {{"30", "", "not known to this release"}, "1"}}),
              read.Inventory.at("tavi_kernel_taint_info"));
}

TEST_F(PromOutput, AllModulesGiveTheWholeTreeAndEachOnesLoadedState) {
    AddTree();
    const TPromCarry back = ParsePromCarry(Print(true, true));
    ASSERT_EQ("", back.Refused);
    EXPECT_EQ((std::set<std::string>{"a\\xff", "a\\xfe", "lockd", "nf_conntrack"}), Modules(back));
    // With all modules printed, presence in the info family no longer implies loaded, so the state
    // needs this series.
    EXPECT_EQ("0", back.Inventory.at("tavi_kernel_module_loaded").at({"lockd"}));
    // Both edges of AddTree appear now, the one from the unloaded lockd included.
    EXPECT_EQ(2u, back.Inventory.at("tavi_kernel_module_dependency_info").size());
}

TEST_F(PromOutput, AFailedRunPrintsWhatItCarriesAndItsOwnStatus) {
    AddTree();
    const std::string good = Print(true, false);
    // The carry is taken from the good output before the namespace is swapped, as a real run would
    // read the old file before replacing it.
    const TPromCarry carried = ParsePromCarry(good);
    Ns = TMemoryNamespace::Create("root/test");  // the failed run published nothing
    const std::string failed = Print(false, false, carried);
    // The text before the first collect family is the carried inventory and must match byte for
    // byte, order and escapes included. What follows is the run's own status and may differ.
    EXPECT_EQ(good.substr(0, good.find("# HELP tavi_kernel_modules_collect")),
              failed.substr(0, failed.find("# HELP tavi_kernel_modules_collect")));
    // The leading line feed ties the match to the start of a sample line, so the name inside a
    // HELP or TYPE line cannot satisfy it.
    EXPECT_NE(std::string::npos, failed.find("\ntavi_kernel_modules_collect_success 0\n"));
    EXPECT_NE(std::string::npos, failed.find("\ntavi_kernel_modules_last_success_timestamp_seconds 1700000000\n"));
    // With no carry and an empty namespace there is nothing to keep, so the module family and the
    // last-success time are left out rather than printed as zero.
    const std::string first = Print(false, false);
    EXPECT_EQ(std::string::npos, first.find("tavi_kernel_module_info")) << first;
    EXPECT_EQ(std::string::npos, first.find("last_success")) << "no good run yet: " << first;
}

// Which release wrote a file is in every output, a failed first run's too,
// and is always the run's own: a file another release wrote is carried over
// without it.
TEST_F(PromOutput, EveryOutputSaysWhichReleaseWroteItNeverCarried) {
    const std::string own =
        "\ntavi_host_build_info{version=\"9.8.7\",plugin_version=\"1.0\",kernel_module_schema=\"2\"} 1\n";
    AddTree();
    const std::string good = Print(true, false);
    EXPECT_NE(std::string::npos, good.find(own)) << good;
    std::string older = good;
    // The replacement has the same five characters' length, and turns the output into a file that
    // differs from ours in its release only.
    older.replace(older.find("9.8.7"), 5, "0.1.9");
    const TPromCarry carried = ParsePromCarry(older);
    ASSERT_EQ("", carried.Refused) << "a file of another release is ours";
    EXPECT_EQ(0u, carried.Inventory.count("tavi_host_build_info"));
    Ns = TMemoryNamespace::Create("root/test");
    // The first output has a carry from the other release and the second has none; both must name
    // this run's release, and the old one must not come through.
    for (const std::string& failed : {Print(false, false, carried), Print(false, false)}) {
        EXPECT_NE(std::string::npos, failed.find(own)) << failed;
        EXPECT_EQ(std::string::npos, failed.find("0.1.9")) << failed;
    }
}

// kernel_module_schema names the labels of every family. A change to any
// family's labels is a new schema: add its row under a raised
// kKernelModuleSchema, and leave the rows of released schemas as they are.
TEST(PromSchema, TheFamiliesHaveTheLabelsOfTheSchemaBuildInfoNames) {
    using TLabels = std::map<std::string, std::vector<std::string>>;
    // Keyed by schema and then by family, with labels in printing order. The vectors compare in
    // order, so swapping two labels fails as much as adding one. This matters because series are
    // addressed by position, as in first[6] for the taint.
    const std::map<std::string, TLabels> schemas = {
        {"2",
         {{"tavi_host_build_info", {"version", "plugin_version", "kernel_module_schema"}},
          {"tavi_kernel_release_info", {"release"}},
          {"tavi_kernel_modules", {}},
          {"tavi_kernel_modules_loaded", {}},
          {"tavi_kernel_module_info", {"module", "version", "srcversion", "license", "in_tree", "signed", "taint"}},
          {"tavi_kernel_module_loaded", {"module"}},
          {"tavi_kernel_module_dependency_info", {"module", "depends_on"}},
          {"tavi_system_bios_info", {"manufacturer", "version", "element_id"}},
          {"tavi_kernel_tainted", {}},
          {"tavi_kernel_taint_info", {"bit", "flag", "reason"}},
          {"tavi_kernel_modules_collect_duration_seconds", {}},
          {"tavi_kernel_modules_collect_success", {}},
          {"tavi_kernel_modules_last_success_timestamp_seconds", {}}}},
    };
    TLabels labels;
    for (const TPromFamily& family : PromFamilies())
        labels[family.Name] = family.Labels;
    // Stops the test with a message when the current schema has no row; otherwise the at below
    // would throw.
    ASSERT_EQ(1u, schemas.count(kKernelModuleSchema)) << "no row for schema " << kKernelModuleSchema;
    EXPECT_EQ(schemas.at(kKernelModuleSchema), labels);
}

const char kWhole[] =
    "# HELP tavi_kernel_modules x\n"
    "tavi_kernel_modules 2\n"
    "tavi_kernel_module_info{module=\"nfs\",version=\"\",srcversion=\"\",license=\"GPL\",in_tree=\"true\","
    "signed=\"true\"} 1\n"
    "tavi_kernel_module_info{module=\"vbox\",version=\"\",srcversion=\"\",license=\"\",in_tree=\"false\","
    "signed=\"false\"} 1\n"
    "tavi_kernel_modules_collect_success 1\n"
    "tavi_kernel_modules_last_success_timestamp_seconds 1700000000\n";

// A refusal is for the whole file: one bad line leaves neither inventory nor a last-success time,
// so no half of a damaged file is carried on.
TEST(PromCarry, RefusesAnyFileThatIsNotWholeAndOurs) {
    // Opens an info line up to the license; a case adds the rest, so that what it adds is the
    // line's one fault.
    const std::string info = "tavi_kernel_module_info{module=\"x\",version=\"\",srcversion=\"\",license=\"\",";
    // Appended to the faulty line so that the file has its proper ending, and the refusal is for
    // the fault the case names and not for a missing last-success time.
    const std::string end = "tavi_kernel_modules_last_success_timestamp_seconds 1700000000\n";
    // The first case keeps sizeof kWhole - 10 characters. The array's closing null is one of the
    // ten, so nine go from the text: the line feed and eight digits. What is left ends in "17", a
    // valid number, and only the missing line feed shows that the line was cut.
    const struct {
        const char* why;
        std::string text;
        const char* refusal;
    } cases[] = {
        {"cut in a line", std::string(kWhole, sizeof kWhole - 10), "line 6 is cut short"},
        {"cut between lines", std::string(kWhole).substr(0, std::string(kWhole).find("tavi_kernel_modules_collect")),
         "line 4 is the last, and the file ends before its last-success time"},
        {"a family of someone else's", "node_load1 0.5\n" + end, "line 1 is of a family"},
        {"an earlier version's labels", "tavi_kernel_module_info{name=\"x\",state=\"running\"} 1\n" + end,
         "line 1 does not have the labels of tavi_kernel_module_info"},
        {"a label too many", info + "in_tree=\"true\",signed=\"true\",path=\"/x\"} 1\n" + end,
         "line 1 does not have the labels"},
        {"an info value other than 1", info + "in_tree=\"true\",signed=\"true\"} 2\n" + end,
         "line 1 has a value that tavi_kernel_module_info never takes"},
        {"a sample with a timestamp", "tavi_kernel_modules 2 1700000000\n" + end, "line 1 has a value"},
        {"a negative count", "tavi_kernel_modules -1\n" + end, "line 1 has a value"},
        {"a count in another notation", "tavi_kernel_modules 1e3\n" + end, "line 1 has a value"},
        {"a bad last-success time", "tavi_kernel_modules_last_success_timestamp_seconds NaN\n", "line 1 has a value"},
        {"a label value that is no UTF-8", info + "in_tree=\"\xff\",signed=\"true\"} 1\n" + end,
         "line 1 is not a series"},
        {"an escape the format does not have", info + "in_tree=\"\\t\",signed=\"true\"} 1\n" + end,
         "line 1 is not a series"},
        {"an unquoted label value", "tavi_kernel_release_info{release=6.1} 1\n" + end, "line 1 is not a series"},
        {"a blank in the labels", "tavi_kernel_release_info{release=\"6.1\", } 1\n" + end, "line 1 is not a series"},
        {"an empty line", "\n" + end, "line 1 is not a series"},
        {"a series twice", "tavi_kernel_modules 2\ntavi_kernel_modules 3\n" + end, "line 2 repeats a series"},
        {"a build series that is no series", "tavi_host_build_info{version=0.2.0} 1\n" + end, "line 1 is not a series"},
        {"two last-success times", end + end, "line 2 repeats a series"},
        {"a raw control character in a module's name", "tavi_kernel_module_loaded{module=\"dr\x1b[31mbd\"} 1\n" + end,
         "line 1 has a module name"},
        {"a backslash that starts no escape", "tavi_kernel_module_loaded{module=\"a\\\\b\"} 1\n" + end,
         "line 1 has a module name"},
        {"an in_tree tavi-host never writes", info + "in_tree=\"maybe\",signed=\"true\",taint=\"\"} 1\n" + end,
         "line 1 has a value of in_tree"},
        {"a taint of letters no kernel writes", info + "in_tree=\"true\",signed=\"true\",taint=\"ZZ\"} 1\n" + end,
         "line 1 has a taint"},
        {"one module twice, with and without the taint label",
         info + "in_tree=\"true\",signed=\"true\",taint=\"\"} 1\n" + info + "in_tree=\"true\",signed=\"true\"} 1\n" +
             end,
         "line 2 repeats a module"},
        {"a series after the last-success time", end + "tavi_kernel_modules 2\n",
         "line 2 is the last, and the file ends before its last-success time"},
    };
    for (const auto& c : cases) {
        const TPromCarry carry = ParsePromCarry(c.text);
        // The expected text need only be the start of the message: find gives 0 for a match there,
        // and another value for a match further in or none.
        EXPECT_EQ(0u, carry.Refused.find(c.refusal)) << c.why << ": " << carry.Refused;
        EXPECT_TRUE(carry.Inventory.empty() && carry.LastSuccess.empty()) << c.why;
    }
}

TEST(PromCarry, CarriesAWholeFileAndNothingFromAFailedFirstRun) {
    const TPromCarry whole = ParsePromCarry(kWhole, 1700000000);
    EXPECT_EQ("", whole.Refused);
    // A last success equal to the run's own time is accepted, as the call above shows with
    // 1700000000; one second less for the run makes the same file one from the future.
    EXPECT_EQ("line 6 gives a last success later than this run", ParsePromCarry(kWhole, 1699999999).Refused)
        << "a time to come would never let the file age";
    // The file holds two backslashes before xff, which the format reads as one, giving the name
    // a\xff. That is the printer's form for a raw byte, whereas the a\b of the refusal table is no
    // such form.
    const std::string escaped =
        "tavi_kernel_module_loaded{module=\"a\\\\xff\"} 1\n"
        "tavi_kernel_modules_last_success_timestamp_seconds 1\n";
    EXPECT_EQ("", ParsePromCarry(escaped).Refused) << "a name as tavi-host escapes it";
    EXPECT_EQ("1700000000", whole.LastSuccess);
    EXPECT_EQ("2", whole.Inventory.at("tavi_kernel_modules").at({}));
    // Written by the release before, without the taint label: carried with
    // the kernel's word unknown, never as none, and with its "false", which
    // it also wrote where modinfo told nothing, as unknown.
    EXPECT_EQ(
        (std::map<std::vector<std::string>, std::string>{{{"nfs", "", "", "GPL", "true", "true", "unknown"}, "1"},
                                                         {{"vbox", "", "", "", "unknown", "unknown", "unknown"}, "1"}}),
        whole.Inventory.at("tavi_kernel_module_info"));
    EXPECT_EQ(0u, whole.Inventory.count("tavi_kernel_modules_collect_success")) << "status is the new run's own";
    // Having no last-success time is no fault when there is no inventory either. The text without
    // the status lines is the empty file; the other is what a failed first run leaves, and neither
    // may be refused.
    for (const char* text : {"",
                             "tavi_kernel_modules_collect_duration_seconds 0.1\n"
                             "tavi_kernel_modules_collect_success 0\n"}) {
        const TPromCarry none = ParsePromCarry(text);
        EXPECT_EQ("", none.Refused) << text;
        EXPECT_TRUE(none.Inventory.empty() && none.LastSuccess.empty()) << text;
    }
}

}  // namespace
