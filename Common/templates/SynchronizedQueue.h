#pragma once
// Bounded blocking queue: push waits while the queue is full, pop while it is
// empty; interrupt() wakes every waiter for good. Thread-safe.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>

namespace quon::templates::platform {

// Thrown by push and pop once the queue has been interrupted.
class SynchronizedQueueInterruptException : public std::exception {
public:
    const char* what() const noexcept override { return "SynchronizedQueueInterruptException"; }
};

template <typename T>
class SynchronizedQueue {
public:
    explicit SynchronizedQueue(uint32_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    SynchronizedQueue(const SynchronizedQueue&) = delete;
    SynchronizedQueue& operator=(const SynchronizedQueue&) = delete;

    void push(T element, bool toFront = false)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        notFull_.wait(guard, [&] { return interrupted_ || elements_.size() < capacity_; });
        if (interrupted_)
            throw SynchronizedQueueInterruptException();
        if (toFront)
            elements_.push_front(std::move(element));
        else
            elements_.push_back(std::move(element));
        notEmpty_.notify_one();
    }

    T pop()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        notEmpty_.wait(guard, [&] { return interrupted_ || !elements_.empty(); });
        if (interrupted_)
            throw SynchronizedQueueInterruptException();
        T element = std::move(elements_.front());
        elements_.pop_front();
        notFull_.notify_one();
        return element;
    }

    // Wakes every blocked push and pop; they, and all later ones, throw.
    void interrupt()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        interrupted_ = true;
        notEmpty_.notify_all();
        notFull_.notify_all();
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return elements_.size();
    }
    uint32_t capacity() const { return capacity_; }
    bool interrupted() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return interrupted_;
    }

private:
    const uint32_t capacity_;
    std::deque<T> elements_;
    mutable std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    bool interrupted_ = false;
};

}  // namespace quon::templates::platform
