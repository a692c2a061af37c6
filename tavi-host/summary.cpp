/*
 * Turns the counts of a run into closing messages on the console. While instances are published,
 * TFoundCounts tallies them under the class last begun; afterwards PrintSummary joins one phrase
 * per class that did not fail into a single "found" line. It then adds either a hint about a
 * failed module class or the kernel's taint, not both. BeginClass has to come before the instances
 * of its class, since Instance counts into the entry it selected.
 */
#include "tavi-host/summary.h"

#include <cerrno>
#include <cstring>

#include "host/system/services.h"
#include "inventory/readers.h"
#include "tavi-host/formats/formats.h"

using namespace NVEXOTAVI20;

namespace {

// Only exactly 1 takes the singular: 0 gives "0 dependencies" and 1 gives "1 dependency".
std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Words the count of one class. With 3 instances of which 2 are loaded, the module class reads "3
// kernel modules (2 loaded)"; a class without a phrase of its own falls through to the general
// wording at the end.
std::string Found(const TFoundCounts::TFound& found, const std::string& name, const TRunFacts& facts) {
    if (name == "VEXOSG_LinuxKernelModule")
        return Count(found.Instances, "kernel module", "kernel modules") + " (" +
               (facts.MissingProcModules ? std::string("none loaded: no /proc/modules in the root")
                                         : std::to_string(found.Loaded) + " loaded") +
               ")";
    if (name == "VEXOSG_LinuxKernelModuleDependency")
        return Count(found.Instances, "dependency", "dependencies") + " between modules";
    if (name == "VEXOSG_LinuxModulesConfigurationSetting") {
        // No instance has two possible reasons, so the file is looked up again now to tell an
        // unreadable one from an absent one.
        if (found.Instances == 0)
            return GetOSServices()->FileExists("/etc/modules.conf") ? "/etc/modules.conf could not be read"
                                                                    : "no /etc/modules.conf";
        return "/etc/modules.conf with " + Count(found.Lines, "line", "lines");
    }
    if (name == "VEXOSG_LinuxModulesConfiguration")
        return found.Instances == 0 ? "no modules configuration association" : "the modules configuration association";
    return Count(found.Instances, "instance", "instances") + " of " + name;
}

// Why a module class failed, when the cause is the usual one: no module tree.
void Hint(TConsole& console, bool rooted) {
    // The file name is appended directly, so RunningModuleFolder must return a path that ends in a
    // slash.
    const std::string dep = RunningModuleFolder() + "modules.dep";
    boost::shared_ptr<IOSServices> os = GetOSServices();
    const int lookup = os->Lookup(dep);
    // The causes are tried in order and at most one hint is given. ENOTDIR counts as absent too,
    // since part of the path is then not a folder. /proc/modules is considered only when
    // modules.dep was found and no root is in use.
    if (lookup == ENOENT || lookup == ENOTDIR)
        console.Say("hint: there is no " + os->Describe(dep) + ", so no module tree for the running kernel " +
                    RunningKernelRelease() + "; --root DIR reads an unpacked image or kernel package instead");
    else if (lookup != 0)
        console.Say("hint: " + os->Describe(dep) + " cannot be reached (" + std::strerror(lookup) +
                    "): a folder on its way may not be searchable by this user");
    else if (!rooted && !os->FileExists("/proc/modules"))
        console.Say("hint: there is no " + os->Describe("/proc/modules") +
                    "; an empty file there means that no module is loaded");
}

// "kernel tainted: O (externally-built module loaded), E (unsigned module
// loaded): drbd", with the loaded modules the kernel marks; nothing for a
// kernel that is not tainted, or whose mask was not read.
void SayTaint(TConsole& console, const TKernelTaint& taint) {
    std::string modules;
    // A module with an empty flag text is loaded but marks nothing, so it is left out of the list.
    for (const auto& module : taint.Modules.Flags)
        if (!module.second.empty())
            modules += (modules.empty() ? "" : ", ") + module.first + " (" + module.second + ")";
    // The module flags come from a different source than the mask, so they are still reported when
    // the mask is zero or was not read.
    if (!taint.MaskRead || taint.Mask == 0) {
        if (!modules.empty())
            console.Say("modules the kernel marks as tainting it: " + modules);
        return;
    }
    std::string reasons;
    for (const TSetTaint& set : DecodeTaintMask(taint.Mask))
        reasons += (reasons.empty() ? "" : ", ") + TaintText(set);
    console.Say("kernel tainted: " + reasons + (modules.empty() ? "" : ": " + modules));
}

}  // namespace

void TFoundCounts::Instance(const TMemoryInstance& instance) {
    // Before the first BeginClass there is nothing to count into. Later, Current points into the
    // Found map, whose entries stay in place as other classes are added.
    if (!Current)
        return;
    ++Current->Instances;
    Current->Loaded += IsLoaded(instance);
    // The setting is one instance, its lines one array.
    const TCIMValue* lines = instance.FindProperty("ModulesConf");
    // Instances has already been raised, so 1 means the first instance of the class; later ones
    // leave the line count alone.
    if (lines && lines->GetType() == eCIMTypeStringArray && Current->Instances == 1)
        Current->Lines = lines->GetElements().size();
}

TFoundCounts::TFound TFoundCounts::Of(const std::string& name) const {
    auto found = Found.find(name);
    return found == Found.end() ? TFound() : found->second;
}

void PrintSummary(TConsole& console, const TFoundCounts& counts, const std::vector<std::string>& classes,
                  const TRunFacts& facts) {
    bool moduleClassFailed = false;
    std::string found;
    for (const std::string& name : classes) {
        if (facts.Failures.count(name)) {
            // The 24 characters are the length of the module class name, so this prefix test also
            // matches the dependency class, which begins with the same text.
            moduleClassFailed |= name.compare(0, 24, "VEXOSG_LinuxKernelModule") == 0;
            continue;
        }
        found += (found.empty() ? "" : ", ") + Found(counts.Of(name), name, facts);
    }
    if (!found.empty())
        console.Say("found " + found);
    // After a failed module class the hint takes the place of the taint report. A null Taint means
    // that there is none to report.
    if (moduleClassFailed)
        Hint(console, facts.Rooted);
    else if (facts.Taint)
        SayTaint(console, *facts.Taint);
}
