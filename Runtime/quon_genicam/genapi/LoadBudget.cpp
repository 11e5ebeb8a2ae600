#include "LoadBudget.h"

#include "DescriptionNodes.h"
#include "GenApi.h"
#include "ThreadCpuBound.h"

#include <string>
#include <type_traits>

namespace GenApi::engine {

namespace {

// Nothing to destroy, as the call budget's.
struct ThreadLoad {
    bool open = false;
    uint64_t work = 0;
    uint64_t mostWork = 0;
    ThreadCpuBound cpu;
};
static_assert(std::is_trivially_destructible_v<ThreadLoad>);

ThreadLoad& load()
{
    thread_local ThreadLoad state;
    return state;
}

// The work the last load on the thread counted.
uint64_t& lastWork()
{
    thread_local uint64_t work = 0;
    return work;
}

// The thread's bounds set by a test; 0 for the standard ones.
struct TestBounds {
    uint64_t units = 0;
    int64_t cpuNs = 0;
};

TestBounds& testBounds()
{
    thread_local TestBounds bounds;
    return bounds;
}

[[noreturn]] void stop(ArvGcNode* node, const std::string& bound)
{
    const std::string on = node ? "node '" + NodeName(node) + "'" : std::string("the description's links as a whole");
    throw GenICam::RuntimeException("GenICam description is too costly to load: the work on " + on +
                                    " took it past " + bound);
}

}  // namespace

LoadBudget::Scope::Scope() : owner_(!load().open)
{
    if (!owner_)
        return;
    ThreadLoad& state = load();
    state.open = true;
    state.work = 0;
    state.mostWork = testBounds().units > 0 ? testBounds().units : kMostWork;
    state.cpu.Start(testBounds().cpuNs > 0 ? testBounds().cpuNs : static_cast<int64_t>(kMostCpuSeconds * 1e9));
}

LoadBudget::Scope::~Scope()
{
    if (!owner_)
        return;
    lastWork() = load().work;
    load() = ThreadLoad{};
}

uint64_t LoadBudget::Scope::LastWork()
{
    return lastWork();
}

uint64_t LoadBudget::Scope::Work() const
{
    return load().work;
}

LoadBudget::BoundsForTests::BoundsForTests(uint64_t units, double cpuSeconds)
{
    testBounds() = TestBounds{units, static_cast<int64_t>(cpuSeconds * 1e9)};
}

LoadBudget::BoundsForTests::~BoundsForTests()
{
    testBounds() = TestBounds{};
}

void LoadBudget::Charge(uint64_t units, ArvGcNode* node)
{
    ThreadLoad& state = load();
    if (!state.open)
        return;
    if (state.cpu.Passed())
        stop(node, std::to_string(state.cpu.BoundNs() / 1000000) + " ms of CPU time");
    if (units > state.mostWork - state.work) {
        state.work = state.mostWork;
        stop(node, std::to_string(state.mostWork) + " units of analysis steps and node reads");
    }
    state.work += units;
}

}  // namespace GenApi::engine
