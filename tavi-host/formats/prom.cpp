// The Prometheus text exposition format, for node_exporter's textfile
// collector: an _info series per loaded module (or per module of the tree),
// the dependencies between them, the counts, the kernel release and the
// system BIOS, and the run's own status.
#include <set>
#include <sstream>

#include "tavi-host/formats/formats.h"
#include "tavi-host/formats/module_facts.h"
#include "tavi-host/formats/prom.h"
#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

namespace {

constexpr char kModuleClass[] = "VEXOSG_LinuxKernelModule";
constexpr char kDependencyClass[] = "VEXOSG_LinuxKernelModuleDependency";

std::string Raw(const TMemoryInstance& instance, const char* name) {
    const TCIMValue* value = instance.FindProperty(name);
    return value && value->GetType() == eCIMTypeString ? value->GetString() : std::string();
}

std::string Text(const TMemoryInstance& instance, const char* name) {
    return ToValidUtf8(Raw(instance, name));
}

const char* Truth(ETruth value) {
    return value == ETruth::True ? "true" : value == ETruth::False ? "false" : "unknown";
}

// Each module's label once. The plug-in's names are unique in the kernel's
// spelling too; were two not, the second would make every join ambiguous.
void AddModules(const TMemoryNamespace& ns, const TRunFigures& run, TPromSamples& samples,
                std::map<std::string, bool>& loaded) {
    const bool all = run.AllModules;
    std::set<std::string> labels;
    size_t found = 0, running = 0;
    for (const auto& instance : ns.GetCommitted(kModuleClass)) {
        TModuleFacts facts;
        if (!ReadModuleFacts(*instance, facts, run.Taint ? &run.Taint->Modules : nullptr)) {
            samples["tavi_system_bios_info"][{Text(*instance, "Manufacturer"), Text(*instance, "Version"),
                                              Text(*instance, "SoftwareElementID")}] = "1";
            continue;
        }
        const std::string published = Raw(*instance, "Name");
        const std::string& label = facts.Key;
        ++found;
        running += facts.Loaded;
        loaded[published] = facts.Loaded;
        if ((!all && !facts.Loaded) || !labels.insert(label).second)
            continue;
        const std::vector<std::string> info = {label,
                                               ToValidUtf8(facts.Version),
                                               ToValidUtf8(facts.SrcVersion),
                                               ToValidUtf8(facts.License),
                                               Truth(facts.InTree),
                                               Truth(facts.Signed),
                                               ToValidUtf8(TaintLabel(facts))};
        samples["tavi_kernel_module_info"][info] = "1";
        if (all)
            samples["tavi_kernel_module_loaded"][{label}] = facts.Loaded ? "1" : "0";
    }
    samples["tavi_kernel_modules"][{}] = std::to_string(found);
    samples["tavi_kernel_modules_loaded"][{}] = std::to_string(running);
}

// The kernel's own taint, only where its mask was read: never this machine's
// for an image that has none.
void AddKernelTaint(const TKernelTaint& taint, TPromSamples& samples) {
    if (!taint.MaskRead)
        return;
    samples["tavi_kernel_tainted"][{}] = std::to_string(taint.Mask);
    for (const TSetTaint& set : DecodeTaintMask(taint.Mask))
        samples["tavi_kernel_taint_info"][{std::to_string(set.Bit), set.Flag, set.Reason}] = "1";
}

void AddDependencies(const TMemoryNamespace& ns, bool all, const std::map<std::string, bool>& loaded,
                     TPromSamples& samples) {
    auto isLoaded = [&](const std::string& name) {
        auto found = loaded.find(name);
        return found != loaded.end() && found->second;
    };
    for (const auto& association : ns.GetCommitted(kDependencyClass)) {
        std::string dependent, antecedent;
        if (!ReferencedModule(association->FindProperty("Dependent"), dependent) ||
            !ReferencedModule(association->FindProperty("Antecedent"), antecedent))
            continue;
        if (all || (isLoaded(dependent) && isLoaded(antecedent)))
            samples["tavi_kernel_module_dependency_info"][{ModuleKey(dependent), ModuleKey(antecedent)}] = "1";
    }
}

unsigned AskedFor(const std::vector<std::string>& classes) {
    unsigned asked = 0;
    for (const std::string& name : classes)
        asked |= name == kModuleClass ? kPromModuleClass : name == kDependencyClass ? kPromDependencyClass : 0;
    return asked;
}

TPromSamples Collected(const TMemoryNamespace& ns, unsigned asked, const TRunFigures& run) {
    TPromSamples samples;
    std::map<std::string, bool> loaded;  // by published name
    if (asked & kPromModuleClass) {
        AddModules(ns, run, samples, loaded);
        if (run.Taint)
            AddKernelTaint(*run.Taint, samples);
    }
    if (asked & kPromDependencyClass)
        AddDependencies(ns, run.AllModules, loaded, samples);
    if (asked)
        samples["tavi_kernel_release_info"][{ToValidUtf8(run.KernelRelease)}] = "1";
    return samples;
}

void AddStatus(const TRunFigures& run, const TPromCarry& carry, TPromSamples& samples) {
    // The run's own, never carried: which release wrote the file.
    samples[kPromBuildInfo][{ToValidUtf8(run.HostVersion), ToValidUtf8(run.PluginVersion), kKernelModuleSchema}] = "1";
    std::ostringstream seconds;
    seconds << run.Seconds;
    samples["tavi_kernel_modules_collect_duration_seconds"][{}] = seconds.str();
    samples["tavi_kernel_modules_collect_success"][{}] = run.Success ? "1" : "0";
    const std::string lastSuccess = run.Success ? std::to_string(run.Now) : carry.LastSuccess;
    if (!lastSuccess.empty())
        samples[kPromLastSuccess][{}] = lastSuccess;
}

// A label value as the format requires; the value is valid UTF-8 already.
std::string Escaped(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return escaped;
}

void PrintFamily(std::ostream& out, const TPromFamily& family,
                 const std::map<std::vector<std::string>, std::string>& series) {
    out << "# HELP " << family.Name << ' ' << family.Help << "\n# TYPE " << family.Name << " gauge\n";
    for (const auto& sample : series) {
        out << family.Name;
        for (size_t i = 0; i < sample.first.size() && i < family.Labels.size(); ++i)
            out << (i == 0 ? "{" : ",") << family.Labels[i] << "=\"" << Escaped(sample.first[i]) << '"';
        out << (sample.first.empty() ? "" : "}") << ' ' << sample.second << '\n';
    }
}

}  // namespace

