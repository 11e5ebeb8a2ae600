/*
 * Turns a JSON description of simulated boards into a checked SimConfig, or falls back to a
 * built-in board when the description cannot be used. simConfig picks the source on its first call
 * and keeps the result for the life of the process; loadFile reads the text, parseSimConfig walks
 * the list of boards, and readBoard and readCamera check the values of each. The first refusal
 * stops the reading and travels back as an error text, which loadFile stores in the built-in
 * configuration's problem for reportSimConfigProblem to print. Within a board the order counts:
 * port counts are settled before the cameras that are checked against them, and addDefaults runs
 * last because it only fills gaps.
 */
#include "BoardConfig.h"
#include "ReadBounds.h"
#include "FileOpen.h"

#include "Description.h"
#include "FileSizeLimit.h"
#include "InstallDir.h"
#include "GigeBoard.h"
#include "quon_sim_cxp.h"
#include "quon_sim_gige.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <json/json.h>
#include <sstream>
#include <unistd.h>

namespace quon::sim {
namespace {

// The keys each object of a board file may have. Any other is refused, so
// that a misspelt key ("dmaChanels") is reported instead of passed over.
constexpr const char* RootKeys[] = {"boards"};
// A key that readBoard learns to read must be added here as well, or onlyKnownKeys refuses the
// files that use it.
constexpr const char* BoardKeys[] = {"index", "type", "folder", "dmaChannels", "userAreaSize", "reconfigurable",
                                     "partitions", "coldboot", "warmboot", "info", "registers", "gigePorts",
                                     "cxpPorts", "cameras"};
constexpr const char* PartitionKeys[] = {"version", "revision", "uuid", "appuuid", "dname"};
// One list serves all link kinds, so a key of another kind, such as "baudRate" on a CoaXPress
// camera, is accepted and has no effect.
constexpr const char* CameraKeys[] = {"port", "link", "links", "speed", "discoverySpeed", "controlPacketSizeMax",
                                      "revision", "versionsSupported", "tags", "description", "zipped", "vendor",
                                      "model", "manufacturerInfo", "version", "firmware", "serial", "userId",
                                      "powered", "linkPorts", "baudRates", "baudRate"};

// The link kinds a camera may have ("link"), named in the refusal of any other.
struct LinkKind {
    const char* key;
    const char* name;
};
// Used for the wording of the refusal only: readCamera compares "link" with its own literals, so a
// new kind needs an entry here and a branch there.
constexpr LinkKind CameraLinks[] = {
    {"cxp", "CoaXPress"}, {"cl", "Camera Link"}, {"clhs", "Camera Link HS"}, {"gige", "GigE"}};

// The separators are chosen by position: none before the first, " and " before the last, a comma
// otherwise. With the four entries the list reads: CoaXPress ("cxp"), Camera Link ("cl"), Camera
// Link HS ("clhs") and GigE ("gige").
std::string unknownLinkRefusal(const std::string& link)
{
    std::string kinds;
    const size_t count = std::size(CameraLinks);
    for (size_t i = 0; i < count; ++i)
        kinds += std::string(i == 0 ? "" : i + 1 == count ? " and " : ", ") + CameraLinks[i].name + " (\"" +
                 CameraLinks[i].key + "\")";
    return "camera link \"" + link + "\": the simulated board has " + kinds + " cameras";
}

// False with the error naming the first key of the object (what) that is not
// among known, and the keys it may have.
template <std::size_t N>
bool onlyKnownKeys(const Json::Value& j, const char* const (&known)[N], const std::string& what, std::string& error)
{
    // getMemberNames throws on a list, number or text, so callers establish that j is an object
    // first.
    for (const std::string& key : j.getMemberNames()) {
        if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return key == k; }) !=
            std::end(known))
            continue;
        error = what + ": unknown key \"" + key + "\" (it may have";
        // N comes from the array passed in, so the message follows the key list without a count to
        // keep in step. For RootKeys, N is 1 and i == 0 is tested first, which gives just "boards"
        // with no " and ".
        for (std::size_t i = 0; i < N; ++i)
            error += std::string(i == 0 ? " " : i + 1 == N ? " and " : ", ") + "\"" + known[i] + "\"";
        error += ")";
        return false;
    }
    return true;
}

