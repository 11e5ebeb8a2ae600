#pragma once
// Windows bitmap files of 1, 8 and 24 bits, uncompressed.
#include "FileOpen.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace quon::imgstore {

// One loaded image: top-down rows without padding; 1 bit: width/8 bytes per
// row, first pixel in bit 0 (palette index); 8 bits: the red byte of the
// palette entry; 24 bits: blue, green, red. Thread-bound.
class BmpImageFile {
public:
    // 0 or a negative code; a failed load leaves the object empty, and
    // failure() says why in the words of a record ("Failed to open file for
    // reading: the file is not there (...)").
    int32_t load(const char* path);
    const std::string& failure() const { return failure_; }
    uint8_t* getData() const { return pixels_.get(); }
    int32_t getWidth() const { return width_; }
    // Negative for a file stored top-down (the pixels are top-down either way).
    int32_t getHeight() const { return height_; }
    int32_t getBits() const { return bits_; }
    void release();

private:
    int32_t read(const char* path);
    std::string describe(int32_t code, const char* path) const;

    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bits_ = 0;
    std::unique_ptr<uint8_t, FreeDeleter> pixels_;
    int openError_ = 0;  // errno of a file that could not be opened
    templates::platform::NotPlain openRefusal_ = templates::platform::NotPlain::none;
    std::string failure_;
};

// Write one whole file to an open descriptor; the byte count written (the
// file's length) or a negative code. Every depth takes top-down rows without
// padding, as the loader hands them out: 24 bits as blue, green, red; 1 bit
// as (width + 7) / 8 bytes a row, leftmost pixel in bit 0. After a short
// write errno tells why (0: no reason given).
int64_t writeBmp1(int fd, const void* data, int width, int height);
int64_t writeBmp8(int fd, const void* data, int width, int height);
int64_t writeBmp24(int fd, const void* data, int width, int height);

// Create the file, write it, close it; a failed write removes the file (a
// file put in its place meanwhile, a link or a device is left alone).
// `error`: the errno of a failure (0: none known); `removed`: the failed
// file was removed.
int64_t saveBmp(const char* path, const void* data, int width, int height, int bits, int& error, bool& removed);

}  // namespace quon::imgstore
