#pragma once
#include <cstdint>
#include <sys/syscall.h>
#include <unistd.h>

namespace quon::templates::platform {

// Kernel thread id of the calling thread (what traces and owner words record).
inline int32_t currentThreadId()
{
    thread_local const int32_t id = static_cast<int32_t>(::syscall(SYS_gettid));
    return id;
}

}  // namespace quon::templates::platform
