// A seam for tests: makes the Nth use of one host call fail, so that every
// failure path of a plug-in can be driven. Each host call checks it first.
#pragma once

#include <cstdint>

#include "host/visibility.h"

namespace NVEXOTAVI20 {

enum class EHostCall {
    CaptureFile,
    FileExists,
    SpawnProcess,      // the argument-list form
    SpawnCommandLine,  // the command-line form
    GetClass,
    GetClassName,
    CreateInstance,
    EnumerateInstances,
    SetProperty,
    Commit,
    GetProperty,
    GetValue,
    ReferenceConstruct,
    ReferenceSetClassName,
    ReferenceAddKeyValue,
    SchemaHelper,      // any of the four TCIMSchemaHelper lookups
    Log,
    Count
};

enum class EFaultKind {
    HostException,  // TTAVIException with the armed status
    OtherException, // std::runtime_error, which plug-ins do not catch
    EmptyResult,    // calls that return a pointer return an empty one
};

class TAVI_API TFaultInjector {
public:
    // The nth use (1 = the next one) of call from now fails, once; several
    // faults may be armed at a time. The default status is kInjectedFailure.
    static void Arm(EHostCall call, unsigned nth, EFaultKind kind = EFaultKind::HostException,
                    std::uint32_t status = 9);
    // Forgets every armed fault and every count.
    static void Disarm();
    // Uses of call since the last Disarm.
    static unsigned Uses(EHostCall call);

    // Called by the host at every use of call: counts it and throws when armed
    // for it. Returns true when an EmptyResult is due.
    static bool Check(EHostCall call);
};

}  // namespace NVEXOTAVI20
