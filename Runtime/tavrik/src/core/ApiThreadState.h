#pragma once
// Per-thread state of the exported functions and the last-error store.
//
// The last error of a call lives in the handle's ZuControl when the handle
// and its control pointer are set, else in the calling thread's record. The
// per-handle slot is an atomic so that concurrent calls on one handle are
// defined behaviour; the last writer wins.
#include <tavrik5_handle.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quon::runtime {

struct ApiThreadState {
    static constexpr std::size_t ExceptionTextSize = 1024;

    int32_t depth = 0;            // export frames open on this thread
    int32_t threadLastError = 0;  // last error of calls without a grabber
    // The last code this thread recorded, on any handle: what a call made
    // when the handle's slot may hold another thread's since.
    int32_t ownLastError = 0;
    char exceptionText[ExceptionTextSize] = {};  // last fault caught by a guard; never cleared
    uint32_t caughtFaults = 0;    // faults and exceptions caught by applet guards on this thread
    // Why this thread's last remote call that failed could not reach the
    // master, and how many such calls the thread has made: the failure
    // record of an export that ended in -2031 names the cause when it was
    // its own call that failed (the description of -2031 stays the table's).
    char masterFailure[256] = {};
    uint32_t masterFailures = 0;
    // The cause of the last failure that a step of a call on this thread
    // turned into its answer (a refusal of the hardware-abstraction library,
    // a lock's stopped holder), and how many: the export's failure record
    // names it.
    char failureCause[256] = {};
    uint32_t failureCauses = 0;
};

namespace detail {
// The record is too large for static TLS; a pointer to it in static TLS
// spares the per-frame exports a TLS lookup call on every access.
extern __thread ApiThreadState* cachedApiThreadState __attribute__((tls_model("initial-exec")));
ApiThreadState& makeApiThreadState();
}  // namespace detail

// The calling thread's record (zero when the thread starts).
inline ApiThreadState& apiThreadState()
{
    ApiThreadState* state = detail::cachedApiThreadState;
    return state ? *state : detail::makeApiThreadState();
}

// Tells, after a guarded applet call, whether its guard caught a fault on
// this thread (rather than guessing from a last error that may be stale).
class AppletFaultWatch {
public:
    AppletFaultWatch() : start_(apiThreadState().caughtFaults) {}
    bool faulted() const { return apiThreadState().caughtFaults != start_; }

private:
    uint32_t start_;
};

// After a remote call to the master: null when it was answered, else the
// text of why the master could not be reached.
void noteMasterCall(const char* failure);

// Keeps the cause of a failure that a step turns into the call's answer.
void noteFailureCause(const std::string& cause) noexcept;
// " (<cause>)" when a cause was noted since the count was `mark`, else empty.
std::string failureCauseSince(uint32_t mark);

// Stores the code at the handle's last-error location and returns it.
int32_t recordLastError(const Zu_Struct_s* handle, int32_t code);
// Reads the handle's last error (the thread's for a null handle or control).
int32_t readLastError(const Zu_Struct_s* handle);
// The last code this thread recorded: a nested export's own failure, which
// the handle's slot may no longer hold.
inline int32_t ownLastError() { return apiThreadState().ownLastError; }
// After a failed applet entry: copies the applet's own last error into the
// handle (-2130 when the applet has no Zu_getLastErrorNumber entry, -2001 in
// the thread's slot when there is no grabber behind the handle); returns the
// code stored.
int32_t takeAppletLastError(Zu_Struct_s* handle);

}  // namespace quon::runtime