// Board-info keys every simulated board answers, with the values a plain
// single-port CoaXPress board of the 2915 kind reports.
void addDefaults(BoardConfig& b)
{
    // Some values are taken from b, so type, index, reconfigurable, gigePorts, the partitions and
    // both boot numbers must be final before this runs. Adding the index gives each board its own
    // serial: index 3 reports 0x1A2B3C03.
    const std::map<std::string, int64_t> ints = {
        {"board/type", b.type},          {"board/index", b.index},         {"board/physindex", b.index},
        {"board/serial", 0x1A2B3C00 + b.index}, {"board/status", 0},       {"board/nodenumber", 0},
        {"board/reconfigurable", b.reconfigurable ? 1 : 0},
        {"pocl", 1},                     {"expb", 0},                      {"pcie/dsnlow", 0x51000000 + b.index},
        {"fixed/major", 2},              {"fixed/minor", 5},
        {"firmware/major", 3},           {"firmware/minor", 12},           {"firmware/static", 4},
        {"firmware/pcie", 7},
        {"driver/groupaffinity", 0},     {"driver/affinitylow", -1},       {"driver/affinityhigh", 0},
        {"board/pcieWidth", 4},          {"board/pciePlMode", 0},          {"board/pcieSpeed", 3},
        {"board/pcieExpWidth", 4},       {"board/pcieExpSpeed", 3},        {"board/pcieNatSpeed", 3},
        {"board/pcieRqMode", 0},         {"board/pcie8b10bInvCd", 0},      {"board/pcie8b10bDisp", 0},
        {"ports/gige", b.gigePorts},
        {"board/partitions/count", static_cast<int64_t>(b.partitions.size())},
        {"board/partitions/coldboot", b.coldboot},
        {"board/partitions/warmboot", b.warmboot},
    };
    // emplace leaves an existing key alone, so a value from the file's "info" wins over the
    // default. With "info": {"board/serial": 5} the board reports 5. Assigning with [] here would
    // overwrite the file's values.
    for (const auto& [k, v] : ints)
        b.infoInt.emplace(k, v);
    const std::map<std::string, std::string> texts = {
        {"board/name", b.type == 2915 ? "TB12-QL-1A" : "Simulated board " + std::to_string(b.type)},
        {"board/layout", "Q1-CXP"},
        {"board/caminterface", "CoaXPress"},
        {"board/fpga0", "simulated-fpga-0"},
        {"board/fpga1", ""},
        {"driver/version", "5.0.0"},
        {"driver/architecture", "x86_64"},
        {"driver/fullversion", "5.0.0-sim"},
        {"applet/uuid", ""},
    };
    for (const auto& [k, v] : texts)
        b.infoString.emplace(k, v);
    // Partition keys end in the position within the list, counted from 0: the second partition's
    // version is "board/partitions/version/1". These too give way to "info".
    for (size_t i = 0; i < b.partitions.size(); ++i) {
        const auto& p = b.partitions[i];
        const std::string n = std::to_string(i);
        b.infoInt.emplace("board/partitions/version/" + n, p.version);
        b.infoInt.emplace("board/partitions/revision/" + n, p.revision);
        b.infoString.emplace("board/partitions/uuid/" + n, p.uuid);
        b.infoString.emplace("board/partitions/appuuid/" + n, p.appUuid);
        b.infoString.emplace("board/partitions/dname/" + n, p.designName);
    }
}

