/*
 * Registers the plug-in object with the host's manager, tells the host its identity and hands each
 * requested class to its handler. Construction registers the object, GetData then routes by class
 * name to the Publish methods, and PrepareForUnload ends the object's life. Init and DeInit do
 * nothing; the module table is filled from within a handler, as PublishKernelModules does.
 */
#include "plugin/modinfo.h"

#include <boost/pointer_cast.hpp>

#include "host/framework/exception.h"

using namespace NVEXOTAVI20;

const char* const TModInfoPluginCallbacks::kPluginVersion = "1.0";
const char* const TModInfoPluginCallbacks::kModConfKey = "VEXO:TAVI:/etc/modules.conf";

TModInfoPluginCallbacks::TModInfoPluginCallbacks() {
    Register(TRootObject::GetPluginManager());
}

TModInfoPluginCallbacks::~TModInfoPluginCallbacks() = default;

void TModInfoPluginCallbacks::Register(const boost::shared_ptr<ICIMNamespace>& manager) {
    // The cast gives an empty pointer for a namespace of another type, and the arrow on it is what
    // reaches the assertion hook.
    boost::dynamic_pointer_cast<TPluginManagerNamespace>(manager)->RegisterPlugin(this);
}

int TModInfoPluginCallbacks::GetType() {
    return 0;
}

std::string TModInfoPluginCallbacks::GetName() {
    return "Linux module information collector";
}

std::string TModInfoPluginCallbacks::GetVersion() {
    return kPluginVersion;
}

std::string TModInfoPluginCallbacks::GetInterfaceVersion() {
    return fdrPluginInterfaceVersion;
}

void TModInfoPluginCallbacks::PrepareForUnload() {
    // Needs an object made with plain new, as ModInfoInit makes it; nothing may touch a member
    // after this.
    delete this;
}

void TModInfoPluginCallbacks::Init() {}

void TModInfoPluginCallbacks::DeInit() {}

void TModInfoPluginCallbacks::GetData(boost::shared_ptr<ICIMNamespace> ns,
                                      std::vector<boost::shared_ptr<ICIMClass>>& classes) {
    for (const boost::shared_ptr<ICIMClass>& cls : classes) {
        const std::string& name = cls->GetName(TContextMap());
        TRootObject::GetCoreLogger()->Log(3, "Core asked for class " + name);
        // The name is asked again for every comparison, each with a fresh context.
        if (cls->GetName(TContextMap()) == "VEXOSG_LinuxKernelModule") {
            PublishKernelModules(ns, cls);
        } else if (cls->GetName(TContextMap()) == "VEXOSG_LinuxKernelModuleDependency") {
            PublishModuleDependencies(ns, cls);
        } else if (cls->GetName(TContextMap()) == "VEXOSG_LinuxModulesConfigurationSetting") {
            PublishModulesConfigurationSetting(ns, cls);
        } else if (cls->GetName(TContextMap()) == "VEXOSG_LinuxModulesConfiguration") {
            PublishModulesConfiguration(ns, cls);
        } else {
            // Handlers for the classes earlier in the list have run by now and are not undone; the
            // later ones are not reached.
            TRootObject::GetCoreLogger()->Log(0, "ERROR: Core asked for unhandled class " + name);
            throw TTAVIException(TTAVIStatusCode::kClassNotServed);
        }
    }
}
