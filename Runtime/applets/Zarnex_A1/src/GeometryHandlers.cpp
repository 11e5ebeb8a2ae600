// The region of interest and the camera's pixel format: ZU_WIDTH, ZU_HEIGHT,
// ZU_XOFFSET, ZU_YOFFSET and ZU_PIXELFORMAT, written into the design's buffer,
// de-Bayer and simulator-colour parameters.
//
// Every set checks the whole new setting before the first design write; a
// design write that still fails puts the previous setting back into the
// design, so a refused value never leaves a half-applied image format.
#include "DescriptionNodes.h"
#include "GeometryWrites.h"
#include "OmParameters.h"
#include "ParameterHandlers.h"
#include "ZuOmWrapperImpl.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <algorithm>

namespace zarnex {

// The bits count one component, not the whole pixel, so code 1025 gives {8, 3} for 24 bits per
// pixel. The table is wider than the list setPixelFormat accepts: code 788 has a layout here but
// is refused there. An unknown code gives zero bits and one component, which keeps the products in
// writeGeometry usable.
PixelLayout pixelFormatLayout(int32_t code)
{
    switch (code) {
    case 257: case 785: case 801: case 817: case 833: return {8, 1};
    case 258: case 786: case 802: case 818: case 834: return {10, 1};
    case 259: case 787: case 803: case 819: case 835: return {12, 1};
    case 260: case 788: case 804: case 820: case 836: return {14, 1};
    case 261: return {16, 1};
    case 1025: case 1281: return {8, 3};
    case 1026: case 1282: return {10, 3};
    case 1027: case 1283: return {12, 3};
    case 1028: case 1284: return {14, 3};
    case 1029: case 1285: return {16, 3};
    case 1569: return {8, 2};
    default: return {0, 1};
    }
}

// The second byte of a code is its type, and 3 is the Bayer type: 785 is 0x311 and passes, while
// 257 is 0x101 and does not.
bool isBayerPixelFormat(int32_t code) { return ((code >> 8) & 0xFF) == 3; }

void writeGeometry(ZuOmWrapperImpl& applet, const ParameterState& s)
{
    const PixelLayout layout = pixelFormatLayout(s.pixelFormat);
    const uint32_t components = layout.components == 0 ? 1 : layout.components;
    const auto width = static_cast<uint32_t>(s.width), xOffset = static_cast<uint32_t>(s.xOffset);
    // Horizontal values count components and vertical ones count lines, so only the former are
    // multiplied. With code 1025, width 1024 and x offset 64, the sensor width is (64 + 1024) * 3
    // = 3264, the X length 3072 and the X offset 192.
    const uint32_t values[] = {
        (xOffset + width) * components, layout.bits, width * components, xOffset * components,
        static_cast<uint32_t>(s.height), static_cast<uint32_t>(s.yOffset),
    };
    // Slots and values are paired by position, so both lists must keep the same order and length.
    const int slots[] = {
        om::Process0_Buffer_0_SensorWidth, om::Process0_Buffer_0_PixelFormat, om::Process0_Buffer_0_XLength,
        om::Process0_Buffer_0_XOffset,     om::Process0_Buffer_0_YLength,     om::Process0_Buffer_0_YOffset,
    };
    // A write that throws part way leaves the earlier slots changed; commitSetting answers that by
    // running the whole sequence again with the previous setting.
    for (std::size_t i = 0; i < std::size(slots); ++i)
        applet.setOm(slots[i], &values[i], 0, ZU_PARAM_TYPE_UINT32_T, true);
}

void writeBayerPhase(ZuOmWrapperImpl& applet, const ParameterState& s)
{
    // Other formats carry no phase, so both phase parameters keep their last value until a Bayer
    // format is set.
    if (!isBayerPixelFormat(s.pixelFormat))
        return;
    // Order nibble 1 GR, 2 RG, 3 GB, 4 BG; the design counts its phases otherwise.
    static constexpr int32_t indexOfOrder[] = {0, 3, 2, 0, 1};
    const int32_t order = (s.pixelFormat >> 4) & 0xF;
    // Code 801 (0x321) has order 2 and starts at index 2. With a y offset of 1 the result is 2 ^ 2
    // = 0, the index of GB, because the region now begins on the row that starts with green and
    // blue. Bit 0 stands for the column shift and bit 1 for the row shift, so the two corrections
    // are independent.
    int32_t index = order >= 1 && order <= 4 ? indexOfOrder[order] : 0;
    // An odd offset moves the first pixel of the region to the neighbouring phase.
    if (static_cast<uint32_t>(s.xOffset) & 1u)
        index ^= 1;
    if (static_cast<uint32_t>(s.yOffset) & 1u)
        index ^= 2;
    // White balance and de-Bayer each hold their own copy of the phase and must get the same
    // index, or they would disagree on the colour of a pixel.
    applet.setOm(om::Process0_WhiteBalance_BayerInit, &index, 0, ZU_PARAM_TYPE_INT32_T, true);
    applet.setOm(om::Process0_deBayer_Bayer_Bayer_BayerInit, &index, 0, ZU_PARAM_TYPE_INT32_T, true);
}

void writeDeBayerRouting(ZuOmWrapperImpl& applet, const ParameterState& s)
{
    // The routing depends on the output format and the camera format together, so it has to be
    // written again when either changes. Code 785 with output format 2 gives trashBayer 0, trash 1
    // and select 0; a grey output format or a non-Bayer camera format gives the reverse of all
    // three.
    const bool colourOutput = s.format == 2 || s.format == 5 || s.format == 7 || s.format == 6;
    const bool deBayer = colourOutput && isBayerPixelFormat(s.pixelFormat);
    const uint32_t trashBayer = deBayer ? 0 : 1, trash = deBayer ? 1 : 0, select = deBayer ? 0 : 1;
    applet.setOm(om::Process0_deBayer_VirtualTrashBayer_EnableTrash_Value, &trashBayer, 0, ZU_PARAM_TYPE_UINT32_T, true);
    applet.setOm(om::Process0_deBayer_VirtualTrash_EnableTrash_Value, &trash, 0, ZU_PARAM_TYPE_UINT32_T, true);
    applet.setOm(om::Process0_deBayer_EnableBayer_SelectSource, &select, 0, ZU_PARAM_TYPE_UINT32_T, true);
}

void writePixelFormat(ZuOmWrapperImpl& applet, const ParameterState& s)
{
    const int32_t type = (s.pixelFormat >> 8) & 0xFF, depth = s.pixelFormat & 0xF;
    // The check comes before the first write, so an unusable code throws with the design
    // untouched.
    if ((type != 1 && type != 3 && type != 4 && type != 6) || depth < 1 || depth > 5)
        throw static_cast<int32_t>(ZU_ERR_INVALID_VALUE);
    // Depth 1 to 5 maps to 8, 10, 12, 14 and 16 bits; code 787 (0x313) has depth 3 and gives 12.
    const auto bits = static_cast<uint32_t>(6 + 2 * depth);
    applet.setOm(om::Process0_Buffer_0_PixelFormat, &bits, 0, ZU_PARAM_TYPE_UINT32_T, true);
    writeBayerPhase(applet, s);
    writeDeBayerRouting(applet, s);
    const uint32_t simulatorColour = type == 4 ? 0 : 1;
    applet.setOm(om::Process0_CameraSimulator_ToColor_SelectPattern_SelectSource, &simulatorColour, 0,
                 ZU_PARAM_TYPE_UINT32_T, true);
    // The geometry has to follow a format change even when the region stays the same, since its
    // horizontal values are in components: going from 257 to 1025 triples them.
    writeGeometry(applet, s);
}

void commitSetting(ZuOmWrapperImpl& applet, const ParameterState& next, DesignWrites writes, bool throwOnError)
{
    // This must be a copy, as the next line overwrites the state it is taken from.
    const ParameterState previous = applet.state();
    applet.state() = next;
    try {
        writes(applet, next);
    } catch (int32_t code) {
        applet.state() = previous;
        // The restoring writes can fail too. Their code is swallowed here so that the caller
        // learns the reason for the first failure.
        try {
            // Put back what the design held: the setting as it was before.
            writes(applet, previous);
        } catch (int32_t) {
        }
        // The inner handler has ended by now, so the bare throw passes on the code of the first
        // failed write, not one from the restore.
        if (throwOnError)
            throw;
        return;
    }
    // Reached only after all writes succeeded, so a failed setting leaves the published maxima
    // alone.
    updateGeometryMaxima(applet);
}

void refuseSetting(int32_t code, bool throwOnError)
{
    if (throwOnError)
        throw code;
}

namespace {

constexpr uint32_t widthLimit = 49152;   // x offset + width
constexpr uint32_t heightLimit = 65535;  // y offset + height

// A negative input turns into a huge number, -8 into 4294967288, so the upper limit checks of the
// setters refuse it without a separate sign test.
uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

// The getters answer from the shadow state and do not read the design, which is why commitSetting
// has to keep the two in step.
void getWidth(ZuOmWrapperImpl& a, void* v) { *static_cast<int32_t*>(v) = a.state().width; }
void getHeight(ZuOmWrapperImpl& a, void* v) { *static_cast<int32_t*>(v) = a.state().height; }
void getXOffset(ZuOmWrapperImpl& a, void* v) { *static_cast<int32_t*>(v) = a.state().xOffset; }
void getYOffset(ZuOmWrapperImpl& a, void* v) { *static_cast<int32_t*>(v) = a.state().yOffset; }
void getPixelFormat(ZuOmWrapperImpl& a, void* v) { *static_cast<int32_t*>(v) = a.state().pixelFormat; }

// An offset change moves the Bayer phase as well.
void writeRegion(ZuOmWrapperImpl& applet, const ParameterState& s)
{
    writeGeometry(applet, s);
    writeBayerPhase(applet, s);
}

void setWidth(ZuOmWrapperImpl& applet, const void* value, bool throwOnError)
{
    const uint32_t width = u(*static_cast<const int32_t*>(value));
    const uint32_t xOffset = u(applet.state().xOffset);
    // The offset is compared first because widthLimit - xOffset is unsigned and would wrap for a
    // larger offset. With x offset 1024 the widest region is 48128. Range is tested before the
    // step of 8, so 4 is out of range while 12 is a modulo error.
    if (width < 8 || xOffset > widthLimit || width > widthLimit - xOffset)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    if (width % 8 != 0)
        return refuseSetting(ZU_ERR_INVALID_MODULO, throwOnError);
    ParameterState next = applet.state();
    next.width = static_cast<int32_t>(width);
    commitSetting(applet, next, &writeGeometry, throwOnError);
}

void setHeight(ZuOmWrapperImpl& applet, const void* value, bool throwOnError)
{
    const uint32_t height = u(*static_cast<const int32_t*>(value));
    const uint32_t yOffset = u(applet.state().yOffset);
    // Height has no step, so any value from 1 up to the room left below the y offset passes.
    if (height < 1 || yOffset > heightLimit || height > heightLimit - yOffset)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    ParameterState next = applet.state();
    next.height = static_cast<int32_t>(height);
    commitSetting(applet, next, &writeGeometry, throwOnError);
}

void setXOffset(ZuOmWrapperImpl& applet, const void* value, bool throwOnError)
{
    const uint32_t xOffset = u(*static_cast<const int32_t*>(value));
    const uint32_t width = u(applet.state().width);
    // Zero is a valid offset. The sum with the current width is limited, so moving a wide region
    // right may need a smaller width first.
    if (width > widthLimit || xOffset > widthLimit - width)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    if (xOffset % 8 != 0)
        return refuseSetting(ZU_ERR_INVALID_MODULO, throwOnError);
    ParameterState next = applet.state();
    next.xOffset = static_cast<int32_t>(xOffset);
    commitSetting(applet, next, &writeRegion, throwOnError);
}

void setYOffset(ZuOmWrapperImpl& applet, const void* value, bool throwOnError)
{
    const uint32_t yOffset = u(*static_cast<const int32_t*>(value));
    const uint32_t height = u(applet.state().height);
    if (height > heightLimit || yOffset > heightLimit - height)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    ParameterState next = applet.state();
    next.yOffset = static_cast<int32_t>(yOffset);
    // Any line offset is allowed here, so odd ones occur and flip the row phase; writeRegion
    // therefore writes the phase along with the geometry.
    commitSetting(applet, next, &writeRegion, throwOnError);
}

void setPixelFormat(ZuOmWrapperImpl& applet, const void* value, bool throwOnError)
{
    static constexpr int32_t accepted[] = {785, 786, 787, 801, 802, 803, 817, 818, 819, 833,
                                           834, 835, 257, 258, 259, 1025, 1026, 1027, 1569};
    const int32_t code = *static_cast<const int32_t*>(value);
    if (std::find(std::begin(accepted), std::end(accepted), code) == std::end(accepted))
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    ParameterState next = applet.state();
    next.pixelFormat = code;
    commitSetting(applet, next, &writePixelFormat, throwOnError);
}

const HandlerRegistration geometry{{
    {100, &getWidth, &setWidth},               // ZU_WIDTH
    {200, &getHeight, &setHeight},             // ZU_HEIGHT
    {300, &getXOffset, &setXOffset},           // ZU_XOFFSET
    {400, &getYOffset, &setYOffset},           // ZU_YOFFSET
    {200368, &getPixelFormat, &setPixelFormat},  // ZU_PIXELFORMAT
}};

}  // namespace

void updateGeometryMaxima(ZuOmWrapperImpl& applet)
{
    const ParameterState& s = applet.state();
    // Each maximum is the room its partner leaves, the same bound the setters test: x offset 1024
    // makes the width maximum 48128. The arithmetic is done in 64 bits so that it cannot wrap.
    setNodeMaximum(applet, 100, int64_t(widthLimit) - u(s.xOffset));
    setNodeMaximum(applet, 300, int64_t(widthLimit) - u(s.width));
    setNodeMaximum(applet, 200, int64_t(heightLimit) - u(s.yOffset));
    setNodeMaximum(applet, 400, int64_t(heightLimit) - u(s.height));
    setNodeMaximum(applet, 200396, customShiftMaximum(s.format));
}

int32_t customShiftMaximum(int32_t format)
{
    // Format 12560 has 10 bits per component and gives 9. An unlisted format also falls to 15, so
    // a new format of lower depth needs its own case.
    switch (format) {
    case 3: case 2: case 12552: case 12808: case 13064: case 13320: case 16904: return 7;
    case 21: case 5: case 12560: case 12816: case 13072: case 13328: return 9;
    case 22: case 7: case 12562: case 12818: case 13074: case 13330: return 11;
    default: return 15;  // the 16-bit formats
    }
}

}  // namespace zarnex
