/*
 * Keeps per-thread failure records and picks where a last error is stored: in the ZuControl behind
 * the handle, or in the thread's record when there is none. The two failure texts come with
 * counters, so a caller can tell a new failure from an old text.
 */
#include "core/ApiThreadState.h"

#include "core/EntryTable.h"
#include "core/ZuControl.h"

#include <tavrik5_errors.h>

#include <cstdio>

namespace quon::runtime {

namespace detail {

__thread ApiThreadState* cachedApiThreadState __attribute__((tls_model("initial-exec"))) = nullptr;

ApiThreadState& makeApiThreadState()
{
    // Built on the thread's first pass; the pointer set next lets apiThreadState() skip this
    // function afterwards.
    thread_local ApiThreadState state;
    cachedApiThreadState = &state;
    return state;
}

}  // namespace detail

void noteMasterCall(const char* failure)
{
    if (!failure)
        return;
    ApiThreadState& state = apiThreadState();
    std::snprintf(state.masterFailure, sizeof state.masterFailure, "%s", failure);
    ++state.masterFailures;
}

void noteFailureCause(const std::string& cause) noexcept
{
    ApiThreadState& state = apiThreadState();
    std::snprintf(state.failureCause, sizeof state.failureCause, "%s", cause.c_str());
    ++state.failureCauses;
}

// The mark is an earlier value of failureCauses: with mark 3 and one cause noted since, the count
// is 4 and the text is returned. After several, only the latest is left.
std::string failureCauseSince(uint32_t mark)
{
    const ApiThreadState& state = apiThreadState();
    return state.failureCauses == mark ? std::string() : std::string(" (") + state.failureCause + ")";
}

int32_t recordLastError(const Zu_Struct_s* handle, int32_t code)
{
    // Set on either path, so ownLastError() keeps this thread's code even after another thread
    // overwrites the handle's slot.
    apiThreadState().ownLastError = code;
    if (ZuControl* control = ZuControl::fromHandle(handle))
        control->lastError.store(code, std::memory_order_relaxed);
    else
        apiThreadState().threadLastError = code;
    return code;
}

int32_t readLastError(const Zu_Struct_s* handle)
{
    if (const ZuControl* control = ZuControl::fromHandle(handle))
        return control->lastError.load(std::memory_order_relaxed);
    return apiThreadState().threadLastError;
}

int32_t takeAppletLastError(Zu_Struct_s* handle)
{
    ZuControl* control = ZuControl::fromHandle(handle);
    if (!control)
        return apiThreadState().ownLastError = apiThreadState().threadLastError = ZU_ERR_NOT_INITIALIZED;
    // Called directly, as the applet's own error query is trusted to be trivial.
    auto entry = entryAs<ZuGetLastErrorNumberEntry>(handle, EntrySlot::Zu_getLastErrorNumber);
    const int32_t code = entry ? entry(handle) : ZU_ERR_NOT_IMPLEMENTED;
    control->lastError.store(code, std::memory_order_relaxed);
    // threadLastError stays untouched here, since readLastError uses the handle's slot when there
    // is a control.
    apiThreadState().ownLastError = code;
    return code;
}

}  // namespace quon::runtime
