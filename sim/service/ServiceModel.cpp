/*
 * Plays the service's side of the protocol on an in-memory world of boards, applets, port groups,
 * cameras and channels. The constructor builds that world from board descriptions, worldEvents
 * writes it out as event lines, and handle answers one command line and changes the state. The
 * outcome of a command holds the direct reply, events to broadcast and completions. Commands with
 * a result, or all successful ones if the script says so, are answered with a transaction number
 * first and finished by a completion event. The script's settings are looked at before the command
 * is parsed, so a test can force delays, replies and failures.
 */
#include "ServiceModel.h"

#include "BoardConfig.h"
#include "ServiceCodec.h"

#include <utility>

namespace quon::sim::service {
namespace {

// Stands for "no parent" in resources and events; the uids handed out count upwards and do not
// come near it.
constexpr uint64_t none = ~uint64_t{0};
// These numbers go out in the resource events. Zero is not used by a type, since exists() takes it
// to mean any type.
enum : uint32_t { Board = 1, Applet = 2, Camera = 3, PortGroup = 4, ControlChannel = 5, StreamChannel = 6 };
constexpr uint32_t portGroupsPerBoard = 2;

const ArgKind N = ArgKind::Number;
const ArgKind T = ArgKind::Text;
const ArgKind D = ArgKind::Decimal;

// Every command with arguments and their order on the line.
const std::map<std::string, std::vector<ArgSpec>>& schemas()
{
    // The key is the verb as it stands before " - ", and the order of the arguments is the order
    // required on the line. A new command needs an entry here and a branch in handle(); without
    // the entry it is refused as unknown.
    static const std::map<std::string, std::vector<ArgSpec>> table = {
        {"change loglevel", {{"logger", T}, {"level", N}}},
        {"connect camera", {{"cameraUid", N}, {"boardIndex", N}, {"portGroupIndex", N}, {"flags", N}}},
        {"connect streamchannel",
         {{"cameraUid", N}, {"cameraChannelIndex", N}, {"cameraInterfaceIndex", N}, {"boardIndex", N},
          {"portGroupIndex", N}, {"boardChannelIndex", N}, {"flags", N}}},
        {"connect udp socket", {{"portGroupUid", N}, {"localUdpPort", N}, {"flags", N}}},
        {"disconnect camera", {{"cameraUid", N}, {"flags", N}}},
        {"disconnect streamchannel", {{"cameraUid", N}, {"cameraChannelIndex", N}, {"flags", N}}},
        {"disconnect udp socket", {{"portGroupUid", N}, {"localUdpPort", N}}},
        {"serviceboardstate", {{"boardIndex", N}}},
        {"invalidate camera feature", {{"cameraUid", N}, {"feature", T}}},
        {"set link configuration", {{"boardUid", N}, {"boardConfig", T}}},
        {"get link configuration", {{"boardUid", N}}},
        {"recv udp payload", {{"portGroupUid", N}, {"localUdpPort", N}, {"timeout", N}}},
        {"register read", {{"cameraUid", N}, {"address", N}, {"length", N}}},
        {"register write", {{"cameraUid", N}, {"address", N}, {"content", T}}},
        {"remove cxp cameras", {{"boardUid", N}}},
        {"restart cxp discovery cycle",
         {{"boardUid", N}, {"linkMask", N}, {"timeout", N}, {"linkSpeed", N}, {"powerCycle", N},
          {"powerCycleBootupWaitingTime", N}, {"mode", N}, {"pollingSequenceId", N}}},
        {"restart ip configuration", {{"portGroupUid", N}}},
        {"send action command", {{"portGroupUid", N}, {"targetIp", N}, {"deviceKey", N}, {"groupKey", N}, {"groupMask", N}}},
        {"send force ip command",
         {{"portGroupUid", N}, {"cameraMac", N}, {"staticIp", N}, {"staticIpMask", N}, {"staticIpGateway", N}}},
        {"send udp payload",
         {{"portGroupUid", N}, {"localUdpPort", N}, {"remoteIp", N}, {"remoteUdpPort", N}, {"content", T}}},
        {"set ip configuration",
         {{"portGroupUid", N}, {"dhcpEnabled", D}, {"staticIpEnabled", D}, {"staticIp", T}, {"staticIpMask", T},
          {"staticIpGateway", T}}},
        {"set property", {{"resourceUid", N}, {"name", T}, {"value", T}}},
        {"toggle serviceboardstate", {{"boardIndex", N}, {"enable", N}}},
        {"toggle servicestate", {{"enable", N}}},
    };
    return table;
}

// A status line with its text, closed by a second line "001" as in the other replies.
std::string replyLine(uint32_t status, const std::string& text)
{
    return std::to_string(status) + " " + text + "\n001\n";
}

// Lowest byte first, cut to the given size: port 50000 is 0xC350 and becomes the two bytes 50 C3.
std::string littleEndian(uint64_t value, size_t bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 255);
    return out;
}

}  // namespace

