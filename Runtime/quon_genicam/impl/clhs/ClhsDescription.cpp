// What a Camera Link HS port reads of its camera's GenCP bootstrap registers:
// the identity texts and the manifest with the GenICam description file
// (plain or zipped).
#include "ClhsPort.h"
#include "DescriptionSize.h"

#include "Logging.h"
#include "RecursiveMutex.h"
#include "protocol/PacketUtils.h"
#include "protocol/zip/ZipArchiveReader.h"

#include <cstdio>
#include <cstring>

namespace quon::genicam {

using templates::patterns::RecursiveMutexGuard;

namespace {

constexpr uint32_t kGenCpVersion = 0x0000;
constexpr uint32_t kManifestTableAddress = 0x01D0;
constexpr uint32_t kEntryBytes = 64;
constexpr uint32_t kTimeoutMs = 200;
constexpr int32_t kErrNoSuchEntry = -32771;
constexpr int32_t kErrBadDescription = -1998;
// The file size comes from the camera: a description larger than this is a
// damaged or hostile manifest, and reading it would only exhaust memory.
using GenApi::kMostDescriptionBytes;

struct ManifestEntry {
    uint32_t version;
    uint32_t fileType;  // 0 plain XML, 1 zip
    uint64_t address;
    uint64_t size;
};

ManifestEntry parseEntry(const uint8_t* e)
{
    return ManifestEntry{LoadBigEndian32(e), LoadBigEndian32(e + 4) & 0x3F, LoadBigEndian64(e + 8),
                         LoadBigEndian64(e + 16)};
}

std::string urlOf(const ManifestEntry& e)
{
    return MakeManifestXmlUrl(e.version, e.fileType == 1, e.address, e.size);
}

}  // namespace

void CClhsPort::ReadUserId()
{
    // A Camera Link HS camera's user-defined name is not read.
}

void CClhsPort::ReadCameraInfo()
{
    struct Field {
        uint32_t address;
        void (CCameraInfo::*set)(const char*);
        const char* label;
    };
    static constexpr Field kFields[] = {
        {0x0084, &CCameraInfo::SetFamilyName, "Device name: "},
        {0x0004, &CCameraInfo::SetVendorName, "Device name: "},
        {0x0044, &CCameraInfo::SetModelName, "Model name: "},
        {0x0104, &CCameraInfo::SetManufacturerInfo, "ManufacturerInfo name: "},
        {0x00C4, &CCameraInfo::SetDeviceVersion, "Version: "},
        {0x0144, &CCameraInfo::SetSerialNumber, "SerialNumber : "},
    };
    {
        RecursiveMutexGuard guard(mutex_.get());
        cameraInfo_.Clear();
    }
    for (const Field& f : kFields) {
        char text[260] = {};
        const int32_t status = ReadPacket(f.address, text, 64, kTimeoutMs);
        if (status == 0) {
            RecursiveMutexGuard guard(mutex_.get());
            (cameraInfo_.*f.set)(text);  // at most 64 characters: the buffer's zeros end it
        }
        log(2, std::string(f.label) + text + " Error code: " + std::to_string(status));
    }
}

// Reads the version register, the table address and the entry count; then
// the entry of that index (count and index checked by the caller).
int32_t CClhsPort::readManifestEntry(uint32_t index, uint8_t* entry, uint32_t& count)
{
    uint8_t bytes[8] = {};
    if (int32_t status = ReadPacket(kGenCpVersion, bytes, 4, kTimeoutMs))
        return status;
    std::memcpy(&magicValue_, bytes, 4);
    if (int32_t status = ReadPacket(kManifestTableAddress, bytes, 8, kTimeoutMs))
        return status;
    const auto table = static_cast<uint32_t>(LoadBigEndian64(bytes));
    if (int32_t status = ReadPacket(table, bytes, 8, kTimeoutMs))
        return status;
    const uint64_t entries = LoadBigEndian64(bytes);
    count = entries > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(entries);
    if (index >= count)
        return kErrNoSuchEntry;
    return ReadPacket(table + 8 + kEntryBytes * index, entry, kEntryBytes, kTimeoutMs);
}

int32_t CClhsPort::ReadXmlManifest()
{
    RecursiveMutexGuard guard(mutex_.get());
    log(2, "LoadXML from Index: 0");
    uint8_t entry[kEntryBytes] = {};
    uint32_t count = 0;
    if (int32_t status = readManifestEntry(0, entry, count))
        return status;
    const ManifestEntry e = parseEntry(entry);
    xmlFile_ = urlOf(e);
    xmlSize_ = static_cast<uint32_t>(e.size);
    return 0;
}

int32_t CClhsPort::LoadXML(std::string& xml, uint32_t index)
{
    RecursiveMutexGuard guard(mutex_.get());
    log(2, "LoadXML from Index: " + std::to_string(index));
    const uint32_t magic = magicValue_;  // the version read here is not kept
    uint8_t entry[kEntryBytes] = {};
    uint32_t count = 0;
    const int32_t status = readManifestEntry(index, entry, count);
    magicValue_ = magic;
    if (status)
        return status;
    const ManifestEntry e = parseEntry(entry);
    if (e.size > kMostDescriptionBytes || (e.fileType != 0 && e.fileType != 1))
        return kErrBadDescription;
    const auto size = static_cast<uint32_t>(e.size);
    std::vector<char> file(size_t{size} + 1, 0);
    if (int32_t read = ReadPacket(static_cast<uint32_t>(e.address), file.data(), size, kTimeoutMs))
        return read;
    if (e.fileType == 0) {
        xml = GenApi::DescriptionText(file.data(), size);
        return 0;
    }
    ZipArchiveReader zip(ZipData::Copy(file.data(), size));
    if (!zip.HasEntries())
        return kErrBadDescription;
    const ZipData extracted = zip.ExtractEntry(0);
    // An entry that cannot be unpacked is no description.
    if (extracted.empty())
        return kErrBadDescription;
    log(2, "XML type: Zip - Index 0 - Size: " + std::to_string(extracted.length));
    const char* text = reinterpret_cast<const char*>(extracted.bytes.get());
    xml = GenApi::DescriptionText(text, extracted.length);
    return 0;
}

uint32_t CClhsPort::GetMagicValue()
{
    RecursiveMutexGuard guard(mutex_.get());
    return magicValue_;
}

std::string CClhsPort::GetXmlFile()
{
    RecursiveMutexGuard guard(mutex_.get());
    return xmlFile_;
}

uint32_t CClhsPort::GetXmlSize()
{
    RecursiveMutexGuard guard(mutex_.get());
    return xmlSize_;
}

}  // namespace quon::genicam
