// The applet's sections of ".mcf" configuration files: the header that names
// the applet and the section of its one camera port, one line per key.
//
// Load reads the whole port section before it changes anything: a key that
// is missing or a number that does not parse refuses the file as it stands.
// Then the stored values are set (first pass) and the parameters applied
// through their set handlers (second pass), where a value refused because
// of another one applied later in the pass gets a second try. Both passes,
// and the save, hold the parameter lock, as the typed parameter access does.
#include "ConfigFileParser.h"
#include "ParameterHandlers.h"
#include "SdkParameters.h"
#include "ZuOmWrapperImpl.h"

#include <tavrik5_errors.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarnex {
namespace {

constexpr int32_t saveFailed = -5001;
constexpr int32_t loadFailed = -5000;
constexpr int32_t fileMissing = -2076;
constexpr int32_t activePort = 0;

enum class Kind { Int, Real, Text };
// Where the writer takes a value: the stored value, the get handler (which
// reads the design or computes it), or the stored value as the get handler
// reports it.
enum class Source { Stored, Handler, AsReported };
// How a load uses a key: stored in the first pass, applied in the second.
enum Use : uint8_t { NotRead = 0, Store = 1, Apply = 2, StoreApply = Store | Apply };

using Field = void* (*)(ParameterState&);
#define FIELD(member) [](ParameterState& s) -> void* { return &s.member; }

struct PortKey {
    const char* key;
    Kind kind;
    Source source;
    uint8_t use;
    Field field;  // the stored value; null for status values that keep none
    SetHandler apply = nullptr;  // the load's writer when not the parameter's own
};

constexpr auto I = Kind::Int;
constexpr auto R = Kind::Real;
constexpr auto S = Source::Stored;
constexpr auto H = Source::Handler;

// The port section in the order written and read.
const PortKey portKeys[] = {
    {"ZU_TIMEOUT", I, S, StoreApply, FIELD(timeout)},
    {"ZU_PIXELFORMAT", I, S, StoreApply, FIELD(pixelFormat)},
    {"ZU_CXP_TRIGGER_PACKET_MODE", I, S, StoreApply, FIELD(cxpTriggerPacketMode)},
    {"ZU_CXP_STATUS", I, H, NotRead, nullptr},
    {"ZU_TRIGGER_EVENT_COUNT", I, H, NotRead, nullptr},
    {"ZU_TRIGGER_ACKNOWLEDGEMENT_COUNT", I, H, NotRead, nullptr},
    {"ZU_TRIGGER_WAVE_VIOLATION", I, H, NotRead, nullptr},
    {"ZU_DEBUGSOURCE", I, S, NotRead, FIELD(debugSource)},
    {"ZU_DEBUGINENABLE", I, H, NotRead, FIELD(debugInEnable)},
    {"ZU_DEBUGFILE", Kind::Text, H, StoreApply, FIELD(debugFile)},
    {"ZU_DEBUGOUTENABLE", I, H, NotRead, FIELD(debugOutEnable)},
    {"ZU_WIDTH", I, S, StoreApply, FIELD(width)},
    {"ZU_HEIGHT", I, S, StoreApply, FIELD(height)},
    {"ZU_XOFFSET", I, S, StoreApply, FIELD(xOffset)},
    {"ZU_YOFFSET", I, S, StoreApply, FIELD(yOffset)},
    {"ZU_FORMAT", I, S, StoreApply, FIELD(format)},
    {"ZU_BITALIGNMENT", I, S, StoreApply, FIELD(bitAlignment)},
    {"ZU_CUSTOM_BIT_SHIFT_RIGHT", I, S, StoreApply, FIELD(customBitShiftRight)},
    {"ZU_CAMERASIMULATOR_ENABLE", I, S, StoreApply, FIELD(simulatorEnable)},
    {"ZU_CAMERASIMULATOR_WIDTH", I, Source::AsReported, Store, FIELD(simulatorWidth)},
    {"ZU_CAMERASIMULATOR_LINE_GAP", I, H, Store, FIELD(simulatorLineGap)},
    {"ZU_CAMERASIMULATOR_HEIGHT", I, S, Store, FIELD(simulatorHeight)},
    {"ZU_CAMERASIMULATOR_FRAME_GAP", I, H, Store, FIELD(simulatorFrameGap)},
    {"ZU_CAMERASIMULATOR_PATTERN", I, S, StoreApply, FIELD(simulatorPattern)},
    {"ZU_CAMERASIMULATOR_PATTERN_OFFSET", I, S, StoreApply, FIELD(simulatorPatternOffset)},
    {"ZU_CAMERASIMULATOR_ROLL", I, S, StoreApply, FIELD(simulatorRoll)},
    // The simulator's geometry and rates reach the design with its mode.
    {"ZU_CAMERASIMULATOR_SELECT_MODE", I, S, StoreApply, FIELD(simulatorSelectMode), &setStoredSimulatorTiming},
    {"ZU_CAMERASIMULATOR_PIXEL_FREQUENCY", R, H, Store, FIELD(simulatorPixelFrequency)},
    {"ZU_CAMERASIMULATOR_LINERATE", R, H, Store, FIELD(simulatorLineRate)},
    {"ZU_CAMERASIMULATOR_FRAMERATE", R, H, Store, FIELD(simulatorFrameRate)},
    {"ZU_CAMERASIMULATOR_TRIGGER_MODE", I, S, StoreApply, FIELD(simulatorTriggerMode)},
    {"ZU_CAMERASIMULATOR_ACTIVE", I, H, NotRead, nullptr},
    {"ZU_CAMERASIMULATOR_PASSIVE", I, H, NotRead, nullptr},
    {"ZU_AREATRIGGERMODE", I, S, Apply, FIELD(areaTriggerMode)},
    {"ZU_TRIGGERSTATE", I, S, Apply, FIELD(triggerState)},
    {"ZU_TRIGGER_FRAMESPERSECOND", R, H, StoreApply, FIELD(triggerFramesPerSecond)},
    {"ZU_TRIGGERIN_DEBOUNCE", R, H, StoreApply, FIELD(triggerInDebounce)},
    {"ZU_TRIGGERIN_SRC", I, S, StoreApply, FIELD(triggerInSource)},
    {"ZU_TRIGGERIN_POLARITY", I, S, StoreApply, FIELD(triggerInPolarity)},
    {"ZU_TRIGGERIN_DOWNSCALE", I, S, StoreApply, FIELD(triggerInDownscale)},
    {"ZU_TRIGGERIN_DOWNSCALE_PHASE", I, S, StoreApply, FIELD(triggerInDownscalePhase)},
    {"ZU_TRIGGERIN_STATS_SOURCE", I, S, StoreApply, FIELD(triggerInStatsSource)},
    {"ZU_TRIGGERIN_STATS_POLARITY", I, S, StoreApply, FIELD(triggerInStatsPolarity)},
    {"ZU_TRIGGER_MULTIPLY_PULSES", I, S, StoreApply, FIELD(triggerMultiplyPulses)},
    {"ZU_TRIGGERQUEUE_MODE", I, S, StoreApply, FIELD(triggerQueueMode)},
    {"ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE", I, S, StoreApply, FIELD(pulseFormGenerators[0].downscale)},
    {"ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE_PHASE", I, S, StoreApply, FIELD(pulseFormGenerators[0].downscalePhase)},
    {"ZU_TRIGGER_PULSEFORMGEN0_DELAY", R, H, StoreApply, FIELD(pulseFormGenerators[0].delay)},
    {"ZU_TRIGGER_PULSEFORMGEN0_WIDTH", R, H, StoreApply, FIELD(pulseFormGenerators[0].width)},
    {"ZU_TRIGGER_PULSEFORMGEN1_DOWNSCALE", I, S, StoreApply, FIELD(pulseFormGenerators[1].downscale)},
    {"ZU_TRIGGER_PULSEFORMGEN1_DOWNSCALE_PHASE", I, S, StoreApply, FIELD(pulseFormGenerators[1].downscalePhase)},
    {"ZU_TRIGGER_PULSEFORMGEN1_DELAY", R, H, StoreApply, FIELD(pulseFormGenerators[1].delay)},
    {"ZU_TRIGGER_PULSEFORMGEN1_WIDTH", R, H, StoreApply, FIELD(pulseFormGenerators[1].width)},
    {"ZU_TRIGGER_PULSEFORMGEN2_DOWNSCALE", I, S, StoreApply, FIELD(pulseFormGenerators[2].downscale)},
    {"ZU_TRIGGER_PULSEFORMGEN2_DOWNSCALE_PHASE", I, S, StoreApply, FIELD(pulseFormGenerators[2].downscalePhase)},
    {"ZU_TRIGGER_PULSEFORMGEN2_DELAY", R, H, StoreApply, FIELD(pulseFormGenerators[2].delay)},
    {"ZU_TRIGGER_PULSEFORMGEN2_WIDTH", R, H, StoreApply, FIELD(pulseFormGenerators[2].width)},
    {"ZU_TRIGGER_PULSEFORMGEN3_DOWNSCALE", I, S, StoreApply, FIELD(pulseFormGenerators[3].downscale)},
    {"ZU_TRIGGER_PULSEFORMGEN3_DOWNSCALE_PHASE", I, S, StoreApply, FIELD(pulseFormGenerators[3].downscalePhase)},
    {"ZU_TRIGGER_PULSEFORMGEN3_DELAY", R, H, StoreApply, FIELD(pulseFormGenerators[3].delay)},
    {"ZU_TRIGGER_PULSEFORMGEN3_WIDTH", R, H, StoreApply, FIELD(pulseFormGenerators[3].width)},
    {"ZU_TRIGGERCAMERA_OUT_SELECT", I, S, StoreApply, FIELD(triggerCameraOutSelect)},
    {"ZU_TRIGGEROUT_SELECT_FRONT_GPO_0", I, Source::AsReported, StoreApply, FIELD(triggerOutSelectFrontGpo0)},
    {"ZU_TRIGGEROUT_SELECT_FRONT_GPO_1", I, Source::AsReported, StoreApply, FIELD(triggerOutSelectFrontGpo1)},
    {"ZU_TRIGGEROUT_STATS_SOURCE", I, S, StoreApply, FIELD(triggerOutStatsSource)},
};
#undef FIELD

// The handlers of a key's parameter, or null when its family has none yet.
const ParameterHandler* handlerOf(const PortKey& row)
{
    for (const SdkParameter& p : sdkParameters)
        if (std::strcmp(p.name, row.key) == 0)
            return findHandler(p.id);
    return nullptr;
}

// One value of the port section, as read from a file or for the writer.
struct PortValue {
    int32_t integer = 0;
    double real = 0.0;
    std::string text;
    void* slot(Kind kind)
    {
        if (kind == Kind::Int)
            return &integer;
        return kind == Kind::Real ? static_cast<void*>(&real) : &text;
    }
};

// Copies one value of the given kind.
void assign(Kind kind, void* to, void* from)
{
    if (kind == Kind::Int)
        *static_cast<int32_t*>(to) = *static_cast<int32_t*>(from);
    else if (kind == Kind::Real)
        *static_cast<double*>(to) = *static_cast<double*>(from);
    else
        *static_cast<std::string*>(to) = *static_cast<std::string*>(from);
}

}  // namespace

