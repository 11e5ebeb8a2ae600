#pragma once
// What the stand-in generic service knows and does: a resource tree of the
// simulated boards (port groups, an applet, a camera with its channels), the
// service and board state words, and the answer to every command line.
// Thread guarantees: none; the server calls it under one mutex.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace quon::sim::service {

struct BoardDescription {
    uint32_t index = 0;
    uint32_t type = 2915;
    uint32_t serial = 0;
};

// The boards of the simulated installation (board model configuration).
std::vector<BoardDescription> simulatedBoards();

// Scripted behaviour set through the test control pipe.
struct Script {
    std::string nextReply;         // raw reply text instead of the next answer ("" none)
    uint32_t nextStatus = 0;       // the next command fails with this status (0 none)...
    std::string nextStatusVerb;    // ...when its line begins with this text

    uint32_t slowMs = 0;           // the next reply waits this long
    bool allPending = false;       // answer 206 (and complete) where 100 would do
    bool completeFirst = false;    // send the completion before the 206 reply
    bool holdCompletions = false;  // keep completions until released
    std::deque<std::string> preIdLines;  // event lines sent before the next connection id
    std::string idLine;            // raw id line for the next handshake ("" normal)
    std::string cxpResult = "1";   // result text of "restart cxp discovery cycle"
};

class ServiceModel {
public:
    explicit ServiceModel(const std::vector<BoardDescription>& boards);

    // Event lines that describe the whole world to a new event client.
    std::vector<std::string> worldEvents() const;

    struct Outcome {
        std::string reply;                   // every reply line, the end marker included
        std::vector<std::string> completion; // event lines for the requester (event 6)
        std::vector<std::string> broadcast;  // event lines for every event client
        uint32_t delayMs = 0;
        bool shutdown = false;
    };
    Outcome handle(const std::string& line);

    Script script;
    uint32_t serviceState = 5;
    std::map<uint32_t, uint32_t> boardStates;  // by board index

private:
    struct Resource {
        uint64_t uid;
        uint32_t type;
        uint64_t parent;
        std::map<std::string, std::string> properties;
    };
    uint64_t add(uint32_t type, uint64_t parent);
    bool exists(uint64_t uid, uint32_t type) const;
    bool knownBoardIndex(uint32_t index) const;
    Outcome pending(const std::string& result, Outcome outcome);
    Outcome pending(const std::string& result) { return pending(result, Outcome()); }

    std::map<uint64_t, Resource> resources_;
    std::vector<std::pair<uint64_t, uint64_t>> links_;
    std::map<std::string, uint32_t> loggerLevels_;
    std::map<uint64_t, std::string> linkConfigs_;               // by board uid
    std::map<uint64_t, std::map<uint64_t, uint8_t>> registers_;  // camera uid -> address -> byte
    std::map<uint32_t, uint64_t> udpPorts_;                      // port -> port-group uid
    std::string lastUdpPayload_;
    uint64_t nextUid_ = 0x1000;
    uint64_t nextTransaction_ = 41;
    std::vector<std::string> heldCompletions_;

public:
    std::vector<std::string> releaseCompletions();
};

}  // namespace quon::sim::service
