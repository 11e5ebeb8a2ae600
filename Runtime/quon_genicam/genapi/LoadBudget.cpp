/*
 * Counts the loader's work against the calling thread's load budget and turns an overrun into an
 * exception. Scope opens that budget, Charge spends from it, and BoundsForTests replaces its
 * limits for as long as it lives.
 */
#include "LoadBudget.h"

#include "DescriptionNodes.h"
#include "GenApi.h"

#include <string>

namespace GenApi::engine {

namespace {

ThreadBudget& load()
{
    return ThreadBudget::Of(BudgetKind::kLoad);
}

[[noreturn]] void stop(ArvGcNode* node, const std::string& bound)
{
    const std::string on = node ? "node '" + NodeName(node) + "'" : std::string("the description's links as a whole");
    throw GenICam::RuntimeException("GenICam description is too costly to load: the work on " + on +
                                    " took it past " + bound);
}

}  // namespace

LoadBudget::Scope::Scope() : scope_(BudgetKind::kLoad, {kMostWork, kMostCpuSeconds}) {}

uint64_t LoadBudget::Scope::LastWork()
{
    return load().LastWork();
}

uint64_t LoadBudget::Scope::Work() const
{
    return scope_.Budget().Work();
}

LoadBudget::BoundsForTests::BoundsForTests(uint64_t units, double cpuSeconds)
    : bounds_(BudgetKind::kLoad, {units, cpuSeconds})
{
}

void LoadBudget::Charge(uint64_t units, ArvGcNode* node)
{
    ThreadBudget& state = load();
    // stop never returns, so the kCpu case cannot fall into default, which handles the remaining
    // outcome, too many units. The message gives the bound in force, not the amount spent: 8 s in
    // nanoseconds prints as 8000 ms.
    switch (state.Charge(units)) {
    case ThreadBudget::Past::kNone:
        return;
    case ThreadBudget::Past::kCpu:
        stop(node, std::to_string(state.CpuBoundNs() / 1000000) + " ms of CPU time");
    default:
        stop(node, std::to_string(state.MostWork()) + " units of analysis steps and node reads");
    }
}

}  // namespace GenApi::engine
