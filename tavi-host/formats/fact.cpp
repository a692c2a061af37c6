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

void PrintFact(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes,
               const TRunStatus& status, const TKernelState& kernel, const TFactCarry& carry) {
    const char kModuleClass[] = "VEXOSG_LinuxKernelModule";
    const bool asked = std::find(classes.begin(), classes.end(), kModuleClass) != classes.end();
    const bool failed = status.Failures.count(kModuleClass) > 0;
    // Keyed as the metrics label modules: two files that differ only in
    // bytes that are not UTF-8 stay two keys; of two that the kernel spells
    // alike, the first published is kept, as a JSON object names a member once.
    std::map<std::string, std::string> modules;
    for (const auto& instance :
         asked ? ns.GetCommitted(kModuleClass) : std::vector<boost::shared_ptr<TMemoryInstance>>()) {
        TModuleFacts facts;
        if (!ReadModuleFacts(*instance, facts, &kernel.Taint.Modules))
            continue;
        modules.emplace(JsonString(facts.Key), std::string("[") + Flag(facts.Loaded) + "," + JsonString(facts.Version) +
                                                   "," + JsonString(facts.SrcVersion) + "," +
                                                   JsonString(facts.License) + "," + Flag(facts.InTree) + "," +
                                                   Flag(facts.Signed) + "," +
                                                   (facts.TaintUnknown ? "null" : JsonString(facts.Taint)) + "]");
    }
    std::vector<std::string> members;
    for (const auto& module : modules)
        members.push_back(module.first + ":" + module.second);
    // A run whose module class failed has no modules to give: the last run
    // that had them stands, under its own release and time, beside this
    // run's status, which says why.
    std::string collected = asked && !failed ? std::to_string(status.Time) : "null";
    std::string release = JsonString(kernel.Release);
    if (asked && failed && !carry.Collected.empty()) {
        collected = carry.Collected;
        release = carry.KernelRelease;
        members = carry.Modules;
    }
    out << "{\"status\": " << RunStatusJson(status) << ",\n \"collected\": " << collected
        << ",\n \"kernel_release\": " << release << ",\n \"kernel_taint\": " << KernelTaintJson(kernel.Taint)
        << ",\n \"fields\": " << kFactFields << ",\n \"modules\": {";
    const char* separator = "\n  ";
    for (const std::string& member : members) {
        out << separator << member;
        separator = ",\n  ";
    }
    out << (members.empty() ? "}}\n" : "\n }}\n");
}
