/*
 * Puts one injector check ahead of each call made on a wrapped object, so a thrown fault leaves
 * that object untouched. Classes, instances and properties are wrapped again as they are handed
 * out, which is how faults reach calls made deep in the chain from namespace to property value.
 * Only the calls that return a pointer act on the check's result; the others ignore it and carry
 * on.
 */
#include "host/testing/faulting.h"

#include "host/testing/fault.h"

namespace NVEXOTAVI20 {

int TFaultingServices::ReadFile(const std::string& path, std::string& content, std::size_t maxSize) {
    TFaultInjector::Check(EHostCall::CaptureFile);
    return Inner->ReadFile(path, content, maxSize);
}

bool TFaultingServices::FileExists(const std::string& path) {
    TFaultInjector::Check(EHostCall::FileExists);
    return Inner->FileExists(path);
}

int TFaultingServices::Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    TFaultInjector::Check(EHostCall::Spawn);
    return Inner->Spawn(argv, output, timeoutSeconds);
}

const std::string& TFaultingNamespace::GetName(TContextMap context) {
    TFaultInjector::Check(EHostCall::NamespaceName);
    return Inner->GetName(context);
}

boost::shared_ptr<ICIMClass> TFaultingNamespace::GetClass(const std::string& name, TContextMap context) {
    // Stored ahead of the check, which may throw or end the call early.
    LastGetClassContext = context;
    if (TFaultInjector::Check(EHostCall::GetClass))
        return boost::shared_ptr<ICIMClass>();
    return boost::shared_ptr<ICIMClass>(new TFaultingClass(Inner->GetClass(name, context)));
}

TSchemaNames TFaultingNamespace::GetSchemaNames(TContextMap context) {
    TFaultInjector::Check(EHostCall::SchemaNames);
    return Inner->GetSchemaNames(context);
}

// Has its own count, apart from the namespace's GetName, so a test can fail either alone.
const std::string& TFaultingClass::GetName(TContextMap context) {
    TFaultInjector::Check(EHostCall::GetClassName);
    return Inner->GetName(context);
}

boost::shared_ptr<ICIMInstance> TFaultingClass::CreateInstance(TContextMap context) {
    // An empty result comes back without asking the inner class, so no instance is made there.
    if (TFaultInjector::Check(EHostCall::CreateInstance))
        return boost::shared_ptr<ICIMInstance>();
    return boost::shared_ptr<ICIMInstance>(new TFaultingInstance(Inner->CreateInstance(context)));
}

void TFaultingClass::EnumerateInstances(TInstanceCallback callback, unsigned flags, TContextMap context) {
    TFaultInjector::Check(EHostCall::EnumerateInstances);
    // The enumeration counts as one use however many instances it yields. The lambda holds
    // callback by reference, so the inner class may call it only until this method returns.
    Inner->EnumerateInstances(
        [&callback](boost::shared_ptr<ICIMInstance> instance) {
            return callback(boost::shared_ptr<ICIMInstance>(new TFaultingInstance(std::move(instance))));
        },
        flags, context);
}

bool TFaultingInstance::SetProperty(const std::string& name, TCIMValue value, TContextMap context) {
    TFaultInjector::Check(EHostCall::SetProperty);
    return Inner->SetProperty(name, std::move(value), context);
}

bool TFaultingInstance::Commit(TContextMap context) {
    TFaultInjector::Check(EHostCall::Commit);
    return Inner->Commit(context);
}

boost::shared_ptr<ICIMProperty> TFaultingInstance::GetProperty(const std::string& name, TContextMap context) {
    if (TFaultInjector::Check(EHostCall::GetProperty))
        return boost::shared_ptr<ICIMProperty>();
    return boost::shared_ptr<ICIMProperty>(new TFaultingProperty(Inner->GetProperty(name, context)));
}

std::string TFaultingProperty::GetValue() {
    TFaultInjector::Check(EHostCall::GetValue);
    return Inner->GetValue();
}

void TRecordingLogger::Log(int level, const std::string& message) {
    // A fault thrown here keeps the message out of Lines.
    TFaultInjector::Check(EHostCall::Log);
    Lines.emplace_back(level, message);
}

}  // namespace NVEXOTAVI20