std::vector<BoardDescription> simulatedBoards()
{
    std::vector<BoardDescription> boards;
    for (const auto& board : quon::sim::simConfig().boards) {
        BoardDescription d;
        d.index = board.index;
        d.type = board.type;
        auto serial = board.infoInt.find("board/serial");
        // A board without a configured serial gets one derived from its index, so boards stay
        // distinguishable: index 2 gives 0x1A2B3C02.
        d.serial = serial != board.infoInt.end() ? static_cast<uint32_t>(serial->second) : 0x1A2B3C00 + board.index;
        boards.push_back(d);
    }
    return boards;
}

// Each board brings seven resources: the board, its applet, two port groups, a camera and the
// camera's control and stream channel. A parent is added before its children, so it has the
// smaller uid, on which the order of worldEvents rests.
ServiceModel::ServiceModel(const std::vector<BoardDescription>& boards)
{
    loggerLevels_["quon.service"] = 3;
    for (const auto& description : boards) {
        const uint64_t board = add(Board, none);
        resources_[board].properties = {{"serial", std::to_string(description.serial)},
                                        {"index", std::to_string(description.index)},
                                        {"availability", "0"},
                                        {"type", std::to_string(description.type)}};
        // The same value that "toggle serviceboardstate" sets for an enabled board.
        boardStates[description.index] = 3;
        const uint64_t applet = add(Applet, board);
        resources_[applet].properties = {{"name", "Zarnex_A1"}};
        links_.emplace_back(board, applet);
        uint64_t firstPortGroup = 0;
        for (uint32_t k = 0; k < portGroupsPerBoard; ++k) {
            const uint64_t portGroup = add(PortGroup, board);
            resources_[portGroup].properties = {{"index", std::to_string(k)}};
            // The camera and both of its channels hang on the first port group; the second stays
            // without a camera.
            if (k == 0)
                firstPortGroup = portGroup;
        }
        // A camera has no parent. Its place is expressed by the link from the port group, while
        // its channels are real children.
        const uint64_t camera = add(Camera, none);
        resources_[camera].properties = {{"vendor", "Quon Sim"}, {"model", "SimCam-" + std::to_string(description.index)}};
        links_.emplace_back(firstPortGroup, camera);
        const uint64_t control = add(ControlChannel, camera);
        // Uids inside properties are decimal text, unlike the hex numbers of the event fields.
        resources_[control].properties = {{"portGroupUid", std::to_string(firstPortGroup)}};
        const uint64_t stream = add(StreamChannel, camera);
        resources_[stream].properties = {{"portGroupUid", std::to_string(firstPortGroup)},
                                         {"boardChannelIndex", "0"},
                                         {"cameraChannelIndex", "0"}};
    }
}

// Uids are handed out in rising order and are not reused, and the resource map is sorted by them.
uint64_t ServiceModel::add(uint32_t type, uint64_t parent)
{
    const uint64_t uid = nextUid_++;
    resources_[uid] = Resource{uid, type, parent, {}};
    return uid;
}

// A type of 0 accepts any resource. Checking the type keeps, say, a board's uid from being taken
// for a camera.
bool ServiceModel::exists(uint64_t uid, uint32_t type) const
{
    auto it = resources_.find(uid);
    return it != resources_.end() && (type == 0 || it->second.type == type);
}

bool ServiceModel::knownBoardIndex(uint32_t index) const
{
    // The constructor makes an entry for each board, so the keys are the known indices. Callers
    // ask this before using [], which would otherwise create a state for a board that does not
    // exist.
    return boardStates.count(index) != 0;
}

