// Named properties of the CoaXPress controller: power-over-CoaXPress
// readings and state per port, the receivers' error counters, what the ports
// read from their cameras, and a camera's link configuration.
#include "CxpController.h"

#include "protocol/PacketUtils.h"
#include "RecursiveMutex.h"
#include "XmlFileProperty.h"

#include <array>
#include <cstring>
#include <string>

namespace quon::genicam {

using templates::patterns::RecursiveMutexGuard;

namespace {

constexpr int32_t kErrNullValue = -1017;
constexpr int32_t kErrWrongType = -1990;
constexpr int32_t kErrBadIndex = -1991;
constexpr int32_t kErrNoPort = -1009;
constexpr int32_t kErrNoRegister = -1103;
constexpr int32_t kErrUnknownName = -2000;
constexpr int32_t kErrNotMaster = -1208;
constexpr int32_t kErrNotLocked = -1200;
constexpr uint32_t kConnectionConfig = 0x4014;
constexpr uint32_t kAccessTimeoutMs = 200;

// Power-status codes: 1 to 8 the switch states, 9 a fault, 10 unknown.
constexpr int32_t kPowerFault = 9;
constexpr int32_t kPowerUnknown = 10;

// A board type maps to a set of these bits. All is compared for equality in GetProperty, so a row
// marked All is read even on a board type that groupsOf does not know.
enum Group : unsigned { A = 1, B = 2, C = 4, Cp = 8, All = 15 };

// Cp is returned only together with C, so such a board takes the C branch in PowerStatusOf and
// also matches the Cp rows of the property table. Types not listed give 0, which leaves them the
// All rows only.
unsigned groupsOf(int32_t type)
{
    if (type >= 2641 && type <= 2650)
        return A;
    if ((type >= 1872 && type <= 1881) || type == 29968 || type == 29969 || type == 30016 || type == 30017
        || type == 30097)
        return B;
    if (type == 2913 || type == 2920)
        return C;
    if (type == 2657 || type == 2658 || (type >= 2660 && type <= 2663) || type == 2915)
        return C | Cp;
    return 0;
}

// One row of a register-backed property: on the boards of `groups`, the
// register prefix + port index, converted to the value written. A row of no
// groups is never read.
struct Row {
    unsigned groups = 0;
    const char* prefix = nullptr;
    // Returns a double even for counters; a double holds every 32-bit integer exactly, so store
    // can turn it back without loss.
    double (*convert)(uint64_t) = nullptr;
};

// The Cp rows unpack registers that are shared between properties. CxpPowerStatus_ has one reading
// in bits 0 to 15, another in bits 16 to 29 and the switch state from bit 30, which PowerStatusOf
// takes. CxpTransceiverStatus_ has two 24-bit counters, in bits 0 to 23 and 24 to 47.
struct RegisterProperty {
    const char* name;
    int32_t type;
    bool powerReading;  // -1103 when no row applies to the board
    std::array<Row, 3> rows;
};

// A constant table: board properties are read in atexit handlers too.
constexpr RegisterProperty registerProperties[] = {
    {"CxpPowerSense", PropertyDouble, true,
     {{{A, "CxpPowerSense_", [](uint64_t r) { return static_cast<double>(r) * 0.0004 * 1000; }},
       {B, "CxpPowerShuntVoltage_", [](uint64_t r) { return static_cast<double>(r) * 0.2; }},
       {Cp, "CxpPowerStatus_", [](uint64_t r) { return static_cast<double>(r & 0xFFFF) * 0.2; }}}}},
    {"CxpPowerVin", PropertyDouble, true,
     {{{A, "CxpPowerVin_", [](uint64_t r) { return static_cast<double>(r) * 0.025; }},
       {B, "CxpPowerBusVoltage_", [](uint64_t r) { return static_cast<double>(r) * 0.004; }},
       {Cp, "CxpPowerStatus_", [](uint64_t r) { return static_cast<double>((r >> 16) & 0x3FFF) * 0.004; }}}}},
    {"CxpPowerAdIn", PropertyDouble, true,
     {{{A, "CxpPowerAdIn_",
        [](uint64_t r) { return static_cast<double>(r) * 300 / (13800.0 - static_cast<double>(r)); }}}}},
    {"CxpTransceiverNotInTable", PropertyInt32, false,
     {{{All, "CxpTransceiverNotInTable_", [](uint64_t r) { return static_cast<double>(r & 0xFFFFFFFF); }},
       {Cp, "CxpTransceiverStatus_", [](uint64_t r) { return static_cast<double>(r & 0xFFFFFF); }}}}},
    {"CxpTransceiverDisparityError", PropertyInt32, false,
     {{{All, "CxpTransceiverDisparityError_", [](uint64_t r) { return static_cast<double>(r & 0xFFFFFFFF); }},
       {Cp, "CxpTransceiverStatus_", [](uint64_t r) { return static_cast<double>((r >> 24) & 0xFFFFFF); }}}}},
};

// Counters go through uint32_t first because converting a double above 2147483647 straight to
// int32_t is undefined. A counter of 0xFFFFFFFF therefore arrives as -1, with its bit pattern
// kept.
void store(void* value, int32_t type, double v)
{
    if (type == PropertyDouble)
        *static_cast<double*>(value) = v;
    else
        *static_cast<int32_t*>(value) = static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Position of the single set bit among the first `bits` bits, from 1; 0 when
// not exactly one bit is set.
int32_t oneHot(uint64_t v, unsigned bits)
{
    for (unsigned i = 0; i < bits; ++i)
        if (v == (1ull << i))
            return static_cast<int32_t>(i + 1);
    return 0;
}

}  // namespace

// The order of the tests decides which code a caller sees when several arguments are wrong. The
// extra argument points to a uint32_t port index, so it is tested for null before it is read.
int32_t CxpController::CheckPropertyArguments(const void* value, int32_t type, const void* extra,
                                              int32_t expected) const
{
    if (!value)
        return kErrNullValue;
    if (type != expected)
        return kErrWrongType;
    if (!extra)
        return kErrBadIndex;
    if (*static_cast<const uint32_t*>(extra) >= portCount_)
        return kErrNoPort;
    return 0;
}

// Builds the register name from prefix and port index, so "CxpPowerVin_" with port 2 reads
// "CxpPowerVin_2". When the arguments are refused raw stays untouched; when the applet lacks the
// register the result is -1103.
int32_t CxpController::ReadPortRegister(const void* value, int32_t type, const void* extra, const char* prefix,
                                        int32_t expected, uint64_t& raw)
{
    if (int32_t code = CheckPropertyArguments(value, type, extra, expected))
        return code;
    const std::string name = prefix + std::to_string(*static_cast<const uint32_t*>(extra));
    bool found = false;
    raw = ReadAppletRegister(name.c_str(), &found);
    return found ? 0 : kErrNoRegister;
}

// Maps a raw state register to codes 1 to 10. Each board group has its own layout, and the fault
// bit is tested before the state bits so that a fault wins over whatever else is set.
int32_t CxpController::PowerStatusOf(uint64_t raw)
{
    const unsigned groups = groupsOf(boardType_);
    int32_t status = 0;
    if (groups & A) {
        // Bit 7 is the fault and bits 0 to 6 are the states: 0x08 gives 4, while 0x0C has two bits
        // set, gives 0 and ends as unknown.
        status = raw & 0x80 ? kPowerFault : oneHot(raw & 0xFF, 7);
    } else if (groups & B) {
        // The fault sits one bit higher here, so 0x80 is state 8 rather than the fault it means
        // for group A.
        status = raw & 0x100 ? kPowerFault : oneHot(raw & 0x1FF, 8);
    } else if (groups & C) {
        const uint64_t v = raw >> 30;
        // Only four states are reported here, and their bit positions do not match the common
        // codes. A raw value of 1 << 32 becomes v = 4, the third bit, and so code 6.
        static const int32_t kStates[] = {1, 4, 6, 7};
        const int32_t bit = oneHot(v & 0x3F, 4);
        status = v & 0x20 ? kPowerFault : bit ? kStates[bit - 1] : 0;
    } else {
        log(4, "Failed to get PoCXP status: board not supported");
        return kPowerUnknown;
    }
    if (status == 0) {
        log(4, "Failed to get PoCXP status: invalid value");
        return kPowerUnknown;
    }
    return status;
}

// Tries the table first, then the power state, then the values a port holds about its camera. A
// name that matches none of them gives -2000 before the other arguments are looked at.
int32_t CxpController::GetProperty(const char* name, void* value, int32_t type, void* extra)
{
    RecursiveMutexGuard guard(mutex_.get());
    if (!name)
        return kErrUnknownName;
    const std::string property = name;
    for (const RegisterProperty& p : registerProperties) {
        if (property != p.name)
            continue;
        // This start value survives only when no row applies, in which case the arguments are not
        // checked either. The transceiver properties have an All row, so for them it is replaced
        // on every board.
        int32_t result = p.powerReading ? kErrNoRegister : kErrUnknownName;
        const unsigned groups = groupsOf(boardType_);
        for (const Row& row : p.rows) {
            // Several rows can apply: a Cp board reads the All register of a transceiver counter
            // and then the packed Cp one. The loop does not stop at the first success, so the
            // returned code is that of the last row tried.
            if (row.groups == 0 || (row.groups != All && !(row.groups & groups)))
                continue;
            uint64_t raw = 0;
            result = ReadPortRegister(value, type, extra, row.prefix, p.type, raw);
            if (result == 0)
                store(value, type, row.convert(raw));
        }
        return result;
    }
    // Kept out of the table because the state needs decoding by board group. A state that cannot
    // be decoded is still a successful call, with 10 as the value.
    if (property == "CxpPowerStatus") {
        uint64_t raw = 0;
        if (int32_t code = ReadPortRegister(value, type, extra, "CxpPowerStatus_", PropertyInt32, raw))
            return code;
        *static_cast<int32_t*>(value) = PowerStatusOf(raw);
        return 0;
    }
    const bool textual = property == "XmlFile";
    if (!textual && property != "MagicValue" && property != "XmlSize" && property != "CameraRevision")
        return kErrUnknownName;
    if (int32_t code = CheckPropertyArguments(value, type, extra, textual ? PropertyText : PropertyInt32))
        return code;
    // The argument check above has already bounded the index by portCount_.
    CCxpPort* p = port(*static_cast<const uint32_t*>(extra));
    if (textual) {
        CopyXmlFileText(value, p->GetXmlLocation());
    } else if (property == "MagicValue") {
        *static_cast<int32_t*>(value) = p->GetMagicValue();
    } else if (property == "XmlSize") {
        *static_cast<int32_t*>(value) = p->GetXmlManifestCount();
    } else {
        *static_cast<int32_t*>(value) = p->GetCameraRevision();
    }
    return 0;
}

// The mutex is held for the whole change, including the wait inside SetLinkConfig, so other
// property calls on this controller block until it ends.
int32_t CxpController::SetProperty(const char* name, void* value, int32_t type, void* extra)
{
    RecursiveMutexGuard guard(mutex_.get());
    if (!name || std::strcmp(name, "LinkConfig") != 0)
        return kErrUnknownName;
    if (int32_t code = CheckPropertyArguments(value, type, extra, PropertyInt32))
        return code;
    return SetLinkConfig(*static_cast<const uint32_t*>(extra), *static_cast<const uint32_t*>(value));
}

// The value packs the speed in bits 0 to 23 and the number of links in bits 24 to 27: 0x04000050
// asks for 4 links at speed code 0x50. A zero field means to keep what the camera has now.
int32_t CxpController::SetLinkConfig(uint32_t index, uint32_t value)
{
    if (index >= portCount_ || index >= ports_.size() || !ports_[index]
        || ports_[index]->GetLinkRole() != LinkRoleMaster)
        return kErrNotMaster;
    CCxpPort& master = *ports_[index];
    uint32_t speed = value & 0xFFFFFF;
    uint32_t links = (value >> 24) & 0xF;
    const uint32_t camera = master.GetCameraLinkId();
    PortMask mask = 0;
    // Clearing the low 16 bits groups the links of one camera: a port with id 0x20001 belongs to
    // the master with id 0x20000. Ports that are not connected stay out of the mask and are not
    // waited for.
    for (auto& p : ports_)
        if ((p->GetCameraLinkId() & ~0xFFFFu) == camera && p->IsConnected())
            mask |= 1u << p->GetPortIndex();
    // A failed read is not reported here; the missing field simply stays 0 and the word built
    // below is tested instead.
    if (links == 0 || speed == 0) {
        uint32_t raw = 0;
        if (master.ReadPacket(kConnectionConfig, &raw, 4, kAccessTimeoutMs) == 0) {
            const uint32_t current = SwapBytes32(raw);
            if (speed == 0)
                speed = GetConnectionConfigSpeed(current);
            if (links == 0)
                links = GetConnectionConfigLinks(current);
        }
    }
    const uint32_t word = MakeConnectionConfig(speed, links);
    if ((word & 0xFFFF) == 0)
        return kErrBadIndex;
    // CoaXPress registers are big-endian, hence the swap here and after the read above.
    const uint32_t raw = SwapBytes32(word);
    // The camera is told first, over the link as it stands. If the write fails, the uplink speed
    // of the ports has not been touched.
    if (int32_t code = master.WritePacket(kConnectionConfig, &raw, 4, kAccessTimeoutMs))
        return code;
    SetUplinkSpeed(mask, static_cast<int32_t>(speed));
    log(2, "Waiting " + std::to_string(waitAfterCameraConfigDone_) + " milliseconds");
    sleepMs(waitAfterCameraConfigDone_);
    PortMask locked = 0;
    LockPortsAtSpeed(mask, static_cast<int32_t>(speed), &locked);
    // Success needs every port of the mask: with mask 0xF and locked 0x7 the result is -1200,
    // although the camera has already been given the new configuration.
    return locked == mask ? 0 : kErrNotLocked;
}

}  // namespace quon::genicam
