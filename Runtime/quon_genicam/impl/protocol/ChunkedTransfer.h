#pragma once
// Camera memory moved in chunks of one exchange each. Sizes are computed in
// 64 bits and only one chunk is ever copied through a work area, so no
// length a caller passes can wrap a size or make the host copy the whole
// range twice.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quon::genicam {

// Ports take 32-bit camera addresses: a range that runs past the end of that
// space would wrap to its start. Such a transfer is refused with
// kErrRangeBeyondAddressSpace (PortInterface.h).
inline bool FitsCameraAddressSpace(uint32_t address, uint32_t length)
{
    return uint64_t{address} + length <= (uint64_t{1} << 32);
}

// Moves length bytes between bytes and the camera from address on, in
// chunks of at most chunkBytes. Each chunk passes through a zero-filled work
// area of whole words: exchange(chunkAddress, words, chunkLength) writes the
// chunk from it or reads the chunk into it and returns 0 or a code. The first
// failing chunk ends the transfer with its code; a failed read leaves the
// chunks before it in bytes and zeros from the failed chunk on.
template <typename Exchange>
int32_t TransferInChunks(bool write, uint32_t address, uint8_t* bytes, uint32_t length, uint32_t chunkBytes,
                         Exchange&& exchange)
{
    std::vector<uint32_t> work((size_t{chunkBytes} + 3) / 4);
    int32_t result = 0;
    for (uint64_t done = 0; done < length && result == 0;) {
        const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(chunkBytes, length - done));
        std::fill(work.begin(), work.end(), 0u);
        if (write)
            std::memcpy(work.data(), bytes + done, chunk);
        result = exchange(static_cast<uint32_t>(address + done), work.data(), chunk);
        if (!write && result == 0)
            std::memcpy(bytes + done, work.data(), chunk);
        else if (!write)
            std::memset(bytes + done, 0, length - done);
        done += chunk;
    }
    return result;
}

}  // namespace quon::genicam
