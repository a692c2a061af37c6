// The Prometheus text exposition format, for node_exporter's textfile
// collector: one _info series per module, its loaded state, one series per
// dependency edge, and the run's own figures.
#include <set>
#include <utility>

#include "tavi-host/print.h"
#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

namespace {

// A label value as the format requires: valid UTF-8, with backslash, double
// quote and line feed escaped.
std::string LabelValue(const std::string& text) {
    // Conversion to valid UTF-8 comes before escaping, so the loop sees the final bytes and the
    // added backslashes are not processed again. The text a"b becomes "a\"b" with its outer
    // quotes.
    std::string escaped;
    for (char c : ToValidUtf8(text)) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        // A line feed becomes the two characters backslash and n. Written raw, it would end the
        // sample in the middle of its label.
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return "\"" + escaped + "\"";
}

// A property that is absent or not a string gives an empty text, so a module lacking a licence,
// say, still gets its series with license="".
std::string Text(const TMemoryInstance& instance, const char* name) {
    const TCIMValue* value = instance.FindProperty(name);
    return value && value->GetType() == eCIMTypeString ? value->GetString() : std::string();
}

// Writes the two header lines that must come before a family's samples. The help text goes out
// unescaped, so callers must pass one without backslashes or line feeds.
void Family(std::ostream& out, const char* name, const char* help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n";
}

}  // namespace

// Collects first and writes afterwards, because the format wants the samples of one metric
// together in one group. That is why the modules are walked twice below rather than once with both
// metrics side by side.
void PrintProm(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes,
               const TRunFigures& run) {
    std::vector<boost::shared_ptr<TMemoryInstance>> modules;
    std::set<std::pair<std::string, std::string>> edges;  // a dependency listed twice is one edge
    for (const std::string& name : classes) {
        // When this class was not requested, modules stays empty: the headers are still written
        // and the module count is 0.
        if (name == "VEXOSG_LinuxKernelModule")
            modules = ns.GetCommitted(name);
        if (name == "VEXOSG_LinuxKernelModuleDependency")
            for (const auto& association : ns.GetCommitted(name)) {
                std::string dependent, antecedent;
                // An association counts when both of its ends resolve to a module; otherwise it is
                // left out of the edge series.
                if (ReferencedModule(association->FindProperty("Dependent"), dependent) &&
                    ReferencedModule(association->FindProperty("Antecedent"), antecedent))
                    edges.emplace(dependent, antecedent);
            }
    }
    Family(out, "tavi_kernel_module_info", "A kernel module of the module tree, with its identifying fields.");
    // The value is a constant 1 and the facts are in the labels, so a changed version or state
    // shows up as a different series rather than as a new value.
    for (const auto& module : modules)
        out << "tavi_kernel_module_info{name=" << LabelValue(Text(*module, "Name"))
            << ",version=" << LabelValue(Text(*module, "Version"))
            << ",state=" << LabelValue(IsLoaded(*module) ? "running" : "executable")
            << ",license=" << LabelValue(Text(*module, "License"))
            << ",srcversion=" << LabelValue(Text(*module, "SrcVersion"))
            << ",path=" << LabelValue(Text(*module, "Path")) << "} 1\n";
    Family(out, "tavi_kernel_module_loaded", "Whether the kernel module is loaded (1) or not (0).");
    // The result of IsLoaded goes straight into the stream, so printing 1 or 0 relies on boolalpha
    // not being set on out.
    for (const auto& module : modules)
        out << "tavi_kernel_module_loaded{name=" << LabelValue(Text(*module, "Name")) << "} " << IsLoaded(*module)
            << "\n";
    Family(out, "tavi_kernel_module_dependency_info", "A kernel module that needs another one loaded first.");
    // The set is ordered by dependent and then by antecedent, so the same edges are written in the
    // same order whatever order the associations came in.
    for (const auto& edge : edges)
        out << "tavi_kernel_module_dependency_info{module=" << LabelValue(edge.first)
            << ",depends_on=" << LabelValue(edge.second) << "} 1\n";
    Family(out, "tavi_kernel_modules", "The number of kernel modules found.");
    out << "tavi_kernel_modules " << modules.size() << "\n";
    Family(out, "tavi_kernel_modules_collect_duration_seconds", "How long the collection took.");
    out << "tavi_kernel_modules_collect_duration_seconds " << run.Seconds << "\n";
    Family(out, "tavi_kernel_modules_collect_success",
           "Whether every class was served with nothing reported as an error (1) or not (0).");
    out << "tavi_kernel_modules_collect_success " << (run.Success ? 1 : 0) << "\n";
}
