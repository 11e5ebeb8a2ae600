#include "CallBudget.h"

namespace GenApi::engine {

namespace {

struct ThreadBudget {
    bool open = false;
    uint64_t work = 0;
    bool spent = false;
    const char* feature = nullptr;  // the feature being worked on, outermost first
    std::string overrunBy;   // the feature whose work went past the bound
};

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
    state.overrunBy = state.feature ? state.feature : "";
    return false;
}

std::string CallBudget::Overrun()
{
    const ThreadBudget& state = budget();
    const std::string feature = state.overrunBy.empty() ? std::string("a feature") : "feature '" + state.overrunBy + "'";
    return "The camera's description makes this call too costly: the work for " + feature + " took it past " +
           std::to_string(kMostWork) + " port transfers, cache steps and node reads";
}

}  // namespace GenApi::engine
