// The compact fact: one JSON object, each module once under the name the
// kernel spells, whatever bytes an image's names and fields hold.
#include <gtest/gtest.h>

#include <sstream>

#include "host/framework/cim.h"
#include "tavi-host/console.h"
#include "tavi-host/print.h"

using namespace NVEXOTAVI20;

namespace {

class FactFormat : public ::testing::Test {
protected:
    void Module(const std::string& name, const std::string& version, std::uint16_t state = 2) {
        auto instance = Ns->AddClass("VEXOSG_LinuxKernelModule")->CreateInstance(TContextMap());
        instance->SetProperty("Name", TCIMValue(name), TContextMap());
        instance->SetProperty("Version", TCIMValue(version), TContextMap());
        instance->SetProperty("SoftwareElementState", TCIMValue(state), TContextMap());
        instance->Commit(TContextMap());
    }

    std::string Modules() {
        std::ostringstream out;
        PrintFact(out, *Ns, {"VEXOSG_LinuxKernelModule"}, TRunStatus(), TKernelState{"6.1.0-x", {}});
        const std::string text = out.str();
        const size_t start = text.find("\"modules\": {");
        return start == std::string::npos ? text : text.substr(start);
    }

    boost::shared_ptr<TMemoryNamespace> Ns = TMemoryNamespace::Create("root/cimv2");
};

TEST_F(FactFormat, EachKernelSpellingOnceTheFirstPublishedKept) {
    Module("nf-nat", "1", 3);
    Module("nf_nat", "2");  // a second file of the same module name
    Module("bad\xff", "a");
    Module("bad\xfe", "b");  // would print alike, were the bytes replaced
    Module("system bios", "1.16");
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
    const struct {
        const char* why;
        TRunStatus status;
        const char* expected;
    } cases[] = {
        {"a clean run", TRunStatus(),
         R"({"exit": 0, "complete": true, "failed": {}, "errors": 0, "first_errors": [], "ran_out": false, )"
         R"("timeout": 0, "not_started": {}, "unread": {}})"},
        {"the time limit spent",
         {{}, 0, {}, true, 60, {}, {}},
         R"({"exit": 1, "complete": false, "failed": {}, "errors": 0, "first_errors": [], "ran_out": true, )"
         R"("timeout": 60, "not_started": {}, "unread": {}})"},
        {"a command not started",
         {{}, 0, {}, false, 0, {{"modinfo", "No such file"}}, {}},
         R"({"exit": 1, "complete": false, "failed": {}, "errors": 0, "first_errors": [], "ran_out": false, )"
         R"("timeout": 0, "not_started": {"modinfo": "No such file"}, "unread": {}})"},
        {"an identity file unread",
         {{}, 0, {}, false, 0, {}, {{"/etc/hostname", "a FIFO"}}},
         R"({"exit": 1, "complete": false, "failed": {}, "errors": 0, "first_errors": [], "ran_out": false, )"
         R"("timeout": 0, "not_started": {}, "unread": {"/etc/hostname": "a FIFO"}})"},
        {"a class failed, errors logged",
         {{{"A", "file \"x\""}}, 7, {"e1"}, false, 0, {}, {}},
         R"({"exit": 1, "complete": false, "failed": {"A": "file \"x\""}, "errors": 7, "first_errors": ["e1"], )"
         R"("ran_out": false, "timeout": 0, "not_started": {}, "unread": {}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, RunStatusJson(c.status)) << c.why;
}

TEST(ConsoleLogger, KeepsTheFirstFewErrorsCutShort) {
    TConsole console(false);
    TConsoleLogger logger(-1, console);  // shows nothing
    logger.Log(1, "a warning");
    logger.Log(0, std::string(2 * TConsoleLogger::kMaxKeptErrorBytes, 'x'));
    for (int i = 0; i < 9; ++i)
        logger.Log(0, "error " + std::to_string(i));
    EXPECT_EQ(10u, logger.GetErrors());
    const std::vector<std::string>& kept = logger.GetFirstErrors();
    ASSERT_EQ(TConsoleLogger::kKeptErrors, kept.size());
    EXPECT_EQ(std::string(TConsoleLogger::kMaxKeptErrorBytes, 'x'), kept[0]);
    EXPECT_EQ("error 3", kept.back());
}

}  // namespace
