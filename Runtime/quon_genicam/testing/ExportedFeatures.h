#pragma once
// Connecting a simulated camera through the camera-control exports and using
// one feature of each kind its description defines; every write is checked in
// the camera's own registers, read through the simulator's test interface of
// the camera's link type (quonSimClhsReadCamera, quonSimClReadCamera,
// quonSimGvcpReadCamera: same form). Call under ASSERT_NO_FATAL_FAILURE.
#include <genicam.h>

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace quon::genicam::testing {

using CameraMemoryReader = int (*)(uint32_t board, uint32_t port, uint64_t address, void* buffer, size_t size);

struct SimulatedCamera {
    CameraMemoryReader read;
    uint32_t board;
    uint32_t port;  // board port of the camera's master link
    const char* serial;

    uint32_t Register32(uint64_t address) const
    {
        uint32_t raw = 0;
        EXPECT_EQ(read(board, port, address, &raw, sizeof raw), 0);
        return __builtin_bswap32(raw);
    }
    double RegisterDouble(uint64_t address) const
    {
        uint64_t raw = 0;
        EXPECT_EQ(read(board, port, address, &raw, sizeof raw), 0);
        raw = __builtin_bswap64(raw);
        double value = 0;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
};

// The feature registers of the simulated cameras' description.
constexpr uint64_t kWidthRegister = 0x6000;
constexpr uint64_t kPixelFormatRegister = 0x6010;
constexpr uint64_t kExposureTimeRegister = 0x6018;

inline void ConnectAndUseFeatures(QgcCameraHandle* camera, const SimulatedCamera& sim)
{
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    // The description the camera object holds is the XML text, also where the
    // camera hands out a zipped file.
    uint32_t length = 0;
    ASSERT_EQ(Qgc_getGenICamXML(camera, nullptr, &length), 0);
    ASSERT_GT(length, 0u);
    std::string xml(length, '\0');
    ASSERT_EQ(Qgc_getGenICamXML(camera, xml.data(), &length), 0);
    EXPECT_NE(xml.find("<RegisterDescription"), std::string::npos) << xml.substr(0, 64);

    const char* serial = nullptr;
    ASSERT_EQ(Qgc_getStringValue(camera, "DeviceSerialNumber", &serial), 0);
    EXPECT_STREQ(serial, sim.serial);

    int64_t width = 0;
    ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &width), 0);
    EXPECT_EQ(width, int64_t{sim.Register32(kWidthRegister)});
    const int64_t newWidth = width == 640 ? 320 : 640;
    ASSERT_EQ(Qgc_setIntegerValue(camera, "Width", newWidth), 0);
    EXPECT_EQ(int64_t{sim.Register32(kWidthRegister)}, newWidth);
    ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &width), 0);
    EXPECT_EQ(width, newWidth);

    ASSERT_EQ(Qgc_setFloatValue(camera, "ExposureTime", 2500.5), 0);
    EXPECT_EQ(sim.RegisterDouble(kExposureTimeRegister), 2500.5);
    double exposure = 0;
    ASSERT_EQ(Qgc_getFloatValue(camera, "ExposureTime", &exposure), 0);
    EXPECT_EQ(exposure, 2500.5);

    ASSERT_EQ(Qgc_setEnumerationValue(camera, "PixelFormat", "Mono12"), 0);
    EXPECT_EQ(sim.Register32(kPixelFormatRegister), 0x01100005u);
    const char* format = nullptr;
    ASSERT_EQ(Qgc_getEnumerationValueAsString(camera, "PixelFormat", &format), 0);
    EXPECT_STREQ(format, "Mono12");
}

}  // namespace quon::genicam::testing
