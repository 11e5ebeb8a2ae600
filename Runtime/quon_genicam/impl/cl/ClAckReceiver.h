#pragma once
// The bytes a Camera Link serial channel brings from the camera, cut into
// GenCP acknowledges. What stands in front of an acknowledge (line noise, the
// tail of an answer that came too late) is dropped with it; a candidate whose
// header or data checksum is wrong is dropped too, so that one damaged frame
// cannot hold back the answers behind it. Pure code: no locks, no I/O.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quon::genicam {

class ClAckReceiver {
public:
    // Bytes kept while no acknowledge completes; older ones are dropped.
    static constexpr size_t kMaxBuffered = 64 * 1024;

    void Append(const uint8_t* bytes, size_t count);
    // The first complete acknowledge (prefix, header and data), or none
    // while one is still arriving.
    std::optional<std::vector<uint8_t>> TakeAck();
    size_t Buffered() const { return buffer_.size(); }
    void Clear() { buffer_.clear(); }

private:
    std::vector<uint8_t> buffer_;
};

}  // namespace quon::genicam
