#include "CallBudget.h"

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
    const char* feature = nullptr;  // the feature being worked on, outermost first
    char overrunBy[128] = {};       // the feature whose work went past the bound, cut short
};
static_assert(std::is_trivially_destructible_v<ThreadBudget>);

ThreadBudget& budget()
{
    thread_local ThreadBudget state;
    return state;
}

}  // namespace

CallBudget::Scope::Scope() : owner_(!budget().open)
{
    if (owner_)
        budget().open = true;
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
    if (units <= kMostWork - state.work) {
        state.work += units;
        return true;
    }
    state.work = kMostWork;
    state.spent = true;
    std::snprintf(state.overrunBy, sizeof state.overrunBy, "%s", state.feature ? state.feature : "");
    return false;
}

bool CallBudget::Exhausted()
{
    return budget().open && budget().spent;
}

std::string CallBudget::Overrun()
{
    const ThreadBudget& state = budget();
    const std::string feature = state.overrunBy[0] ? "feature '" + std::string(state.overrunBy) + "'" : std::string("a feature");
    return "The camera's description makes this call too costly: the work for " + feature + " took it past " +
           std::to_string(kMostWork) + " port transfers, cache steps and node reads";
}

}  // namespace GenApi::engine
