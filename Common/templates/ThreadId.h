#pragma once
#include <cstdint>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quon::templates::platform {

namespace detail {

// The cache of each thread's id sits under a thread key, not in a
// thread_local: this header is built into libraries that are opened with
// dlopen, where a thread_local lives in dynamic TLS, and LeakSanitizer's
// tracer misreads the size of such blocks when one happens to start 16 bytes
// into a page (it takes garbage for a header there and crashes at exit).
struct ThreadIdKey {
    ThreadIdKey()
    {
        valid = pthread_key_create(&key, nullptr) == 0;
        if (valid)
            pthread_atfork(nullptr, nullptr, &forgetInChild);
    }
    // The thread that forked lives on in the child under another id.
    static void forgetInChild();
    // Never deleted: threads of the process ask for their id until its very
    // end, after the exit handlers have run.
    pthread_key_t key{};
    bool valid = false;
};

inline ThreadIdKey& threadIdKey()
{
    static ThreadIdKey cache;
    return cache;
}

inline void ThreadIdKey::forgetInChild()
{
    if (ThreadIdKey& cache = threadIdKey(); cache.valid)
        pthread_setspecific(cache.key, nullptr);
}

}  // namespace detail

// Kernel thread id of the calling thread (what traces record).
inline int32_t currentThreadId()
{
    detail::ThreadIdKey& cache = detail::threadIdKey();
    if (cache.valid) {
        if (void* known = pthread_getspecific(cache.key))
            return static_cast<int32_t>(reinterpret_cast<intptr_t>(known));
    }
    const auto id = static_cast<int32_t>(::gettid());
    if (cache.valid)
        pthread_setspecific(cache.key, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
    return id;
}

}  // namespace quon::templates::platform
