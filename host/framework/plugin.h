// What a plug-in implements, and what it finds of the host when it loads:
// the plug-in manager it registers with and the core logger.
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "host/framework/cim.h"
#include "host/framework/visibility.h"

namespace NVEXOTAVI20 {

// The plug-in interface version the host speaks; a plug-in reports the value
// it was built against.
constexpr const char* fdrPluginInterfaceVersion = "1.0";

class TAVI_API IPluginCallbacks {
public:
    virtual ~IPluginCallbacks() {}
    virtual int GetType() = 0;
    virtual std::string GetName() = 0;
    virtual std::string GetVersion() = 0;
    virtual std::string GetInterfaceVersion() = 0;
    // The host's last call on the plug-in: the plug-in deletes itself.
    virtual void PrepareForUnload() = 0;
    virtual void Init() = 0;
    virtual void DeInit() = 0;
};

// Reached from a registered IPluginCallbacks by dynamic_cast.
class TAVI_API IPluginBasicQueryCallbacks {
public:
    virtual ~IPluginBasicQueryCallbacks() {}
    // Creates and commits instances of the requested classes in ns.
    virtual void GetData(boost::shared_ptr<ICIMNamespace> ns, std::vector<boost::shared_ptr<ICIMClass>>& classes) = 0;
};

// Keeps the plug-ins registered while libraries load; what
// TRootObject::GetPluginManager points to. It holds no classes and no schema
// objects of its own: GetClass and GetSchemaNames throw.
class TAVI_API TPluginManagerNamespace : public ICIMNamespace {
public:
    ~TPluginManagerNamespace() override;

    // Keeps the pointer; the plug-in stays owned by itself. Returns false for
    // an empty pointer or one already registered.
    virtual bool RegisterPlugin(IPluginCallbacks* plugin) = 0;
    // Forgets a plug-in, typically right before its PrepareForUnload.
    virtual void ForgetPlugin(IPluginCallbacks* plugin) = 0;
    // The plug-ins registered, in the order they registered.
    virtual std::vector<IPluginCallbacks*> GetPlugins() const = 0;
};

class ICoreLogger {
public:
    virtual ~ICoreLogger() {}
    // Levels: 0 errors, 1 warnings, 3 progress.
    virtual void Log(int level, const std::string& message) = 0;
};

class TAVI_API TRootObject {
public:
    // The process's plug-in manager, a TPluginManagerNamespace.
    static boost::shared_ptr<ICIMNamespace> GetPluginManager();
    // The host logger, never null.
    static boost::shared_ptr<ICoreLogger> GetCoreLogger();
};

}  // namespace NVEXOTAVI20
