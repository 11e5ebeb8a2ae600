#pragma once
// The set sequence shared by the trigger parameters' handlers: check the new
// value, keep it as shadow value, run the checks and design writes, and put
// the old shadow value back when any of them fails.
#include "ParameterDescriptions.h"

#include <tavrik5_errors.h>

#include <cstdint>

namespace zarnex::trigger {

inline constexpr int32_t refused = ZU_ERR_VALUE_OUT_OF_RANGE;  // -6000

inline void reject(int32_t code, bool throwOnError)
{
    if (throwOnError)
        throw code;
}

inline uint32_t valueOf(const void* value) { return static_cast<uint32_t>(*static_cast<const int32_t*>(value)); }
inline double doubleOf(const void* value) { return *static_cast<const double*>(value); }
inline void answer(void* value, uint32_t v) { *static_cast<int32_t*>(value) = static_cast<int32_t>(v); }
inline void answer(void* value, double v) { *static_cast<double*>(value) = v; }

// One of the values of the parameter's rows in the enumeration table.
inline bool enumerated(int32_t id, uint32_t value)
{
    const auto* description = quon::applet::zarnex::findParameterDescription(id);
    return description && quon::applet::zarnex::enumRunHolds(description->limits.entries, static_cast<int32_t>(value));
}

// True when apply() ran through; otherwise the shadow is back at its old
// value and the code was thrown (throwOnError) or dropped.
template <typename T, typename Apply>
bool commit(T& shadow, T value, bool throwOnError, Apply apply)
{
    const T old = shadow;
    shadow = value;
    try {
        apply();
        return true;
    } catch (int32_t) {
        shadow = old;
        if (throwOnError)
            throw;
        return false;
    }
}

// A check that failed inside apply().
inline void require(bool fits, int32_t code)
{
    if (!fits)
        throw code;
}

}  // namespace zarnex::trigger