// The order matters to a reader of the lines: resources are announced before the properties and
// links that name their uids, and the closing type 1 line for each uid comes after all of them.
std::vector<std::string> ServiceModel::worldEvents() const
{
    std::vector<std::string> lines;
    for (const auto& [name, level] : loggerLevels_)
        lines.push_back(EventLine(9).text("logger", name).number("level", level).str());
    // Bit 2 of the state decides between event 7 and event 8, the same pair that "toggle
    // servicestate" broadcasts.
    lines.push_back(EventLine(serviceState & 4 ? 7 : 8).str());
    // In uid order every parent comes before its children.
    for (const auto& [uid, r] : resources_) {
        // An applet is stored under its board but reported without a parent; its tie to the board
        // is visible through the link event.
        const uint64_t parent = r.type == Board || r.type == Camera || r.type == Applet ? none : r.parent;
        lines.push_back(EventLine(0).number("uid", uid).number("type", r.type).number("parent", parent).str());
    }
    for (const auto& [uid, r] : resources_)
        for (const auto& [name, value] : r.properties)
            lines.push_back(EventLine(4).number("uid", uid).number("flags", 0).text("name", name).text("value", value).str());
    for (const auto& [source, target] : links_)
        lines.push_back(EventLine(3).number("source", source).number("target", target).number("flags", 1).str());
    for (const auto& [uid, r] : resources_)
        lines.push_back(EventLine(1).number("uid", uid).str());
    return lines;
}

// Gives the reply that a transaction has begun and prepares the event that ends it. The number is
// decimal in the reply and hex in the event: transaction 12 is "206 12" and then transactionId
// 0xc. Broadcasts already in the outcome are kept; its reply is overwritten.
ServiceModel::Outcome ServiceModel::pending(const std::string& result, Outcome outcome)
{
    const uint64_t id = nextTransaction_++;
    outcome.reply = "206 " + std::to_string(id) + "\n001\n";
    std::string done =
        EventLine(6).number("transactionId", id).number("errorCode", 100).text("result", result).str();
    // Held completions leave the outcome without one, so the client waits until the test releases
    // them.
    if (script.holdCompletions)
        heldCompletions_.push_back(done);
    else
        outcome.completion.push_back(done);
    return outcome;
}

std::vector<std::string> ServiceModel::releaseCompletions()
{
    // Hands the lines over in the order they were held and leaves the list empty, so a completion
    // is not released twice.
    return std::exchange(heldCompletions_, {});
}