// ---- Header ------------------------------------------------------------------

// The runtime names the cause in its record from errno, which a failed save
// leaves at the failing step's error. errno 0 is kept for the refusal of the
// name, whose record the applet writes itself: the runtime then writes none.
int32_t ZuOmWrapper::saveFailedBecause(int error)
{
    errno = error;
    return setLastError(saveFailed);
}

int32_t ZuOmWrapper::saveConfig(const char* fileName)
{
    Zu_ConfigFileParser parser;
    if (!Zu_ConfigFileParser::checkFileType(fileName)) {
        // The name alone refuses the save: say which names the applet takes.
        logRecord(getLogger(), 5,
                  "configuration not saved: the applet saves only to a name that contains \".mcf\" "
                  "(case matters), such as setup.mcf; a device or a pipe is reached through a link of such a name");
        return saveFailedBecause(0);
    }
    if (!parser.setSaveFile(fileName))
        return saveFailedBecause(parser.saveError() != 0 ? parser.saveError() : EIO);
    parser.writeConfigFileHeader();
    parser.writeConfigFile("Hersteller", getVendorName());
    parser.writeConfigFile("Typ", getAppletName());
    parser.writeConfigFile("Version", getInterfaceVersion());
    parser.writeConfigFileIntKey("LoadAppletId", getLoadAppletId());
    parser.writeConfigFileIntKey("AktivePort", activePort);
    savePortConfig(parser);
    // Every write is answered for here: a save that did not reach the disk
    // whole fails, and one with a value that could not be read writes nothing
    // and answers that value's code.
    if (parser.finishSave() != 0) {
        if (const auto* failure = parser.gatherFailure()) {
            // A board held by another process is named by the runtime's
            // record, which knows the holder; any other failure by this one.
            if (failure->code != ZU_ERR_BOARD_LOCKED)
                logRecord(getLogger(), 5,
                          std::string("Configuration not saved to ") + fileName + ": " + failure->text());
            errno = 0;
            return setLastError(failure->code);
        }
        return saveFailedBecause(parser.saveError() != 0 ? parser.saveError() : EIO);
    }
    return setLastError(0);
}

