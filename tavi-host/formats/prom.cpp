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

// Only these two classes feed the series; instances of others are ignored.
constexpr char kModuleClass[] = "VEXOSG_LinuxKernelModule";
constexpr char kDependencyClass[] = "VEXOSG_LinuxKernelModuleDependency";

// Returns the bytes as published, for use as a lookup key; Text is the variant for label values,
// since the exposition format requires valid UTF-8.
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

// The kernel's own taint, only where its mask was read: never this machine's
// for an image that has none.
void AddKernelTaint(const TKernelTaint& taint, TPromSamples& samples) {
    if (!taint.MaskRead)
        return;
    // An empty label list is the key of a family's single unlabelled series.
    samples["tavi_kernel_tainted"][{}] = std::to_string(taint.Mask);
    for (const TSetTaint& set : DecodeTaintMask(taint.Mask))
        samples["tavi_kernel_taint_info"][{std::to_string(set.Bit), set.Flag, set.Reason}] = "1";
}

// Runs after the inventory is chosen, so a failed run's file pairs older series with this run's
// duration, success flag and versions.
void AddStatus(const TRunFigures& run, const TPromCarry& carry, TPromSamples& samples) {
    // The run's own, never carried: which release wrote the file.
    samples[kPromBuildInfo][{ToValidUtf8(run.HostVersion), ToValidUtf8(run.PluginVersion), kKernelModuleSchema}] = "1";
    // A stream prints up to six significant digits and drops trailing zeros, so 12.3456789 becomes
    // 12.3457 and 2.5 stays 2.5.
    std::ostringstream seconds;
    seconds << run.Seconds;
    samples["tavi_kernel_modules_collect_duration_seconds"][{}] = seconds.str();
    samples["tavi_kernel_modules_collect_success"][{}] = run.Success ? "1" : "0";
    // A failed run passes on the earlier time as text; if there was none, the series is left out
    // instead of claiming time 0.
    const std::string lastSuccess = run.Success ? std::to_string(run.Now) : carry.LastSuccess;
    if (!lastSuccess.empty())
        samples[kPromLastSuccess][{}] = lastSuccess;
}

// A label value as the format requires; the value is valid UTF-8 already.
std::string Escaped(const std::string& value) {
    // Backslash and quote get a backslash in front and a newline becomes the two characters \n,
    // which keeps each series on one line.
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
        // Label names and values pair up by position, so the order in PromFamilies must match the
        // order used where the sample is stored. Values a and b for module and depends_on print as
        // {module="a",depends_on="b"}; a series without labels prints no braces.
        for (size_t i = 0; i < sample.first.size() && i < family.Labels.size(); ++i)
            out << (i == 0 ? "{" : ",") << family.Labels[i] << "=\"" << Escaped(sample.first[i]) << '"';
        out << (sample.first.empty() ? "" : "}") << ' ' << sample.second << '\n';
    }
}

// What the series are made of, kept as the instances come: a few labels a
// module, never the instances.
class TPromFormat : public TFormat {
public:
    TPromFormat(std::ostream& out, const TKernelState& kernel, bool all) : Out(out), Kernel(kernel), All(all) {}

    void BeginClass(const std::string& name) override {
        // Other classes set Current to 0, which makes Instance ignore what follows, while Asked
        // gathers a bit for each of the two classes seen and later decides which families are
        // printed.
        Current = name == kModuleClass ? kPromModuleClass : name == kDependencyClass ? kPromDependencyClass : 0;
        Asked |= Current;
    }

    void Instance(const TMemoryInstance& instance) override {
        if (Current == kPromModuleClass)
            AddModule(instance);
        else if (Current == kPromDependencyClass)
            AddDependency(instance);
    }

