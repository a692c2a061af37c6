// A fresh plug-in object per test, registered with the test's own manager.
#pragma once

#include <memory>

#include "plugin/modinfo.h"
#include "tests/support.h"

class TPluginTest : public THostTest {
protected:
    void SetUp() override {
        THostTest::SetUp();
        Plugin.reset(new TModInfoPluginCallbacks);
    }
    void TearDown() override {
        Plugin.reset();
        THostTest::TearDown();
    }

    std::unique_ptr<TModInfoPluginCallbacks> Plugin;
};

#include <sys/utsname.h>

// "/lib/modules/<running release>/": where the plug-in looks for modules.dep.
inline std::string RunningModuleFolder() {
    utsname system;
    ::uname(&system);
    return std::string("/lib/modules/") + system.release + "/";
}
