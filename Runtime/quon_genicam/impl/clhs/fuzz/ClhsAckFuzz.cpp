// Acknowledges as the Camera Link HS port receives them: arbitrary words for
// an exchange of some length, read or write. The verdict must be one the
// exchange knows, a read's data must stay inside the caller's words, and a
// success must have the form of the request.
#include "ClhsPort.h"
#include "FuzzSupport.h"

#include <cstring>
#include <vector>

using namespace quon::genicam;

// Input: flags (bit 0 write), request length (2 bytes, at most 992), request
// id (2 bytes), then the acknowledge words.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const bool write = data[0] & 1;
    const uint32_t length = (uint32_t{data[1]} | uint32_t{data[2]} << 8) % 993;
    const uint16_t id = static_cast<uint16_t>(data[3] | data[4] << 8);
    std::vector<uint32_t> ack((size - 5) / 4);
    if (!ack.empty())
        std::memcpy(ack.data(), data + 5, 4 * ack.size());
    const size_t words = (length + 3) / 4;
    std::vector<uint32_t> buffer(words + 1, 0xA5A5A5A5u);
    const ClhsAckVerdict v = CClhsPort::EvaluateAck(ack.data(), ack.size(), id, buffer.data(), length, write);
    QUON_FUZZ_CHECK(buffer[words] == 0xA5A5A5A5u, "data past the request's words");
    QUON_FUZZ_CHECK(v.next != ClhsAckVerdict::Pending || v.code == 0, "a pending acknowledge with an error");
    QUON_FUZZ_CHECK(v.next != ClhsAckVerdict::Retry || (v.code < -32775 || v.code > -32769),
                    "a command error sent again");
    if (v.code == 0 && v.next == ClhsAckVerdict::Done) {
        QUON_FUZZ_CHECK(ack.size() >= 4, "success without a header");
        const auto* b = reinterpret_cast<const uint8_t*>(ack.data());
        QUON_FUZZ_CHECK((b[14] << 8 | b[15]) == id, "success for another request");
        QUON_FUZZ_CHECK((b[10] << 8 | b[11]) == (write ? 0x0803 : 0x0801), "success by another command");
        QUON_FUZZ_CHECK(write || 4 * ack.size() - 16 >= length, "a read short of its length");
    }
    return 0;
}
