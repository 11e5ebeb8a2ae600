#pragma once
// The inputs of the design's output-format converter: which ZU_FORMAT each
// delivers and the design parameters that switch it, read from the design
// once at start-up.
#include "DesignTexts.h"

#include <array>
#include <cstdint>

namespace zarnex {

struct OutputFormatInput {
    int32_t format = 0;          // the ZU_FORMAT code delivered
    int32_t bits = 0;            // bits per component
    int32_t componentClass = 0;  // 0 RGBX, 1 colour, 2 gray, Bayer and YUV
    int32_t converterIndex = 0;  // written to the output-format select
    bool hasConverter = false;
    int32_t trashParamId = 0;    // OM id of the converter's discard switch; 0 without converter
    int32_t switchComponentsParamId = 0;
};

struct OutputFormatTable {
    static constexpr int32_t capacity = 31;
    int32_t inputCount = 0;  // records of inputs that may be chosen
    int32_t maxBits = 0;     // bit width of the output data path
    std::array<OutputFormatInput, capacity> inputs{};
};

// Fills the table from the design's converter description; false when a text
// is missing or breaks its form (the table is then left empty).
bool readOutputFormatTable(const DesignTextSource& text, const DesignIdLookup& idOf, OutputFormatTable& table);

}  // namespace zarnex
