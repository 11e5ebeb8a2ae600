#pragma once
// The parameter values of one loaded design: typed, within the limits of the
// design document. Thread-safe (one lock per store).
#include "DesignDocument.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quon::sim::modrun {

// Value types of the runtime's parameter interface.
enum ParamType : int32_t { kInt32 = 1, kUInt32 = 2, kInt64 = 3, kUInt64 = 4, kDouble = 5, kText = 6 };

// Results of the store (codes of the runtime's error table).
enum ParamResult : int32_t {
    kOk = 0,
    kInvalidParameter = -2070,
    kInvalidType = -2078,
    kOutOfRange = -6000,
    kAccessDenied = -702,
    kSizeError = -200,
};

// The frame settings that the values give for one DMA channel.
struct FrameValues {
    uint32_t width, height, bitsPerComponent, components, pattern;
    double frameRateHz;
    bool triggered;
    // The camera simulator as the source (all zero: the plain pattern).
    uint32_t simulator = 0, xOffset = 0, yOffset = 0, outputBits = 0, shift = 0, patternFlags = 0,
             patternOffset = 0;
    // k + 1: camera port k feeds the channel (the simulator is not the source).
    uint32_t cameraPort = 0;
};

// A numeric value as a double (texts give 0).
double toDouble(const Value& v);

class ParameterStore {
public:
    explicit ParameterStore(const DesignDocument& doc);

    // The parameter's own type as a ParamType.
    static int32_t typeCode(ValueType t);

    // Writes a value given in the caller's type. Read-only parameters are
    // refused unless `force` (the design itself updating a status value).
    int32_t set(uint32_t index, int32_t type, const void* value, bool force = false);
    // Reads the value in the caller's type; texts need `size` bytes of room.
    int32_t get(uint32_t index, int32_t type, void* value, size_t size) const;
    Value value(uint32_t index) const;

    // Frame settings of a DMA channel from the design's defaults and the
    // parameters that drive the channel.
    FrameValues frameValues(uint32_t dma) const;
    static bool valid(const FrameValues& f);

private:
    FrameValues frameValuesLocked(uint32_t dma) const;

    const DesignDocument& doc_;
    mutable std::mutex mutex_;
    std::vector<Value> values_;
};

}  // namespace quon::sim::modrun
