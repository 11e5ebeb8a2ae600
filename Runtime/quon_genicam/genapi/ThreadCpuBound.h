#pragma once
// A bound of the calling thread's CPU time, read at every counted point of a
// budget at the price of a monotonic clock read (user space, a few
// nanoseconds). The thread's own CPU clock is a system call: it is first
// read once the work has taken a slice of wall time, or where its owner
// says costly work begins (units past a step, before the work runs), and
// from then on only where the bound could have been reached, since a
// thread's CPU time grows no faster than the wall clock. A call of a few
// microseconds reads no CPU clock at all. Of the time before the first
// look, the wall time up to the slice is counted: a call that waited (a
// lock, a camera's answer) is not taken for one that worked, and one that
// worked is stopped at most one stretch of work between two counted points
// later than a bound read from the start would stop it. Nothing to
// destroy: it may live in thread-local state an atexit handler or a
// thread's last destructor still uses.
#include <cstdint>

namespace GenApi::engine {

class ThreadCpuBound {
public:
    // The wall time after which the CPU clock is first looked at.
    static constexpr int64_t kFirstLookNs = 1000000;

    // From now on, the thread may take boundNs of CPU time.
    void Start(int64_t boundNs);
    // Whether the thread has taken its bound since Start. costlyAhead: the
    // work from here on may be long (the CPU clock is looked at now unless
    // it was already).
    bool Passed(bool costlyAhead = false);
    int64_t BoundNs() const { return boundNs_; }

private:
    int64_t boundNs_ = 0;
    int64_t startWallNs_ = 0;   // the monotonic time at Start
    int64_t firstCpuNs_ = -1;   // the thread's CPU time at the first look; -1 before it
    int64_t beforeFirstNs_ = 0; // the CPU time counted for the work before the first look
    int64_t nextLookNs_ = 0;    // the monotonic time before which the bound cannot be reached
};

}  // namespace GenApi::engine
