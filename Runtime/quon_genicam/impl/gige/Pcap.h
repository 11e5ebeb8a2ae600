#pragma once
// Capture files of the GigE ports in the classic pcap format (read by
// tcpdump and tshark): a global header, then one record per Ethernet frame.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quon::genicam::gige {

class PcapWriter {
public:
    PcapWriter() = default;
    ~PcapWriter() { Close(); }
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    // Truncates or creates the file and writes the global header; false when
    // the file cannot be opened or written (the port then works without
    // capture).
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    // Records the frames in bytes: for IPv4 14 + the IP total length (+4 for
    // a received frame, its check sequence), at least 60 (+4); for ARP 60.
    // Another EtherType ends the walk. A record never reaches past the bytes
    // at hand: a shorter frame is recorded with what there is.
    // A write that fails (a full disk, a size limit) ends the capture: the
    // file keeps the records before it, and Failure says why.
    void WriteRecords(const uint8_t* bytes, size_t length, bool sent);
    // Why the last Open or write failed, once ("" when nothing failed since).
    std::string TakeFailure();

    // The record lengths the walk gives, for tests and the fuzz target.
    static size_t RecordLength(const uint8_t* frame, size_t available, bool sent);

private:
    bool Put(const void* bytes, size_t length);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string failure_;
};

}  // namespace quon::genicam::gige
