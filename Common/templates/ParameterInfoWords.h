#pragma once
// The words of a parameter-information node that change after the node is
// published: its access mode and its limits. The applet rewrites them under
// its own lock while the runtime (and the applet's description writer) read
// them without it, so both sides move each word whole, as an atomic.
#include <quon_parameter_info.h>

#include <atomic>

namespace quon::templates::patterns {

template <typename T>
T loadNodeWord(const T& word)
{
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

template <typename T>
void storeNodeWord(T& word, T value)
{
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

}  // namespace quon::templates::patterns
