// "VEXOSG_LinuxKernelModule": one instance per record of the module table.
#include "host/framework/os.h"
#include "plugin/modinfo.h"
#include "publish/publish.h"

using namespace NVEXOTAVI20;

namespace {

constexpr int kNvidiaSmiTimeoutSeconds = 300;

// The first place at or after start where one of ends begins, or the text's size when none does.
// For a missing mark find gives npos, the largest size_t, so min drops it.
size_t FirstOf(const std::string& text, size_t start, std::initializer_list<const char*> ends) {
    size_t first = text.size();
    for (const char* end : ends)
        first = std::min(first, text.find(end, start));
    return first;
}

}  // namespace

// One ID shared by all records but the BIOS one, which takes the host element's.
const char* const kKernelModuleElementId = "VEXO TAVI Kernel Modules Collector";

// Keeps the list's order, so entry i of UnknownFields still matches entry i of UnknownFieldValues
// once published. An empty list becomes an array value without elements.
TCIMValue StringList(const std::vector<std::string>& list) {
    std::vector<TCIMValue> elements;
    elements.reserve(list.size());
    for (const std::string& text : list)
        elements.emplace_back(text);
    return TCIMValue(TCIMValue::TCIMType(eCIMTypeStringArray, 0), std::move(elements));
}

// Compares the whole file name, so a path ending in "nvidia-uvm.ko" does not count, while
// "nvidia.ko" plus a suffix from kModuleCompressions does. An empty path, as in the records
// ParseProcModules adds, gives false.
bool IsNvidiaDriverFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (file == "nvidia.ko")
        return true;
    for (const TModuleCompression& compression : kModuleCompressions)
        if (file == std::string("nvidia.ko") + compression.Suffix)
            return true;
    return false;
}

// Finds the first label, tries the second only if that one is absent, and cuts the value at the
// nearest end mark. In "Driver Version: 1.2  CUDA" the label is at 0 and 14 characters long, so
// start is 16; "CUDA" begins at 21, and trimming the two blanks moves end to 19, giving "1.2". On
// false, version is left untouched.
bool NvidiaDriverVersion(const std::string& output, std::string& version) {
    std::string label = "Driver Version";
    size_t at = output.find(label);
    if (at == std::string::npos) {
        label = "KMD Version";
        at = output.find(label);
    }
    if (at == std::string::npos)
        return false;
    const size_t start = at + label.size() + 2;  // past ": "
    if (start >= output.size())
        return false;
    size_t end = FirstOf(output, start, {"|", "\n", "CUDA"});
    while (end > start && (output[end - 1] == ' ' || output[end - 1] == '\t'))
        --end;
    if (end == start)
        return false;  // a label without a value says nothing
    version.assign(output, start, end - start);
    return true;
}

std::string TModInfoPluginCallbacks::GetPublishedVersion(const TModule& module) {
    if (!IsNvidiaDriverFile(module.Path))
        return module.Version;
    // The driver knows its version better than the module file does; without
    // an answer from it, the file's version stands. Asked once per table, so
    // that the instance and every reference to it carry the same one.
    if (!NvidiaVersionAsked) {
        NvidiaVersionFound =
            NvidiaDriverVersion(TOSSpecific::SpawnProcess("nvidia-smi", kNvidiaSmiTimeoutSeconds), NvidiaVersion);
        // Set after the run, so a run that throws is tried again at the next call, while an answer
        // without a version is remembered as none.
        NvidiaVersionAsked = true;
    }
    return NvidiaVersionFound ? NvidiaVersion : module.Version;
}

void TModInfoPluginCallbacks::PublishKernelModules(const boost::shared_ptr<ICIMNamespace>& ns,
                                                   const boost::shared_ptr<ICIMClass>& cls) {
    RefreshModuleInformation();
    const TContextMap none;
    for (const auto& entry : Modules) {
        const TModule& module = entry.second;
        boost::shared_ptr<ICIMInstance> instance = cls->CreateInstance(none);
        instance->SetProperty("Aliases", StringList(module.Aliases), none);
        instance->SetProperty("Description", module.Description, none);
        instance->SetProperty("License", module.License, none);
        instance->SetProperty("Name", module.Name, none);
        instance->SetProperty("Parms", StringList(module.Parms), none);
        instance->SetProperty("ParmTypes", StringList(module.ParmTypes), none);
        instance->SetProperty("Path", module.Path, none);
        instance->SetProperty("SoftwareElementState", module.IsRunning ? kStateRunning : kStateExecutable, none);
        instance->SetProperty("SrcVersion", module.SrcVersion, none);
        instance->SetProperty("Supported", module.Supported, none);
        instance->SetProperty("TargetOperatingSystem", kTargetOperatingSystemLinux, none);
        instance->SetProperty("UnknownFields", StringList(module.UnknownFields), none);
        instance->SetProperty("UnknownFieldValues", StringList(module.UnknownFieldValues), none);
        instance->SetProperty("Vermagic", module.Vermagic, none);
        if (ToLower(module.Name).find("system bios") != std::string::npos) {
            std::string manufacturer, elementId, version;
            // The result can be ignored: on false the three texts are empty, and the instance is
            // published with them.
            GetSystemBIOS(ns, manufacturer, elementId, version);
            instance->SetProperty("Manufacturer", manufacturer, none);
            instance->SetProperty("SoftwareElementID", elementId, none);
            instance->SetProperty("Version", version, none);
        } else {
            instance->SetProperty("Manufacturer", module.Author, none);
            instance->SetProperty("SoftwareElementID", kKernelModuleElementId, none);
            instance->SetProperty("Version", GetPublishedVersion(module), none);
        }
        // Each instance is committed on its own, so an exception partway through the table does
        // not take back the commits before it.
        instance->Commit(none);
    }
}
