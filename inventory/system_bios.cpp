// The system BIOS pseudo-module: a table record with no file behind it,
// whose texts come from the host's own BIOS element at publishing time.
#include "host/framework/cim.h"
#include "host/framework/exception.h"
#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

namespace {

const char* const kBiosClass = "VEXOSG_SystemBIOSElement";

void LogProgress(const std::string& message) {
    TRootObject::GetCoreLogger()->Log(3, message);
}

}  // namespace

// Every field but Name stays at its default, so the record has an empty Path. The blank in the
// name keeps it apart from loaded modules: TProcModulesReader gives names without white space, so
// ParseProcModules never marks this one running. PublishKernelModules recognises the record by
// this text.
void TModInfoPluginCallbacks::AddSystemBIOSModule() {
    TModule bios;
    bios.Name = "system bios";
    Modules.emplace(bios.Name, bios);
}

bool TModInfoPluginCallbacks::GetSystemBIOS(boost::shared_ptr<ICIMNamespace> ns, std::string& manufacturer,
                                            std::string& elementId, std::string& version) {
    manufacturer.clear();
    elementId.clear();
    version.clear();
    TContextMap lookup;
    lookup[TCIMSchemaHelper::kContextName] = TCIMValue(TCIMSchemaHelper::kPluginNSPName);
    boost::shared_ptr<ICIMClass> bios;
    try {
        bios = ns->GetClass(kBiosClass, lookup);
    } catch (const TTAVIException&) {
        LogProgress("modinfo: Can't get any instance of VEXOSG_SystemBIOSElement");
        return false;
    }
    std::vector<boost::shared_ptr<ICIMInstance>> elements;
    // Only the class lookup above is guarded; an exception from listing the instances reaches the
    // caller, with the three texts already cleared.
    bios->EnumerateInstances(TAddToVectorCallback<ICIMInstance>(elements), 1, TContextMap());
    if (elements.empty()) {
        LogProgress("modinfo: There is no VEXOSG_SystemBIOSElement instance.");
        return false;
    }
    for (const boost::shared_ptr<ICIMInstance>& element : elements) {
        boost::shared_ptr<ICIMProperty> versionProperty;
        try {
            versionProperty = element->GetProperty("Version", TContextMap());
        } catch (const TTAVIException&) {
            continue;
        }
        version = versionProperty->GetValue();
        if (version.empty())
            continue;
        // Manufacturer and identifier come from this same element, or not at all.
        try {
            // Read in turn: if SoftwareElementID throws, the manufacturer stays and elementId
            // keeps its empty text; the version found still makes the result true.
            manufacturer = element->GetProperty("Manufacturer", TContextMap())->GetValue();
            elementId = element->GetProperty("SoftwareElementID", TContextMap())->GetValue();
        } catch (const TTAVIException&) {
        }
        return true;
    }
    // Elements exist but none gave a version: the result is true with all three texts empty.
    return true;
}