// A Camera Link HS camera: its links end on the connectors "linkPorts" names
// (master link first; default: its port and the ones after it).
bool readClhsCamera(const Json::Value& j, const BoardConfig& b, CameraConfig& c, std::string& error)
{
    const uint32_t ports = clhsPortsOfType(b.type);
    // readCamera has already filled model and manufacturerInfo from the file or the presets, so
    // only an absent key tells that the text may be replaced by the one for this link kind.
    if (!j.isMember("model"))
        c.model = "SimCam CLHS";
    if (!j.isMember("manufacturerInfo"))
        c.manufacturerInfo = "simulated Camera Link HS camera";
    if (j.isMember("linkPorts")) {
        if (!j["linkPorts"].isArray()) {
            error = "camera \"linkPorts\" must be a list";
            return false;
        }
        // An entry that is no unsigned number becomes ports, one past the last connector, so the
        // range check below refuses it without a separate error path.
        for (const auto& p : j["linkPorts"])
            c.linkPorts.push_back(p.isUInt() ? p.asUInt() : ports);
    } else {
        for (uint32_t l = 0; l < c.links; ++l)
            c.linkPorts.push_back(c.port + l);
    }
    // The first entry needs no range check in the loop, since it must equal c.port, which is below
    // ports. Each later entry is checked for range and against all before it. On a board of type
    // 1874 (2 connectors) port 0 with 2 links gives {0, 1} and passes; port 1 with 2 links gives
    // {1, 2} and is refused.
    bool valid = c.port < ports && !c.linkPorts.empty() && c.linkPorts.size() <= ports && c.linkPorts[0] == c.port;
    for (size_t i = 0; valid && i < c.linkPorts.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            valid = valid && c.linkPorts[i] < ports && c.linkPorts[i] != c.linkPorts[k];
    if (!valid) {
        error = "Camera Link HS camera on port " + std::to_string(c.port) + ": a connector of the board and "
                "\"linkPorts\" naming distinct connectors, its own first";
        return false;
    }
    // The list decides the number of links: "links" counts only when "linkPorts" is absent, where
    // it set the length of the list.
    c.links = static_cast<uint32_t>(c.linkPorts.size());
    return true;
}

// The Camera Link keys of a camera: its serial rates.
bool readClCamera(const Json::Value& j, const BoardConfig& b, CameraConfig& c, std::string& error)
{
    // Yields false for anything but an unsigned number equal to one of the listed rates. The
    // callers below then store 0, which is in no valid list and so marks a bad entry until the
    // common check.
    const auto serialRate = [](const Json::Value& v) {
        static const uint32_t rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
        return v.isUInt() && std::find(std::begin(rates), std::end(rates), v.asUInt()) != std::end(rates);
    };
    if (j.isMember("baudRates")) {
        c.baudRates.clear();
        // A value that is no list, or an empty one, leaves a 0 behind, so it is refused below with
        // the same message as a wrong rate.
        if (!j["baudRates"].isArray() || j["baudRates"].empty())
            c.baudRates.push_back(0);
        for (const auto& r : j["baudRates"])
            c.baudRates.push_back(serialRate(r) ? r.asUInt() : 0);
    }
    if (j.isMember("baudRate"))
        c.baudRate = serialRate(j["baudRate"]) ? j["baudRate"].asUInt() : 0;
    if (!j.isMember("model"))
        c.model = "SimCam CL";
    if (!j.isMember("manufacturerInfo"))
        c.manufacturerInfo = "simulated Camera Link camera";
    // Three conditions in one refusal: the connector exists, no rate was marked 0, and the chosen
    // rate is in the list. A file whose "baudRates" leaves out the preset baudRate must therefore
    // give "baudRate" too.
    if (c.port >= b.clPorts || std::count(c.baudRates.begin(), c.baudRates.end(), 0u)
        || std::find(c.baudRates.begin(), c.baudRates.end(), c.baudRate) == c.baudRates.end()) {
        error = "Camera Link camera on port " + std::to_string(c.port) + ": a connector of the board and "
                "serial rates of 9600 to 921600 bit/s, \"baudRate\" among \"baudRates\"";
        return false;
    }
    return true;
}

// Reads the keys common to all link kinds first, with the values already in c as defaults, then
// hands over to the checks of the camera's link. The port counts in b must be set by then. A wrong
// kind of value in a key not checked here makes the JSON library throw, which parseSimConfig
// catches and reports.
bool readCamera(const Json::Value& j, const BoardConfig& b, CameraConfig& c, std::string& error)
{
    if (!j.isObject()) {
        error = "a camera must be an object";
        return false;
    }
    if (!onlyKnownKeys(j, CameraKeys, "board " + std::to_string(b.index) + ", a camera", error))
        return false;
    // Checked ahead of the conversions so that the refusal names the key; -1 or "2" is refused
    // here, while an absent key passes and takes its default.
    for (const char* key : {"port", "links", "speed", "discoverySpeed", "controlPacketSizeMax", "versionsSupported"})
        if (j.isMember(key) && !j[key].isUInt()) {
            error = std::string("camera \"") + key + "\" must be an unsigned number";
            return false;
        }
    c.port = j.get("port", 0).asUInt();
    c.link = j.get("link", "cxp").asString();
    c.links = j.get("links", 1).asUInt();
    c.speed = j.get("speed", c.speed).asUInt();
    c.discoverySpeed = j.get("discoverySpeed", c.discoverySpeed).asUInt();
    c.controlPacketSizeMax = j.get("controlPacketSizeMax", c.controlPacketSizeMax).asUInt();
    if (j.isMember("revision")) {
        const auto& r = j["revision"];
        // JSON has no hexadecimal numbers, so a revision may be a text: with base 0, "0x10001"
        // gives 65537, the same as the plain number. A text that is no number gives 0, which the
        // CoaXPress check refuses.
        c.revision = r.isString() ? static_cast<uint32_t>(std::strtoul(r.asCString(), nullptr, 0)) : r.asUInt();
    }
    c.versionsSupported = j.get("versionsSupported", 0).asUInt();
    c.tags = j.get("tags", true).asBool();
    c.description = j.get("description", "").asString();
    c.zipped = j.get("zipped", false).asBool();
    c.vendor = j.get("vendor", c.vendor).asString();
    c.model = j.get("model", c.model).asString();
    c.manufacturerInfo = j.get("manufacturerInfo", c.manufacturerInfo).asString();
    c.version = j.get("version", c.version).asString();
    c.firmware = j.get("firmware", c.firmware).asString();
    c.serial = j.get("serial", "").asString();
    c.userId = j.get("userId", "").asString();
    c.powered = j.get("powered", false).asBool();
    const auto rateKnown = [](uint32_t r) {
        return r == 1250 || r == 2500 || r == 3125 || r == 5000 || r == 6250 || r == 10000 || r == 12500;
    };
    // The branches for other links return before the CoaXPress limits at the end, so bit rates,
    // packet size and revision are not checked for those cameras.
    if (c.link == "clhs")
        return readClhsCamera(j, b, c, error);
    if (c.link == "gige") {
        // A board without GigE ports has gigePorts 0, so every port number is refused here.
        if (c.port >= b.gigePorts) {
            error = "GigE camera on port " + std::to_string(c.port) + ": not a GigE port of the board";
            return false;
        }
        return true;
    }
    if (c.link == "cl")
        return readClCamera(j, b, c, error);
    if (c.link != "cxp") {
        error = unknownLinkRefusal(c.link);
        return false;
    }
    // The packet size must also be a multiple of 4: 128 passes, 130 leaves a remainder of 2 and is
    // refused.
    if (c.port >= b.cxpPorts || c.links < 1 || c.links > 4 || !rateKnown(c.speed) || !rateKnown(c.discoverySpeed)
        || c.controlPacketSizeMax < 64 || c.controlPacketSizeMax > 4096 || c.controlPacketSizeMax % 4
        || (c.revision != 0x10000 && c.revision != 0x10001 && c.revision != 0x20000)) {
        error = "camera on port " + std::to_string(c.port) + ": a connector of the board, 1 to 4 links, "
                "CoaXPress bit rates, a control packet size of 64 to 4096 bytes and revision 0x10000, 0x10001 or 0x20000";
        return false;
    }
    return true;
}

// Fills b from one entry of "boards"; false means that error is set and b is half filled and must
// be dropped. Values of the wrong kind may also leave as a Json::Exception, so the call belongs
// inside the caller's try.
bool readBoard(const Json::Value& j, BoardConfig& b, std::string& error)
{
    if (!j.isObject()) {
        error = "a board must be an object";
        return false;
    }
    // An absent key counts as success and leaves the preset in out.
    auto u32 = [&](const char* key, uint32_t& out) {
        if (!j.isMember(key))
            return true;
        if (!j[key].isUInt()) {
            error = std::string("\"") + key + "\" must be an unsigned number";
            return false;
        }
        out = j[key].asUInt();
        return true;
    };
    // Read before the check for unknown keys, because that refusal names the board by its index.
    if (!u32("index", b.index) || !u32("type", b.type) || !u32("dmaChannels", b.dmaChannels)
        || !u32("userAreaSize", b.userAreaSize))
        return false;
    if (!onlyKnownKeys(j, BoardKeys, "board " + std::to_string(b.index), error))
        return false;
    // Each refusal names its key and the value given.
    auto outside = [&](const char* key, uint32_t value, const char* limits) {
        // Returns false in every case, so that a check can set the error and leave readBoard in
        // one statement.
        error = std::string("\"") + key + "\": " + std::to_string(value) + " is outside " + limits;
        return false;
    };
    if (b.index >= 64)
        return outside("index", b.index, "0 to 63");
    if (b.dmaChannels == 0 || b.dmaChannels > 16)
        return outside("dmaChannels", b.dmaChannels, "1 to 16");
    if (b.userAreaSize > 65536)
        return outside("userAreaSize", b.userAreaSize, "0 to 65536 bytes (64 KiB)");
    if (j.isMember("folder")) {
        if (!j["folder"].isString()) {
            error = "\"folder\" must be a text";
            return false;
        }
        b.folder = j["folder"].asString();
    } else if (b.type != 2915) {
        // Type 2920 without "folder" gets "Board2920"; type 2915 keeps the preset folder.
        b.folder = "Board" + std::to_string(b.type);
    }
    b.reconfigurable = j.get("reconfigurable", false).asBool();
    if (j.isMember("partitions")) {
        if (!j["partitions"].isArray()) {
            error = "\"partitions\" must be a list";
            return false;
        }
        for (const auto& p : j["partitions"]) {
            // An entry that is no object skips the key check: a number or text makes p.get throw,
            // which parseSimConfig reports, and a null entry yields a partition made of defaults.
            if (p.isObject() && !onlyKnownKeys(p, PartitionKeys, "board " + std::to_string(b.index) + ", a partition", error))
                return false;
            PartitionConfig pc;
            pc.version = p.get("version", 1).asInt();
            pc.revision = p.get("revision", -1).asInt();
            pc.uuid = p.get("uuid", "").asString();
            pc.appUuid = p.get("appuuid", "").asString();
            pc.designName = p.get("dname", "").asString();
            b.partitions.push_back(pc);
        }
    }
    b.coldboot = j.get("coldboot", 0).asInt();
    // Without its own key the warm boot partition follows the cold one: "coldboot": 2 alone sets
    // both to 2.
    b.warmboot = j.get("warmboot", b.coldboot).asInt();
    if (j.isMember("info")) {
        const auto& info = j["info"];
        if (!info.isObject()) {
            error = "\"info\" must be an object";
            return false;
        }
        for (const auto& key : info.getMemberNames()) {
            const auto& v = info[key];
            // The kind of the value decides the map it goes to. Flags, lists and fractions such as
            // 1.5 fit neither and are refused.
            if (v.isString())
                b.infoString[key] = v.asString();
            else if (v.isIntegral())
                b.infoInt[key] = v.asInt64();
            else {
                error = "board info \"" + key + "\" must be a number or a text";
                return false;
            }
        }
    }
    if (j.isMember("registers")) {
        const auto& regs = j["registers"];
        if (!regs.isObject()) {
            error = "\"registers\" must be an object";
            return false;
        }
        for (const auto& key : regs.getMemberNames()) {
            char* end = nullptr;
            // Base 0 accepts decimal, octal and hexadecimal names, so "16" and "0x10" mean the
            // same register. Trailing characters, as in "12abc", leave *end non-zero; "-1" wraps
            // to a huge number and fails the limit of 4096.
            unsigned long n = std::strtoul(key.c_str(), &end, 0);
            if (!end || *end || n >= 4096 || !regs[key].isIntegral()) {
                error = "register \"" + key + "\": number below 4096 with an integer value";
                return false;
            }
            // A negative value passes isIntegral but makes asUInt64 throw, which ends as a refusal
            // of the file.
            b.registers[static_cast<uint32_t>(n)] = regs[key].asUInt64();
        }
    }
    // The type gives the usual port counts and the file may replace those for CoaXPress and GigE,
    // which lets a type unknown to the tables have cameras. Camera Link counts come from the type
    // alone.
    b.cxpPorts = cxpPortsOfType(b.type);
    b.gigePorts = gige::gigePortsOfType(b.type);
    if (j.isMember("gigePorts")) {
        if (!j["gigePorts"].isUInt() || j["gigePorts"].asUInt() > QUON_SIM_GIGE_PORTS) {
            error = "\"gigePorts\" must be a number from 0 to " + std::to_string(QUON_SIM_GIGE_PORTS);
            return false;
        }
        b.gigePorts = j["gigePorts"].asUInt();
    }
    b.clPorts = clPortsOfType(b.type);
    if (j.isMember("cxpPorts")) {
        if (!j["cxpPorts"].isUInt() || j["cxpPorts"].asUInt() > QUON_SIM_CXP_PORTS) {
            error = "\"cxpPorts\" must be a number from 0 to " + std::to_string(QUON_SIM_CXP_PORTS);
            return false;
        }
        b.cxpPorts = j["cxpPorts"].asUInt();
    }
    if (j.isMember("cameras")) {
        if (!j["cameras"].isArray()) {
            error = "\"cameras\" must be a list";
            return false;
        }
        for (const auto& cj : j["cameras"]) {
            CameraConfig c;
            if (!readCamera(cj, b, c, error))
                return false;
            // A camera without "port" is on port 0, so two such cameras are refused here. The link
            // kind makes no difference to the comparison.
            for (const auto& other : b.cameras)
                if (other.port == c.port) {
                    error = "two cameras on port " + std::to_string(c.port);
                    return false;
                }
            b.cameras.push_back(c);
        }
    }
    addDefaults(b);
    return true;
}

// The built-in board, standing in for a file that is missing or refused; the
// reason on one line, also when a name in it holds a line break.
SimConfig builtInInstead(const std::string& what, const std::string& why)
{
    // The result keeps "built-in" as its source; a non-empty problem is what tells it apart from a
    // built-in board used because no file was there.
    SimConfig cfg = builtInConfig();
    cfg.problem = what + ": " + why + "; using the built-in board";
    std::replace_if(cfg.problem.begin(), cfg.problem.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return cfg;
}

// The parser's messages, one per line, as one line: "* Line 1, Column 2\n
// Missing '}'\n" becomes "Line 1, Column 2: Missing '}'".
std::string oneLine(const std::string& messages)
{
    std::string line;
    std::istringstream in(messages);
    std::string piece;
    bool first = true;
    while (std::getline(in, piece)) {
        const size_t start = piece.find_first_not_of(" \t\r");
        if (start == std::string::npos)
            continue;
        piece = piece.substr(start, piece.find_last_not_of(" \t\r") - start + 1);
        const bool next = piece.rfind("* ", 0) == 0;
        if (next)
            piece.erase(0, 2);
        if (!first)
            line += next ? "; " : ": ";
        line += piece;
        first = false;
    }
    return line;
}

// The boards of a file, or the built-in board with the reason (the file
// named as `what`).
SimConfig loadFile(const std::string& path, const std::string& what)
{
    quon::templates::platform::PlainFileInput in(path, quon::templates::platform::kConfigurationFile);
    if (!in)
        return builtInInstead(what, in.refusal() != quon::templates::platform::NotPlain::none
                                        ? quon::templates::platform::refusedFileText(path, in.refusal())
                                        : std::strerror(errno));
    std::stringstream ss;
    ss << in.rdbuf();
    // Asked a second time because a refusal can also arise while the content is read; what arrived
    // until then is not parsed.
    if (in.refusal() != quon::templates::platform::NotPlain::none)
        return builtInInstead(what, quon::templates::platform::refusedFileText(path, in.refusal()));
    std::string error;
    auto cfg = parseSimConfig(ss.str(), error);
    if (!cfg)
        return builtInInstead(what, error);
    cfg->source = path;
    // Camera descriptions named relative to the configuration file.
    const size_t slash = path.rfind('/');
    // With the file at /data/sim.json, "cam.xml" becomes "/data/cam.xml". Absolute names stay, and
    // so do all names when the path has no slash. This comes before the check below, which must
    // see the final name.
    for (auto& b : cfg->boards)
        for (auto& c : b.cameras)
            if (!c.description.empty() && c.description[0] != '/' && slash != std::string::npos)
                c.description = path.substr(0, slash + 1) + c.description;
    // A description no camera memory holds is refused here, not found out
    // by a connection that reads past the camera's memory.
    for (const auto& b : cfg->boards)
        for (const auto& c : b.cameras)
            if (std::string why = cxp::descriptionProblem(c.description); !why.empty())
                return builtInInstead(what, why);
    return std::move(*cfg);
}

}  // namespace

// The pointer refers into boards and is good only until that vector changes. parseSimConfig also
// uses this search to find an index given twice.
const BoardConfig* SimConfig::board(uint32_t index) const
{
    for (const auto& b : boards)
        if (b.index == index)
            return &b;
    return nullptr;
}

// All or nothing: one refused board discards the whole document, with error telling the first
// reason found.
std::optional<SimConfig> parseSimConfig(const std::string& text, std::string& error)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errs;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &root, &errs)) {
        error = "not a valid JSON document: " + oneLine(errs);
        return std::nullopt;
    }
    // The order matters: looking up "boards" in a root that is no object would throw, and this
    // line stands outside the try below.
    if (!root.isObject() || !root["boards"].isArray() || root["boards"].empty()) {
        error = "the document needs a non-empty list \"boards\"";
        return std::nullopt;
    }
    if (!onlyKnownKeys(root, RootKeys, "the document", error))
        return std::nullopt;
    SimConfig cfg;
    // Boards accepted so far are in cfg.boards, so its size is the position of the one being read:
    // a wrong kind of value in the third entry is reported as "board 2", counted from 0 and not by
    // its index.
    for (const auto& j : root["boards"]) {
        BoardConfig b;
        try {
            if (!readBoard(j, b, error))
                return std::nullopt;
        } catch (const Json::Exception& e) {
            // A value of the wrong kind where a number, text or flag belongs.
            error = std::string("board ") + std::to_string(cfg.boards.size()) + ": " + e.what();
            return std::nullopt;
        }
        if (cfg.board(b.index)) {
            error = "board index " + std::to_string(b.index) + " given twice";
            return std::nullopt;
        }
        cfg.boards.push_back(std::move(b));
    }
    // Sorted after the loop, so that positions in error texts follow the document. Indices are
    // distinct by now, which leaves one possible order.
    std::sort(cfg.boards.begin(), cfg.boards.end(), [](auto& a, auto& b) { return a.index < b.index; });
    return cfg;
}

