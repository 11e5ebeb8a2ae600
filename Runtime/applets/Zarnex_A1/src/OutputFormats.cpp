// Reads the design's description of its output-format converter inputs.
#include "OutputFormats.h"

#include "ZuOmWrapperImpl.h"

#include <tavrik5_params.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace zarnex {
namespace {

struct FormatText {
    const char* text;
    int32_t format, bits, componentClass;
    int32_t colourFormat = 0, grayFormat = 0;  // RGBX inputs also deliver these two
};

constexpr FormatText formatTexts[] = {
    {"ZU_GRAY", 3, 8, 2},          {"ZU_GRAY10", 21, 10, 2},      {"ZU_GRAY12", 22, 12, 2},
    {"ZU_GRAY14", 23, 14, 2},      {"ZU_GRAY16", 1, 16, 2},       {"ZU_COL24", 2, 8, 1},
    {"ZU_COL30", 5, 10, 1},        {"ZU_COL36", 7, 12, 1},        {"ZU_COL42", 9, 14, 1},
    {"ZU_COL48", 6, 16, 1},        {"ZU_RGBX32", 408, 8, 0, 2, 3}, {"ZU_RGBX40", 410, 10, 0, 5, 21},
    {"ZU_RGBX48", 412, 12, 0, 7, 22}, {"ZU_RGBX56", 414, 14, 0, 9, 23}, {"ZU_RGBX64", 416, 16, 0, 6, 1},
    {"ZU_BAYERGR8", 12552, 8, 2},  {"ZU_BAYERGR10", 12560, 10, 2}, {"ZU_BAYERGR12", 12562, 12, 2},
    {"ZU_BAYERGR14", 12564, 14, 2}, {"ZU_BAYERGR16", 12566, 16, 2}, {"ZU_BAYERRG8", 12808, 8, 2},
    {"ZU_BAYERRG10", 12816, 10, 2}, {"ZU_BAYERRG12", 12818, 12, 2}, {"ZU_BAYERRG14", 12820, 14, 2},
    {"ZU_BAYERRG16", 12822, 16, 2}, {"ZU_BAYERGB8", 13064, 8, 2},  {"ZU_BAYERGB10", 13072, 10, 2},
    {"ZU_BAYERGB12", 13074, 12, 2}, {"ZU_BAYERGB14", 13076, 14, 2}, {"ZU_BAYERGB16", 13078, 16, 2},
    {"ZU_BAYERBG8", 13320, 8, 2},  {"ZU_BAYERBG10", 13328, 10, 2}, {"ZU_BAYERBG12", 13330, 12, 2},
    {"ZU_BAYERBG14", 13332, 14, 2}, {"ZU_BAYERBG16", 13334, 16, 2}, {"ZU_YUV422_8", 16904, 8, 2},
};

const std::string prefix = "Device1_Process0_OutputFormat_";

// A text parameter of the design, taken as a string the runtime hands out
// (so its length never depends on a buffer of ours).
std::optional<std::string> designText(ZuOmWrapperImpl& applet, const std::string& path)
{
    const int32_t id = applet.getOmIdByName(path.c_str());
    if (id <= 0)
        return std::nullopt;
    char* text = nullptr;
    if (applet.getLowerParameter(id, &text, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR) != 0 || !text)
        return std::nullopt;
    std::string value(text);
    applet.freeLowerParameterString(id, text, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR);
    return value;
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

void setFormat(OutputFormatInput& r, int32_t format, int32_t bits, int32_t componentClass)
{
    r.format = format;
    r.bits = bits;
    r.componentClass = componentClass;
}

}  // namespace

void readOutputFormatTable(ZuOmWrapperImpl& applet, OutputFormatTable& table)
{
    table = OutputFormatTable{};
    const auto count = designText(applet, prefix + "ZU_FORMAT_NoOfInputs");
    const auto maxBits = designText(applet, prefix + "ZU_FORMAT_MaxBits");
    if (!count || count->empty() || !isDigit((*count)[0]) || !maxBits || maxBits->size() != 2 ||
        !isDigit((*maxBits)[0]) || !isDigit((*maxBits)[1]))
        return;
    int32_t inputs = (*count)[0] - '0';
    if (count->size() == 2 && isDigit((*count)[1]))
        inputs = inputs * 10 + ((*count)[1] - '0');
    inputs = std::min(inputs, OutputFormatTable::capacity);
    table.maxBits = ((*maxBits)[0] - '0') * 10 + ((*maxBits)[1] - '0');

    for (int32_t i = 0; i < inputs; ++i) {
        const std::string s = std::to_string(i);
        const auto text = designText(applet, prefix + "ZU_FORMAT_Input" + s);
        const FormatText* known = nullptr;
        for (const FormatText& f : formatTexts)
            if (text && *text == f.text)
                known = &f;
        const auto flag = designText(applet, prefix + "ZU_FORMAT_InputFlag" + s);
        if (!known || !flag || flag->size() < 2 || !isDigit((*flag)[1]))
            return;  // the inputs before this one stay
        OutputFormatInput& r = table.inputs[static_cast<std::size_t>(i)];
        setFormat(r, known->format, known->bits, known->componentClass);
        if (known->colourFormat != 0) {
            // A later input of its own replaces what the RGBX input set here.
            if (i + 5 < OutputFormatTable::capacity)
                setFormat(table.inputs[static_cast<std::size_t>(i + 5)], known->colourFormat, known->bits, 1);
            if (i + 10 < OutputFormatTable::capacity)
                setFormat(table.inputs[static_cast<std::size_t>(i + 10)], known->grayFormat, known->bits, 2);
        }
        r.hasConverter = (*flag)[0] == '1';
        r.converterIndex = (*flag)[1] - '0';
        const std::string converter = prefix + "Convert" + (*flag)[1];
        r.trashParamId = r.hasConverter ? applet.getOmIdByName((converter + "_VirtualTrash_EnableTrash_Value").c_str()) : 0;
        r.switchComponentsParamId = applet.getOmIdByName((converter + "_SwitchComponents_Mode").c_str());
        table.inputCount = i + 1;
    }
}

}  // namespace zarnex