// Why a key of the file was not taken: missing, or on a line that the reader
// does not take as its line, which is then named.
static std::string missingKey(Zu_ConfigFileParser& parser, const char* key, const std::string& where)
{
    bool indented = false;
    const std::string line = parser.keyLine(key, &indented);
    if (line.empty())
        return std::string(key) + " is missing" + where;
    return std::string(key) + " is missing" + where + ": " + line +
           (indented ? " holds it after blanks, and a key begins its line"
                     : " holds it where it is not read (outside its section, or without a value)");
}

// "[Kamerasektion]" of the header's section text, which ends its line.
static std::string sectionName(const std::string& section)
{
    return section.substr(0, section.find('\n'));
}

int32_t ZuOmWrapper::loadConfig(const char* fileName)
{
    Zu_ConfigFileParser parser(fileName, true);
    if (!Zu_ConfigFileParser::checkFileExist(fileName) || !Zu_ConfigFileParser::checkFileType(fileName) ||
        !parser.hasFile()) {
        setLastError(loadFailed);
        return fileMissing;
    }
    char value[Zu_ConfigFileParser::lineSize];
    int32_t port = 0;
    std::string refusal;
    int32_t code = loadFailed;
    if (parser.parseKeyFromLine("Hersteller", value) != 0)
        refusal = missingKey(parser, "Hersteller", "");
    else if (parser.parseKeyFromLine("Typ", value) != 0)
        refusal = missingKey(parser, "Typ", "");
    else if (std::strcmp(value, getAppletName()) != 0)
        refusal = parser.keyLine("Typ") + " does not name this applet: Typ='" + std::string(getAppletName()) + "';";
    else if (parser.parseIntKeyFromHeader("AktivePort", &port) != 0)
        refusal = missingKey(parser, "AktivePort", " from section " + sectionName(Zu_ConfigFileParser::headerSection));
    else
        loadPortConfig(parser, refusal, code);
    if (!refusal.empty()) {
        logRecord(getLogger(), 5, std::string("Configuration file ") + fileName + " not loaded: " + refusal);
        return setLastError(code);
    }
    return setLastError(0);
}

