// The trigger system of a design that has one (a module of type "Trigger",
// camera port A on DMA channel 0): front inputs with polarity and a
// downscaler, a frequency generator that runs free or empties a pulse queue
// (external and software pulses, a pulse multiplier, a minimum period),
// four pulse-form generators (downscale, delay, width), the camera control
// output and the statistics and monitoring values the design reports.
//
// Nothing runs by itself: the system is brought up to the present whenever
// someone looks at it (the frame generator deciding on a frame start, a
// design write or read, an input change), with pulse times computed from the
// 3.2 ns tick clock. Its state lives in the board's shared state; every
// function here expects the board lock unless it says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quon::sim {

class Board;
struct BoardState;

constexpr uint32_t kTriggerForms = 4;
constexpr uint32_t kTriggerEdges = 64;  // camera pulses waiting for their delay
constexpr uint32_t kCameraPulseTimes = 16;  // camera pulses waiting for their frame

struct TriggerPulseForm {
    uint64_t delayTicks;
    uint64_t widthTicks;
    uint64_t pulses;     // output pulses since the last clear
    uint32_t downscale;  // passes pulse `selected` (1-based) of every `downscale`
    uint32_t selected;
    uint32_t position;   // pulses seen in the current downscale cycle
    uint32_t reserved;
};

struct TriggerState {
    uint32_t active;  // loaded from the design since it was put on the board
    uint32_t gpiLevels;
    uint32_t registers[48];  // the design's 32-bit settings, by trigger::Register
    TriggerPulseForm forms[kTriggerForms];
    uint32_t inputPosition;  // pulses seen in the input downscale cycle
    uint32_t sequenceLeft;   // pulses of the multiplied pulse still to come
    uint32_t status;         // sticky monitoring bits (0 exceeded period limits, 2 missing camera frame)
    uint32_t edgeFirst, edgeCount;
    uint64_t queued;
    uint64_t nextTick;  // free run: the next pulse; queued: when the generator may emit again
    uint64_t inputPulses, inputLastTick, inputPeriod, inputMin, inputMax;
    uint64_t edges[kTriggerEdges];  // ticks of the camera pulses to come
    // When the camera pulses that wait for their frame came: the frame's time
    // stamp, as a board stamps a frame on its own clock at its start.
    uint64_t pulseTicks[kCameraPulseTimes];
    uint32_t pulseFirst, pulseCount;
};

namespace trigger {

// Ticks of 3.2 ns on the monotonic clock.
uint64_t ticksAt(uint64_t ns);

// A fresh board: no trigger system until a design loads one.
void resetLocked(BoardState& st);

// The design's values of its trigger module (parameter names inside the
// module), taken without their actions; the system then runs. Takes the lock.
void load(Board& board, const std::vector<std::pair<std::string, uint64_t>>& values);
bool loaded(Board& board);  // takes the lock
// A design write (clears, pulses and starts act). False for a name the
// system does not know. Takes the lock.
bool write(Board& board, const std::string& name, uint64_t value);
// A value the system produces (status, counters); false for the others.
// Takes the lock.
bool read(Board& board, const std::string& name, uint64_t& value);

// The frame generator of `channel` may start a frame: a pulse reached its
// camera; pulseNs is when (0 for a pulse put on the line from outside).
// Otherwise wakeNs is when the system next produces a pulse (0: only after a
// change).
bool takeFrameStart(BoardState& st, uint32_t channel, uint64_t nowNs, uint64_t& wakeNs, uint64_t& pulseNs);

// No pulse for the camera of `channel` is on its way: none waits for its
// delay, and the generator has no queued or multiplied pulse left to send
// (a free-running one never ends).
bool settled(BoardState& st, uint32_t channel, uint64_t nowNs);

}  // namespace trigger
}  // namespace quon::sim
