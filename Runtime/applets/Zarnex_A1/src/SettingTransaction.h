#pragma once
// The frame of a set handler whose apply phase may fail half-way: the
// shadow values, the simulator's applied values and the named design
// parameters are put back as they were, so a refused or failed setting
// leaves applet and design unchanged.
#include "ZuOmWrapperImpl.h"

#include <tavrik5_params.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace zarnex {

// A refused value: thrown with throwOnError, else dropped.
void refuseSetting(int32_t code, bool throwOnError);

inline uint32_t readOmValue(ZuOmWrapperImpl& applet, int slot)
{
    uint32_t value = 0;
    applet.getOm(slot, &value, 0, ZU_PARAM_TYPE_UINT32_T, true);
    return value;
}

inline void writeOmValue(ZuOmWrapperImpl& applet, int slot, uint32_t value)
{
    applet.setOm(slot, &value, 0, ZU_PARAM_TYPE_UINT32_T, true);
}

// Runs apply(); true when it succeeded. A code it throws restores what it
// may have changed and is then thrown (throwOnError) or dropped.
template <typename Apply>
bool applySetting(ZuOmWrapperImpl& applet, bool throwOnError, std::initializer_list<int> designSlots, Apply apply)
{
    const ParameterState state = applet.state();
    const SimulatorTiming simulator = applet.simulator();
    std::vector<std::pair<int, uint32_t>> design;
    for (const int slot : designSlots) {
        uint32_t value = 0;
        if (applet.getLowerParameter(applet.omIds()[static_cast<std::size_t>(slot)], &value, 0,
                                     ZU_PARAM_TYPE_UINT32_T) == 0)
            design.emplace_back(slot, value);
    }
    try {
        apply();
        return true;
    } catch (int32_t code) {
        applet.state() = state;
        applet.simulator() = simulator;
        for (const auto& [slot, value] : design)
            applet.setLowerParameter(applet.omIds()[static_cast<std::size_t>(slot)], &value, 0, ZU_PARAM_TYPE_UINT32_T);
        refuseSetting(code, throwOnError);
        return false;
    }
}

}  // namespace zarnex
