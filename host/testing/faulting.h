// Decorators that put the fault injector in front of the host: a services
// backend, the object model's four interfaces and a recording logger. Each
// call counts as a use of its EHostCall and fails when a fault is armed for
// it; otherwise it goes on to what it wraps.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "host/framework/cim.h"
#include "host/framework/plugin.h"
#include "host/system/services.h"

namespace NVEXOTAVI20 {

class TFaultingServices : public IOSServices {
public:
    explicit TFaultingServices(boost::shared_ptr<IOSServices> inner) : Inner(std::move(inner)) {}
    int ReadFile(const std::string& path, std::string& content, std::size_t maxSize) override;
    bool FileExists(const std::string& path) override;
    int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) override;
    std::string Describe(const std::string& path) const override { return Inner->Describe(path); }

private:
    boost::shared_ptr<IOSServices> Inner;
};

class TFaultingNamespace : public ICIMNamespace {
public:
    explicit TFaultingNamespace(boost::shared_ptr<ICIMNamespace> inner) : Inner(std::move(inner)) {}
    const std::string& GetName(TContextMap context) override;
    // Keeps the context in LastGetClassContext, failed calls included.
    boost::shared_ptr<ICIMClass> GetClass(const std::string& name, TContextMap context) override;
    TSchemaNames GetSchemaNames(TContextMap context) override;

    // What a plug-in passed to the latest GetClass through this object.
    TContextMap LastGetClassContext;

private:
    boost::shared_ptr<ICIMNamespace> Inner;
};

class TFaultingClass : public ICIMClass {
public:
    explicit TFaultingClass(boost::shared_ptr<ICIMClass> inner) : Inner(std::move(inner)) {}
    const std::string& GetName(TContextMap context) override;
    boost::shared_ptr<ICIMInstance> CreateInstance(TContextMap context) override;
    void EnumerateInstances(TInstanceCallback callback, unsigned flags, TContextMap context) override;

private:
    boost::shared_ptr<ICIMClass> Inner;
};

class TFaultingInstance : public ICIMInstance {
public:
    explicit TFaultingInstance(boost::shared_ptr<ICIMInstance> inner) : Inner(std::move(inner)) {}
    bool SetProperty(const std::string& name, TCIMValue value, TContextMap context) override;
    bool Commit(TContextMap context) override;
    boost::shared_ptr<ICIMProperty> GetProperty(const std::string& name, TContextMap context) override;

private:
    boost::shared_ptr<ICIMInstance> Inner;
};

class TFaultingProperty : public ICIMProperty {
public:
    explicit TFaultingProperty(boost::shared_ptr<ICIMProperty> inner) : Inner(std::move(inner)) {}
    std::string GetValue() override;

private:
    boost::shared_ptr<ICIMProperty> Inner;
};

typedef std::vector<std::pair<int, std::string>> TLogLines;

// Keeps every message, whatever its level.
class TRecordingLogger : public ICoreLogger {
public:
    void Log(int level, const std::string& message) override;
    TLogLines Lines;
};

}  // namespace NVEXOTAVI20
