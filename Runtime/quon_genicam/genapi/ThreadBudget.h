#pragma once
// One budget of work per thread and kind (a caller's call, a description's
// load): units counted at each point the work is counted, bounded, and the
// thread's CPU time bounded beside them for work the units do not foresee.
// The outermost scope of a kind on a thread owns its budget: work done
// inside another scope of that kind spends from the outer one. A test sets
// the bounds of the scopes its thread opens. Nothing to destroy: an export
// called by an atexit handler or a thread's last destructor still finds it
// whole.
#include "ThreadCpuBound.h"

#include <cstdint>

namespace GenApi::engine {

enum class BudgetKind : uint8_t { kCall, kLoad };

// The bounds of a budget; a bound of 0 in a test's bounds keeps the standard one.
struct BudgetBounds {
    uint64_t units = 0;
    double cpuSeconds = 0;
};

class ThreadBudget {
public:
    // The bound a budget went past.
    enum class Past : uint8_t { kNone, kUnits, kCpu, kMemory };

    // Work past which the thread's CPU clock is looked at, whatever the wall
    // time: far above a fast call's (a cached feature read counts a few).
    static constexpr uint64_t kUnitsBeforeLook = 4096;

    // The calling thread's budget of kind.
    static ThreadBudget& Of(BudgetKind kind);

    bool Open() const { return open_; }
    // Counts units: the bound passed, kNone while within both. Once past
    // one, every further charge answers it again; the units stop at the
    // bound. Nothing is counted while no scope is open.
    Past Charge(uint64_t units);
    // Stops the budget for a bound of the caller's own (kMemory); the name
    // of the subject is kept as for the others.
    void Stop(Past why);
    Past Spent() const { return past_; }
    uint64_t Work() const { return work_; }
    uint64_t MostWork() const { return mostWork_; }
    int64_t CpuBoundNs() const { return cpu_.BoundNs(); }
    // What the last scope of this kind on the thread counted, once it ended.
    uint64_t LastWork() const { return lastWork_; }

    // The subject the work counted from now on is for (the outermost is kept
    // until it is put back); the name of the one being worked on when the
    // budget was spent, cut short.
    bool Name(const char* subject);
    void Unname() { subject_ = nullptr; }
    const char* SpentOn() const { return spentOn_; }

    // Opens the calling thread's budget of kind unless one is open.
    class Scope {
    public:
        Scope(BudgetKind kind, BudgetBounds standard);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ThreadBudget& Budget() const { return budget_; }

    private:
        ThreadBudget& budget_;
        bool owner_;
    };

    // For tests: the bounds of the scopes of kind the calling thread opens
    // while it lives.
    class BoundsForTests {
    public:
        BoundsForTests(BudgetKind kind, BudgetBounds bounds);
        ~BoundsForTests();
        BoundsForTests(const BoundsForTests&) = delete;
        BoundsForTests& operator=(const BoundsForTests&) = delete;

    private:
        BudgetKind kind_;
    };

private:
    void Spend(Past why);

    bool open_ = false;
    Past past_ = Past::kNone;
    uint64_t work_ = 0;
    uint64_t mostWork_ = 0;
    uint64_t lastWork_ = 0;
    ThreadCpuBound cpu_;
    BudgetBounds forTests_;
    const char* subject_ = nullptr;
    char spentOn_[128] = {};
};

}  // namespace GenApi::engine
