// A library with its own copy of the platform code, as every library of the
// system has: the tests open it twice (from two files) to use one named lock
// through three copies in one process.
#include "InterProcessLock.h"

using quon::templates::platform::InterProcessLock;

extern "C" {

__attribute__((visibility("default"))) void* lockCopyOpen(const char* name)
{
    return new InterProcessLock(name, true);
}

__attribute__((visibility("default"))) int lockCopyTryLock(void* lock, unsigned timeoutMs)
{
    return static_cast<InterProcessLock*>(lock)->tryLock(timeoutMs) ? 1 : 0;
}

__attribute__((visibility("default"))) void lockCopyUnlock(void* lock) { static_cast<InterProcessLock*>(lock)->unlock(); }

__attribute__((visibility("default"))) void lockCopyClose(void* lock) { delete static_cast<InterProcessLock*>(lock); }
}