// An unlisted type has no CoaXPress connector, so its CoaXPress cameras are refused unless the
// file gives "cxpPorts".
uint32_t cxpPortsOfType(uint32_t type)
{
    switch (type) {
    case 2915: return 1;  // the single-connector board of Zarnex_A1
    case 2920: return 2;
    case 1875: case 1877: case 1878: case 1879:
    case 2641: case 2643: case 2644: case 2646: case 2647:
    case 2660: case 2661: return 4;
    default: return 0;
    }
}

// No key of a board file changes this count, so a Camera Link HS camera needs one of the listed
// types.
uint32_t clhsPortsOfType(uint32_t type)
{
    switch (type) {
    case 1874: case 1880: case 2642: case 2645: case 2649: case 2657: case 2658: return 2;
    default: return 0;
    }
}

uint32_t clPortsOfType(uint32_t type)
{
    switch (type) {
    // Two connectors: one Base camera on each, or one Medium or Full camera over both.
    case 1872: case 1873: case 1876: case 1881:
    case 2624: case 2625: case 2626: case 2627: case 2628: case 2629:
    case 2648: case 2650: case 29968: case 29969: case 30016: case 30017: case 30097: return 2;
    default: return 0;
    }
}

// Uses the presets of BoardConfig, and follows the order of readBoard: port count first, then the
// defaults.
SimConfig builtInConfig()
{
    SimConfig cfg;
    BoardConfig b;
    // No camera on its connector: the camera port carries the test pattern,
    // so that a program acquires without setting up a camera.
    b.cxpPorts = cxpPortsOfType(b.type);
    addDefaults(b);
    cfg.boards.push_back(std::move(b));
    cfg.source = "built-in";
    return cfg;
}

