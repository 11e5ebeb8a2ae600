#pragma once
// The index of each of a description's nodes, built once at loading and
// looked up on every call: an open-addressed table of the node pointers,
// twice as many slots as nodes or more, so a lookup reads one or two slots
// next to each other instead of a hash bucket's chain.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace GenApi::engine {

class NodeIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    NodeIndex() : NodeIndex(std::vector<const void*>{}) {}

    // nodes[i] gets index i; a pointer listed twice keeps its first index.
    template <class Node>
    explicit NodeIndex(const std::vector<Node*>& nodes)
    {
        unsigned bits = 4;
        while ((uint64_t{1} << bits) < 2 * uint64_t{nodes.size()})
            ++bits;
        shift_ = 64 - bits;
        slots_.assign(std::size_t{1} << bits, Slot{});
        for (uint32_t i = 0; i < nodes.size(); ++i) {
            Slot& slot = Find(nodes[i]);
            if (!slot.key)
                slot = Slot{nodes[i], i};
        }
    }

    uint32_t IndexOf(const void* node) const
    {
        if (!node)
            return kNone;
        const Slot& slot = const_cast<NodeIndex*>(this)->Find(node);
        return slot.key ? slot.index : kNone;
    }

private:
    struct Slot {
        const void* key = nullptr;
        uint32_t index = kNone;
    };

    // The node's slot, or the empty one where it would go.
    Slot& Find(const void* node)
    {
        const std::size_t mask = slots_.size() - 1;
        // Fibonacci hashing: the pointer's bits, mixed, from the top.
        std::size_t at = static_cast<std::size_t>((reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ull) >> shift_);
        while (slots_[at].key && slots_[at].key != node)
            at = (at + 1) & mask;
        return slots_[at];
    }

    std::vector<Slot> slots_;
    unsigned shift_ = 60;
};

}  // namespace GenApi::engine
