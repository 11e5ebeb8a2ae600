#pragma once
// Waiting for a thread to end, from any thread. A thread cannot wait for
// itself: its owner may be torn down on that very thread (a callback that
// frees the grabber whose thread runs it, exit() inside such a callback with
// an atexit handler that frees it). There the thread is let go instead and
// ends on its own when it returns; the owner, told so, leaves it nothing of
// its own to touch. Every library joins its threads through this.
#include <thread>

namespace quon::templates::platform {

// Joins the thread; on the thread itself detaches it. True when the thread
// has ended (joined, or none), false when it was let go.
inline bool joinUnlessSelf(std::thread& thread)
{
    if (!thread.joinable())
        return true;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}

}  // namespace quon::templates::platform
