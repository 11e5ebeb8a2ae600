// Descriptions of the simulated boards: $QUON_SIM_CONFIG, else
// <install>/etc/quon-sim.json, else one built-in board.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quon::sim {

struct PartitionConfig {
    int32_t version = 1;
    int32_t revision = -1;
    std::string uuid;
    std::string appUuid;
    std::string designName;
};

struct BoardConfig {
    uint32_t index = 0;
    uint32_t type = 2915;
    std::string folder = "TB12-QL-1A";
    uint32_t dmaChannels = 4;
    uint32_t userAreaSize = 4096;
    bool reconfigurable = false;
    std::vector<PartitionConfig> partitions;
    int32_t coldboot = 0;
    int32_t warmboot = 0;
    std::map<std::string, int64_t> infoInt;        // every integer board-info key
    std::map<std::string, std::string> infoString; // every text board-info key
    std::map<uint32_t, uint64_t> registers;        // initial register values
};

struct SimConfig {
    std::vector<BoardConfig> boards;  // ordered by index
    std::string source;               // file it came from, or "built-in"
    const BoardConfig* board(uint32_t index) const;
};

// The configuration of this process, read once.
const SimConfig& simConfig();

// Parses a configuration document; a message in error when it is not valid.
std::optional<SimConfig> parseSimConfig(const std::string& text, std::string& error);
SimConfig builtInConfig();

}  // namespace quon::sim
