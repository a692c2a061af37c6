/*
 * Counts the uses of each kind of host call and makes a chosen one fail. All methods share one
 * plan for the whole process: Arm and Disarm replace it, and Check counts a use before comparing
 * it with the plan.
 */
#include "host/fault.h"

#include <array>
#include <stdexcept>

#include "host/exception.h"

namespace NVEXOTAVI20 {
namespace {

struct TFaultPlan {
    std::array<unsigned, static_cast<size_t>(EHostCall::Count)> Uses{};
    bool Armed = false;
    EHostCall Call = EHostCall::Count;
    unsigned Nth = 0;
    EFaultKind Kind = EFaultKind::HostException;
    std::uint32_t Status = 0;
};

TFaultPlan& Plan() {
    static TFaultPlan plan;
    return plan;
}

}  // namespace

void TFaultInjector::Arm(EHostCall call, unsigned nth, EFaultKind kind, std::uint32_t status) {
    TFaultPlan& plan = Plan();
    // A fresh plan also zeroes the counts, so nth counts from here: with 2, the first Check passes
    // and the second fails.
    plan = TFaultPlan();
    plan.Armed = nth > 0;
    plan.Call = call;
    plan.Nth = nth;
    plan.Kind = kind;
    plan.Status = status;
}

void TFaultInjector::Disarm() { Plan() = TFaultPlan(); }

unsigned TFaultInjector::Uses(EHostCall call) { return Plan().Uses[static_cast<size_t>(call)]; }

bool TFaultInjector::Check(EHostCall call) {
    TFaultPlan& plan = Plan();
    unsigned use = ++plan.Uses[static_cast<size_t>(call)];
    // Equality makes the fault fire once, as later uses count past Nth.
    if (!plan.Armed || call != plan.Call || use != plan.Nth)
        return false;
    switch (plan.Kind) {
    case EFaultKind::HostException: throw TTAVIException(plan.Status);
    case EFaultKind::OtherException: throw std::runtime_error("injected failure");
    case EFaultKind::EmptyResult: return true;
    }
    return false;
}

}  // namespace NVEXOTAVI20
