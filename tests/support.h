// Shared test scaffolding: a fixture that gives every test a fresh plug-in
// manager, recording logger, OS table and namespace, with the fault injector
// in front of each.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "host/core/logger.h"
#include "host/framework/exception.h"
#include "host/framework/os.h"
#include "host/framework/plugin.h"
#include "host/model/memory.h"
#include "host/system/posix.h"
#include "host/system/services.h"
#include "host/testing/fault.h"
#include "host/testing/faulting.h"
#include "host/testing/plugin_manager.h"
#include "host/testing/table_services.h"

using NVEXOTAVI20::TLogLines;

class THostTest : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace NVEXOTAVI20;
        TFaultInjector::Disarm();
        Manager = ResetPluginManager();
        Logger = boost::make_shared<TRecordingLogger>();
        SetCoreLogger(Logger);
        Os = boost::make_shared<TTableServices>();
        SetOSServices(boost::make_shared<TFaultingServices>(Os));
        Ns = TMemoryNamespace::Create("root/cimv2");
    }

    void TearDown() override {
        using namespace NVEXOTAVI20;
        TFaultInjector::Disarm();
        SetOSServices(nullptr);
        SetCoreLogger(nullptr);
        ResetPluginManager();
    }

    // The namespace as the plug-in is to see it: Ns behind the fault injector,
    // the same decorator until a test replaces Ns.
    boost::shared_ptr<NVEXOTAVI20::TFaultingNamespace> Host() {
        if (!HostNs || HostedNs != Ns) {
            HostNs = boost::make_shared<NVEXOTAVI20::TFaultingNamespace>(Ns);
            HostedNs = Ns;
        }
        return HostNs;
    }

    // A class list as the host passes it to GetData.
    std::vector<boost::shared_ptr<NVEXOTAVI20::ICIMClass>> Request(std::initializer_list<std::string> names) {
        std::vector<boost::shared_ptr<NVEXOTAVI20::ICIMClass>> classes;
        for (const std::string& name : names)
            classes.push_back(boost::make_shared<NVEXOTAVI20::TFaultingClass>(Ns->AddClass(name)));
        return classes;
    }

    const TLogLines& Logged() const { return Logger->Lines; }

    boost::shared_ptr<NVEXOTAVI20::TPluginManagerNamespace> Manager;
    boost::shared_ptr<NVEXOTAVI20::TRecordingLogger> Logger;
    boost::shared_ptr<NVEXOTAVI20::TTableServices> Os;
    boost::shared_ptr<NVEXOTAVI20::TMemoryNamespace> Ns;

private:
    boost::shared_ptr<NVEXOTAVI20::TFaultingNamespace> HostNs;
    boost::shared_ptr<NVEXOTAVI20::TMemoryNamespace> HostedNs;
};

// The status of the TTAVIException that f throws; -1 when it throws none.
template <class F>
long StatusThrownBy(F&& f) {
    try {
        f();
    } catch (const NVEXOTAVI20::TTAVIException& e) {
        return e.GetStatusCode().GetCode();
    }
    return -1;
}