// Scripted answers come first, then commands without arguments, then those with a schema. Parsing
// and the checks on uids and flags come before a branch's changes, so a failed command leaves the
// model's world as it was.
ServiceModel::Outcome ServiceModel::handle(const std::string& line)
{
    Outcome scripted;
    // The delay is used up by this one command, whichever way it is answered.
    scripted.delayMs = std::exchange(script.slowMs, 0);
    // A scripted reply goes out word for word, and the command itself is not carried out.
    if (!script.nextReply.empty()) {
        scripted.reply = std::exchange(script.nextReply, {});
        return scripted;
    }
    // The status waits until a line begins with the scripted verb; other commands pass by it. An
    // empty verb fits every line. Once used it is reset to 0.
    if (script.nextStatus && line.compare(0, script.nextStatusVerb.size(), script.nextStatusVerb) == 0) {
        scripted.reply = replyLine(std::exchange(script.nextStatus, 0), "scripted failure");
        return scripted;
    }
    auto outcome = [&](Outcome o) {
        o.delayMs = scripted.delayMs;
        return o;
    };
    // Success without a result. Normally it is the immediate "100"; with allPending the same
    // command becomes a transaction with an empty result, and its broadcasts are kept either way.
    auto done = [&](Outcome o = {}) {
        if (script.allPending)
            return outcome(pending("", std::move(o)));
        o.reply = "100\n001\n";
        return outcome(std::move(o));
    };
    // Failures are answered at once, even when the script makes all successes pending.
    auto fail = [&](uint32_t status, const std::string& why) {
        Outcome o;
        o.reply = replyLine(status, why);
        return outcome(std::move(o));
    };

    // Commands without arguments are whole lines.
    if (line == "establish service connection" || line == "discover cameras" || line == "enable logging" ||
        line == "disable logging")
        return done();
    // The result is the state as four bytes, so it has to travel in a completion.
    if (line == "servicestate")
        return outcome(pending(littleEndian(serviceState, 4)));
    if (line == "shutdown") {
        Outcome o = done();
        // Set after done(), so the flag is there for an immediate and for a pending answer.
        o.shutdown = true;
        return o;
    }

    // The first " - " ends the verb; the parser starts right behind its three characters.
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos)
        return fail(205, "unknown command");
    const std::string verb = line.substr(0, dash);
    auto schema = schemas().find(verb);
    if (schema == schemas().end())
        return fail(205, "unknown command");
    Command c;
    std::string reason;
    if (!parseArguments(line, dash + 3, schema->second, c, reason))
        return fail(205, "malformed command: " + reason);
    // The parser has filled in all arguments of this verb's schema. Reading a name that is not in
    // the schema with [] gives 0 or an empty text.
    auto& n = c.numbers;
    auto& t = c.texts;

    if (verb == "change loglevel") {
        loggerLevels_[t["logger"]] = static_cast<uint32_t>(n["level"]);
        Outcome o;
        // The change is broadcast with the same event that worldEvents uses for the levels.
        o.broadcast.push_back(EventLine(9).text("logger", t["logger"]).number("level", n["level"]).str());
        return done(std::move(o));
    }
    if (verb == "connect camera" || verb == "connect streamchannel" || verb == "disconnect camera" ||
        verb == "disconnect streamchannel") {
        if (!exists(n["cameraUid"], Camera))
            return fail(207, "illegal camera uid");
        // Connecting a camera is always a transaction; the other three are answered directly.
        if (verb == "connect camera")
            return outcome(pending(""));
        return done();
    }
    if (verb == "connect udp socket" || verb == "disconnect udp socket" || verb == "recv udp payload" ||
        verb == "restart ip configuration" || verb == "send action command" || verb == "send force ip command" ||
        verb == "send udp payload" || verb == "set ip configuration") {
        const uint64_t portGroup = n["portGroupUid"];
        if (!exists(portGroup, PortGroup))
            return fail(212, "illegal port group uid");
        // Several of these verbs have no local port; for them this is 0 and is not used.
        uint32_t port = static_cast<uint32_t>(n["localUdpPort"]);
        if (verb == "connect udp socket") {
            // Port 0 asks for any free port. The search starts at 50000, so with 50000 and 50001
            // taken it gives 50002.
            if (port == 0) {
                port = 50000;
                while (udpPorts_.count(port))
                    ++port;
            } else if (udpPorts_.count(port)) {
                return fail(301, "udp port already in use");
            }
            // Ports are keyed by number alone, so two port groups can't hold the same port at
            // once. The result tells the client which port it got, as two bytes.
            udpPorts_[port] = portGroup;
            return outcome(pending(littleEndian(port, 2)));
        }
        if (verb == "disconnect udp socket") {
            // erase() returns the number of entries removed; 0 means the port was not connected.
            if (!udpPorts_.erase(port))
                return fail(303, "udp port not in use");
            return done();
        }
        if (verb == "send udp payload") {
            // One payload is kept for the whole model, whatever port or group it was sent on, and
            // the next one replaces it.
            lastUdpPayload_ = t["content"];
            return done();
        }
        if (verb == "recv udp payload") {
            // Nothing sent yet is reported as a timeout at once, without waiting. A payload is not
            // used up by receiving it, so a second receive returns it again.
            if (lastUdpPayload_.empty())
                return fail(305, "timeout");
            return outcome(pending(lastUdpPayload_));
        }
        if (verb == "set ip configuration") {
            Outcome o;
            // The three addresses are kept as ordinary properties of the port group, so
            // worldEvents shows them later; each also goes out as a property event.
            for (const char* key : {"staticIp", "staticIpMask", "staticIpGateway"}) {
                resources_[portGroup].properties[key] = t[key];
                o.broadcast.push_back(
                    EventLine(4).number("uid", portGroup).number("flags", 0).text("name", key).text("value", t[key]).str());
            }
            return done(std::move(o));
        }
        // The remaining verbs only need a valid port group and change nothing in the model.
        return done();
    }
    if (verb == "serviceboardstate") {
        const auto index = static_cast<uint32_t>(n["boardIndex"]);
        if (!knownBoardIndex(index))
            return fail(208, "illegal board index");
        return outcome(pending(littleEndian(boardStates[index], 4)));
    }
    if (verb == "toggle serviceboardstate") {
        const auto index = static_cast<uint32_t>(n["boardIndex"]);
        if (!knownBoardIndex(index))
            return fail(208, "illegal board index");
        // The schema lets any hex number through, so the range of the flag is checked here.
        if (n["enable"] > 1)
            return fail(205, "malformed flag");
        boardStates[index] = n["enable"] ? 3 : 1;  // bit 1: the service holds the board
        return done();
    }
    if (verb == "toggle servicestate") {
        if (n["enable"] > 1)
            return fail(205, "malformed flag");
        // Enabled is 5, with bit 2 set, and disabled is 1, so worldEvents reports the same event
        // that is broadcast here.
        serviceState = n["enable"] ? 5 : 1;
        Outcome o;
        o.broadcast.push_back(EventLine(n["enable"] ? 7 : 8).str());
        return done(std::move(o));
    }
    if (verb == "invalidate camera feature") {
        if (!exists(n["cameraUid"], Camera))
            return fail(207, "illegal camera uid");
        Outcome o;
        // Nothing is stored; the event passes the feature's name on.
        o.broadcast.push_back(EventLine(11).number("uid", n["cameraUid"]).text("feature", t["feature"]).str());
        return done(std::move(o));
    }
    if (verb == "set link configuration" || verb == "get link configuration" || verb == "remove cxp cameras" ||
        verb == "restart cxp discovery cycle") {
        const uint64_t board = n["boardUid"];
        if (!exists(board, Board))
            return fail(212, "illegal board uid");
        if (verb == "set link configuration") {
            linkConfigs_[board] = t["boardConfig"];
            return done();
        }
        // The configuration is encoded here and once more as the text of the completion, so the
        // receiver decodes twice. A board that was given none yields an empty result.
        if (verb == "get link configuration")
            return outcome(pending(toBase64(linkConfigs_[board])));
        // The outcome of the discovery comes from the script; the arguments have no influence on
        // it.
        if (verb == "restart cxp discovery cycle")
            return outcome(pending(script.cxpResult));
        return done();
    }
    if (verb == "register read" || verb == "register write") {
        const uint64_t camera = n["cameraUid"];
        if (!exists(camera, Camera))
            return fail(207, "illegal camera uid");
        // Registers are kept sparsely, one entry per written byte, and separately for each camera.
        auto& memory = registers_[camera];
        const uint64_t address = n["address"];
        if (verb == "register write") {
            const std::string& content = t["content"];
            for (size_t i = 0; i < content.size(); ++i)
                memory[address + i] = static_cast<uint8_t>(content[i]);
            return done();
        }
        const uint64_t length = n["length"];
        // Limits the result, which is built in memory, to 1 MiB.
        if (length > (1u << 20))
            return fail(205, "register read too long");
        std::string bytes;
        for (uint64_t i = 0; i < length; ++i) {
            auto it = memory.find(address + i);
            // A byte that was never written reads as the low byte of its address, so tests can
            // predict it: four bytes from 0x1FE are FE FF 00 01.
            bytes += static_cast<char>(it != memory.end() ? it->second : (address + i) & 255);
        }
        return outcome(pending(bytes));
    }
    if (verb == "set property") {
        const uint64_t uid = n["resourceUid"];
        // Properties can be set on a resource of any type, hence the 0.
        if (!exists(uid, 0))
            return fail(212, "illegal resource uid");
        // Adds the property if the resource did not have it; otherwise the old value is replaced.
        resources_[uid].properties[t["name"]] = t["value"];
        Outcome o;
        o.broadcast.push_back(
            EventLine(4).number("uid", uid).number("flags", 0).text("name", t["name"]).text("value", t["value"]).str());
        return done(std::move(o));
    }
    // Reached by a verb that has a schema but no branch above, which is where a new table entry
    // ends up until handle() knows it.
    return fail(205, "unknown command");
}

}  // namespace quon::sim::service
