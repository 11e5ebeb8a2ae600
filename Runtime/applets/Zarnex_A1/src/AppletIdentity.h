#pragma once
// What the applet says about itself: the design it carries, its board type,
// its names and texts.
#include <cstddef>
#include <cstdint>

namespace zarnex {

inline constexpr int32_t boardType = 2915;
inline constexpr const char* designName = "Zarnex_A1.hap";
inline constexpr const char* appletName = "Zarnex_A1";
inline constexpr const char* vendorName = "Tarvex GmbH";
inline constexpr const char* interfaceVersion = "3.0";
inline constexpr const char* versionText = "3.2.3.0";
inline constexpr const char* versionWithBuild = "3.2.3.0.20200221.034941";
inline constexpr int32_t versionNumber = 0x30002;  // "3.2" in 16.16 form
// Identifiers of the embedded design ("__HAP_ID__" without its braces, and
// ":0HAP_MULTI_DATA_ID__"); a build check compares them with the image.
inline constexpr const char* designId = "a2e45c71-09fb-4d36-8c1e-5d7f3b2a9e60";
inline constexpr const char* bitstreamId = "3f6c2a1e-8d4b-4e97-a0c5-7b19d2e64f83";

// The design image and the icon, embedded at build time.
struct EmbeddedBlob {
    const unsigned char* data;
    std::size_t size;
};
EmbeddedBlob designImage();
EmbeddedBlob appletIcon();

// True when two bitstream identifiers name the same design: equal without
// regard to case once each is braced.
bool sameBitstreamId(const char* a, const char* b);

}  // namespace zarnex
