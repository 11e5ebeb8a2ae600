// Bytes as a Camera Link port receives them from the serial channel, in
// reads of any size: every acknowledge taken must be one whole, checked
// frame, the bytes kept stay bounded and nothing is taken twice.
#include "ClAckReceiver.h"
#include "FuzzSupport.h"
#include "protocol/GenCpBuffers.h"

#include <algorithm>

using namespace quon::genicam;

// Input: one byte that sets the size of the reads, then the received bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = 1 + data[0] % 64;
    ClAckReceiver receiver;
    size_t taken = 0;
    for (size_t at = 1; at < size; at += step) {
        receiver.Append(data + at, std::min(step, size - at));
        while (auto ack = receiver.TakeAck()) {
            size_t offset = 99, length = 0;
            QUON_FUZZ_CHECK(CClBufferRet(ack->data(), ack->size()).ParseAck(offset, length),
                            "an acknowledge that fails its checks");
            QUON_FUZZ_CHECK(offset == 0 && length == ack->size(), "an acknowledge with bytes around it");
            taken += ack->size();
        }
        QUON_FUZZ_CHECK(receiver.Buffered() <= ClAckReceiver::kMaxBuffered, "the receive buffer grows without bound");
    }
    QUON_FUZZ_CHECK(taken + receiver.Buffered() <= size - 1, "more bytes out than came in");
    return 0;
}
