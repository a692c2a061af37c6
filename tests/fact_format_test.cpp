// The compact fact: one JSON object, each module once under the name the
// kernel spells, whatever bytes an image's names and fields hold.
#include <gtest/gtest.h>

#include <sstream>

#include "host/framework/cim.h"
#include "tavi-host/console.h"
#include "tavi-host/formats/fact.h"
#include "tavi-host/formats/formats.h"

using namespace NVEXOTAVI20;

namespace {

// Publishes modules into a namespace in memory and prints the fact from it, with no plug-in or
// kernel involved.
class FactFormat : public ::testing::Test {
protected:
    // State 3 is printed as loaded, 1, and the default 2 as 0. Properties not set here come out as
    // "" or null, which is why the expected lines are mostly empty fields.
    void Module(const std::string& name, const std::string& version, std::uint16_t state = 2) {
        auto instance = Ns->AddClass("VEXOSG_LinuxKernelModule")->CreateInstance(TContextMap());
        instance->SetProperty("Name", TCIMValue(name), TContextMap());
        instance->SetProperty("Version", TCIMValue(version), TContextMap());
        instance->SetProperty("SoftwareElementState", TCIMValue(state), TContextMap());
        instance->Commit(TContextMap());
    }

    std::string Fact(const TRunStatus& status = TRunStatus(), const TFactCarry& carry = TFactCarry()) {
        std::ostringstream out;
        // The taint's MaskRead stays false, so the fact gives "kernel_taint" as null.
        TKernelState kernel{"6.1.0-x", {}};
        // Keyed by the kernel's spelling, as the parser of /proc/modules would key it, though a
        // test may publish the module as "nf-nat". Modules that are not loaded need no entry and
        // print "" for their taint.
        kernel.Taint.Modules.Flags = {{"nf_nat", ""}};  // the loaded one's line, the kernel's, untainted
        PrintFact(out, *Ns, {"VEXOSG_LinuxKernelModule"}, status, kernel, carry);
        return out.str();
    }

    std::string Modules() {
        const std::string text = Fact();
        const size_t start = text.find("\"modules\": {");
        // Without a modules key the whole text is returned, so that a failing comparison shows
        // what was printed.
        return start == std::string::npos ? text : text.substr(start);
    }