// ---- Port section ------------------------------------------------------------

// Design reads and writes of this thread that fail are named by the save's
// or load's record.
class ZuOmWrapperImpl::Gathering {
public:
    explicit Gathering(ZuOmWrapperImpl& applet) : applet_(applet)
    {
        applet_.gatheringThread_ = std::this_thread::get_id();
        clear();
    }
    ~Gathering() { applet_.gatheringThread_ = {}; }
    Gathering(const Gathering&) = delete;
    Gathering& operator=(const Gathering&) = delete;
    void clear()
    {
        applet_.gatherReadFailure_.clear();
        applet_.gatherFailureCode_ = 0;
    }

private:
    ZuOmWrapperImpl& applet_;
};

void ZuOmWrapperImpl::savePortConfig(Zu_ConfigFileParser& parser)
{
    std::lock_guard<std::recursive_mutex> lock(parameterLock_);
    Gathering gathering(*this);
    parser.writeConfigFilePortSection(activePort);
    for (const PortKey& row : portKeys) {
        PortValue value;
        const ParameterHandler* handler = row.source == Source::Stored ? nullptr : handlerOf(row);
        const GetHandler get = handler ? handler->get : nullptr;
        if (!get && !row.field) {
            // A status value nobody can read yet: the load does not ask for it.
            if (row.use == NotRead)
                continue;
            parser.valueFailed(row.key, ZU_ERR_INTERNAL_2, "the applet has no reader of it");
            return;
        }
        gathering.clear();
        try {
            if (get)
                get(*this, value.slot(row.kind));
            else
                assign(row.kind, value.slot(row.kind), row.field(state_));
        } catch (int32_t code) {
            // A status value that has none in this mode (the simulator's
            // active pixels outside its pixel-frequency mode) has no line;
            // the load never asks for one. Any other failure: no file.
            if (code == ZU_ERR_NOT_AVAILABLE && row.use == NotRead)
                continue;
            parser.valueFailed(row.key, code, gatherReadFailure_);
            return;
        }
        if (row.kind == Kind::Int)
            parser.writeConfigFileIntKey(row.key, value.integer);
        else if (row.kind == Kind::Real)
            parser.wrtiteConfigFileDoubleKey(row.key, value.real);
        else
            parser.writeConfigFile(row.key, value.text.c_str());
    }
}

