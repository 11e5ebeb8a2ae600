/*
 * Keeps a mutex-guarded set of handed-out pointers, so a text is freed only while it is
 * registered.
 */
#include "params/RuntimeStrings.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace quon::runtime {
namespace {

std::mutex& lock()
{
    static std::mutex m;
    return m;
}

std::unordered_set<char*>& handedOut()
{
    static auto* texts = new std::unordered_set<char*>;  // outlives every static destructor
    return *texts;
}

}  // namespace

void registerRuntimeString(char* text)
{
    std::lock_guard<std::mutex> guard(lock());
    handedOut().insert(text);
}

bool releaseRuntimeString(char* text)
{
    {
        std::lock_guard<std::mutex> guard(lock());
        // Erasing under the lock claims the pointer: of two concurrent releases, one gets 0 and
        // returns false.
        if (handedOut().erase(text) == 0)
            return false;
    }
    std::free(text);
    return true;
}

}  // namespace quon::runtime
