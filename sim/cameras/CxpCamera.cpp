/*
 * Models a CoaXPress camera as a block of big-endian registers plus a file area holding its
 * description. placeCamera fills both and powerUp restores the boot values. handleCommand then
 * takes each control packet: it logs it, applies any injected fault, checks size and access, and
 * reads or writes the registers. A write is stored, validated and rolled back if refused, and only
 * then has its effects, such as a new link rate or the start of acquisition. The fields rate,
 * links and acquiring mirror what the registers asked for, so the code that changes one side must
 * keep the other in step.
 */
#include "CxpCamera.h"

#include "BoardConfig.h"
#include "Description.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quon::sim::cxp {
namespace {

// Both lookups scan this table and return 0 when nothing matches; 0 stands in neither column, so
// it can serve as "unknown".
constexpr std::array<std::pair<uint32_t, uint32_t>, 7> kSpeedCodes{
    {{0x28, 1250}, {0x30, 2500}, {0x38, 3125}, {0x40, 5000}, {0x48, 6250}, {0x50, 10000}, {0x58, 12500}}};

// Where the manifest's URL texts lie (entry 0, entry 1).
constexpr uint32_t kUrlAddress = 0x8000;
// Size of one URL slot, terminator included. kRanges opens two slots, 0x8000 to 0x81FF.
constexpr uint32_t kUrlBytes = 0x100;
// Words of an acknowledge besides its payload: tag, code, size.
constexpr uint32_t kAckOverheadBytes = 12;

// The values are bits, so that access & need tells whether a range allows the wanted direction.
enum Access : uint8_t { kRead = 1, kWrite = 2, kReadWrite = 3 };

struct Range {
    uint32_t begin;
    uint32_t end;  // past the last byte
    Access access;
};

// The camera's register map; anything else is an invalid address.
constexpr Range kRanges[] = {
    {0x0000, 0x000C, kRead},      {0x000C, 0x0010, kReadWrite}, {0x0010, 0x0020, kRead},
    {0x2000, 0x20C0, kRead},      {0x20C0, 0x20D0, kReadWrite}, {0x4000, 0x4004, kReadWrite},
    {0x4004, 0x4008, kRead},      {0x4008, 0x400C, kReadWrite}, {0x400C, 0x4010, kRead},
    {0x4010, 0x4018, kReadWrite}, {0x4018, 0x401C, kRead},      {0x4044, 0x4048, kRead},
    {0x4048, 0x404C, kReadWrite}, {0x6000, 0x6034, kReadWrite}, {0x6034, 0x603C, kRead},
    {0x603C, kTestPendingAck, kReadWrite}, {kTestPendingAck, kFeatureEnd, kWrite},
    {kUrlAddress, kUrlAddress + 2 * kUrlBytes, kRead},
};

// The registers keep the byte order of the wire, and values are swapped on the way in and out. The
// address is not checked here; callers pass register constants or addresses already checked.
uint32_t getBe(const CxpCamera& cam, uint32_t address)
{
    uint32_t v;
    std::memcpy(&v, cam.regs + address, 4);
    return byteSwap(v);
}

void setBe(CxpCamera& cam, uint32_t address, uint32_t value)
{
    const uint32_t v = byteSwap(value);
    std::memcpy(cam.regs + address, &v, 4);
}

double getDouble(const CxpCamera& cam, uint32_t address)
{
    uint64_t raw;
    // The swap is done on an integer, so the reversed bytes are not handled as a floating-point
    // value.
    std::memcpy(&raw, cam.regs + address, 8);
    raw = __builtin_bswap64(raw);
    double d;
    std::memcpy(&d, &raw, 8);
    return d;
}

void setDouble(CxpCamera& cam, uint32_t address, double value)
{
    uint64_t raw;
    std::memcpy(&raw, &value, 8);
    raw = __builtin_bswap64(raw);
    std::memcpy(cam.regs + address, &raw, 8);
}

void setText(CxpCamera& cam, uint32_t address, size_t size, const std::string& text)
{
    // The field is cleared first so that no tail of a longer text remains, and at most size - 1
    // characters are copied: a 16-byte field holds 15 and a terminating zero. The size must be at
    // least 1.
    std::memset(cam.regs + address, 0, size);
    std::memcpy(cam.regs + address, text.data(), std::min(text.size(), size - 1));
}

// Access of the bytes [address, address + size): 0 when all allow `need`,
// else the acknowledge code that refuses it.
uint8_t checkAccess(const CxpCamera& cam, uint64_t address, uint64_t size, Access need)
{
    // The sum is formed in 64 bits, so a 32-bit address near the top of the space cannot wrap
    // round to a low one.
    const uint64_t end = address + size;
    if (address >= kCameraFileAddress) {
        if (end > uint64_t{kCameraFileAddress} + cam.fileSize)
            return kAckInvalidAddress;
        return need == kWrite ? kAckReadOnly : 0;
    }
    // Walks from range to range, so an access may span neighbours with different rights. Eight
    // bytes at 0x4000 can be read, but writing them is refused at 0x4004, which is read-only;
    // sixteen bytes at 0x4010 fail at 0x401C, which is in no range.
    uint64_t at = address;
    while (at < end) {
        const Range* r = std::find_if(std::begin(kRanges), std::end(kRanges),
                                      [&](const Range& x) { return at >= x.begin && at < x.end; });
        if (r == std::end(kRanges))
            return kAckInvalidAddress;
        if (!(r->access & need))
            return need == kWrite ? kAckReadOnly : kAckWriteOnly;
        at = r->end;
    }
    return 0;
}

bool knownPixelFormat(uint32_t v)
{
    // streamFeatures maps these same codes to bit depths; a format added here but not there would
    // be streamed as 8 bits.
    return v == 0x01080001 || v == 0x01100003 || v == 0x01100005 || v == 0x01100007;
}

// Checks the new value of a feature register against what the camera allows.
bool validFeature(const CxpCamera& cam, uint32_t address)
{
    // Reads the registers after the new bytes are stored, so a write across several of them is
    // judged by their combined new values. Addresses without a rule pass.
    switch (address) {
    // The lower bound keeps out 0, which the multiple-of-16 test would accept. With a sensor width
    // of 4096 and an offset of 1024 the widest value is 3072, so a host that wants more must lower
    // the offset first.
    case kWidth: {
        const uint32_t w = getBe(cam, kWidth);
        return w >= 16 && w % 16 == 0 && w + getBe(cam, kOffsetX) <= getBe(cam, kSensorWidth);
    }
    case kHeight: {
        const uint32_t h = getBe(cam, kHeight);
        return h >= 1 && h + getBe(cam, kOffsetY) <= getBe(cam, kSensorHeight);
    }
    case kOffsetX:
        return getBe(cam, kOffsetX) % 16 == 0 && getBe(cam, kOffsetX) + getBe(cam, kWidth) <= getBe(cam, kSensorWidth);
    case kOffsetY:
        return getBe(cam, kOffsetY) + getBe(cam, kHeight) <= getBe(cam, kSensorHeight);
    case kPixelFormat:
        return knownPixelFormat(getBe(cam, kPixelFormat));
    case kExposureTime: {
        const double e = getDouble(cam, kExposureTime);
        return std::isfinite(e) && e >= 10.0 && e <= 1e6;
    }
    case kFrameRate: {
        const double f = getDouble(cam, kFrameRate);
        return std::isfinite(f) && f > 0.0 && f <= 1000.0;
    }
    case kTriggerMode:
        return getBe(cam, kTriggerMode) <= 1;
    case kReverseX:
        return getBe(cam, kReverseX) <= 1;
    case kBlackLevelRaw: {
        // The register holds two's complement: 0xFFFFFF80 is -128 and passes, 0x00000080 is 128
        // and is refused.
        const auto level = static_cast<int32_t>(getBe(cam, kBlackLevelRaw));
        return level >= -128 && level <= 127;
    }
    case kTestWriteOnlyMode:
        return getBe(cam, kTestWriteOnlyMode) <= 1;
    default:
        return true;
    }
}

void setFeatureDefaults(CxpCamera& cam)
{
    // These values bypass validFeature, so they have to satisfy its rules themselves. The sensor
    // size set below is the limit that later width, height and offset writes are held to.
    setBe(cam, kWidth, 1024);
    setBe(cam, kHeight, 768);
    setBe(cam, kOffsetX, 0);
    setBe(cam, kOffsetY, 0);
    setBe(cam, kPixelFormat, 0x01080001);  // Mono8
    setDouble(cam, kExposureTime, 10000.0);
    setDouble(cam, kFrameRate, 30.0);
    setBe(cam, kTriggerMode, 0);
    setBe(cam, kAcquisitionStart, 0);
    setBe(cam, kAcquisitionStop, 0);
    setBe(cam, kSensorWidth, 4096);
    setBe(cam, kSensorHeight, 3072);
    setBe(cam, kReverseX, 0);
    setBe(cam, kBlackLevelRaw, 0);
    setBe(cam, kUserSetSave, 0);
    setBe(cam, kTestPendingAck, 0);
    setBe(cam, kTestWriteOnlyMode, 0);
    setBe(cam, kTriggerSoftware, 0);
    cam.userSetBusyReads = 0;
}

// The registers that a power-up resets (identity and manifest stay).
void setBootDefaults(CxpCamera& cam)
{
    setBe(cam, kManifestSelector, 0);
    setBe(cam, kConnectionReset, 0);
    setBe(cam, kMasterHostConnectionId, 0);
    setBe(cam, kStreamPacketSizeMax, 0);
    // The link count is in the upper half and the speed code in the lower: one link at 3125 gives
    // 0x00010038. discoveryRate must be set before this runs.
    setBe(cam, kConnectionConfig, (1u << 16) | speedCodeOfRate(cam.discoveryRate));
    setBe(cam, kVersionUsed, 0x10001);
    setFeatureDefaults(cam);
    cam.rate = cam.discoveryRate;
    cam.links = 1;
    cam.acquiring = 0;
}

// The manifest entry the selector names: version, schema, URL.
void selectManifest(CxpCamera& cam)
{
    // A selector past the end is answered with the last entry: with two entries, selector 5 gives
    // entry 1 at 0x8100. The selector register keeps the value that was written.
    const uint32_t entry = std::min<uint32_t>(getBe(cam, kManifestSelector), getBe(cam, kManifestSize) - 1);
    setBe(cam, kXmlUrlAddress, kUrlAddress + entry * kUrlBytes);
}

// Effects of a write that has been stored.
void afterWrite(CxpCamera& cam, uint32_t address, Answer& answer)
{
    switch (address) {
    case kConnectionReset:
        // Falls back to one link at the discovery rate and rewrites the configuration register to
        // match. The reset register itself goes back to 0 whatever was written.
        if (getBe(cam, kConnectionReset) & 1) {
            answer.rateChanged = cam.rate != cam.discoveryRate;
            cam.rate = cam.discoveryRate;
            cam.links = 1;
            setBe(cam, kConnectionConfig, (1u << 16) | speedCodeOfRate(cam.discoveryRate));
        }
        setBe(cam, kConnectionReset, 0);
        break;
    case kConnectionConfig: {
        // 0x00040048 means four links at 6250. rateChanged is set just when the new rate differs,
        // so changing the link count alone does not raise it.
        const uint32_t word = getBe(cam, kConnectionConfig);
        const uint32_t rate = rateOfSpeedCode(word & 0xFFFF);
        answer.rateChanged = rate != cam.rate;
        cam.rate = rate;
        cam.links = word >> 16;
        break;
    }
    case kManifestSelector:
        selectManifest(cam);
        break;
    case kAcquisitionStart:
        // A start while already acquiring changes nothing, so acquisitionStarts counts real starts
        // and not repeated commands.
        if ((getBe(cam, kAcquisitionStart) & 1) && !cam.acquiring) {
            cam.acquiring = 1;
            ++cam.acquisitionStarts;  // the board stamps when (cameraRequestLocked)
        }
        setBe(cam, kAcquisitionStart, 0);  // self-clearing: the command is done
        break;
    case kAcquisitionStop:
        if (getBe(cam, kAcquisitionStop) & 1)
            cam.acquiring = 0;
        setBe(cam, kAcquisitionStop, 0);
        break;
    case kUserSetSave:
        // Saving takes a while: the first read after the command still sees
        // it running, the next one finds the register cleared.
        cam.userSetBusyReads = getBe(cam, kUserSetSave) & 1;
        if (!cam.userSetBusyReads)
            setBe(cam, kUserSetSave, 0);
        break;
    default:
        break;
    }
}

// Effects of a read that has been answered.
void afterRead(CxpCamera& cam, uint32_t address, uint32_t size)
{
    // A block read that covers the register counts as well as a direct one. This runs after the
    // data was copied, so the read that uses up the count still returns the running value.
    if (address <= kUserSetSave && kUserSetSave < address + size && cam.userSetBusyReads
        && --cam.userSetBusyReads == 0)
        setBe(cam, kUserSetSave, 0);
}

// Which registers a write touches: each 4-byte register it overlaps (the
// 8-byte floats by their start), checked and acted on after the store.
uint8_t writeRegisters(CxpCamera& cam, uint32_t address, const uint8_t* data, uint32_t size, Answer& answer)
{
    if (uint8_t refused = checkAccess(cam, address, size, kWrite))
        return refused;
    // This word is checked before the store because the rollback below covers the feature
    // registers and not this one. If the camera offers four links, a word asking for five is
    // refused, as is one with a zero count or an unknown speed code.
    if (address == kConnectionConfig && size >= 4) {
        uint32_t word;
        std::memcpy(&word, data, 4);
        word = byteSwap(word);
        if (!rateOfSpeedCode(word & 0xFFFF) || (word >> 16) == 0
            || (word >> 16) > getBe(cam, kConnectionConfigDefault) >> 16)
            return kAckInvalidData;
    }
    // Copy of the whole feature block, so that one bad value in a longer write undoes the good
    // ones too.
    std::array<uint8_t, kFeatureEnd - kWidth> before;
    std::memcpy(before.data(), cam.regs + kWidth, before.size());
    std::memcpy(cam.regs + address, data, size);
    // Rounds down to the register that holds the first byte: two bytes written at 0x6002 are
    // handled as register 0x6000.
    const uint32_t first = address & ~3u;
    for (uint32_t reg = first; reg < address + size; reg += 4) {
        // The second half of a double leads back to its start, so writing just those four bytes
        // still checks the complete value.
        const uint32_t start = (reg == kExposureTime + 4 || reg == kFrameRate + 4) ? reg - 4 : reg;
        if (!validFeature(cam, start)) {
            std::memcpy(cam.regs + kWidth, before.data(), before.size());
            return kAckInvalidData;
        }
    }
    // A separate pass, so that no effect takes place until every register touched has passed its
    // check.
    for (uint32_t reg = first; reg < address + size; reg += 4)
        afterWrite(cam, reg, answer);
    return 0;
}

void logPacket(CxpCamera& cam, const uint32_t* words, size_t count, bool tagged, bool crcOk, uint32_t address,
               uint32_t size, bool write)
{
    // The slot is taken from the count before it is raised, so sequence numbers begin at 1 and the
    // newest entry is at received - 1, where finish looks for it.
    QuonSimCxpPacket& p = cam.log[cam.received % kCxpReceivedLog];
    ++cam.received;
    p = QuonSimCxpPacket{};
    p.sequence = cam.received;
    p.write = write ? 1 : 0;
    p.tagged = tagged ? 1 : 0;
    p.tag = tagged && count ? static_cast<uint8_t>(words[0]) : 0;
    p.crcOk = crcOk ? 1 : 0;
    p.address = address;
    p.size = size;
    // Stays in place for packets that get no acknowledge; finish overwrites it with the code sent.
    p.answer = 0xFFFFFFFFu;
    p.timeoutMs = QUON_SIM_CXP_NO_TIMEOUT;
    p.wordCount = static_cast<uint32_t>(std::min<size_t>(count, kCxpPacketWords));
    if (count)
        std::memcpy(p.words, words, 4 * std::min<size_t>(count, std::size(p.words)));
}

void finish(CxpCamera& cam, Answer& a, bool tagged, uint32_t tag, uint8_t code)
{
    a.answered = true;
    a.code = code;
    const uint32_t head[] = {repeatByte(static_cast<uint8_t>(tag)), repeatByte(code)};
    // The payload must already be in a.words, since tag and code are put in front of it. An
    // untagged answer skips the first element of head and begins with the code.
    a.words.insert(a.words.begin(), tagged ? head : head + 1, head + 2);
    cam.log[(cam.received - 1) % kCxpReceivedLog].answer = code;
}

}  // namespace

