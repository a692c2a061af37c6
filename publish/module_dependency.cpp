// "VEXOSG_LinuxKernelModuleDependency": one association per dependency
// between two modules of the table.
#include "plugin/modinfo.h"
#include "publish/publish.h"

using namespace NVEXOTAVI20;

// Identifies a module by the four key values set here, taken from the record alone, with no lookup
// of a published instance. The version comes from GetPublishedVersion rather than straight from
// the record, so both ends of an association are spelled by the same rule.
TCIMReference TModInfoPluginCallbacks::BuildReferenceToKernelModule(boost::shared_ptr<ICIMNamespace> ns,
                                                                    const TModule& module) {
    TCIMReference reference(ns, std::map<std::string, TCIMValue>());
    reference.SetClassName("VEXOSG_LinuxKernelModule");
    reference.AddKeyValue("Name", TCIMValue(module.Name));
    reference.AddKeyValue("SoftwareElementID", TCIMValue(kKernelModuleElementId));
    reference.AddKeyValue("TargetOperatingSystem", TCIMValue(kTargetOperatingSystemLinux));
    reference.AddKeyValue("Version", TCIMValue(GetPublishedVersion(module)));
    return reference;
}

// Turns each module's Dependencies into associations, one commit per name that Modules holds. If a
// lists b and c but only b has a record, one instance results, with a as Dependent and b as
// Antecedent.
void TModInfoPluginCallbacks::PublishModuleDependencies(const boost::shared_ptr<ICIMNamespace>& ns,
                                                        const boost::shared_ptr<ICIMClass>& cls) {
    RefreshModuleInformation();
    const TContextMap none;
    for (const auto& entry : Modules) {
        // Built once per module, since it is the same for all its dependencies.
        const TCIMValue dependent(BuildReferenceToKernelModule(ns, entry.second));
        for (const std::string& name : entry.second.Dependencies) {
            auto antecedent = Modules.find(name);
            if (antecedent == Modules.end())
                continue;  // a dependency without a record of its own
            boost::shared_ptr<ICIMInstance> instance = cls->CreateInstance(none);
            instance->SetProperty("Dependent", dependent, none);
            instance->SetProperty("Antecedent", TCIMValue(BuildReferenceToKernelModule(ns, antecedent->second)), none);
            instance->Commit(none);
        }
    }
}
