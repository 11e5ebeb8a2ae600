#include "CallBudget.h"

#include "ThreadCpuBound.h"

#include <cstdio>
#include <type_traits>

namespace GenApi::engine {

namespace {

// Nothing to destroy: an export called by an atexit handler or a thread's
// last destructor still finds it whole.
struct ThreadBudget {
    bool open = false;
    uint64_t work = 0;
    bool spent = false;
    enum Bound : uint8_t { kUnits, kCpu, kMemory } passed = kUnits;  // the bound that spent it
    ThreadCpuBound cpu;         // the CPU time the call may take
    const char* feature = nullptr;  // the feature being worked on, outermost first
    char overrunBy[128] = {};       // the feature whose work went past the bound, cut short
};
static_assert(std::is_trivially_destructible_v<ThreadBudget>);

ThreadBudget& budget()
{
    thread_local ThreadBudget state;
    return state;
}

// The thread's CPU bound set by a test, in ns; 0 for the standard one.
int64_t& cpuBoundForTests()
{
    thread_local int64_t bound = 0;
    return bound;
}

void spend(ThreadBudget& state, ThreadBudget::Bound passed)
{
    state.spent = true;
    state.passed = passed;
    std::snprintf(state.overrunBy, sizeof state.overrunBy, "%s", state.feature ? state.feature : "");
}

}  // namespace

CallBudget::Scope::Scope() : owner_(!budget().open)
{
    if (!owner_)
        return;
    ThreadBudget& state = budget();
    state.open = true;
    state.cpu.Start(cpuBoundForTests() > 0 ? cpuBoundForTests() : static_cast<int64_t>(kMostCpuSeconds * 1e9));
}

CallBudget::Scope::~Scope()
{
    if (owner_)
        budget() = ThreadBudget{};
}

bool CallBudget::Scope::Spent() const
{
    return budget().spent;
}

uint64_t CallBudget::Scope::Work() const
{
    return budget().work;
}

std::string CallBudget::Scope::Record() const
{
    return budget().spent ? Overrun() : std::string();
}

CallBudget::Feature::Feature(const char* name) : named_(budget().open && !budget().feature)
{
    if (named_)
        budget().feature = name;
}

CallBudget::Feature::~Feature()
{
    if (named_)
        budget().feature = nullptr;
}

bool CallBudget::Charge(uint64_t units)
{
    ThreadBudget& state = budget();
    if (!state.open)
        return true;
    if (state.spent)
        return false;
    if (state.cpu.Passed()) {
        spend(state, ThreadBudget::kCpu);
        return false;
    }
    if (units <= kMostWork - state.work) {
        state.work += units;
        return true;
    }
    state.work = kMostWork;
    spend(state, ThreadBudget::kUnits);
    return false;
}

void CallBudget::StopForMemory()
{
    ThreadBudget& state = budget();
    if (state.open && !state.spent)
        spend(state, ThreadBudget::kMemory);
}

CallBudget::CpuBoundForTests::CpuBoundForTests(double seconds)
{
    cpuBoundForTests() = static_cast<int64_t>(seconds * 1e9);
}

CallBudget::CpuBoundForTests::~CpuBoundForTests()
{
    cpuBoundForTests() = 0;
}

bool CallBudget::Exhausted()
{
    return budget().open && budget().spent;
}

std::string CallBudget::Overrun()
{
    const ThreadBudget& state = budget();
    const std::string feature = state.overrunBy[0] ? "feature '" + std::string(state.overrunBy) + "'" : std::string("a feature");
    std::string bound;
    switch (state.passed) {
    case ThreadBudget::kUnits:
        bound = std::to_string(kMostWork) + " port transfers, cache steps and node reads";
        break;
    case ThreadBudget::kCpu:
        bound = std::to_string(state.cpu.BoundNs() / 1000000) + " ms of CPU time";
        break;
    case ThreadBudget::kMemory:
        bound = "the memory the engine may hold for the description's registers";
        break;
    }
    return "The camera's description makes this call too costly: the work for " + feature + " took it past " + bound;
}

}  // namespace GenApi::engine
