#pragma once
// A thread object with a virtual body. Derived classes start it themselves and
// must make run() return (and join) in their own destructor, before their
// members go. The body runs as a LibraryThread: what escapes it is recorded
// and ends the body only. Thread-safe: start and join may be called from any
// thread.
#include "LibraryThread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace quon::templates::platform {

class SimpleThread {
public:
    static constexpr uint32_t Infinite = 0xFFFFFFFFu;

    // name: the thread's name in records of what escaped its body.
    explicit SimpleThread(std::string name = "SimpleThread") : name_(std::move(name)) {}
    virtual ~SimpleThread();
    SimpleThread(const SimpleThread&) = delete;
    SimpleThread& operator=(const SimpleThread&) = delete;

    // Starts the body on a new thread; no effect while one is running.
    void start();
    // Waits up to timeoutSeconds (Infinite: no limit) for the body to end;
    // true when no body is running any more (also when none was started).
    bool join(uint32_t timeoutSeconds = Infinite);

    bool isRunning() const;
    // Kernel thread id of the running body, 0 when none runs.
    int32_t threadId() const;

protected:
    virtual void run() = 0;

private:
    void entry();

    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    const std::string name_;
    LibraryThread thread_;
    int32_t threadId_ = 0;
    bool running_ = false;
    bool finished_ = true;
};

}  // namespace quon::templates::platform
