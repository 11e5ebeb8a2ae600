// What a Camera Link port reads of its camera beyond plain registers: the
// identity strings of the GenCP bootstrap registers and the GenICam
// description named by the GenCP manifest (plain or zipped).
#include "ClPort.h"
#include "DescriptionSize.h"

#include "RecursiveMutex.h"
#include "protocol/PacketUtils.h"
#include "protocol/zip/ZipArchiveReader.h"

#include <cstdio>
#include <cstring>
#include <functional>

namespace quon::genicam {

using templates::patterns::RecursiveMutexGuard;

namespace {

// Fetches a camera's identity strings and description through ReadPacket, with the port's mutex
// held for the whole operation. The mutex has to be recursive, because ReadPacket locks it again.
// A description is found in steps: a register gives the manifest's address, the manifest starts
// with an 8-byte count, and 64-byte entries follow. GetXmlInfo keeps just the URL and size from
// entry 0, while LoadXML transfers the file of the chosen entry and unpacks it if needed.
constexpr uint32_t kManifestAddressRegister = 0x01D0;
constexpr uint32_t kUserIdRegister = 0x0184;
constexpr uint32_t kStringBytes = 64;
constexpr uint32_t kEntryBytes = 64;
constexpr uint32_t kFileTypeZip = 1;
constexpr int32_t kErrNoSuchEntry = -32771;
constexpr int32_t kErrBadDescription = -1998;
// A description larger than this is not a camera description but a damaged
// or hostile manifest: reading it would only exhaust memory and hours of
// serial time.
using GenApi::kMostDescriptionBytes;

struct ManifestEntry {
    uint32_t version = 0;
    uint32_t typeWord = 0;
    uint64_t address = 0;
    uint64_t size = 0;
    // The file type sits in bits 10 to 15: a typeWord of 0x0400 gives 1, a zip.
    uint32_t fileType() const { return typeWord >> 10 & 0x3F; }
};

ManifestEntry decode(const uint8_t* e)
{
    // The values follow the member order of ManifestEntry; the entry's bytes from 24 on are
    // ignored.
    return {LoadBigEndian32(e), LoadBigEndian32(e + 4), LoadBigEndian64(e + 8), LoadBigEndian64(e + 16)};
}

}  // namespace

void CClPort::readString(uint32_t address, void (CCameraInfo::*setter)(const char*), const char* label)
{
    // Zeroed and larger than the 64 bytes read, so the text is terminated even when the camera
    // fills its whole field.
    char text[260] = {};
    // ReadPacket ignores the 200; a silent camera costs the port's command time-out instead.
    const int32_t status = ReadPacket(address, text, kStringBytes, 200);
    // After a failed read the setter is not called, so ReadUserId leaves the previous id in place.
    if (status == 0)
        (cameraInfo_.*setter)(text);
    log(2, label + std::string(status == 0 ? text : "") + " Error code: " + std::to_string(status));
}

void CClPort::ReadCameraInfo()
{
    RecursiveMutexGuard guard(mutex_.get());
    cameraInfo_.Clear();
    // Each string is read on its own: one that fails does not stop those after it.
    readString(0x0084, &CCameraInfo::SetFamilyName, "Device name: ");
    readString(0x0004, &CCameraInfo::SetVendorName, "Device name: ");
    readString(0x0044, &CCameraInfo::SetModelName, "Model name: ");
    readString(0x0104, &CCameraInfo::SetManufacturerInfo, "ManufacturerInfo name: ");
    readString(0x00C4, &CCameraInfo::SetDeviceVersion, "Version: ");
    readString(0x0144, &CCameraInfo::SetSerialNumber, "SerialNumber : ");
    readString(kUserIdRegister, &CCameraInfo::SetUserId, "UserId : ");
}

void CClPort::ReadUserId()
{
    RecursiveMutexGuard guard(mutex_.get());
    readString(kUserIdRegister, &CCameraInfo::SetUserId, "UserId : ");
}

// The manifest's entry count and the entry of that index.
static int32_t readEntry(CClPort& port, uint32_t index, uint64_t& count, ManifestEntry& entry,
                         const std::function<void(const std::string&)>& log)
{
    uint64_t raw = 0;
    if (int32_t status = port.ReadPacket(kManifestAddressRegister, &raw, 8, 200))
        return status;
    const uint64_t table = __builtin_bswap64(raw);
    if (int32_t status = port.ReadPacket(static_cast<uint32_t>(table), &raw, 8, 200))
        return status;
    count = __builtin_bswap64(raw);
    log("XML table size: " + std::to_string(count));
    // Also catches an empty manifest: count 0 refuses index 0.
    if (count <= index)
        return kErrNoSuchEntry;
    // Only the entry asked for: the camera's count is not trusted with an
    // allocation, and the others are not used.
    uint8_t bytes[kEntryBytes];
    // The 8 skips the count; index 2 is read from table + 136.
    if (int32_t status = port.ReadPacket(static_cast<uint32_t>(table + 8 + uint64_t{kEntryBytes} * index), bytes,
                                         kEntryBytes, 200))
        return status;
    entry = decode(bytes);
    return 0;
}

int32_t CClPort::GetXmlInfo()
{
    RecursiveMutexGuard guard(mutex_.get());
    log(2, "GetXmlInfo Index: 0");
    uint64_t count = 0;
    ManifestEntry e;
    // On failure the URL and size of an earlier call stay as they were.
    if (int32_t status = readEntry(*this, 0, count, e, [this](const std::string& m) { log(2, m); }))
        return status;
    xmlFile_ = MakeManifestXmlUrl(e.version, e.fileType() == kFileTypeZip, e.address, e.size);
    xmlSize_ = static_cast<uint32_t>(e.size);
    return 0;
}

int32_t CClPort::LoadXML(std::string& xml, uint32_t index)
{
    RecursiveMutexGuard guard(mutex_.get());
    log(2, "LoadXML from Index: " + std::to_string(index));
    uint64_t count = 0;
    ManifestEntry e;
    if (int32_t status = readEntry(*this, index, count, e, [this](const std::string& m) { log(2, m); }))
        return status;
    char type[16];
    std::snprintf(type, sizeof type, "0x%x", e.typeWord);
    log(2, "XML size: " + std::to_string(e.size) + " Scham Type: " + type);
    // Must come before the allocation, which takes its size from the camera. An entry at
    // 0xFFFFF000 with 0x1000 bytes sums to exactly 0x100000000 and passes the last test; one byte
    // more fails it.
    if (e.size == 0 || e.size > kMostDescriptionBytes || e.address + e.size > 0x100000000ull)
        return kErrBadDescription;
    std::vector<char> bytes(e.size);
    // Goes out in exchanges of at most 480 bytes, so 100000 bytes need at least 209, and other
    // transfers on this port wait until the last one is done.
    if (int32_t status = ReadPacket(static_cast<uint32_t>(e.address), bytes.data(), static_cast<uint32_t>(e.size), 200))
        return status;
    if (e.fileType() == kFileTypeZip) {
        ZipArchiveReader zip(ZipData::Copy(bytes.data(), bytes.size()));
        if (!zip.HasEntries())
            return kErrBadDescription;
        log(2, "XML type: Zip - Index 0 - Size: " + std::to_string(e.size));
        // Just the archive's first entry is used. The caller's xml is assigned only after
        // extraction succeeds, so an error leaves it unchanged.
        const ZipData entry = zip.ExtractEntry(0);
        if (entry.empty())
            return kErrBadDescription;
        const char* text = reinterpret_cast<const char*>(entry.bytes.get());
        xml = GenApi::DescriptionText(text, entry.length);
        return 0;
    }
    xml = GenApi::DescriptionText(bytes.data(), bytes.size());
    return 0;
}

}  // namespace quon::genicam
