#pragma once
// The layout of an event-records fuzz input, shared by the harness and the
// seed generator:
//   byte 0           member count - 1 (low two bits)
//   4 bytes a member member selector (< 240: index % 16; 240..254: the sole
//                    member; 255: an index without a slot), payload words
//                    (255: variable), FIFO room in units of 8 words - 1,
//                    flags (bit 0: the event is in the wait mask)
//   1 byte           queue behaviour (bit 0: reads return one word at most;
//                    bits 1..3: records taken out of the FIFOs between reads)
//   the rest         the queue's words, little endian
#include <cstdint>
#include <string>
#include <vector>

namespace quon::fuzz {

struct EventMemberSpec {
    uint8_t selector;
    uint8_t payload;
    uint8_t room;
    uint8_t flags;
};

inline std::string encodeEventInput(const std::vector<EventMemberSpec>& members, uint8_t behaviour,
                                    const std::vector<uint32_t>& words)
{
    std::string out;
    out.push_back(static_cast<char>((members.size() - 1) & 3));
    for (const EventMemberSpec& m : members)
        out += {static_cast<char>(m.selector), static_cast<char>(m.payload), static_cast<char>(m.room),
                static_cast<char>(m.flags)};
    out.push_back(static_cast<char>(behaviour));
    for (uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>(w >> shift));
    return out;
}

}  // namespace quon::fuzz
