/*
 * Meters a caller's call against the calling thread's kCall budget, which ThreadBudget keeps. A
 * Scope opens it, a Feature says what the work is for, Charge counts units, and after an overrun
 * the text is built from the state left in the budget.
 */
#include "CallBudget.h"

namespace GenApi::engine {

namespace {

ThreadBudget& budget()
{
    return ThreadBudget::Of(BudgetKind::kCall);
}

}  // namespace

CallBudget::Scope::Scope() : scope_(BudgetKind::kCall, {kMostWork, kMostCpuSeconds}) {}

bool CallBudget::Scope::Spent() const
{
    return scope_.Budget().Spent() != ThreadBudget::Past::kNone;
}

uint64_t CallBudget::Scope::Work() const
{
    return scope_.Budget().Work();
}

std::string CallBudget::Scope::Record() const
{
    // Spent is asked first because Overrun gives a text even when no bound was passed.
    return Spent() ? Overrun() : std::string();
}

CallBudget::BoundsForTests::BoundsForTests(uint64_t units, double cpuSeconds)
    : bounds_(BudgetKind::kCall, {units, cpuSeconds})
{
}

CallBudget::Feature::Feature(const char* name) : named_(budget().Name(name)) {}

CallBudget::Feature::~Feature()
{
    // Only the Feature whose Name call answered true takes the name away; a nested one leaves the
    // outer name standing.
    if (named_)
        budget().Unname();
}

bool CallBudget::Charge(uint64_t units)
{
    return budget().Charge(units) == ThreadBudget::Past::kNone;
}

void CallBudget::StopForMemory()
{
    budget().Stop(ThreadBudget::Past::kMemory);
}

bool CallBudget::Exhausted()
{
    // Without an open scope the answer is false, whatever Spent would say.
    return budget().Open() && budget().Spent() != ThreadBudget::Past::kNone;
}

std::string CallBudget::Overrun()
{
    const ThreadBudget& state = budget();
    const std::string feature = state.SpentOn()[0] ? "feature '" + std::string(state.SpentOn()) + "'" : std::string("a feature");
    std::string bound;
    switch (state.Spent()) {
    case ThreadBudget::Past::kNone:
    case ThreadBudget::Past::kUnits:
        bound = std::to_string(state.MostWork()) + " port transfers, cache steps and node reads";
        break;
    case ThreadBudget::Past::kCpu:
        // Whole milliseconds: a bound of 500,000,000 ns shows as 500.
        bound = std::to_string(state.CpuBoundNs() / 1000000) + " ms of CPU time";
        break;
    case ThreadBudget::Past::kMemory:
        bound = "the memory the engine may hold for the description's registers";
        break;
    }
    return "The camera's description makes this call too costly: the work for " + feature + " took it past " + bound;
}

}  // namespace GenApi::engine
