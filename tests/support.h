// Shared test scaffolding: a recording logger and a fixture that gives every
// test a fresh plug-in manager, logger, OS table and namespace.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "host/exception.h"
#include "host/fault.h"
#include "host/memory.h"
#include "host/os.h"
#include "host/plugin.h"

typedef std::vector<std::pair<int, std::string>> TLogLines;

class TRecordingLogger : public NVEXOTAVI20::ICoreLogger {
public:
    TLogLines Lines;

protected:
    void Write(int level, const std::string& message) override { Lines.emplace_back(level, message); }
};

class THostTest : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace NVEXOTAVI20;
        TFaultInjector::Disarm();
        Manager = boost::make_shared<TPluginManagerNamespace>();
        TRootObject::SetPluginManager(Manager);
        Logger = boost::make_shared<TRecordingLogger>();
        TRootObject::SetCoreLogger(Logger);
        Os = boost::make_shared<TTableServices>();
        TOSSpecific::SetServices(Os);
        Ns = TMemoryNamespace::Create("root/cimv2");
    }

    void TearDown() override {
        using namespace NVEXOTAVI20;
        TFaultInjector::Disarm();
        TOSSpecific::SetServices(nullptr);
        TRootObject::SetCoreLogger(nullptr);
        TRootObject::SetPluginManager(boost::make_shared<TPluginManagerNamespace>());
    }

    // A class list as the host passes it to GetData.
    std::vector<boost::shared_ptr<NVEXOTAVI20::ICIMClass>> Request(std::initializer_list<std::string> names) {
        std::vector<boost::shared_ptr<NVEXOTAVI20::ICIMClass>> classes;
        for (const std::string& name : names)
            classes.push_back(Ns->AddClass(name));
        return classes;
    }

    const TLogLines& Logged() const { return Logger->Lines; }

    boost::shared_ptr<NVEXOTAVI20::TPluginManagerNamespace> Manager;
    boost::shared_ptr<TRecordingLogger> Logger;
    boost::shared_ptr<NVEXOTAVI20::TTableServices> Os;
    boost::shared_ptr<NVEXOTAVI20::TMemoryNamespace> Ns;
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
