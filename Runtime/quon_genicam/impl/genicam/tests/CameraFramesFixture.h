// What the end-to-end camera-frame tests share: a grabber with DMA memory and
// a camera-control board and camera on it, released in order, and the
// frames read back through tavrik5.
#pragma once

#include <genicam.h>
#include <tavrik5.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quon::testing {

template <typename TestBase>
class CameraFramesFixture : public TestBase {
protected:
    static constexpr uint32_t kDma = 0;
    static constexpr int32_t kBuffers = 4;
    static constexpr size_t kBufferBytes = 1024 * 1024;

    // The board before the grabber it works on.
    void TearDown() override
    {
        if (grabber_ && memory_) {
            Zu_stopAcquireEx(grabber_, kDma, memory_, 0);
            Zu_FreeMemEx(grabber_, memory_);
        }
        if (board_)
            Qgc_freeBoard(board_);
        if (grabber_)
            Zu_FreeGrabber(grabber_);
    }

    int32_t waitFor(int32_t picture, int32_t seconds)
    {
        return Zu_getLastPicNumberBlockingEx(grabber_, picture, kDma, seconds, memory_);
    }
    template <typename T>
    T perFrame(int32_t id, int32_t picture)
    {
        T value{};
        EXPECT_EQ(Zu_getParameterEx(grabber_, id, &value, kDma, memory_, picture), 0) << id << " " << picture;
        return value;
    }
    // The first sample that is not the camera's diagonal (x + y + frame
    // number, 8 bits), or "".
    std::string checkFrame(int32_t picture, uint32_t width, uint32_t height)
    {
        const auto* image = static_cast<const uint8_t*>(Zu_getImagePtrEx(grabber_, picture, kDma, memory_));
        if (!image)
            return "no image for picture " + std::to_string(picture);
        const size_t length = perFrame<size_t>(ZU_TRANSFER_LEN, picture);
        if (length != size_t{width} * height)
            return "transfer length " + std::to_string(length);
        const uint32_t tag = perFrame<uint32_t>(ZU_IMAGE_TAG, picture);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t want = static_cast<uint8_t>(x + y + tag);
                const uint8_t got = image[size_t{y} * width + x];
                if (got != want)
                    return "x " + std::to_string(x) + " y " + std::to_string(y) + ": " + std::to_string(got) +
                           " instead of " + std::to_string(want);
            }
        return "";
    }

    Zu_Struct_s* grabber_ = nullptr;
    dma_mem* memory_ = nullptr;
    QgcBoardHandle* board_ = nullptr;
    QgcCameraHandle* camera_ = nullptr;
};

}  // namespace quon::testing
