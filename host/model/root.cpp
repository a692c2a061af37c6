// The plug-in manager and the assertion hook.
#include <algorithm>

#include <boost/assert.hpp>

#include "host/core/host_log.h"
#include "host/framework/exception.h"
#include "host/framework/plugin.h"

namespace NVEXOTAVI20 {
namespace {

// A namespace that holds plug-ins and no classes: both class lookups throw kClassNotFound, and the
// work is in the list of registered callbacks.
class TCorePluginManager final : public TPluginManagerNamespace {
public:
    const std::string& GetName(TContextMap context) override;
    boost::shared_ptr<ICIMClass> GetClass(const std::string& name, TContextMap context) override;
    TSchemaNames GetSchemaNames(TContextMap context) override;

    bool RegisterPlugin(IPluginCallbacks* plugin) override;
    void ForgetPlugin(IPluginCallbacks* plugin) override;
    // Returns a copy, so a plug-in may register or forget itself while the caller walks the list.
    std::vector<IPluginCallbacks*> GetPlugins() const override { return Plugins; }

private:
    // In registration order, without nulls or duplicates. The pointers are not owned: a plug-in
    // must be forgotten before it is destroyed.
    std::vector<IPluginCallbacks*> Plugins;
};

const std::string& TCorePluginManager::GetName(TContextMap) {
    // Static because the method returns a reference, which must outlive the call.
    static const std::string name = "plugin manager";
    return name;
}

boost::shared_ptr<ICIMClass> TCorePluginManager::GetClass(const std::string&, TContextMap) {
    throw TTAVIException(TTAVIStatusCode::kClassNotFound);
}

TSchemaNames TCorePluginManager::GetSchemaNames(TContextMap) {
    throw TTAVIException(TTAVIStatusCode::kClassNotFound);
}

// False means nothing was added: the pointer was null or already registered.
bool TCorePluginManager::RegisterPlugin(IPluginCallbacks* plugin) {
    if (!plugin || std::find(Plugins.begin(), Plugins.end(), plugin) != Plugins.end())
        return false;
    Plugins.push_back(plugin);
    return true;
}

void TCorePluginManager::ForgetPlugin(IPluginCallbacks* plugin) {
    // remove keeps the order of the others; a pointer that was never registered changes nothing.
    Plugins.erase(std::remove(Plugins.begin(), Plugins.end(), plugin), Plugins.end());
}

}  // namespace

TPluginManagerNamespace::~TPluginManagerNamespace() = default;

boost::shared_ptr<ICIMNamespace> TRootObject::GetPluginManager() {
    // Made on the first call and shared by every later one, so all callers see the same plug-in
    // list.
    static const boost::shared_ptr<ICIMNamespace> manager(new TCorePluginManager);
    return manager;
}

}  // namespace NVEXOTAVI20

// Built with BOOST_ENABLE_ASSERT_HANDLER: a failed Boost assertion (an empty
// shared pointer dereferenced, above all) is logged and becomes a host
// exception, so the pointer is never followed.
namespace boost {

TAVI_API void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    using namespace NVEXOTAVI20;
    // Logged before the throw, because the exception is given only a status code and the place of
    // the failure would be lost.
    LogHostMessage(0, std::string("assertion failed: ") + expr + " in " + function + " (" + file + ":" +
                          std::to_string(line) + ")");
    // Must not return: the code after the assertion would go on to use the pointer. Every failed
    // assertion gets this same status, whatever its expression.
    throw TTAVIException(TTAVIStatusCode::kEmptyPointer);
}

// The form Boost calls for BOOST_ASSERT_MSG; it differs only in logging the message too.
TAVI_API void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file,
                                   long line) {
    using namespace NVEXOTAVI20;
    LogHostMessage(0, std::string("assertion failed: ") + expr + " (" + msg + ") in " + function + " (" + file + ":" +
                          std::to_string(line) + ")");
    throw TTAVIException(TTAVIStatusCode::kEmptyPointer);
}

}  // namespace boost
