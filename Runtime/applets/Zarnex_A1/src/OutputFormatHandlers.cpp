// The output format with its bit alignment: ZU_FORMAT, ZU_BITALIGNMENT and
// ZU_CUSTOM_BIT_SHIFT_RIGHT choose the converter input, its discard and
// component switches, the output shift and the de-Bayer path.
//
// As for the region, the whole setting is checked first: a format no input
// delivers or a shift out of range is refused before any design write.
#include "GeometryWrites.h"
#include "OmParameters.h"
#include "OutputFormats.h"
#include "ParameterHandlers.h"
#include "ZuOmWrapperImpl.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <algorithm>
#include <iterator>

namespace zarnex {
namespace {

constexpr int32_t leftAligned = 1, rightAligned = 0, customShiftMode = 2;

// The input that delivers the format; the last of several wins.
const OutputFormatInput* selectedInput(const ZuOmWrapperImpl& applet, int32_t format)
{
    // Only the first inputCount records are searched; records filled beyond that count cannot be
    // chosen.
    const OutputFormatTable& table = applet.outputFormats();
    const OutputFormatInput* selected = nullptr;
    for (int32_t i = 0; i < table.inputCount; ++i)
        if (table.inputs[static_cast<std::size_t>(i)].format == format)
            selected = &table.inputs[static_cast<std::size_t>(i)];
    return selected;
}

// The right shift of the output data path for bits per component.
uint32_t outputShift(const ZuOmWrapperImpl& applet, const ParameterState& s, int32_t bits)
{
    // The arithmetic is 64 bits wide so that adding a large custom shift cannot wrap before the
    // range check.
    const int64_t width = applet.outputFormats().maxBits;
    int64_t shift = 0;
    switch (s.bitAlignment) {
    // Components above 14 bits count as 14 here. On a 16-bit path an 8-bit format gives 16 - 8 =
    // 8, and a 16-bit format gives 16 - 14 = 2, where left alignment gives 0.
    case rightAligned: shift = width - std::min(bits, 14); break;
    case leftAligned: shift = width - bits; break;
    case customShiftMode:
        // The custom shift comes on top of the left-aligned one: path 16, 10 bits and custom shift
        // 3 give 9. A negative custom shift turns into a huge unsigned number and fails the check
        // below.
        shift = width - bits + static_cast<uint32_t>(s.customBitShiftRight);
        if (shift < 0 || shift > width - 1)
            throw static_cast<int32_t>(ZU_ERR_VALUE_OUT_OF_RANGE);
        break;
    default: throw static_cast<int32_t>(ZU_ERR_INTERNAL_2);
    }
    return static_cast<uint32_t>(shift);
}

// What the design receives for the setting s; throws before writing
// anything when s cannot be applied.
const OutputFormatInput& checkOutputFormat(const ZuOmWrapperImpl& applet, const ParameterState& s, uint32_t& shift)
{
    const OutputFormatInput* input = selectedInput(applet, s.format);
    if (!input)
        throw static_cast<int32_t>(ZU_ERR_VALUE_OUT_OF_RANGE);
    shift = outputShift(applet, s, input->bits);
    return *input;
}

// Any failure becomes ZU_ERR_INTERNAL_2, whereas setOm throws the runtime's own result. The values
// written are 0 or 1, which have the same bits as int32_t and uint32_t, so either type code fits.
void writeSwitch(const ZuOmWrapperImpl& applet, int32_t id, int32_t value, int32_t type)
{
    if (applet.setLowerParameter(id, &value, 0, type) != 0)
        throw static_cast<int32_t>(ZU_ERR_INTERNAL_2);
}

void writeOutputFormat(ZuOmWrapperImpl& applet, const ParameterState& s)
{
    uint32_t shift = 0;
    // Worked out again although applyOutputFormat has already checked it, because commitSetting is
    // given only the state and this function.
    const OutputFormatInput& selected = checkOutputFormat(applet, s, shift);
    const OutputFormatTable& table = applet.outputFormats();
    // Turns discard on for each converter whose input does not deliver the chosen format, and off
    // for those that do.
    for (int32_t i = 0; i < table.inputCount; ++i) {
        const OutputFormatInput& input = table.inputs[static_cast<std::size_t>(i)];
        if (input.hasConverter)
            writeSwitch(applet, input.trashParamId, input.format == s.format ? 0 : 1, ZU_PARAM_TYPE_UINT32_T);
    }
    applet.setOm(om::Process0_OutputFormat_DynamicShift_Shift_Value, &shift, 0, ZU_PARAM_TYPE_UINT32_T, true);
    const auto select = static_cast<uint32_t>(selected.converterIndex);
    applet.setOm(om::Process0_OutputFormat_ZU_FORMAT_SelectSource, &select, 0, ZU_PARAM_TYPE_UINT32_T, true);
    writeSwitch(applet, selected.switchComponentsParamId, selected.componentClass != 2 ? 1 : 0, ZU_PARAM_TYPE_INT32_T);
    // Needed because inputs with the same flag digit share one discard switch. If inputs 0 and 1
    // both use converter 0 and input 0 is chosen, the loop writes 0 for input 0 and then 1 for
    // input 1; this last write turns discard off again.
    if (selected.hasConverter)
        writeSwitch(applet, selected.trashParamId, 0, ZU_PARAM_TYPE_UINT32_T);
    writeDeBayerRouting(applet, s);
}

// Checks the setting, then applies it.
void applyOutputFormat(ZuOmWrapperImpl& applet, const ParameterState& next, bool throwOnError)
{
    // A dry run: the shift is thrown away and only a possible error code matters.
    try {
        uint32_t shift = 0;
        checkOutputFormat(applet, next, shift);
    } catch (int32_t code) {
        return refuseSetting(code, throwOnError);
    }
    commitSetting(applet, next, &writeOutputFormat, throwOnError);
}

void getFormat(ZuOmWrapperImpl& a, void* v) { *static_cast<int32_t*>(v) = a.state().format; }
void getBitAlignment(ZuOmWrapperImpl& a, void* v) { *static_cast<int32_t*>(v) = a.state().bitAlignment; }
void getCustomShift(ZuOmWrapperImpl& a, void* v) { *static_cast<int32_t*>(v) = a.state().customBitShiftRight; }
// A constant, equal to the cap that right alignment puts on the component bits.
void getPixelDepth(ZuOmWrapperImpl&, void* v) { *static_cast<int32_t*>(v) = 14; }

void setFormat(ZuOmWrapperImpl& applet, const void* value, bool throwOnError)
{
    // The 14-bit and RGBX codes that the design description may name are not accepted here. An
    // accepted code can still be refused later, when no input of this design delivers it.
    static constexpr int32_t accepted[] = {3,     21,    22,    1,     2,     5,     7,     6,     12552,
                                           12560, 12562, 12566, 12808, 12816, 12818, 12822, 13064, 13072,
                                           13074, 13078, 13320, 13328, 13330, 13334, 16904};
    const int32_t format = *static_cast<const int32_t*>(value);
    if (std::find(std::begin(accepted), std::end(accepted), format) == std::end(accepted))
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    // The alignment and custom shift carry over, so a format change can fail because of them: in
    // custom mode on a 16-bit path, a kept shift of 8 with an 8-bit format gives 16, above the
    // limit of 15.
    ParameterState next = applet.state();
    next.format = format;
    applyOutputFormat(applet, next, throwOnError);
}

void setBitAlignment(ZuOmWrapperImpl& applet, const void* value, bool throwOnError)
{
    const int32_t alignment = *static_cast<const int32_t*>(value);
    if (alignment != leftAligned && alignment != rightAligned && alignment != customShiftMode)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    ParameterState next = applet.state();
    next.bitAlignment = alignment;
    applyOutputFormat(applet, next, throwOnError);
}

void setCustomShift(ZuOmWrapperImpl& applet, const void* value, bool throwOnError)
{
    const int32_t shift = *static_cast<const int32_t*>(value);
    // The unsigned comparison also refuses negative values, since -1 becomes 4294967295. The limit
    // depends on the format in effect, and outputShift uses the value only in custom mode.
    if (static_cast<uint32_t>(shift) > static_cast<uint32_t>(customShiftMaximum(applet.state().format)))
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    ParameterState next = applet.state();
    next.customBitShiftRight = shift;
    applyOutputFormat(applet, next, throwOnError);
}

// Constructing this object at load time enters the handlers; nothing reads it afterwards.
const HandlerRegistration outputFormat{{
    {700, &getFormat, &setFormat},                  // ZU_FORMAT
    {4010, &getBitAlignment, &setBitAlignment},     // ZU_BITALIGNMENT
    {200396, &getCustomShift, &setCustomShift},     // ZU_CUSTOM_BIT_SHIFT_RIGHT
    {4000, &getPixelDepth, nullptr},                // ZU_PIXELDEPTH
}};

}  // namespace
}  // namespace zarnex
