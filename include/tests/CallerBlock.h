// Caller memory of an exact size, as an application hands it to an export:
// a byte read or written past its end is caught. Under AddressSanitizer the
// block is a heap block of exactly that size; without it the block ends right
// before a page that may not be touched, so the overrun faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quon::testing {

class CallerBlock {
public:
    // What every byte holds until an export writes it.
    static constexpr unsigned char kFill = 0xA5;

    explicit CallerBlock(size_t size);
    // Exactly these bytes and nothing after them (no terminating zero).
    static CallerBlock holding(std::string_view bytes);
    CallerBlock(CallerBlock&& other) noexcept;
    CallerBlock& operator=(CallerBlock&&) = delete;
    CallerBlock(const CallerBlock&) = delete;
    ~CallerBlock();

    void* data() const { return data_; }
    char* chars() const { return static_cast<char*>(data_); }
    unsigned char* bytes() const { return static_cast<unsigned char*>(data_); }
    size_t size() const { return size_; }
    uint32_t size32() const { return static_cast<uint32_t>(size_); }

    // Every byte still holds kFill.
    bool untouched() const;
    // The bytes up to the first zero within the block (all of them without one).
    std::string text() const;
    bool hasZero() const;
    std::string all() const { return std::string(chars(), size_); }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
};

}  // namespace quon::testing
