#pragma once
// The design writes of the image-format parameters, shared by their handler
// families (region and pixel format, output format and alignment).
#include "ParameterState.h"

#include <cstdint>

namespace zarnex {

class ZuOmWrapperImpl;

// Bits per component and components per pixel of a camera pixel-format code;
// {0, 1} for a code the applet does not know.
struct PixelLayout {
    uint32_t bits;
    uint16_t components;
};
PixelLayout pixelFormatLayout(int32_t code);
bool isBayerPixelFormat(int32_t code);

// Each writes the design parameters of one aspect of the setting s.
void writeGeometry(ZuOmWrapperImpl& applet, const ParameterState& s);
void writeBayerPhase(ZuOmWrapperImpl& applet, const ParameterState& s);
void writeDeBayerRouting(ZuOmWrapperImpl& applet, const ParameterState& s);
void writePixelFormat(ZuOmWrapperImpl& applet, const ParameterState& s);

using DesignWrites = void (*)(ZuOmWrapperImpl& applet, const ParameterState& s);
// Makes next the applet's setting and writes it into the design. A failing
// design write restores the previous setting in the shadow values and in the
// design, then is thrown (with throwOnError) or dropped. On success the
// description's maxima follow the new setting.
void commitSetting(ZuOmWrapperImpl& applet, const ParameterState& next, DesignWrites writes, bool throwOnError);
// A refused value: thrown with throwOnError, else dropped.
void refuseSetting(int32_t code, bool throwOnError);

void updateGeometryMaxima(ZuOmWrapperImpl& applet);
// The largest custom right shift of an output format: its bits per component less one.
int32_t customShiftMaximum(int32_t format);

}  // namespace zarnex