// The first call loads the configuration, and the language makes other threads wait for it; later
// changes to the variable or the file go unseen in this process. An empty QUON_SIM_CONFIG counts
// as not set.
const SimConfig& simConfig()
{
    // Never freed: the board model reads it from any thread until the process
    // is gone (an acquisition's producers, or a camera library's monitor
    // while the process ends), and the stand-ins stay loaded.
    static const SimConfig& config = *new SimConfig([] {
        // A file the user names is used or refused, never passed over for
        // another description in silence; without one, the installation's
        // file when there is one.
        if (const char* env = std::getenv("QUON_SIM_CONFIG"); env && *env)
            return loadFile(env, std::string(env) + " (QUON_SIM_CONFIG)");
        if (const char* dir = templates::platform::getInstallDir()) {
            const std::string path = std::string(dir) + "/etc/quon-sim.json";
            // Asks only whether the file exists. One that exists but cannot be read still goes to
            // loadFile, so the reason is kept in problem; an absent one leads to the built-in
            // board with no problem noted.
            if (::access(path.c_str(), F_OK) == 0)
                return loadFile(path, path);
        }
        return builtInConfig();
    }());
    return config;
}

void reportSimConfigProblem()
{
    // The static's initialiser runs once per process, so repeated calls from any thread print the
    // line a single time. It loads the configuration if nothing has yet, and prints nothing when
    // problem is empty.
    static const bool reported = [] {
        if (const std::string& problem = simConfig().problem; !problem.empty())
            (void)templates::platform::limitedFprintf(stderr, "quon-sim: %s\n", problem.c_str());
        return true;
    }();
    (void)reported;
}

}  // namespace quon::sim