uint32_t rateOfSpeedCode(uint32_t code)
{
    for (const auto& [c, r] : kSpeedCodes)
        if (c == code)
            return r;
    return 0;
}

uint32_t speedCodeOfRate(uint32_t rate)
{
    for (const auto& [c, r] : kSpeedCodes)
        if (r == rate)
            return c;
    return 0;
}

uint32_t crc32Bytes(const void* data, size_t size)
{
    // Built on the first call and kept; C++ guarantees that a static local is initialised once
    // even when threads arrive together.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starts from all ones and returns the remainder without the final inversion of the common
    // CRC-32, so empty input gives 0xFFFFFFFF.
    uint32_t crc = 0xFFFFFFFFu;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t crc32Words(const uint32_t* words, size_t count)
{
    return crc32Bytes(words, 4 * count);
}

void placeCamera(CxpCamera& cam, const CameraConfig& config)
{
    // Wipes the log, the counters and any injected faults along with the registers, so placing a
    // camera again starts from nothing.
    std::memset(&cam, 0, sizeof cam);
    cam.placed = 1;
    cam.discoveryRate = config.discoverySpeed;
    setBe(cam, kStandard, kMagic);
    setBe(cam, kRevision, config.revision);
    setBe(cam, kControlPacketSizeMax, config.controlPacketSizeMax);
    // The most the camera offers, four links at 6250 being 0x00040048. writeRegisters takes the
    // upper half as its limit on the link count.
    setBe(cam, kConnectionConfigDefault, (config.links << 16) | speedCodeOfRate(config.speed));
    setBe(cam, kDeviceConnectionId, 0);
    // An explicit mask wins; otherwise revision 0x20000 and later get 0x6 and earlier ones 0x2.
    setBe(cam, kVersionsSupported,
          config.versionsSupported ? config.versionsSupported : config.revision >= 0x20000 ? 0x6 : 0x2);
    cam.untagged = config.tags ? 0 : 1;
    setText(cam, 0x2000, 32, config.vendor);
    setText(cam, 0x2020, 32, config.model);
    setText(cam, 0x2040, 48, config.manufacturerInfo);
    setText(cam, 0x2070, 32, config.version);
    setText(cam, 0x2090, 32, config.firmware);
    setText(cam, 0x20B0, 16, config.serial);
    setText(cam, kDeviceUserId, 16, config.userId);

    // The description in camera memory: the forms that fit, the one the
    // board description asks for first.
    const Description d = loadDescription(config.description);
    uint32_t at = 0;
    uint32_t entries = 0;
    for (const StoredForm& form : storedForms(d, config.zipped, kCameraFileBytes)) {
        const std::string& bytes = *form.bytes;
        std::memcpy(cam.file + form.offset, bytes.data(), bytes.size());
        char url[kUrlBytes];
        // The URL gives address and exact length in hexadecimal. A text that would not fit its
        // slot is cut to 255 characters.
        std::snprintf(url, sizeof url, "Local:%s;%zx;%zx", form.name.c_str(), kCameraFileAddress + form.offset,
                      bytes.size());
        setText(cam, kUrlAddress + entries * kUrlBytes, kUrlBytes, url);
        // Rounds the end up to 16 bytes: a form of 100 bytes at offset 0 ends at 112. The last end
        // becomes fileSize, so the padding can be read too, and it reads as zero.
        at = static_cast<uint32_t>((form.offset + bytes.size() + 15) & ~size_t{15});
        ++entries;
    }
    cam.fileSize = at;
    setBe(cam, kManifestSize, entries);
    // Version 1.2.3 is stored as 0x00010203.
    setBe(cam, kXmlVersion, (d.version[0] << 16) | (d.version[1] << 8) | d.version[2]);
    setBe(cam, kXmlSchemaVersion, 0x00010100);
    setBe(cam, kXmlUrlAddress, kUrlAddress);
    setBootDefaults(cam);
    // setBootDefaults has just set the discovery rate; a camera without power has rate 0, so this
    // must follow it.
    cam.rate = 0;
}

void powerUp(CxpCamera& cam)
{
    // A second call on a powered camera does nothing, so the settings the host has made survive
    // it.
    if (!cam.placed || cam.powered)
        return;
    setBootDefaults(cam);
    // The boot defaults put the selector back to 0, and the URL address has to follow it.
    selectManifest(cam);
    cam.powered = 1;
}

void powerDown(CxpCamera& cam)
{
    // The registers keep their contents while the power is off; the next powerUp resets them.
    cam.powered = 0;
    cam.rate = 0;
    cam.acquiring = 0;
}

StreamFeatures streamFeatures(const CxpCamera& cam)
{
    // The result is a copy, so later register writes do not alter a StreamFeatures already handed
    // out.
    StreamFeatures f;
    f.width = getBe(cam, kWidth);
    f.height = getBe(cam, kHeight);
    f.offsetX = getBe(cam, kOffsetX);
    f.offsetY = getBe(cam, kOffsetY);
    switch (getBe(cam, kPixelFormat)) {
    case 0x01100003: f.bits = 10; break;  // Mono10
    case 0x01100005: f.bits = 12; break;  // Mono12
    case 0x01100007: f.bits = 16; break;  // Mono16
    default: f.bits = 8; break;           // Mono8
    }
    f.frameRateHz = getDouble(cam, kFrameRate);
    f.triggered = getBe(cam, kTriggerMode) == 1;
    return f;
}

bool peek(const CxpCamera& cam, uint64_t address, void* out, size_t size)
{
    // Ignores the access rights in kRanges, and its file limit is the full area, not fileSize. On
    // failure the output is left untouched.
    if (address + size <= kCameraRegisterBytes)
        std::memcpy(out, cam.regs + address, size);
    else if (address >= kCameraFileAddress && address + size <= uint64_t{kCameraFileAddress} + kCameraFileBytes)
        std::memcpy(out, cam.file + (address - kCameraFileAddress), size);
    else
        return false;
    return true;
}

bool poke(CxpCamera& cam, uint64_t address, const void* data, size_t size)
{
    // Stores raw bytes, which must already be big-endian, with neither validation nor effects. The
    // file area cannot be reached this way.
    if (address + size > kCameraRegisterBytes)
        return false;
    std::memcpy(cam.regs + address, data, size);
    return true;
}

Answer handleCommand(CxpCamera& cam, const uint32_t* words, size_t count, bool tagged, bool crcOk)
{
    Answer a;
    const size_t head = tagged ? 1 : 0;
    // The command and address words are required, so a tagged packet needs three words and an
    // untagged one two. Shorter packets are logged with zeros for what they lack.
    const bool wellFormed = count >= head + 2;
    const uint32_t tag = tagged && count ? words[0] & 0xFF : 0;
    const uint32_t command = wellFormed ? words[head] : 0;
    const uint32_t opcode = command & 0xFF;
    // The opcode is the low byte and the other three bytes are a big-endian size: 0x04000001 is a
    // write, and swapped to 0x01000004 and masked it gives 4 bytes.
    const uint32_t size = byteSwap(command) & 0xFFFFFF;
    const uint32_t address = wellFormed ? byteSwap(words[head + 1]) : 0;
    logPacket(cam, words, count, tagged, crcOk, address, size, opcode == 1);

    if (tagged && (getBe(cam, kRevision) < 0x20000 || cam.untagged))
        return a;  // a CoaXPress 1.1 camera (or one that never learnt them) ignores tagged packets
    // Comes before the CRC check, so damaged packets use up the count too. UINT32_MAX is not
    // counted down and lasts until cleared.
    if (cam.silent) {
        if (cam.silent != UINT32_MAX)
            --cam.silent;
        return a;
    }
    if (!crcOk || !wellFormed) {
        finish(cam, a, tagged, tag, kAckBadPacket);
        return a;
    }
    // The packet is refused before it is carried out, so an injected error leaves the registers
    // unchanged.
    if (cam.errorPackets) {
        if (cam.errorPackets != UINT32_MAX)
            --cam.errorPackets;
        finish(cam, a, tagged, tag, static_cast<uint8_t>(cam.errorCode));
        return a;
    }

    const size_t dataWords = count - head - 2;
    // The acknowledge's own words count against the packet size: a limit of 128 leaves 116 bytes
    // of payload.
    const uint32_t maxPayload = getBe(cam, kControlPacketSizeMax) - kAckOverheadBytes;
    uint8_t code = 0;
    // The first failing test decides the code, and access is looked at last. A write of 5 bytes
    // must bring exactly two data words, and a read none.
    if (opcode > 1)
        code = kAckInvalidOpcode;
    else if (size == 0 || (opcode == 1 && (size + 3) / 4 != dataWords) || (opcode == 0 && dataWords != 0))
        code = kAckIncorrectSize;
    else if (size > maxPayload)
        code = kAckSizeTooLarge;
    else if (opcode == 0)
        code = checkAccess(cam, address, size, kRead);
    if (code) {
        finish(cam, a, tagged, tag, code);
        return a;
    }

    if (opcode == 0) {
        // Room for the acknowledge's head too: one allocation a read.
        a.words.reserve(3 + (size + 3) / 4);
        a.words.push_back(byteSwap(size));
        // The words are zeroed before the copy, so a read of 5 bytes sends two words with the last
        // three bytes zero.
        a.words.resize(1 + (size + 3) / 4, 0);
        peek(cam, address, a.words.data() + 1, size);
        afterRead(cam, address, size);
        code = kAckFinalData;
    } else {
        code = writeRegisters(cam, address, reinterpret_cast<const uint8_t*>(words + head + 2), size, a);
        // A refused write answers with its code alone; an accepted one becomes a plain final
        // acknowledge.
        if (code)
            a.words.clear();
        else
            code = kAckFinal;
    }
    finish(cam, a, tagged, tag, code);
    // Refusals go out without the delay and without the pending acknowledges, and do not use up
    // the pending count.
    if (code <= kAckFinal) {
        a.delayMs = cam.ackDelayMs;
        if (cam.pendingPackets) {
            if (cam.pendingPackets != UINT32_MAX)
                --cam.pendingPackets;
            if (tagged)
                a.pending.push_back(repeatByte(static_cast<uint8_t>(tag)));
            a.pending.push_back(repeatByte(static_cast<uint8_t>(cam.pendingCode)));
            // A wait acknowledge carries two more words, a zero and the time in big-endian
            // milliseconds.
            if (cam.pendingCode == kAckWait) {
                a.pending.push_back(0);
                a.pending.push_back(byteSwap(cam.pendingWaitMs));
            }
            // The longer of the two delays applies; they are not added up.
            a.delayMs = std::max(a.delayMs, cam.pendingDelayMs);
        }
    }
    return a;
}

}  // namespace quon::sim::cxp