    void Finish(const TMemoryNamespace&, const TRunEnd& end) override {
        // A run that did not succeed describes nothing reliably: the last good
        // run's series stand, and the status says how old they are.
        TPromSamples samples = end.Figures.Success ? Collected() : end.PromCarry.Inventory;
        AddStatus(end.Figures, end.PromCarry, samples);
        for (const TPromFamily& family : PromFamilies()) {
            // Families with Classes 0 describe the run and pass whatever was asked. The rest need
            // one of their bits in Asked, and this also filters carried series: a failed run asked
            // only for dependencies prints no module counts from an earlier one.
            if (family.Classes != 0 && !(family.Classes & Asked))
                continue;
            auto series = samples.find(family.Name);
            // Skipping an empty family avoids HELP and TYPE lines with no sample below them.
            if (series != samples.end() && !series->second.empty())
                PrintFamily(Out, family, series->second);
        }
    }

private:
    // Each module's label once. The plug-in's names are unique in the
    // kernel's spelling too; were two not, the second would make every join
    // ambiguous.
    void AddModule(const TMemoryInstance& instance) {
        TModuleFacts facts;
        // False means the system BIOS, which arrives in the same class but gets its own series and
        // stays out of the counts.
        if (!ReadModuleFacts(instance, facts, &Kernel.Taint.Modules)) {
            Samples["tavi_system_bios_info"][{Text(instance, "Manufacturer"), Text(instance, "Version"),
                                              Text(instance, "SoftwareElementID")}] = "1";
            return;
        }
        ++Found;
        Running += facts.Loaded;
        // Keyed by the unconverted name because association ends are looked up with the name their
        // reference carries; a converted key would miss names with a dash.
        Loaded[Raw(instance, "Name")] = facts.Loaded;
        // The insert is reached only for a module that may be shown, so an unloaded one does not
        // take a label when All is false. The names nf-x and nf_x share one key: the first gets
        // the series, the second is still counted above.
        if ((!All && !facts.Loaded) || !Labels.insert(facts.Key).second)
            return;
        Samples["tavi_kernel_module_info"]
               [{facts.Key, ToValidUtf8(facts.Version), ToValidUtf8(facts.SrcVersion), ToValidUtf8(facts.License),
                 Truth(facts.InTree), Truth(facts.Signed), ToValidUtf8(TaintLabel(facts))}] = "1";
        // Without All only loaded modules get this far, so the value would be 1 for every one of
        // them.
        if (All)
            Samples["tavi_kernel_module_loaded"][{facts.Key}] = facts.Loaded ? "1" : "0";
    }

    // Which ends are loaded is known once every module was seen.
    void AddDependency(const TMemoryInstance& association) {
        std::string dependent, antecedent;
        // An association is kept only if both ends name a kernel module.
        if (ReferencedModule(association.FindProperty("Dependent"), dependent) &&
            ReferencedModule(association.FindProperty("Antecedent"), antecedent))
            Dependencies.emplace_back(std::move(dependent), std::move(antecedent));
    }

    // Moves Samples out, so it can give the full result once only, at the end of the run.
    TPromSamples Collected() {
        TPromSamples samples = std::move(Samples);
        if (Asked & kPromModuleClass) {
            samples["tavi_kernel_modules"][{}] = std::to_string(Found);
            samples["tavi_kernel_modules_loaded"][{}] = std::to_string(Running);
            AddKernelTaint(Kernel.Taint, samples);
        }
        // A name that no module instance carried counts as not loaded, so its edges appear only
        // with All.
        const auto isLoaded = [&](const std::string& name) {
            auto found = Loaded.find(name);
            return found != Loaded.end() && found->second;
        };
        for (const auto& edge : Dependencies)
            if (All || (isLoaded(edge.first) && isLoaded(edge.second)))
                samples["tavi_kernel_module_dependency_info"][{ModuleKey(edge.first), ModuleKey(edge.second)}] = "1";
        if (Asked)
            samples["tavi_kernel_release_info"][{ToValidUtf8(Kernel.Release)}] = "1";
        return samples;
    }

    std::ostream& Out;
    // Held by reference: the caller's kernel must live until Finish is done.
    const TKernelState& Kernel;
    bool All;
    unsigned Current = 0, Asked = 0;
    TPromSamples Samples;
    std::set<std::string> Labels;
    size_t Found = 0, Running = 0;
    std::map<std::string, bool> Loaded;  // by published name
    std::vector<std::pair<std::string, std::string>> Dependencies;
};

}  // namespace

std::unique_ptr<TFormat> MakePromFormat(std::ostream& out, const TKernelState& kernel, bool allModules) {
    return std::make_unique<TPromFormat>(out, kernel, allModules);
}

void PrintProm(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes,
               const TRunFigures& run, const TPromCarry& carry) {
    // Declared before format, which refers to it and so must be destroyed first.
    TKernelState kernel;
    kernel.Release = run.KernelRelease;
    if (run.Taint)
        kernel.Taint = *run.Taint;
    TPromFormat format(out, kernel, run.AllModules);
    TRunEnd end;
    end.Figures = run;
    end.PromCarry = carry;
    Replay(format, ns, classes, end);
}

// The table that defines each family's help, labels and needed classes. Its order is the order of
// the output, and a sample stored under a name absent here is not printed.
const std::vector<TPromFamily>& PromFamilies() {
    using V = EPromValue;
    // A family marked tree is printed when either class was asked, one marked module only when the
    // module class was.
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
