/*
 * Gets the process's manager as its concrete type, then walks its list of plug-ins and unregisters
 * them one by one.
 */
#include "host/testing/plugin_manager.h"

#include <boost/pointer_cast.hpp>

namespace NVEXOTAVI20 {

boost::shared_ptr<TPluginManagerNamespace> ResetPluginManager() {
    boost::shared_ptr<TPluginManagerNamespace> manager =
        boost::dynamic_pointer_cast<TPluginManagerNamespace>(TRootObject::GetPluginManager());
    for (IPluginCallbacks* plugin : manager->GetPlugins())
        manager->ForgetPlugin(plugin);
    return manager;
}

}  // namespace NVEXOTAVI20
