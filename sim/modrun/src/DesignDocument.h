#pragma once
// The in-memory model of a simulated hardware-applet design: what a design
// document (JSON) holds once it has been parsed and checked. Immutable after
// parsing; shared by every handle that loaded the same document.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quon::sim::modrun {

enum class ValueType { Int32, UInt32, Int64, UInt64, Double, String };
enum class Access { Read, Write, ReadWrite };

// A typed parameter value. Integers keep their signedness so that 64-bit
// limits survive without rounding through double.
using Value = std::variant<int64_t, uint64_t, double, std::string>;

// Which part of a DMA channel's frame settings a parameter drives.
enum class FrameSetting {
    Width, Height, BitsPerComponent, Components, Pattern, FrameRateHz, Triggered,
    // The design's camera simulator: source, crop, output and pattern ...
    Source, XOffset, YOffset, OutputSelect, Shift, PatternX, PatternY, PatternOffset, Roll,
    // ... and its timing (line and frame in blocks of 8 pixels and lines with
    // their gaps; pixel clock or line period by clock mode).
    LineBlocks, FrameLines, ClockMode, ActivePixels, SequenceTicks,
};

struct FrameRole {
    uint32_t dma = 0;
    FrameSetting setting = FrameSetting::Width;
    // The value counts components (a width written as width x components).
    bool perComponent = false;
    // A flag that says the opposite (free run = 1 drives "triggered").
    bool invert = false;
    // outputSelect: the bits of the output sample that each select value gives.
    std::vector<uint32_t> map;
};

struct ParameterDef {
    std::string name;      // name inside its module
    std::string fullName;  // "Device1_" + process + "_" + module + "_" + name
    std::string hierName;  // the same path with '/' between its levels
    uint32_t process = 0;
    uint32_t module = 0;   // absolute module index
    ValueType type = ValueType::UInt32;
    Access access = Access::ReadWrite;
    std::optional<Value> min;  // numeric types only
    std::optional<Value> max;
    Value defaultValue;
    std::optional<FrameRole> frame;
};

struct ModuleDef {
    std::string name;
    std::string type;
    std::string fullName;  // "Device1_" + process + "_" + name
    std::string decoratedName;  // type + ":" + full name
    int32_t typeCode = 0;       // 1 + position of the type among the design's module types
    std::string dllName;
    uint32_t process = 0;
    std::vector<uint32_t> parameters;  // absolute parameter indexes
    std::vector<uint32_t> channels;    // DMA channels served by the module
};

struct ProcessDef {
    std::string name;
    double clockMHz = 0;
    std::vector<uint32_t> modules;  // absolute module indexes
};

enum class RegisterDirection : int32_t { Read = 1, Write = 2, ReadWrite = 3 };

struct RegisterDef {
    std::string name;
    uint32_t number = 0;  // address in the board's register file
    uint32_t width = 32;  // bits
    uint32_t bitPos = 0;
    uint64_t initialValue = 0;
    RegisterDirection direction = RegisterDirection::ReadWrite;
};

// User information: numbers (type 200) are 32-bit words, texts (type 300)
// zero-terminated. `words` holds the data the entries hand out.
struct UserInfo {
    static constexpr int32_t kNumber = 200;
    static constexpr int32_t kText = 300;
    std::string name;
    int32_t type = kText;
    std::string text;
    std::vector<uint32_t> words;
    const void* data() const { return type == kNumber ? static_cast<const void*>(words.data()) : text.c_str(); }
};

enum class PixelFormat : uint32_t { Gray = 1, Rgb = 3 };

struct DmaDef {
    uint32_t index = 0;
    uint32_t process = 0;
    uint32_t module = 0;       // module index of the DMA's buffer module
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerComponent = 8;
    uint32_t components = 1;   // 1 gray, 3 RGB
    uint32_t pattern = 0;
    double frameRateHz = 0;
    bool triggered = false;
    uint32_t camChannel = 0;   // camera port feeding the channel
    bool cameraFed = false;    // the camera on that port sends the frames (when no simulator does)
    uint32_t format() const { return components; }
    uint32_t bitWidth() const { return bitsPerComponent * components; }
};

// Layout an event descriptor's payload may have.
constexpr uint8_t kVariablePayload = 255;
constexpr uint8_t kSoleMember = 255;

struct EventDef {
    std::string name;
    uint32_t kind = 1;
    uint8_t group = 0;
    uint8_t member = kSoleMember;
    uint8_t payloadWords = 0;  // 255: variable length
    uint32_t enableRegister = 0;
};

struct ConfigDef {
    uint32_t index = 0;
    int32_t boardType = 0;
    std::string id;    // bitstream id of this configuration
    std::string data;  // configuration data (the simulated bitstream)
};

// A separable piece of the design, identified by a 32-bit item id; loading
// with a filter leaves out the items the filter refuses.
struct ItemDef {
    uint32_t id = 0;
    std::string name;
    std::string data;
};

enum class DesignKind { Applet, Firmware, Bootstrap };

struct DesignDocument {
    DesignKind kind = DesignKind::Applet;
    std::string designId;     // "__HAP_ID__"
    std::string bitstreamId;  // ":0HAP_MULTI_DATA_ID__"
    std::string name;         // "DESIGN_NAME"
    int32_t designVersion = 0;
    int32_t designRevision = 0;
    std::string runtimeVersion;  // required runtime version, empty when none
    std::optional<std::pair<uint32_t, uint32_t>> requiredFixedVersion;
    std::optional<std::pair<uint32_t, uint32_t>> firmwareVersion;  // firmware designs
    std::vector<int32_t> platforms;  // platform ids
    std::string operatorDir;         // relative to the installation
    uint32_t ports = 1;
    bool isColor = false;
    bool isArea = true;
    std::vector<ConfigDef> configs;
    std::vector<UserInfo> userInfos;
    std::vector<RegisterDef> registers;
    std::vector<ProcessDef> processes;
    std::vector<ModuleDef> modules;
    std::vector<ParameterDef> parameters;
    std::vector<DmaDef> dmas;
    std::vector<EventDef> events;
    std::vector<ItemDef> items;
    std::string source;  // the document text as loaded

    const UserInfo* findUserInfo(const std::string& name) const;
    const RegisterDef* findRegister(const std::string& name) const;
    const RegisterDef* findRegisterByNumber(uint32_t number) const;
    std::optional<uint32_t> findParameter(const std::string& fullName) const;
    const ConfigDef* findConfig(uint32_t index, int32_t boardType) const;
    const ItemDef* findItem(uint32_t id) const;
    bool hasConfigFor(int32_t boardType) const;
    int32_t maxConfigIndex() const;
};

}  // namespace quon::sim::modrun
