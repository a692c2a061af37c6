// A fresh plug-in object per test, registered with the test's own manager.
#pragma once

#include <memory>

#include "inventory/readers.h"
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
    // A fresh plug-in, host and system, for the next case of a table.
    void Restart() {
        TearDown();
        SetUp();
    }

    std::unique_ptr<TModInfoPluginCallbacks> Plugin;
};

// The property names of a committed instance, in the order they were set.
inline std::vector<std::string> PropertyNames(const NVEXOTAVI20::TMemoryInstance& instance) {
    std::vector<std::string> names;
    for (const auto& property : instance.GetProperties())
        names.push_back(*property.first);
    return names;
}

// One property's value; throws when it was never set.
inline const NVEXOTAVI20::TCIMValue& Property(const NVEXOTAVI20::TMemoryInstance& instance, const std::string& name) {
    const NVEXOTAVI20::TCIMValue* value = instance.FindProperty(name);
    if (!value)
        throw std::runtime_error("no property " + name);
    return *value;
}

// Requests served through GetData, and what they committed.
class TPublishTest : public TPluginTest {
protected:
    std::vector<boost::shared_ptr<NVEXOTAVI20::TMemoryInstance>> Published(const std::string& className) const {
        return Ns->GetCommitted(className);
    }
    // One request, and the host's error flush that follows it in tavi-host.
    void Serve(std::initializer_list<std::string> names) {
        auto classes = Request(names);
        try {
            Plugin->GetData(Host(), classes);
        } catch (...) {
            NVEXOTAVI20::FlushHostError();
            throw;
        }
        NVEXOTAVI20::FlushHostError();
    }
    TModule& AddModule(const std::string& name) {
        TModule& module = Plugin->Modules[name];
        module.Name = name;
        return module;
    }
};
