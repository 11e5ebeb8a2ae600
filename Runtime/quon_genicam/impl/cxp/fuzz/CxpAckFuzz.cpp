// Acknowledge words as a CoaXPress port receives them from the camera (on
// either core): decoded they must stay within the transaction's buffer, end
// in a known status and never ask to wait more often than allowed.
#include "CxpAckDecoder.h"
#include "protocol/CxpBufferRW.h"
#include "FuzzSupport.h"

#include <cstring>
#include <vector>

using namespace quon::genicam;

// Input: a flags byte (bit 0 tagged, bit 1 register core, bit 2 write), the
// packet's tag, the transaction's word count, then the received words.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool tagged = data[0] & 1;
    const bool write = data[0] & 4;
    const uint32_t words = data[2];
    std::vector<uint32_t> received((size - 3) / 4);
    if (!received.empty())
        std::memcpy(received.data(), data + 3, 4 * received.size());
    std::vector<uint32_t> buffer(words + 1, 0xA5A5A5A5u);  // one guard word behind

    CCxpBufferRW codec(0x100000, write ? buffer.data() : nullptr, words ? words : 1, 128, tagged, data[1], write);
    AckDecoding d;
    d.tagged = tagged;
    d.registerCore = data[0] & 2;
    d.write = write;
    d.tag = data[1];
    d.buffer = buffer.data();
    d.words = words;
    d.waitTime = 500;
    const int32_t status = DecodeAcknowledges(codec, received.data(), received.size(), d);
    QUON_FUZZ_CHECK(d.done <= words, "more words read than the transaction has");
    QUON_FUZZ_CHECK(buffer[words] == 0xA5A5A5A5u, "a write behind the transaction's buffer");
    QUON_FUZZ_CHECK(d.waitsLeft >= 4 - static_cast<int>(received.size()), "more waits than acknowledges");
    QUON_FUZZ_CHECK(status == 0 || (status >= -128 && status <= -64) || status == -1014 || status == -1601
                        || status == -1603 || status == -1606 || status == -70,
                    "an unknown status");
    QUON_FUZZ_CHECK(!write || d.done == 0, "a write acknowledge delivered data");
    return 0;
}
