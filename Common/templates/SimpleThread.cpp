#include "SimpleThread.h"

#include "ThreadId.h"
#include "ThreadJoin.h"

#include <chrono>

namespace quon::templates::platform {

SimpleThread::~SimpleThread()
{
    join();
}

void SimpleThread::start()
{
    std::unique_lock<std::mutex> guard(mutex_);
    if (running_)
        return;
    // The previous body has ended; collect its thread before making another.
    LibraryThread previous = std::move(thread_);
    running_ = true;
    finished_ = false;
    guard.unlock();
    joinUnlessSelf(previous);
    guard.lock();
    try {
        thread_ = LibraryThread(name_, [this] { entry(); });
    } catch (...) {
        running_ = false;
        finished_ = true;
        finishedChanged_.notify_all();
    }
}

void SimpleThread::entry()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        threadId_ = currentThreadId();
    }
    // A body that throws ends its thread like one that returns.
    (void)runLibraryThreadBody(name_, [this] { run(); });
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = false;
    finished_ = true;
    threadId_ = 0;
    finishedChanged_.notify_all();
}

bool SimpleThread::join(uint32_t timeoutSeconds)
{
    std::unique_lock<std::mutex> guard(mutex_);
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
        return finished_;  // the body cannot wait for itself
    if (timeoutSeconds == Infinite)
        finishedChanged_.wait(guard, [&] { return finished_; });
    else if (!finishedChanged_.wait_for(guard, std::chrono::seconds(timeoutSeconds), [&] { return finished_; }))
        return false;
    LibraryThread done = std::move(thread_);
    guard.unlock();
    joinUnlessSelf(done);  // the body has returned; this only collects the thread
    return true;
}

bool SimpleThread::isRunning() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return running_;
}

int32_t SimpleThread::threadId() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return threadId_;
}

}  // namespace quon::templates::platform
