// GenCP requests as the simulated Camera Link HS camera receives them:
// arbitrary words on one of its links. Every acknowledge must have a GenCP
// header that answers the request, a read's data the length it asked for,
// and the camera's read-only identity must stay as it was.
#include "BoardConfig.h"
#include "ClhsCamera.h"
#include "FuzzSupport.h"

#include <cstring>
#include <memory>

using namespace quon::sim;

namespace {

const ClhsCameraState& pristine()
{
    static const std::unique_ptr<ClhsCameraState> cam = [] {
        auto c = std::make_unique<ClhsCameraState>();
        CameraConfig config;
        config.link = "clhs";
        config.serial = "FUZZ";
        clhs::placeCamera(*c, config);
        return c;
    }();
    return *cam;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

// Input: requests of one byte (bit 0: the extension link), one word count and
// that many words.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto cam = std::make_unique<ClhsCameraState>();
    std::memcpy(cam.get(), &pristine(), sizeof(ClhsCameraState));
    ClhsPortState link{};
    size_t at = 0;
    while (at + 2 <= size) {
        link.linkIndex = data[at] & 1;
        const size_t count = std::min<size_t>(data[at + 1], (size - at - 2) / 4);
        std::vector<uint32_t> words(count);
        if (count)
            std::memcpy(words.data(), data + at + 2, 4 * count);
        at += 2 + 4 * count;
        const clhs::Reply reply = clhs::handleRequest(*cam, link, words.data(), words.size());
        for (const auto& ack : reply.acks) {
            QUON_FUZZ_CHECK(ack.size() >= 4 && ack.size() <= kClhsAckWords, "an acknowledge of impossible size");
            const auto* r = reinterpret_cast<const uint8_t*>(words.data());
            const auto* a = reinterpret_cast<const uint8_t*>(ack.data());
            QUON_FUZZ_CHECK(be16(a + 14) == be16(r + 14), "an acknowledge for another request");
            const uint16_t command = be16(a + 10);
            if (command == 0x0801 && be16(a + 8) == 0)
                QUON_FUZZ_CHECK(4 * ack.size() - 16 >= be16(r + 26) && 4 * ack.size() - 16 < be16(r + 26) + 4u,
                                "read data of another length than asked");
        }
    }
    char serial[65] = {};
    clhs::peek(*cam, 0, clhs::kSerialNumber, serial, 64);
    QUON_FUZZ_CHECK(std::strcmp(serial, "FUZZ") == 0, "the serial number changed");
    uint32_t version = 0;
    clhs::peek(*cam, 0, clhs::kGenCpVersion, &version, 4);
    QUON_FUZZ_CHECK(__builtin_bswap32(version) == clhs::kVersionValue, "the GenCP version changed");
    return 0;
}
