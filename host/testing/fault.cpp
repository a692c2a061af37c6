/*
 * Makes a chosen use of a host call fail on purpose. Arm queues a fault for a later use; each
 * Check counts one use and, when a fault is due, throws or returns true. Use counts and pending
 * faults live in one process-wide plan, which Disarm resets as a whole.
 */
#include "host/testing/fault.h"

#include <array>
#include <stdexcept>
#include <vector>

#include "host/framework/exception.h"

namespace NVEXOTAVI20 {
namespace {

struct TFault {
    EHostCall Call;
    unsigned Use;  // counted since the last Disarm
    EFaultKind Kind;
    std::uint32_t Status;
};

struct TFaultPlan {
    std::array<unsigned, static_cast<size_t>(EHostCall::Count)> Uses{};
    std::vector<TFault> Faults;
};

TFaultPlan& Plan() {
    static TFaultPlan plan;
    return plan;
}

}  // namespace

const char* HostCallName(EHostCall call) {
    // Indexed by the enum's value, so the order must follow EHostCall; the assert below compares
    // only the counts.
    static const char* const names[] = {"CaptureFile",        "FileExists",  "Spawn",        "NamespaceName",
                                        "SchemaNames",        "GetClass",    "GetClassName", "CreateInstance",
                                        "EnumerateInstances", "SetProperty", "Commit",       "GetProperty",
                                        "GetValue",           "Log"};
    static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(EHostCall::Count), "a name for every call");
    return names[static_cast<size_t>(call)];
}

void TFaultInjector::Arm(EHostCall call, unsigned nth, EFaultKind kind, std::uint32_t status) {
    TFaultPlan& plan = Plan();
    // Stored as an absolute count: after 2 uses, nth 3 falls due at use 5. An nth of 0 arms
    // nothing.
    if (nth > 0)
        plan.Faults.push_back(TFault{call, Uses(call) + nth, kind, status});
}

void TFaultInjector::Disarm() {
    Plan() = TFaultPlan();
}

unsigned TFaultInjector::Uses(EHostCall call) {
    return Plan().Uses[static_cast<size_t>(call)];
}

bool TFaultInjector::Check(EHostCall call) {
    TFaultPlan& plan = Plan();
    unsigned use = ++plan.Uses[static_cast<size_t>(call)];
    for (auto fault = plan.Faults.begin(); fault != plan.Faults.end(); ++fault) {
        if (fault->Call != call || fault->Use != use)
            continue;
        // Copied because erase invalidates the iterator, and erased before the throw so that a
        // fault fires only once.
        const TFault due = *fault;
        plan.Faults.erase(fault);
        switch (due.Kind) {
            case EFaultKind::HostException:
                throw TTAVIException(due.Status);
            case EFaultKind::OtherException:
                throw std::runtime_error("injected failure");
            case EFaultKind::EmptyResult:
                return true;
        }
    }
    return false;
}

}  // namespace NVEXOTAVI20