bool ZuOmWrapperImpl::loadPortConfig(Zu_ConfigFileParser& parser, std::string& refusal, int32_t& code)
{
    // Everything the load uses is read and checked before anything changes.
    std::vector<PortValue> values(std::size(portKeys));
    const std::string section = sectionName(Zu_ConfigFileParser::portSectionName(activePort));
    for (std::size_t i = 0; i < std::size(portKeys); ++i) {
        const PortKey& row = portKeys[i];
        if (row.use == NotRead)
            continue;
        char text[Zu_ConfigFileParser::lineSize];
        if (parser.parsePortKey(activePort, row.key, text) != 0) {
            refusal = missingKey(parser, row.key, " from section " + section);
            return false;
        }
        const bool parsed = row.kind == Kind::Int    ? parseStrictInt(text, &values[i].integer)
                            : row.kind == Kind::Real ? parseStrictReal(text, &values[i].real)
                                                     : (values[i].text = text, true);
        if (!parsed) {
            refusal = parser.keyLine(row.key) + ": " + row.key + " takes " +
                      (row.kind == Kind::Int ? "a whole number of 32 bits" : "a number with a decimal point");
            return false;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(parameterLock_);
    Gathering gathering(*this);
    ParameterState before = state_;  // what a refused value falls back to
    auto store = [&](const PortKey& row, PortValue& value) {
        assign(row.kind, row.field(state_), value.slot(row.kind));
    };
    for (std::size_t i = 0; i < std::size(portKeys); ++i)
        if (portKeys[i].use & Store)
            store(portKeys[i], values[i]);
    // 0 when the parameter took the value, HandlerRefused when its handler
    // refused it (dropped, as the handler's own refusals are when the load
    // does not throw them), else the design's code of a write that failed.
    constexpr int32_t HandlerRefused = 1;
    auto apply = [&](std::size_t i) -> int32_t {
        const PortKey& row = portKeys[i];
        // A parameter whose family has no writer keeps the value as stored.
        const ParameterHandler* handler = handlerOf(row);
        const SetHandler set = row.apply ? row.apply : handler ? handler->set : nullptr;
        if (!set) {
            store(row, values[i]);
            return 0;
        }
        gathering.clear();
        try {
            set(*this, row.kind == Kind::Text ? values[i].text.c_str() : values[i].slot(row.kind), true);
            return 0;
        } catch (int32_t) {
            return gatherFailureCode_ != 0 ? gatherFailureCode_ : HandlerRefused;
        }
    };
    // A board held by a stopped process refuses every later key as well,
    // each after its wait: the load ends at the first such refusal.
    auto fail = [&](std::size_t i, int32_t why) {
        code = why;
        refusal = std::string(portKeys[i].key) + " could not be applied (" + std::to_string(why) + ")" +
                  (gatherReadFailure_.empty() ? "" : ": " + gatherReadFailure_);
        return false;
    };
    std::vector<std::size_t> refused;
    for (std::size_t i = 0; i < std::size(portKeys); ++i) {
        if (!(portKeys[i].use & Apply))
            continue;
        const int32_t answer = apply(i);
        if (answer == ZU_ERR_BOARD_LOCKED)
            return fail(i, answer);
        if (answer != 0)
            refused.push_back(i);
    }
    // Settings check each other against what the design holds (the
    // generator's period against the pulse widths): one refused because a
    // later key was not applied yet fits once the pass is through. A value
    // refused again is dropped, and its parameter reports what it held
    // before the load, which is what the design still holds. A value the
    // design could not take is no value refused: the load fails with its code.
    for (const std::size_t i : refused) {
        const int32_t again = apply(i);
        if (again != 0 && portKeys[i].field)
            assign(portKeys[i].kind, portKeys[i].field(state_), portKeys[i].field(before));
        if (again != 0 && again != HandlerRefused)
            return fail(i, again);
    }
    return true;
}

}  // namespace zarnex
