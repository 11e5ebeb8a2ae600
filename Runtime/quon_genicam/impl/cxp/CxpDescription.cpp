// What a CoaXPress port reads of its camera beyond plain registers: the
// GenICam description named by the manifest (plain or zipped) and the
// user-defined name.
#include "CxpPort.h"
#include "RecursiveMutex.h"
#include "protocol/zip/ZipArchiveReader.h"

#include <cstring>

namespace quon::genicam {

using templates::patterns::RecursiveMutexGuard;

namespace {

constexpr uint32_t kManifestSize = 0x0008;
constexpr uint32_t kManifestSelector = 0x000C;
constexpr uint32_t kXmlUrlAddress = 0x0018;
constexpr uint32_t kDeviceUserId = 0x20C0;
constexpr uint32_t kAccessTimeoutMs = 200;
constexpr uint32_t kUrlBytes = 256;
constexpr int32_t kErrNoSuchEntry = -32771;
constexpr int32_t kErrBadDescription = -1998;
// A description larger than this is not a camera description but a damaged
// or hostile URL: the download would only exhaust memory.
constexpr uint32_t kMaxDescriptionBytes = 64u << 20;

bool parseHex(const std::string& text, uint32_t& value)
{
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
    return true;
}

// "Local:" file name ";" start ";" length, both numbers in plain hexadecimal.
bool parseUrl(std::string url, uint32_t& start, uint32_t& length)
{
    if (url.rfind("Local:", 0) != 0)
        return false;
    url.erase(0, 6);
    const size_t name = url.find(';');
    if (name == std::string::npos)
        return false;
    url.erase(0, name + 1);
    const size_t address = url.find(';');
    if (address == std::string::npos)
        return false;
    return parseHex(url.substr(0, address), start) && parseHex(url.substr(address + 1), length);
}

uint32_t fromBigEndian(uint32_t v)
{
    return __builtin_bswap32(v);
}

}  // namespace

int32_t CCxpPort::LoadXML(std::string& xml, uint32_t index)
{
    RecursiveMutexGuard guard(mutex_.get());
    log(2, "", "LoadXML from Index: " + std::to_string(index));
    uint32_t value = 0;
    if (int32_t status = ReadPacket(kManifestSize, &value, 4, kAccessTimeoutMs))
        return status;
    if (index >= fromBigEndian(value))
        return kErrNoSuchEntry;
    const uint32_t selector = fromBigEndian(index);
    if (int32_t status = WritePacket(kManifestSelector, &selector, 4, kAccessTimeoutMs))
        return status;
    if (int32_t status = ReadPacket(kXmlUrlAddress, &value, 4, kAccessTimeoutMs))
        return status;
    char url[kUrlBytes + 1] = {};
    if (int32_t status = ReadPacket(fromBigEndian(value), url, kUrlBytes, kAccessTimeoutMs))
        return status;
    uint32_t start = 0, length = 0;
    if (!parseUrl(url, start, length) || length > kMaxDescriptionBytes)
        return kErrBadDescription;
    std::vector<char> bytes(length);
    if (int32_t status = ReadPacket(start, bytes.data(), length, kAccessTimeoutMs))
        return status;
    if (length >= 4 && std::memcmp(bytes.data(), "PK\x03\x04", 4) == 0) {
        ZipArchiveReader zip(ZipData::Copy(bytes.data(), length));
        if (!zip.HasEntries())
            return kErrBadDescription;
        log(2, "", "XML type: Zip - Index 0 - Size: " + std::to_string(length));
        const ZipData entry = zip.ExtractEntry(0);
        // An entry that cannot be unpacked is no description.
        if (entry.empty())
            return kErrBadDescription;
        const char* text = reinterpret_cast<const char*>(entry.bytes.get());
        xml.assign(text, strnlen(text, entry.length));
        return 0;
    }
    xml.assign(bytes.data(), strnlen(bytes.data(), length));
    return 0;
}

void CCxpPort::ReadUserId()
{
    std::lock_guard<std::mutex> guard(cameraInfoMutex_);
    char text[260] = {};
    const int32_t status = ReadPacket(kDeviceUserId, text, 16, kAccessTimeoutMs);
    if (status == 0)
        cameraInfo_.SetUserId(text);
    log(2, "", std::string("UserId: ") + text + " Error code: " + std::to_string(status));
}

void CCxpPort::ReadCameraInfo()
{
    // Identification (versions, tags, packet sizes, identity texts) is the
    // controller's discovery step, built with it; until then the record
    // stays as the port was created.
}

}  // namespace quon::genicam
