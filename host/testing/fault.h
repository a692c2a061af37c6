// Fault injection for tests: makes the Nth use of one host call fail, so that
// every failure path of a plug-in can be driven. The host library knows
// nothing of it: the decorators of host/testing/faulting.h, which a test
// installs in front of the real object model, services and logger, check it
// at each call.
#pragma once

#include <cstdint>

namespace NVEXOTAVI20 {

// The status of the host exception an armed fault throws by default.
constexpr std::uint32_t kInjectedFailure = 9;

enum class EHostCall {
    CaptureFile,  // a read through the services, by CaptureFile
    FileExists,
    Spawn,          // a command, in either SpawnProcess form
    NamespaceName,  // asked by every TCIMReference construction
    SchemaNames,    // asked by each TCIMSchemaHelper lookup
    GetClass,
    GetClassName,
    CreateInstance,
    EnumerateInstances,
    SetProperty,
    Commit,
    GetProperty,
    GetValue,
    Log,
    Count
};

// The name of a call, for test messages.
const char* HostCallName(EHostCall call);

enum class EFaultKind {
    HostException,   // TTAVIException with the armed status
    OtherException,  // std::runtime_error, which plug-ins do not catch
    EmptyResult,     // calls that return a pointer return an empty one
};

class TFaultInjector {
public:
    // The nth use (1 = the next one) of call from now fails, once; several
    // faults may be armed at a time.
    static void Arm(EHostCall call, unsigned nth, EFaultKind kind = EFaultKind::HostException,
                    std::uint32_t status = kInjectedFailure);
    // Forgets every armed fault and every count.
    static void Disarm();
    // Uses of call since the last Disarm.
    static unsigned Uses(EHostCall call);

    // Counts a use of call and throws when armed for it. Returns true when an
    // EmptyResult is due.
    static bool Check(EHostCall call);
};

}  // namespace NVEXOTAVI20
