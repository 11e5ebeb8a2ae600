// The command line of quon-sim-event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quon::sim::event {

struct EventOptions {
    uint32_t board = 0;
    uint32_t group = 0;
    uint16_t memberBits = 0;  // 0: the group's sole member
    std::vector<uint16_t> payload;
    bool timestamp = false;
    uint64_t timestampValue = 0;
    bool lost = false;
    uint32_t waitSeconds = 10;  // for a grabber that has the group's events switched on; 0: none
};

constexpr uint32_t maxPayloadWords = 254;  // what an event info block carries
constexpr uint32_t maxWaitSeconds = 3600;

// Reads the arguments after the program's name; on a refusal `problem` says
// which argument and why.
bool parseEventOptions(int argc, char** argv, EventOptions& options, std::string& problem);

extern const char* const eventUsage;

}  // namespace quon::sim::event