void PrintProm(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes,
               const TRunFigures& run, const TPromCarry& carry) {
    const unsigned asked = AskedFor(classes);
    // A run that did not succeed describes nothing reliably: the last good
    // run's series stand, and the status says how old they are.
    TPromSamples samples = run.Success ? Collected(ns, asked, run) : carry.Inventory;
    AddStatus(run, carry, samples);
    for (const TPromFamily& family : PromFamilies()) {
        if (family.Classes != 0 && !(family.Classes & asked))
            continue;
        auto series = samples.find(family.Name);
        if (series != samples.end() && !series->second.empty())
            PrintFamily(out, family, series->second);
    }
}

const std::vector<TPromFamily>& PromFamilies() {
    using V = EPromValue;
    const unsigned module = kPromModuleClass, tree = kPromModuleClass | kPromDependencyClass;
    static const std::vector<TPromFamily> families = {
        {kPromBuildInfo,
         "The tavi-host release that wrote this file, its plug-in's version, and the schema of the families' labels.",
         {"version", "plugin_version", "kernel_module_schema"},
         V::One,
         0,
         false},
        {"tavi_kernel_release_info",
         "The kernel release whose module tree was read (uname -r).",
         {"release"},
         V::One,
         tree,
         true},
        {"tavi_kernel_modules",
         "Kernel modules found: those of the module tree, and loaded ones it lacks.",
         {},
         V::Count,
         module,
         true},
        {"tavi_kernel_modules_loaded", "Kernel modules loaded.", {}, V::Count, module, true},
        {"tavi_kernel_module_info",
         "A kernel module (by default only loaded ones), named as /proc/modules spells it; taint: the kernel's "
         "taint letters for it.",
         {"module", "version", "srcversion", "license", "in_tree", "signed", "taint"},
         V::One,
         module,
         true,
         true},
        {"tavi_kernel_module_loaded",
         "Whether the kernel module is loaded (1) or not (0).",
         {"module"},
         V::Flag,
         module,
         true},
        {"tavi_kernel_module_dependency_info",
         "A kernel module that needs another one loaded first.",
         {"module", "depends_on"},
         V::One,
         kPromDependencyClass,
         true},
        {"tavi_system_bios_info", "The system BIOS.", {"manufacturer", "version", "element_id"}, V::One, module, true},
        {"tavi_kernel_tainted",
         "The kernel's taint mask (/proc/sys/kernel/tainted); 0: not tainted.",
         {},
         V::Count,
         module,
         true},
        {"tavi_kernel_taint_info",
         "A bit set in the kernel's taint mask, with its letter and why the kernel sets it.",
         {"bit", "flag", "reason"},
         V::One,
         module,
         true},
        {"tavi_kernel_modules_collect_duration_seconds", "How long the last run took.", {}, V::Seconds, 0, false},
        {"tavi_kernel_modules_collect_success",
         "Whether the last run served every class with nothing reported as an error (1) or not (0).",
         {},
         V::Flag,
         0,
         false},
        {kPromLastSuccess, "When the last successful run ended, in seconds since the epoch.", {}, V::Count, 0, false},
    };
    return families;
}
