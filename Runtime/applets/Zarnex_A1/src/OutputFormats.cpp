// Reads the design's description of its output-format converter inputs.
#include "OutputFormats.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace zarnex {
namespace {

// One format name as the design spells it, with the values an input of that name gets. The last
// two stay 0 except for RGBX, and a nonzero colourFormat is what marks an RGBX row.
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

constexpr std::string_view prefix = "Device1_Process0_OutputFormat_";

// The cast matters: isdigit is undefined for a negative char value.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

void setFormat(OutputFormatInput& r, int32_t format, int32_t bits, int32_t componentClass)
{
    r.format = format;
    r.bits = bits;
    r.componentClass = componentClass;
}

}  // namespace

bool readOutputFormatTable(const DesignTextSource& text, const DesignIdLookup& idOf, OutputFormatTable& table)
{
    // Cleared first, and filled only by the copy at the end, so each early return leaves an empty
    // table and never a partly read one.
    table = OutputFormatTable{};
    const auto count = text(std::string(prefix) + "ZU_FORMAT_NoOfInputs");
    const auto maxBits = text(std::string(prefix) + "ZU_FORMAT_MaxBits");
    const auto inputs = count ? parseCount(*count) : std::nullopt;
    // The bit width must be exactly two digits: "16" reads as 1 * 10 + 6 = 16, while "8" is
    // refused.
    if (!inputs || *inputs > OutputFormatTable::capacity || !maxBits || maxBits->size() != 2 ||
        !isDigit((*maxBits)[0]) || !isDigit((*maxBits)[1]))
        return false;
    OutputFormatTable read;
    read.maxBits = ((*maxBits)[0] - '0') * 10 + ((*maxBits)[1] - '0');

    for (int32_t i = 0; i < *inputs; ++i) {
        const std::string s = std::to_string(i);
        const auto input = text(std::string(prefix) + "ZU_FORMAT_Input" + s);
        const FormatText* known = nullptr;
        for (const FormatText& f : formatTexts)
            if (input && *input == f.text)
                known = &f;
        const auto flag = text(std::string(prefix) + "ZU_FORMAT_InputFlag" + s);
        // An unknown or missing format name, or a flag without a digit in second place, rejects
        // the whole table and not just this input.
        if (!known || !flag || flag->size() < 2 || !isDigit((*flag)[1]))
            return false;
        OutputFormatInput& r = read.inputs[static_cast<std::size_t>(i)];
        setFormat(r, known->format, known->bits, known->componentClass);
        // ZU_RGBX32 at input 0 also fills record 5 with format 2 and record 10 with format 3, both
        // at 8 bits. The capacity checks keep high inputs inside the array: input 26 would reach
        // record 31, one past the end.
        if (known->colourFormat != 0) {
            // A later input of its own replaces what the RGBX input set here.
            if (i + 5 < OutputFormatTable::capacity)
                setFormat(read.inputs[static_cast<std::size_t>(i + 5)], known->colourFormat, known->bits, 1);
            if (i + 10 < OutputFormatTable::capacity)
                setFormat(read.inputs[static_cast<std::size_t>(i + 10)], known->grayFormat, known->bits, 2);
        }
        // The flag "12" means a converter is present and its index is 2, so the names below start
        // with "Convert2". A first character other than '1' means no converter, and characters
        // after the second are ignored.
        r.hasConverter = (*flag)[0] == '1';
        r.converterIndex = (*flag)[1] - '0';
        // Appends the digit as a character; using converterIndex here would add a character code
        // instead.
        const std::string converter = std::string(prefix) + "Convert" + (*flag)[1];
        r.trashParamId = r.hasConverter ? idOf(converter + "_VirtualTrash_EnableTrash_Value") : 0;
        r.switchComponentsParamId = idOf(converter + "_SwitchComponents_Mode");
    }
    read.inputCount = *inputs;
    table = read;
    return true;
}

}  // namespace zarnex
