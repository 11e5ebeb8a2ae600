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

// A camera on a connector of the board.
struct CameraConfig {
    uint32_t port = 0;
    std::string link = "cxp";
    uint32_t links = 1;              // links the camera offers
    uint32_t speed = 6250;           // Mbit/s of its default connection configuration
    uint32_t discoverySpeed = 1250;  // Mbit/s it sends at after power-up
    uint32_t revision = 0x20000;     // CoaXPress version: 0x10001 (1.1) or 0x20000 (2.0)
    uint32_t controlPacketSizeMax = 1024;
    uint32_t versionsSupported = 0;  // VersionsSupported bits (1.1: 0x2, 2.0: 0x4); 0: from the revision
    bool tags = true;                // a CoaXPress 2.0 camera answers tagged packets
    std::string description;         // GenICam description file; empty: the built-in one
    bool zipped = false;             // manifest entry 0 names the zipped description
    std::string vendor = "Quon Simulation";
    std::string model = "SimCam CXP";
    std::string manufacturerInfo = "simulated CoaXPress camera";
    std::string version = "1.0";
    std::string firmware = "1.0.0";
    std::string serial;              // default: from board and port
    std::string userId;
    // The connector supplies power over the link from the board's start, as
    // a board does once its driver has loaded (else only when switched on).
    bool powered = false;
    std::vector<uint32_t> linkPorts; // Camera Link HS: board port of each link, master first
    // Camera Link ("cl"): the serial rates (bit/s) the camera supports and
    // the one it runs at after power-up.
    std::vector<uint32_t> baudRates{9600, 19200, 38400, 57600, 115200};
    uint32_t baudRate = 9600;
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
    uint32_t cxpPorts = 0;                         // CoaXPress connectors (0: no CoaXPress)
    uint32_t gigePorts = 0;                        // GigE ports (0: no GigE)
    uint32_t clPorts = 0;                          // Camera Link connectors (0: no Camera Link)
    std::vector<CameraConfig> cameras;
};

// CoaXPress connectors of a board type (0 for boards of other link types).
uint32_t cxpPortsOfType(uint32_t type);
// Camera Link HS connectors of a board type (0 for boards of other link types).
uint32_t clhsPortsOfType(uint32_t type);
// Camera Link connectors of a board type (0 for boards of other link types).
uint32_t clPortsOfType(uint32_t type);

struct SimConfig {
    std::vector<BoardConfig> boards;  // ordered by index
    std::string source;               // file it came from, or "built-in"
    std::string problem;              // why the built-in board stands in for a file (one line), or empty
    const BoardConfig* board(uint32_t index) const;
};

// The configuration of this process, read once.
const SimConfig& simConfig();

// Writes the configuration's problem, if any, to standard error, once per
// copy of this code. Every stand-in library links a copy of its own, so only
// one of them reports: the hardware-abstraction stand-in, which every program
// reaches before the others (and the generic-service program, a process of
// its own).
void reportSimConfigProblem();

// Parses a configuration document; a message in error when it is not valid.
std::optional<SimConfig> parseSimConfig(const std::string& text, std::string& error);
SimConfig builtInConfig();

}  // namespace quon::sim
