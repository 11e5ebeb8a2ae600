#pragma once
// One AVI file with one uncompressed video stream: 24-bit colour (blue,
// green, red) or 8-bit grey with a grey palette; frames go in and come out
// with their rows bottom-up. Thread-bound.
#include "RiffAvi.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quon::imgstore {

class AviVideoFile {
public:
    int32_t createColor(const std::string& path, int width, int height, double fps) { return create(path, width, height, fps, 24); }
    int32_t createGray(const std::string& path, int width, int height, double fps) { return create(path, width, height, fps, 8); }
    int32_t open(const std::string& path, int* width, int* height, int* bits);
    // The errno of a file that open could not open; 0 when the file opened.
    int openError() const { return openError_; }
    templates::platform::NotPlain openRefusal() const { return openRefusal_; }
    int32_t readFrame(int picNr, void* buffer);
    int32_t writeFrame(int picNr, const void* buffer);
    // errno of the failure of a create or a frame write (0: none known).
    int writeError() const;
    // Finishes a created file; never throws. Not 0 when the file does not
    // hold every frame given (failure() says why and what is left).
    int32_t release();
    const std::string& failure() const { return failure_; }

    // Tests: the size at which a new RIFF segment starts.
    void setSegmentLimitForTest(uint64_t bytes);

private:
    int32_t create(const std::string& path, int width, int height, double fps, uint16_t bits);
    uint64_t frameBytes() const;

    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bits_ = 0;
    std::unique_ptr<AviWriter> writer_;
    std::unique_ptr<AviReader> reader_;
    int openError_ = 0;
    templates::platform::NotPlain openRefusal_ = templates::platform::NotPlain::none;
    int createError_ = 0;
    std::string failure_;
};

}  // namespace quon::imgstore
