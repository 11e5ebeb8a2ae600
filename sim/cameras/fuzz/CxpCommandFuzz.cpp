// Command packets as the simulated camera receives them: arbitrary words
// after the packet type. Every answer must have the form of its code, the
// camera's read-only identity must stay as it was, and nothing may read or
// write outside the camera's memory.
#include "BoardConfig.h"
#include "CxpCamera.h"
#include "FuzzSupport.h"

#include <cstring>
#include <memory>

using namespace quon::sim;

namespace {

const CxpCamera& pristine()
{
    static const std::unique_ptr<CxpCamera> cam = [] {
        auto c = std::make_unique<CxpCamera>();
        cxp::placeCamera(*c, CameraConfig{});
        cxp::powerUp(*c);
        return c;
    }();
    return *cam;
}

}  // namespace

// Input: packets of one flags byte (bit 0 tagged, bit 1 damaged), one word
// count and that many words.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto cam = std::make_unique<CxpCamera>();
    std::memcpy(cam.get(), &pristine(), sizeof(CxpCamera));
    size_t at = 0;
    while (at + 2 <= size) {
        const bool tagged = data[at] & 1;
        const bool damaged = data[at] & 2;
        const size_t count = std::min<size_t>(data[at + 1], (size - at - 2) / 4);
        std::vector<uint32_t> words(count);
        if (count)
            std::memcpy(words.data(), data + at + 2, 4 * count);
        at += 2 + 4 * count;
        const cxp::Answer a = cxp::handleCommand(*cam, words.data(), words.size(), tagged, !damaged);
        if (!a.answered)
            continue;
        const size_t head = tagged ? 1 : 0;
        QUON_FUZZ_CHECK(a.words.size() >= head + 1, "an acknowledge without its code");
        QUON_FUZZ_CHECK(a.words[head] == cxp::repeatByte(a.code), "a code word that is not the code four times");
        if (a.code == cxp::kAckFinalData) {
            QUON_FUZZ_CHECK(a.words.size() >= head + 2, "a read acknowledge without its size");
            const uint32_t bytes = cxp::byteSwap(a.words[head + 1]);
            QUON_FUZZ_CHECK(a.words.size() == head + 2 + (bytes + 3) / 4, "a payload of another size than named");
        } else {
            QUON_FUZZ_CHECK(a.words.size() == head + 1, "words after a code without payload");
        }
        QUON_FUZZ_CHECK(!damaged || a.code == cxp::kAckBadPacket, "a damaged packet executed");
    }
    uint32_t magic = 0;
    cxp::peek(*cam, cxp::kStandard, &magic, 4);
    QUON_FUZZ_CHECK(cxp::byteSwap(magic) == cxp::kMagic, "the read-only magic number changed");
    return 0;
}
