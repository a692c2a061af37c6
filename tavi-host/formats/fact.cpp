// The fact formats: what a fleet compares of each module, small enough for a
// controller to hold for thousands of hosts, and the run's status, so that a
// run that printed what it had but did not finish still says so and why.
#include <algorithm>
#include <map>

#include "tavi-host/formats/fact.h"
#include "tavi-host/formats/formats.h"
#include "tavi-host/formats/module_facts.h"
#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

namespace {

std::string JsonObject(const std::map<std::string, std::string>& texts) {
    std::string object;
    for (const auto& text : texts)
        object += (object.empty() ? "" : ", ") + JsonString(text.first) + ": " + JsonString(text.second);
    return "{" + object + "}";
}

std::string JsonList(const std::vector<std::string>& texts) {
    std::string list;
    for (const std::string& text : texts)
        list += (list.empty() ? "" : ", ") + JsonString(text);
    return "[" + list + "]";
}

const char* Flag(bool value) {
    return value ? "1" : "0";
}

// null where modinfo said nothing: unknown is no "0".
const char* Flag(ETruth value) {
    return value == ETruth::True ? "1" : value == ETruth::False ? "0" : "null";
}

// The kernel's own taint: null where its mask was not read. Each set bit's
// reason is spelled out, so that a fleet report needs no table of its own.
std::string KernelTaintJson(const TKernelTaint& taint) {
    if (!taint.MaskRead)
        return "null";
    std::vector<std::string> reasons;
    for (const TSetTaint& set : DecodeTaintMask(taint.Mask))
        reasons.push_back(TaintText(set));
    return "{\"mask\": " + std::to_string(taint.Mask) + ", \"flags\": " + JsonString(TaintLetters(taint.Mask)) +
           ", \"reasons\": " + JsonList(reasons) + "}";
}

}  // namespace

std::string RunStatusJson(const TRunStatus& status) {
    return "{\"exit\": " + std::to_string(status.ExitStatus()) +
           ", \"complete\": " + (status.Complete() ? "true" : "false") +
           ", \"failed\": " + JsonObject(status.Failures) + ", \"errors\": " + std::to_string(status.Errors) +
           ", \"first_errors\": " + JsonList(status.FirstErrors) +
           ", \"ran_out\": " + (status.RanOut ? "true" : "false") +
           ", \"timeout\": " + std::to_string(status.TimeoutSeconds) +
           ", \"not_started\": " + JsonObject(status.NotStarted) + ", \"unread\": " + JsonObject(status.Unread) +
           ", \"time\": " + std::to_string(status.Time) + "}";
}

namespace {

constexpr char kModuleClass[] = "VEXOSG_LinuxKernelModule";

// Some 40 bytes a module, kept as the modules come.
class TFactFormat : public TFormat {
public:
    TFactFormat(std::ostream& out, const TKernelState& kernel) : Out(out), Kernel(kernel) {}

    void BeginClass(const std::string& name) override {
        InModuleClass = name == kModuleClass;
        Asked |= InModuleClass;
    }

    // Keyed as the metrics label modules: two files that differ only in
    // bytes that are not UTF-8 stay two keys; of two that the kernel spells
    // alike, the first published is kept, as a JSON object names a member once.
    void Instance(const TMemoryInstance& instance) override {
        TModuleFacts facts;
        if (!InModuleClass || !ReadModuleFacts(instance, facts, &Kernel.Taint.Modules))
            return;
        Modules.emplace(JsonString(facts.Key), std::string("[") + Flag(facts.Loaded) + "," + JsonString(facts.Version) +
                                                   "," + JsonString(facts.SrcVersion) + "," +
                                                   JsonString(facts.License) + "," + Flag(facts.InTree) + "," +
                                                   Flag(facts.Signed) + "," +
                                                   (facts.TaintUnknown ? "null" : JsonString(facts.Taint)) + "]");
    }

    void Finish(const TMemoryNamespace&, const TRunEnd& end) override {
        const TRunStatus& status = end.Status;
        const bool failed = status.Failures.count(kModuleClass) > 0;
        std::vector<std::string> members;
        for (const auto& module : Modules)
            members.push_back(module.first + ":" + module.second);
        // A run whose module class failed has no modules to give: the last
        // run that had them stands, under its own release and time, beside
        // this run's status, which says why.
        std::string collected = Asked && !failed ? std::to_string(status.Time) : "null";
        std::string release = JsonString(Kernel.Release);
        if (Asked && failed && !end.FactCarry.Collected.empty()) {
            collected = end.FactCarry.Collected;
            release = end.FactCarry.KernelRelease;
            members = end.FactCarry.Modules;
        }
        Out << "{\"status\": " << RunStatusJson(status) << ",\n \"collected\": " << collected
            << ",\n \"kernel_release\": " << release << ",\n \"kernel_taint\": " << KernelTaintJson(Kernel.Taint)
            << ",\n \"fields\": " << kFactFields << ",\n \"modules\": {";
        const char* separator = "\n  ";
        for (const std::string& member : members) {
            Out << separator << member;
            separator = ",\n  ";
        }
        Out << (members.empty() ? "}}\n" : "\n }}\n");
    }

private:
    std::ostream& Out;
    const TKernelState& Kernel;
    bool InModuleClass = false, Asked = false;
    std::map<std::string, std::string> Modules;
};

}  // namespace

std::unique_ptr<TFormat> MakeFactFormat(std::ostream& out, const TKernelState& kernel) {
    return std::make_unique<TFactFormat>(out, kernel);
}

void PrintFact(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes,
               const TRunStatus& status, const TKernelState& kernel, const TFactCarry& carry) {
    TFactFormat format(out, kernel);
    TRunEnd end;
    end.Status = status;
    end.FactCarry = carry;
    Replay(format, ns, classes, end);
}
