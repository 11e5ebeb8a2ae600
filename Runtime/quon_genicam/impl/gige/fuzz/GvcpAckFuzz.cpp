// A datagram as the GVCP client receives it, checked against each request
// kind, read as a discovery record and as a URL, and walked as captured
// frames: every copy stays inside its destination.
#include "FuzzSupport.h"
#include "GvcpCommand.h"
#include "Pcap.h"

#include <cstring>
#include <string>
#include <vector>

using namespace quon::genicam::gige;

// Input: a selector byte (the request kind and the destination size), then
// the datagram.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const uint16_t commands[] = {kDiscoveryCmd, kReadRegCmd, kWriteRegCmd, kReadMemCmd};
    const uint16_t command = commands[data[0] & 3];
    const size_t room = (data[0] >> 2) * 9u;
    const uint8_t* ack = data + 1;
    const size_t ackSize = size - 1;
    std::vector<uint8_t> out(room + 8, 0xA5);
    GvcpCommand c(command, 0x1000, 1, out.data(), static_cast<uint32_t>(room), kFlagAckRequired);
    uint32_t copied = 0;
    const int32_t status = c.ParseAck(ack, ackSize, out.data(), room, &copied);
    QUON_FUZZ_CHECK(status == 0 || status == kGvcpNoAck || status == kGvcpStatus || status == kGvcpWrongAnswer,
                    "an unknown code");
    QUON_FUZZ_CHECK(copied <= room, "more bytes copied than the destination holds");
    for (size_t i = room; i < out.size(); ++i)
        QUON_FUZZ_CHECK(out[i] == 0xA5, "a write behind the destination");

    DiscoveryInfo d;
    if (parseDiscovery(ack, ackSize, d))
        QUON_FUZZ_CHECK(std::strlen(d.vendor) <= 31 && std::strlen(d.serial) <= 16, "a text longer than its field");
    const std::string url(reinterpret_cast<const char*>(ack), ackSize);
    uint32_t address = 0, length = 0;
    parseLocalUrl(url.c_str(), address, length);

    std::vector<uint8_t> frames(ack, ack + ackSize);  // exactly the bytes there are, for the sanitizer
    PcapWriter capture;
    if (capture.Open("/dev/null")) {
        capture.WriteRecords(frames.data(), frames.size(), data[0] & 0x80);
        capture.WriteRecords(frames.data(), frames.size(), !(data[0] & 0x80));
    }
    return 0;
}
