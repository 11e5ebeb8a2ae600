/*
 * Keeps a running count of work for each thread and kind, and records which bound was passed first
 * and for which subject. The outermost Scope resets the budget and sets its bounds, Charge and
 * Stop spend it, and the result stays readable after the scope closes, until the next one opens.
 */
#include "ThreadBudget.h"

#include <cstdio>
#include <type_traits>

namespace GenApi::engine {

static_assert(std::is_trivially_destructible_v<ThreadBudget>);

ThreadBudget& ThreadBudget::Of(BudgetKind kind)
{
    thread_local ThreadBudget budgets[2];
    return budgets[static_cast<size_t>(kind)];
}

// With 4000 units counted, a charge of 100 crosses 4096 and makes Passed read the CPU clock now.
ThreadBudget::Past ThreadBudget::Charge(uint64_t units)
{
    if (!open_)
        return Past::kNone;
    if (past_ != Past::kNone)
        return past_;
    // The CPU clock is first looked at before the work that takes the
    // budget past a step runs: a long engine call the units predict is
    // then timed from its start.
    if (cpu_.Passed(work_ < kUnitsBeforeLook && units >= kUnitsBeforeLook - work_)) {
        Spend(Past::kCpu);
        return past_;
    }
    // Compared by subtraction, since work_ + units could overflow; work_ never exceeds mostWork_.
    if (units <= mostWork_ - work_) {
        work_ += units;
        return Past::kNone;
    }
    work_ = mostWork_;
    Spend(Past::kUnits);
    return past_;
}

void ThreadBudget::Stop(Past why)
{
    if (open_ && past_ == Past::kNone)
        Spend(why);
}

void ThreadBudget::Spend(Past why)
{
    past_ = why;
    // Copied because subject_ is only a borrowed pointer; names over 127 characters are cut.
    std::snprintf(spentOn_, sizeof spentOn_, "%s", subject_ ? subject_ : "");
}

bool ThreadBudget::Name(const char* subject)
{
    if (!open_ || subject_)
        return false;
    subject_ = subject;
    return true;
}

// owner_ is initialised from budget_, so budget_ must stay declared first.
ThreadBudget::Scope::Scope(BudgetKind kind, BudgetBounds standard) : budget_(Of(kind)), owner_(!budget_.open_)
{
    if (!owner_)
        return;
    ThreadBudget& b = budget_;
    b.open_ = true;
    b.past_ = Past::kNone;
    b.work_ = 0;
    b.subject_ = nullptr;
    b.spentOn_[0] = '\0';
    b.mostWork_ = b.forTests_.units > 0 ? b.forTests_.units : standard.units;
    const double seconds = b.forTests_.cpuSeconds > 0 ? b.forTests_.cpuSeconds : standard.cpuSeconds;
    b.cpu_.Start(static_cast<int64_t>(seconds * 1e9));
}

ThreadBudget::Scope::~Scope()
{
    if (!owner_)
        return;
    budget_.open_ = false;
    budget_.lastWork_ = budget_.work_;
}

ThreadBudget::BoundsForTests::BoundsForTests(BudgetKind kind, BudgetBounds bounds) : kind_(kind)
{
    // Read when a scope opens, so one already open keeps its bounds.
    Of(kind).forTests_ = bounds;
}

ThreadBudget::BoundsForTests::~BoundsForTests()
{
    Of(kind_).forTests_ = BudgetBounds{};
}

}  // namespace GenApi::engine
