// Seed byte streams: whole frames, noise in front, a damaged frame before a
// good one, a false preamble, frames split across reads.
#include "protocol/GenCpBuffers.h"

#include <string>
#include <vector>

using namespace quon::genicam;

namespace {

std::string frame(uint32_t command, uint32_t id, std::vector<uint8_t> data)
{
    std::vector<uint8_t> bytes;
    CClBufferRW(0x1000, 0, command, id, data.empty() ? nullptr : data.data(), data.empty() ? 4 : uint32_t(data.size()))
        .BuildPacket(bytes);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::string> quonFuzzSeeds()
{
    const std::string read = frame(kGenCpReadMem, 1, {});
    const std::string write = frame(kGenCpWriteMem, 2, {1, 2, 3, 4, 5, 6});
    std::string damaged = write;
    damaged[20] ^= 0x40;
    return {
        std::string(1, '\x07') + read,
        std::string(1, '\x00') + "\x55\xAA\x01\x02" + write,
        std::string(1, '\x10') + damaged + read,
        std::string(1, '\x03') + std::string("\x01\x00\x00\x00", 4) + write + read,
        std::string(1, '\x3F') + read + write + read,
    };
}
