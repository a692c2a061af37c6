// The built plug-in loaded as a host loads it: dlopen, the registered object,
// a cross-cast to the query side, and unload.
#include <dlfcn.h>

#include "tests/support.h"

using namespace NVEXOTAVI20;

namespace {

// Loads the built library and works with the object that loading it leaves in Manager, so no test
// constructs a plug-in itself. One test takes that object through its whole life in order, from
// Init to the closing of the library; the other looks up internal names and expects none of them.
// In both, the object leaves the manager's list before it is freed, and the library is closed last
// because the object's code lives in it.
typedef THostTest PluginLoad;

TEST_F(PluginLoad, RegistersOneObjectThatAnswersAndUnloads) {
    void* library = ::dlopen(MODINFO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << ::dlerror();
    ASSERT_EQ(1u, Manager->GetPlugins().size());
    IPluginCallbacks* plugin = Manager->GetPlugins()[0];
    EXPECT_EQ(0, plugin->GetType());
    EXPECT_EQ("Linux module information collector", plugin->GetName());
    EXPECT_EQ("1.0", plugin->GetVersion());
    EXPECT_EQ("1.0", plugin->GetInterfaceVersion());
    plugin->Init();

    auto* query = dynamic_cast<IPluginBasicQueryCallbacks*>(plugin);
    ASSERT_NE(nullptr, query);
    auto classes = Request({"Foo"});
    EXPECT_EQ(TTAVIStatusCode::kClassNotServed, StatusThrownBy([&] { query->GetData(Host(), classes); }));
    EXPECT_EQ(TLogLines({{3, "Core asked for class Foo"}, {0, "ERROR: Core asked for unhandled class Foo"}}), Logged());

    plugin->DeInit();
    // The manager has to drop its pointer while the object still exists; after the next call the
    // entry would dangle.
    Manager->ForgetPlugin(plugin);
    plugin->PrepareForUnload();  // the address sanitizer build checks that it freed itself
    EXPECT_EQ(0, ::dlclose(library));
}

TEST_F(PluginLoad, ExportsNoPluginInternals) {
    void* library = ::dlopen(MODINFO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << ::dlerror();
    for (const char* symbol :
         {"_ZN23TModInfoPluginCallbacks17GetBaseModuleNameENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
          "_ZN23TModInfoPluginCallbacksC1Ev", "ModInfoInit"})
        EXPECT_EQ(nullptr, ::dlsym(library, symbol)) << symbol;
    // The loop walks a copy of the list, since ForgetPlugin changes the manager's own list during
    // the iteration.
    for (IPluginCallbacks* plugin : std::vector<IPluginCallbacks*>(Manager->GetPlugins())) {
        Manager->ForgetPlugin(plugin);
        plugin->PrepareForUnload();
    }
    ::dlclose(library);
}

}  // namespace
