// Bytes on the serial line as the simulated Camera Link camera receives
// them, in writes of any size: every answer must be one whole GenCP
// acknowledge with right checksums, the read-only identity must stay as it
// was, and the camera must keep to the rates it supports.
#include "BoardConfig.h"
#include "ClSerial.h"
#include "ClState.h"
#include "CxpCamera.h"
#include "FuzzSupport.h"

#include <cstring>
#include <memory>

using namespace quon::sim;

namespace {

struct Camera {
    ClSerialPort port;
    CxpCamera cam;
};

const Camera& pristine()
{
    static const std::unique_ptr<Camera> c = [] {
        auto made = std::make_unique<Camera>();
        CameraConfig config;
        config.link = "cl";
        config.baudRates = {9600, 19200, 115200, 921600};
        cl::placeCamera(made->port, made->cam, config);
        made->port.boardRate = made->port.cameraRate;
        return made;
    }();
    return *c;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint16_t checksum(const uint8_t* p, size_t n) { return cl::genCpChecksum(p, n); }

}  // namespace

// Input: one byte that sets the size of the writes, then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static auto c = std::make_unique<Camera>();
    std::memcpy(c.get(), &pristine(), sizeof(Camera));
    const size_t step = 1 + data[0] % 64;
    const auto check = [&](const uint8_t* ack, size_t n) {
        QUON_FUZZ_CHECK(n >= 16 && ack[0] == 0x01 && ack[1] == 0x00, "an answer without its prefix");
        QUON_FUZZ_CHECK(be16(ack + 6) == 0, "an answer on another channel");
        QUON_FUZZ_CHECK(n == 16u + be16(ack + 12), "an answer of another length than it names");
        QUON_FUZZ_CHECK(checksum(ack + 6, 10) == be16(ack + 2) && checksum(ack + 6, n - 6) == be16(ack + 4),
                        "an answer with a wrong checksum");
    };
    for (size_t at = 1; at < size; at += step) {
        cl::cameraReceive(c->port, c->cam, data + at, std::min(step, size - at), check);
        // The board follows the camera, so that every answer is heard.
        c->port.boardRate = c->port.cameraRate;
        QUON_FUZZ_CHECK(cl::rateIndex(c->port.cameraRate) >= 0 && (c->port.supportedRates >> cl::rateIndex(c->port.cameraRate) & 1),
                        "the camera runs at a rate it does not support");
        QUON_FUZZ_CHECK(c->port.requestCount <= kClRequestBytes, "the request buffer overflows");
    }
    QUON_FUZZ_CHECK(std::memcmp(c->cam.regs, pristine().cam.regs, 0x0184) == 0, "the read-only identity changed");
    return 0;
}