    boost::shared_ptr<TMemoryNamespace> Ns = TMemoryNamespace::Create("root/cimv2");
};

TEST_F(FactFormat, EachKernelSpellingOnceTheFirstPublishedKept) {
    // Both names become the key nf_nat. The first, loaded and of version 1, is kept, and the
    // second is dropped without a trace.
    Module("nf-nat", "1", 3);
    Module("nf_nat", "2");  // a second file of the same module name
    Module("bad\xff", "a");
    Module("bad\xfe", "b");  // would print alike, were the bytes replaced
    // This entry is no kernel module and must not appear in the list.
    Module("system bios", "1.16");
    // Keys come out sorted, not in the order published. The byte FE is first written as \xfe, then
    // JSON doubles the backslash, so a JSON reader gets the text \xfe back and the two bad names
    // stay apart.
    EXPECT_EQ(
        "\"modules\": {\n"
        "  \"bad\\\\xfe\":[0,\"b\",\"\",\"\",null,null,\"\"],\n"
        "  \"bad\\\\xff\":[0,\"a\",\"\",\"\",null,null,\"\"],\n"
        "  \"nf_nat\":[1,\"1\",\"\",\"\",null,null,\"\"]\n }}\n",
        Modules());
}

TEST_F(FactFormat, FieldsFromTheImageAreEscaped) {
    Module("q\"\\", "1\n\x1b[2J");
    EXPECT_EQ("\"modules\": {\n  \"q\\\"\\\\x5c\":[0,\"1\\n\\u001b[2J\",\"\",\"\",null,null,\"\"]\n }}\n", Modules());
}

TEST_F(FactFormat, StatusSaysWhyARunIsIncomplete) {
    // The initializers go by position: failures, error count, first errors, time limit hit, the
    // limit, commands not started, files unread, end time. A new member of TRunStatus in the
    // middle would shift them. The middle three cases set one cause each, and that cause alone
    // must turn exit to 1 and complete to false. In the last case seven errors are counted but one
    // text is kept, as the two are separate values.
    const struct {
        const char* why;
        TRunStatus status;
        const char* expected;
    } cases[] = {
        {"a clean run", TRunStatus(),
         R"({"exit": 0, "complete": true, "failed": {}, "errors": 0, "first_errors": [], "ran_out": false, )"
         R"("timeout": 0, "not_started": {}, "unread": {}, "time": 0})"},
        {"the time limit spent",
         {{}, 0, {}, true, 60, {}, {}},
         R"({"exit": 1, "complete": false, "failed": {}, "errors": 0, "first_errors": [], "ran_out": true, )"
         R"("timeout": 60, "not_started": {}, "unread": {}, "time": 0})"},
        {"a command not started",
         {{}, 0, {}, false, 0, {{"modinfo", "No such file"}}, {}},
         R"({"exit": 1, "complete": false, "failed": {}, "errors": 0, "first_errors": [], "ran_out": false, )"
         R"("timeout": 0, "not_started": {"modinfo": "No such file"}, "unread": {}, "time": 0})"},
        {"an identity file unread",
         {{}, 0, {}, false, 0, {}, {{"/etc/hostname", "a FIFO"}}},
         R"({"exit": 1, "complete": false, "failed": {}, "errors": 0, "first_errors": [], "ran_out": false, )"
         R"("timeout": 0, "not_started": {}, "unread": {"/etc/hostname": "a FIFO"}, "time": 0})"},
        {"a class failed, errors logged, the run's end",
         {{{"A", "file \"x\""}}, 7, {"e1"}, false, 0, {}, {}, 1767225600},
         R"({"exit": 1, "complete": false, "failed": {"A": "file \"x\""}, "errors": 7, "first_errors": ["e1"], )"
         R"("ran_out": false, "timeout": 0, "not_started": {}, "unread": {}, "time": 1767225600})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, RunStatusJson(c.status)) << c.why;
}

// A run that ended at the given time, clean unless its module class failed.
TRunStatus Ended(long long time, bool moduleClassFailed = false) {
    TRunStatus status;
    status.Time = time;
    if (moduleClassFailed)
        status.Failures["VEXOSG_LinuxKernelModule"] = "file not found";
    return status;
}

// A run whose module class failed gives the modules, release and time of the
// last run that had them, beside its own status; one that has nothing to
// carry says that no modules were collected rather than print an empty list
// as if none were there.
TEST_F(FactFormat, AFailedModuleClassKeepsTheLastModulesWithTheirTimeAndRelease) {
    // One loaded module, and one with a byte that is not UTF-8 and a version that needs escapes,
    // so that carrying is tried on text that could easily be changed on the way.
    Module("nf-nat", "1", 3);
    Module("bad\xff", "a\n\"");
    const std::string good = Fact(Ended(1700000000));
    EXPECT_EQ(0u, good.find("{\"status\": {\"exit\": 0, ")) << good;
    EXPECT_NE(std::string::npos, good.find("\"time\": 1700000000},\n \"collected\": 1700000000,\n "
                                           "\"kernel_release\": \"6.1.0-x\",\n \"kernel_taint\": null,\n"))
        << good;
    // The run's time equals the collection time here, which is still accepted; one second less,
    // just below, is refused.
    const TFactCarry carried = ParseFactCarry(good, 1700000000);
    ASSERT_EQ("", carried.Refused) << good;
    EXPECT_EQ("line 2 says its modules were collected later than this run", ParseFactCarry(good, 1699999999).Refused)
        << "a time to come would never let the fact age";
    // The carried values are pieces of JSON as they stood in the file, the release with its quotes
    // and the modules with their escapes. Nothing is decoded and encoded again, so they can be
    // printed back byte for byte.
    EXPECT_EQ("1700000000", carried.Collected);
    EXPECT_EQ("\"6.1.0-x\"", carried.KernelRelease);
    EXPECT_EQ((std::vector<std::string>{R"("bad\\xff":[0,"a\n\"","","",null,null,""])",
                                        R"("nf_nat":[1,"1","","",null,null,""])"}),
              carried.Modules);

    Ns = TMemoryNamespace::Create("root/cimv2");  // the failed run published nothing
    const std::string failed = Fact(Ended(1700003600, true), carried);
    // From the "collected" line to the end the two facts must be identical. What differs is the
    // status line before it, which the following checks look at.
    EXPECT_EQ(good.substr(good.find("\n \"collected\"")), failed.substr(failed.find("\n \"collected\"")));
    EXPECT_NE(std::string::npos, failed.find("\"failed\": {\"VEXOSG_LinuxKernelModule\": \"file not found\"}"));
    EXPECT_NE(std::string::npos, failed.find("\"time\": 1700003600}")) << "the status is the run's own";
    // The output of a failed run is itself a source for the next one, so the modules outlast
    // several failures in a row and keep their first collection time.
    const TFactCarry again = ParseFactCarry(failed);
    EXPECT_EQ("", again.Refused);
    EXPECT_EQ(carried.Modules, again.Modules) << "carried again, unchanged";

    // The first run ever, failed: there is no carry, so "collected" is null, which tells the empty
    // list from a system without modules. The release is then the running kernel's.
    const std::string first = Fact(Ended(1700003600, true));
    EXPECT_NE(std::string::npos, first.find("\n \"collected\": null,\n \"kernel_release\": \"6.1.0-x\",\n")) << first;
    EXPECT_NE(std::string::npos, first.find("\"modules\": {}}\n")) << first;
    // Such a fact is read without a refusal, yet offers nothing to carry. Callers have to tell an
    // empty Refused from there being modules.
    const TFactCarry none = ParseFactCarry(first);
    EXPECT_TRUE(none.Refused.empty() && none.Collected.empty() && none.Modules.empty()) << none.Refused;
}

