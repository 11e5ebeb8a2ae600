#pragma once
// A C-heap buffer for a text whose length the writer does not tell: 655360
// bytes, halved while the allocation fails. The last byte is kept 0 after a
// read, so a text that fills the buffer is cut rather than left open.
#include <cstddef>
#include <cstdlib>

namespace quon::runtime {

class ScratchText {
public:
    static constexpr std::size_t preferredSize = 655360;

    ScratchText()
    {
        for (size_ = preferredSize; size_ > 0; size_ /= 2) {
            data_ = static_cast<char*>(std::malloc(size_));
            if (data_) {
                data_[0] = 0;
                return;
            }
        }
    }
    ~ScratchText() { std::free(data_); }
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return data_ ? size_ : 0; }
    // Closes the text after a writer filled the buffer; true when the text
    // reached the last byte (it may have been longer).
    bool terminate()
    {
        data_[size_ - 1] = 0;
        std::size_t length = 0;
        while (data_[length])
            ++length;
        return length == size_ - 1;
    }
    // Hands the block over to the caller (C heap, freed with free).
    char* release()
    {
        char* block = data_;
        data_ = nullptr;
        return block;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quon::runtime
