// "VEXOSG_LinuxModulesConfiguration": ties the host's operating system to the
// modules configuration setting, once that setting's file has been found.
#include "host/framework/exception.h"
#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

// Relies on ModConfExists, which PublishModulesConfigurationSetting clears and sets again only
// after its own commit, so that method has to run first.
void TModInfoPluginCallbacks::PublishModulesConfiguration(const boost::shared_ptr<ICIMNamespace>& ns,
                                                          const boost::shared_ptr<ICIMClass>& cls) {
    if (!ModConfExists)
        return;
    const TContextMap none;
    // Covers the name queries as well as the commit: a TTAVIException from any of them ends this
    // association with a level 1 message and does not reach the caller.
    try {
        boost::shared_ptr<ICIMInstance> instance = cls->CreateInstance(none);

        TCIMReference system(ns, std::map<std::string, TCIMValue>());
        system.SetClassName(TCIMSchemaHelper::GetOperatingSystemCreationClassName(ns));
        // The same name serves as the reference's class and as its CreationClassName key.
        system.AddKeyValue("CreationClassName", TCIMValue(TCIMSchemaHelper::GetOperatingSystemCreationClassName(ns)));
        system.AddKeyValue("Name", TCIMValue(TCIMSchemaHelper::GetOperatingSystemName(ns)));
        system.AddKeyValue("CSCreationClassName", TCIMValue(TCIMSchemaHelper::GetSystemCreationClassName(ns)));
        system.AddKeyValue("CSName", TCIMValue(TCIMSchemaHelper::GetSystemName(ns)));
        instance->SetProperty("Antecedent", TCIMValue(system), none);

        TCIMReference setting(ns, std::map<std::string, TCIMValue>());
        setting.SetClassName("VEXOSG_LinuxModulesConfigurationSetting");
        // The key that the setting's instance publishes as its InstanceID; the two must stay equal
        // for the reference to lead to it.
        setting.AddKeyValue("InstanceID", TCIMValue(kModConfKey));
        instance->SetProperty("Dependent", TCIMValue(setting), none);

        instance->Commit(none);
    } catch (const TTAVIException& e) {
        TRootObject::GetCoreLogger()->Log(
            1, "Couldn't create " + cls->GetName(TContextMap()) + " association: " + e.what());
    }
}
