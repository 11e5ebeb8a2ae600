/*
 * Sets and reads the calling thread's name through the pthread calls.
 */
#include "ThreadName.h"

#include <pthread.h>

namespace quon::templates::platform {

void setCurrentThreadName(const std::string& name)
{
    constexpr size_t kernelLimit = 15;
    // pthread_setname_np fails with ERANGE on a longer name, so it is cut first.
    pthread_setname_np(pthread_self(), name.substr(0, kernelLimit).c_str());
}

std::string currentThreadName()
{
    char buffer[32] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0)
        return {};
    return buffer;
}

}  // namespace quon::templates::platform