TEST(FactCarry, RefusesAnyFileThatIsNotWholeAndOfThisLayout) {
    // Shorter than a real status line and still accepted, so the reader does not ask for the other
    // status members.
    const std::string status = "{\"status\": {\"exit\": 0},\n";
    const std::string head =
        status + " \"collected\": 1700000000,\n \"kernel_release\": \"6.1\",\n \"kernel_taint\": null,\n \"fields\": " +
        kFactFields + ",\n \"modules\": {\n";
    const std::string module = "  \"m\":[1,\"\",\"\",\"GPL\",1,null,\"OE\"]";
    const std::string whole = head + module + "\n }}\n";
    // Must hold before the cases mean anything: if the unbroken text were refused, they could be
    // refused for that same reason.
    ASSERT_EQ("", ParseFactCarry(whole).Refused) << "the layout the cases break";
    const struct {
        const char* why;
        std::string text;
        const char* refusal;
    } cases[] = {
        {"empty", "", "line 1 is cut short"},
        {"cut in a line", whole.substr(0, whole.size() - 2), "line 8 is cut short"},
        {"cut between modules", head + module + ",\n", "line 8 is missing"},
        {"no end", head + module + "\n", "line 8 is not the end"},
        {"something after the end", whole + "{}\n", "line 9 follows the end"},
        {"another format's first line", "{\n" + whole.substr(status.size()), "line 1 is not the status line"},
        {"the collected line missing", status + whole.substr(whole.find(" \"kernel_release")),
         "line 2 is not the \"collected\": line"},
        {"a time that is no number",
         status + " \"collected\": \"1700000000\",\n" + whole.substr(whole.find(" \"kernel")),
         "line 2 does not give the time"},
        {"a time with a sign", status + " \"collected\": -1,\n" + whole.substr(whole.find(" \"kernel")),
         "line 2 does not give the time"},
        {"a taint that is no kernel's letters nor null", head + "  \"m\":[1,\"\",\"\",\"GPL\",1,1,0]\n }}\n",
         "line 7 is not a module"},
        {"an earlier release's modules, without taint", head + "  \"m\":[1,\"\",\"\",\"GPL\",1,1]\n }}\n",
         "line 7 is not a module"},
        {"the kernel_taint line missing",
         head.substr(0, head.find(" \"kernel_taint")) + whole.substr(whole.find(" \"fields")),
         "line 4 is not the \"kernel_taint\": line"},
        {"a release that is no string",
         head.substr(0, head.find(" \"kernel")) + " \"kernel_release\": 6.1,\n" +
             whole.substr(whole.find(" \"kernel_taint")),
         "line 3 does not give the kernel release"},
        {"an earlier release's fields",
         head.substr(0, head.find(" \"fields")) +
             " \"fields\": [\"loaded\", \"version\", \"srcversion\", \"license\", "
             "\"in_tree\"],\n \"modules\": {\n  \"m\":[1,\"\",\"\",\"GPL\",1]\n }}\n",
         "line 5 names other fields"},
        {"a module a field short", head + "  \"m\":[1,\"\",\"\",\"GPL\",1]\n }}\n", "line 7 is not a module"},
        {"a flag other than 1 or 0", head + "  \"m\":[2,\"\",\"\",\"GPL\",1,1,\"\"]\n }}\n", "line 7 is not a module"},
        {"loaded unknown", head + "  \"m\":[null,\"\",\"\",\"GPL\",1,1,\"\"]\n }}\n", "line 7 is not a module"},
        {"a blank between fields", head + "  \"m\":[1, \"\",\"\",\"GPL\",1,1,\"\"]\n }}\n", "line 7 is not a module"},
        {"a key spelled another way", head + "  \"\\u006d\":[1,\"\",\"\",\"GPL\",1,1,\"\"]\n }}\n",
         "line 7 is not a module"},
        {"an escape JSON lacks", head + "  \"m\\x\":[1,\"\",\"\",\"GPL\",1,1,\"\"]\n }}\n", "line 7 is not a module"},
        {"a byte that is no UTF-8", head + "  \"m\xff\":[1,\"\",\"\",\"GPL\",1,1,\"\"]\n }}\n",
         "line 7 is not a module"},
        {"a raw control character", head + "  \"m\t\":[1,\"\",\"\",\"GPL\",1,1,\"\"]\n }}\n", "line 7 is not a module"},
        {"a module twice", head + module + ",\n" + module + "\n }}\n", "line 8 repeats a module"},
        {"modules but no time", status + " \"collected\": null,\n" + whole.substr(whole.find(" \"kernel")),
         "line 2 says no modules were collected"},
    };
    for (const auto& c : cases) {
        const TFactCarry carry = ParseFactCarry(c.text);
        // The refusal must start with the expected words; it may go on with more detail.
        EXPECT_EQ(0u, carry.Refused.find(c.refusal)) << c.why << ": " << carry.Refused;
        EXPECT_TRUE(carry.Modules.empty() && carry.Collected.empty()) << c.why;
    }
}

TEST(ConsoleLogger, KeepsTheFirstFewErrorsCutShort) {
    TConsole console(false);
    // Level -1 is below that of errors, so nothing is shown, yet errors must still be counted and
    // kept.
    TConsoleLogger logger(-1, console);  // shows nothing
    logger.Log(1, "a warning");
    // Twice the limit; exactly the first kMaxKeptErrorBytes are kept, with no marker for the cut.
    logger.Log(0, std::string(2 * TConsoleLogger::kMaxKeptErrorBytes, 'x'));
    for (int i = 0; i < 9; ++i)
        logger.Log(0, "error " + std::to_string(i));
    // The long one and the nine numbered ones; the warning is not counted.
    EXPECT_EQ(10u, logger.GetErrors());
    const std::vector<std::string>& kept = logger.GetFirstErrors();
    ASSERT_EQ(TConsoleLogger::kKeptErrors, kept.size());
    EXPECT_EQ(std::string(TConsoleLogger::kMaxKeptErrorBytes, 'x'), kept[0]);
    // The long error and errors 0 to 3 fill the list. Later ones are counted but not kept, so the
    // earliest errors are not pushed out.
    EXPECT_EQ("error 3", kept.back());
}

}  // namespace
