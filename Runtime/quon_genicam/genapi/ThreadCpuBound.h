#pragma once
// A bound of the calling thread's CPU time, read cheaply at every counted
// point of a budget: a thread's CPU time grows no faster than the monotonic
// clock, so its own clock (a system call) is read only once the bound could
// have been reached; the monotonic clock is read in user space, at a few
// nanoseconds a point. Nothing to destroy: it may live in thread-local state
// an atexit handler or a thread's last destructor still uses.
#include <cstdint>

namespace GenApi::engine {

class ThreadCpuBound {
public:
    // From now on, the thread may take boundNs of CPU time.
    void Start(int64_t boundNs);
    // Whether the thread has taken its bound since Start.
    bool Passed();
    int64_t BoundNs() const { return boundNs_; }

private:
    int64_t startNs_ = 0;      // the thread's CPU time at Start
    int64_t boundNs_ = 0;
    int64_t nextCheckNs_ = 0;  // the monotonic time before which the bound cannot be reached
};

}  // namespace GenApi::engine
