#include "Pcap.h"

#include "FileSizeLimit.h"
#include "WriteErrorCause.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace quon::genicam::gige {
namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kMinFrame = 60;

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));  // the file is little-endian
}

}  // namespace

bool PcapWriter::Open(const std::string& path)
{
    Close();
    path_ = path;
    file_ = quon::templates::platform::openStream(path.c_str(), "wb");
    if (!file_) {
        failure_ = "Capture file " + path + " not opened: " + std::strerror(errno);
        return false;
    }
    uint8_t header[24] = {};
    put32(header, 0xA1B2C3D4);
    header[4] = 2;  // version 2.4
    header[6] = 4;
    put32(header + 16, 65535);
    put32(header + 20, 1);  // Ethernet
    return Put(header, sizeof header);
}

// One piece of the file, flushed at once so that a reader sees whole records;
// a failure ends the capture.
bool PcapWriter::Put(const void* bytes, size_t length)
{
    // A record that would take the file past the process's file-size limit
    // ends the capture with EFBIG before the kernel's SIGXFSZ would.
    if (quon::templates::platform::limitedFwrite(bytes, 1, length, file_) == length &&
        quon::templates::platform::flushStream(file_) == 0)
        return true;
    failure_ = "Capture file " + path_ + " ends here: " + quon::templates::platform::describeWriteError(errno);
    Close();
    return false;
}

void PcapWriter::Close()
{
    if (file_ && quon::templates::platform::closeStream(file_) != 0 && failure_.empty())
        failure_ = "Capture file " + path_ + " not closed: " + std::strerror(errno);
    file_ = nullptr;
}

std::string PcapWriter::TakeFailure()
{
    std::string failure;
    failure.swap(failure_);
    return failure;
}

size_t PcapWriter::RecordLength(const uint8_t* frame, size_t available, bool sent)
{
    if (available < kEthernetHeader)
        return 0;
    const unsigned etherType = unsigned{frame[12]} << 8 | frame[13];
    size_t length;
    if (etherType == 0x0800) {
        if (available < 18)
            return 0;
        length = kEthernetHeader + (size_t{frame[16]} << 8 | frame[17]) + (sent ? 0 : 4);
        length = std::max(length, kMinFrame + (sent ? 0 : 4));
    } else if (etherType == 0x0806) {
        length = kMinFrame;
    } else {
        return 0;
    }
    return length;
}

void PcapWriter::WriteRecords(const uint8_t* bytes, size_t length, bool sent)
{
    if (!file_ || !bytes)
        return;
    size_t at = 0;
    while (length - at >= kEthernetHeader) {
        const size_t want = RecordLength(bytes + at, length - at, sent);
        if (want == 0)
            break;
        // A frame without its check sequence (or cut short) is recorded with
        // the bytes there are.
        const size_t n = std::min(want, length - at);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        uint8_t header[16];
        put32(header, static_cast<uint32_t>(now.tv_sec));
        put32(header + 4, static_cast<uint32_t>(now.tv_nsec / 1000));
        put32(header + 8, static_cast<uint32_t>(n));
        put32(header + 12, static_cast<uint32_t>(n));
        std::string record(reinterpret_cast<const char*>(header), sizeof header);
        record.append(reinterpret_cast<const char*>(bytes + at), n);
        if (!Put(record.data(), record.size()))
            return;
        at += want;
        if (want > n)
            break;
    }
}

}  // namespace quon::genicam::gige
