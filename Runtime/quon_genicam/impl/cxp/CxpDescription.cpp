// What a CoaXPress port reads of its camera beyond plain registers: the
// GenICam description named by the manifest (plain or zipped) and the
// user-defined name.
#include "CxpDescriptionUrl.h"
#include "DescriptionSize.h"
#include "CxpPort.h"
#include "RecursiveMutex.h"
#include "protocol/zip/ZipArchiveReader.h"

#include <cstdio>
#include <cstring>

namespace quon::genicam {

using templates::patterns::RecursiveMutexGuard;

namespace {

constexpr uint32_t kManifestSize = 0x0008;
constexpr uint32_t kManifestSelector = 0x000C;
constexpr uint32_t kXmlVersion = 0x0010;
constexpr uint32_t kXmlSchemaVersion = 0x0014;
constexpr uint32_t kXmlUrlAddress = 0x0018;
constexpr uint32_t kDeviceUserId = 0x20C0;
constexpr uint32_t kAccessTimeoutMs = 200;
constexpr uint32_t kUrlBytes = 256;
constexpr int32_t kErrNoSuchEntry = -32771;
constexpr int32_t kErrBadDescription = -1998;
// A description larger than this is not a camera description but a damaged
// or hostile URL: the download would only exhaust memory.
using GenApi::kMostDescriptionBytes;

}  // namespace

// The selector decides which entry the address register describes, so it must be written first.
// Callers hold mutex_ so that no other thread's selector write can come between the two steps.
int32_t CCxpPort::readManifestUrl(uint32_t index, std::string& url)
{
    if (int32_t status = writeRegister32(kManifestSelector, index))
        return status;
    uint32_t urlAddress = 0;
    if (int32_t status = readRegister32(kXmlUrlAddress, urlAddress))
        return status;
    return readText(urlAddress, kUrlBytes, url);
}

// The output string is assigned only on success; every error return leaves it as it was.
int32_t CCxpPort::LoadXML(std::string& xml, uint32_t index)
{
    RecursiveMutexGuard guard(mutex_.get());
    log(2, "", "LoadXML from Index: " + std::to_string(index));
    uint32_t entries = 0;
    if (int32_t status = readRegister32(kManifestSize, entries))
        return status;
    // An empty manifest fails here even for index 0.
    if (index >= entries)
        return kErrNoSuchEntry;
    std::string url;
    if (int32_t status = readManifestUrl(index, url))
        return status;
    uint32_t start = 0, length = 0;
    // The length comes from the camera's text, so it is limited before the buffer is allocated.
    if (!ParseDescriptionUrl(url, start, length) || length > kMostDescriptionBytes)
        return kErrBadDescription;
    std::vector<char> bytes(length);
    if (int32_t status = ReadPacket(start, bytes.data(), length, kAccessTimeoutMs))
        return status;
    // Zip data is recognised by its local file header signature, not by the file name in the URL.
    // The length test keeps the comparison inside the buffer.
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
        xml = GenApi::DescriptionText(text, entry.length);
        return 0;
    }
    xml = GenApi::DescriptionText(bytes.data(), length);
    return 0;
}

// Stores its results in steps, so a failure part way leaves the earlier ones in place: first the
// count, then the bare URL, then the URL with its version numbers. The text mutex is taken only
// around each assignment, so the getters do not wait for camera accesses.
int32_t CCxpPort::ReadXmlLocation()
{
    RecursiveMutexGuard guard(mutex_.get());
    uint32_t entries = 0;
    if (int32_t status = readRegister32(kManifestSize, entries))
        return status;
    {
        std::lock_guard<std::mutex> text(xmlLocationMutex_);
        xmlManifestCount_ = static_cast<int32_t>(entries);
    }
    std::string url;
    if (int32_t status = readManifestUrl(0, url))
        return status;
    {
        std::lock_guard<std::mutex> text(xmlLocationMutex_);
        xmlLocation_ = url;
    }
    uint32_t version = 0, schema = 0;
    if (int32_t status = readRegister32(kXmlVersion, version))
        return status;
    if (int32_t status = readRegister32(kXmlSchemaVersion, schema))
        return status;
    // Two numbers of up to eight hex digits, two semicolons and the terminator need 19 bytes.
    // Version 0x10000 and schema 0x10001 give "10000;10001;" before the URL.
    char numbers[24];
    std::snprintf(numbers, sizeof numbers, "%x;%x;", version, schema);
    std::lock_guard<std::mutex> text(xmlLocationMutex_);
    xmlLocation_ = numbers + url;
    return 0;
}

// Returns a copy made under the lock, because ReadXmlLocation may replace the text at any time.
std::string CCxpPort::GetXmlLocation()
{
    std::lock_guard<std::mutex> guard(xmlLocationMutex_);
    return xmlLocation_;
}

int32_t CCxpPort::GetXmlManifestCount()
{
    std::lock_guard<std::mutex> guard(xmlLocationMutex_);
    return xmlManifestCount_;
}

// Unlike the location text, the camera info stays locked during the camera access. A failed read
// keeps the previous name and shows only in the log.
void CCxpPort::ReadUserId()
{
    std::lock_guard<std::mutex> guard(cameraInfoMutex_);
    std::string text;
    const int32_t status = readText(kDeviceUserId, 16, text);
    if (status == 0)
        cameraInfo_.SetUserId(text.c_str());
    log(2, "", "UserId: " + text + " Error code: " + std::to_string(status));
}

}  // namespace quon::genicam
