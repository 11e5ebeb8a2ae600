#pragma once
// Shared helpers of the C entries: handle lookup, the calling thread's last
// failure text, and a guard that keeps exceptions inside the library.
#include "LoadedDesign.h"

#include "Board.h"

#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace quon::sim::modrun {

constexpr int kInvalidHandle = -6;  // "Handle is invalid"
constexpr int kNotFound = -1;
constexpr int kBoardLocked = -27;  // a board's lock is held by a stopped process

void setLastError(std::string text);
const char* lastError();

// The loaded design behind a handle; null (and a last-error text) otherwise.
std::shared_ptr<LoadedDesign> lookup(const HapDesign* design);

// Loads a design from a file (a bare name is searched for boardType) or from
// memory; null with a last-error text when refused. `pathOut` gets a
// malloc'ed copy of the path of the file that was opened (untouched on
// failure).
HapDesign* loadFromFile(const char* name, int boardType, HapItemFilter filter, char** pathOut);
HapDesign* loadFromMemory(const void* data, size_t size, HapItemFilter filter);

// Runs an entry's body; an exception (allocation failure) gives `fallback`,
// a board held by a stopped process kBoardLocked where the result is a code.
template <typename R, typename F>
R guarded(R fallback, F&& body) noexcept
{
    try {
        return body();
    } catch (const BoardHolderStopped& e) {
        setLastError(std::string("modrun: ") + e.what());
        if constexpr (std::is_same_v<R, int32_t>)
            return kBoardLocked;
    } catch (const std::exception& e) {
        setLastError(std::string("modrun: ") + e.what());
    } catch (...) {
        setLastError("modrun: unexpected failure");
    }
    return fallback;
}

// The common shape of a query: look the handle up, then answer from it.
template <typename R, typename F>
R withDesign(const HapDesign* design, R invalid, F&& body) noexcept
{
    return guarded<R>(invalid, [&]() -> R {
        auto d = lookup(design);
        return d ? body(*d) : invalid;
    });
}

}  // namespace quon::sim::modrun
