#pragma once
// The user LEDs of a board: two LED bits per camera port in one active-low
// 16-bit LED word. Thread guarantees: none of its own (one read-modify-write).
#include <tavrik5_handle.h>

#include <cstdint>

namespace quon::runtime {

// The port's two LED bits (bit 0, bit 1) from the board's two LED words.
int32_t readUserLeds(QHalDevice* device, uint32_t port, int64_t& value);
// Sets the port's two LEDs (value 0 to 3) on boards with a known LED layout.
int32_t writeUserLeds(QHalDevice* device, uint32_t port, int64_t value);

// Pure parts, for tests: the port's value in an LED word, and the word that
// a write produces from the current (ANDed) word.
int32_t ledValueOf(uint16_t word, uint32_t port);
// -2130 for a board type without a known layout.
int32_t ledWordFor(int32_t boardType, uint16_t current, uint32_t port, uint32_t value, uint16_t& word);

}  // namespace quon::runtime
