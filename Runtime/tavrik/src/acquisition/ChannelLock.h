#pragma once
// Holds a channel's lock with the early release and re-take that start, stop
// and the frame-callback thread need (they drop it around waits and nested
// stops). Thread-bound.
#include "CriticalSection.h"

namespace quon::runtime {

class ChannelLockHolder {
public:
    enum Start { Take, Adopt, Later };
    explicit ChannelLockHolder(templates::platform::CriticalSection& lock, Start start = Take) : lock_(lock)
    {
        if (start == Take)
            acquire();
        else if (start == Adopt)
            held_ = true;
    }
    ~ChannelLockHolder() { release(); }
    ChannelLockHolder(const ChannelLockHolder&) = delete;
    ChannelLockHolder& operator=(const ChannelLockHolder&) = delete;

    void acquire()
    {
        if (!held_) {
            lock_.lock();
            held_ = true;
        }
    }
    void release()
    {
        if (held_) {
            held_ = false;
            lock_.unlock();
        }
    }
    // Takes over a lock that someone else took for this thread.
    void adopt() { held_ = true; }
    // Hands the held lock to someone who releases it (unregisterApc).
    void transfer() { held_ = false; }

private:
    templates::platform::CriticalSection& lock_;
    bool held_ = false;
};

}  // namespace quon::runtime
