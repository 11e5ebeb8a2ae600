/*
 * Read and Write go through check before they count and copy, so a refused transfer changes
 * neither the counters nor the bytes. The Get and Set helpers work on the bytes directly, without
 * range check, count or failure switch. A test can therefore prepare or inspect registers while
 * failing is set, but must keep those addresses inside the array itself.
 */
#pragma once
// The memory of a test camera: a byte array with register helpers in either
// byte order, a record of the transfers made on it, and a failure switch that
// makes every transfer throw as a broken link would.
#include "GCBase.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quon::genicam::testing {

class CameraMemory {
public:
    explicit CameraMemory(size_t size) : bytes_(size, 0) {}

    void Read(void* buffer, int64_t address, int64_t length)
    {
        check(address, length);
        ++reads;
        std::memcpy(buffer, bytes_.data() + address, static_cast<size_t>(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length)
    {
        check(address, length);
        ++writes;
        std::memcpy(bytes_.data() + address, buffer, static_cast<size_t>(length));
    }

    // Bytes 12 34 56 78 give 0x12345678. The casts come before the shifts because a plain byte
    // would be promoted to signed int, which a top byte of 0x80 or more overflows.
    uint32_t Get32BE(uint64_t address) const
    {
        const uint8_t* p = bytes_.data() + address;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    uint32_t Get32LE(uint64_t address) const
    {
        const uint8_t* p = bytes_.data() + address;
        return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    void Set32BE(uint64_t address, uint32_t value)
    {
        uint8_t* p = bytes_.data() + address;
        p[0] = uint8_t(value >> 24), p[1] = uint8_t(value >> 16), p[2] = uint8_t(value >> 8), p[3] = uint8_t(value);
    }
    void Set32LE(uint64_t address, uint32_t value)
    {
        uint8_t* p = bytes_.data() + address;
        p[3] = uint8_t(value >> 24), p[2] = uint8_t(value >> 16), p[1] = uint8_t(value >> 8), p[0] = uint8_t(value);
    }
    // Stores the float's bit pattern, not a converted number: 1.0f is 0x3F800000 and lands as 3F
    // 80 00 00.
    void SetFloatBE(uint64_t address, float value)
    {
        uint32_t raw;
        std::memcpy(&raw, &value, 4);
        Set32BE(address, raw);
    }
    float GetFloatBE(uint64_t address) const
    {
        uint32_t raw = Get32BE(address);
        float value;
        std::memcpy(&value, &raw, 4);
        return value;
    }
    // Copies the host's own byte order, so the result is little-endian only on a little-endian
    // host.
    void SetDoubleLE(uint64_t address, double value) { std::memcpy(bytes_.data() + address, &value, 8); }
    void SetText(uint64_t address, const std::string& text) { std::memcpy(bytes_.data() + address, text.c_str(), text.size() + 1); }
    // A field filled to capacity without a zero is returned whole.
    std::string GetText(uint64_t address, size_t capacity) const
    {
        const char* p = reinterpret_cast<const char*>(bytes_.data() + address);
        return std::string(p, strnlen(p, capacity));
    }
    uint8_t* Data() { return bytes_.data(); }
    size_t Size() const { return bytes_.size(); }

    // Makes every later transfer throw, as a port whose link is down does.
    bool failing = false;
    int reads = 0;
    int writes = 0;

private:
    void check(int64_t address, int64_t length) const
    {
        // Tested before the range, so a broken link is reported even for a bad address.
        if (failing)
            throw GenICam::RuntimeException("link down");
        // With negatives ruled out first, the unsigned sum cannot wrap. In a 0x10000-byte memory,
        // address 0xFFFC with length 4 passes and length 5 throws.
        if (address < 0 || length < 0 || static_cast<uint64_t>(address) + static_cast<uint64_t>(length) > bytes_.size())
            throw GenICam::AccessException("address outside the camera's memory: " + std::to_string(address));
    }

    std::vector<uint8_t> bytes_;
};

}  // namespace quon::genicam::testing
