/*
 * Holds the current value of each design parameter and derives the frame settings of a DMA channel
 * from them. A written value is read by its type code, fitted to the parameter's declared type,
 * checked against its limits and, if it affects a frame, tried out on the whole frame before it is
 * kept. Reading goes the other way and refuses conversions that would lose range or a fraction.
 * The values share one mutex and lie in the same order as the document's parameters, so one index
 * serves both.
 */
#include "ParameterStore.h"

#include "quon_sim_design.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace quon::sim::modrun {
namespace {

using i128 = __int128;

// Counted without the terminating zero.
constexpr size_t kMaxTextBytes = 4096;

// Both ends are inclusive. The 128-bit type holds INT64_MIN and UINT64_MAX alike, so signed and
// unsigned values compare without wrapping.
struct Range {
    i128 lo, hi;
};

Range rangeOf(ValueType t)
{
    switch (t) {
    case ValueType::Int32:
        return {INT32_MIN, INT32_MAX};
    case ValueType::UInt32:
        return {0, UINT32_MAX};
    case ValueType::Int64:
        return {INT64_MIN, INT64_MAX};
    // Meant for UInt64. Double never gets here because fit returns earlier, and set handles texts
    // without calling fit.
    default:
        return {0, i128(UINT64_MAX)};
    }
}

// Cuts a fraction off, so callers that must not lose one test for it first, as get does. A text
// gives 0.
i128 toInt(const Value& v)
{
    if (auto p = std::get_if<int64_t>(&v))
        return *p;
    if (auto p = std::get_if<uint64_t>(&v))
        return *p;
    if (auto p = std::get_if<double>(&v))
        return i128(*p);
    return 0;
}

// A caller's number before it is fitted to the parameter's type.
struct Number {
    // Tells which member counts: d when true, i otherwise.
    bool isDouble = false;
    i128 i = 0;
    double d = 0;
};

std::optional<Number> readCaller(int32_t type, const void* value)
{
    Number n;
    // The type code alone decides how many bytes are read from the caller. Copying them with
    // memcpy lets the pointer be unaligned. kText has no case here, so a text offered to a numeric
    // parameter ends as kInvalidType.
    switch (type) {
    case kInt32: { int32_t v; std::memcpy(&v, value, sizeof v); n.i = v; return n; }
    case kUInt32: { uint32_t v; std::memcpy(&v, value, sizeof v); n.i = v; return n; }
    case kInt64: { int64_t v; std::memcpy(&v, value, sizeof v); n.i = v; return n; }
    case kUInt64: { uint64_t v; std::memcpy(&v, value, sizeof v); n.i = v; return n; }
    case kDouble: { n.isDouble = true; std::memcpy(&n.d, value, sizeof n.d); return n; }
    default: return std::nullopt;
    }
}

// Fits a caller's number to the parameter's type; out of range gives nothing.
std::optional<Value> fit(const Number& n, ValueType type)
{
    if (type == ValueType::Double)
        return Value(n.isDouble ? n.d : double(n.i));
    i128 i = n.i;
    if (n.isDouble) {
        // 2.0 passes as an integer and 2.5 does not. The bound 1.9e19 sits a little above
        // UINT64_MAX (about 1.845e19): it keeps the cast below defined, and the range test after
        // it does the exact check.
        if (!std::isfinite(n.d) || std::trunc(n.d) != n.d || std::fabs(n.d) > 1.9e19)
            return std::nullopt;
        i = i128(n.d);
    }
    const Range r = rangeOf(type);
    if (i < r.lo || i > r.hi)
        return std::nullopt;
    // Only UInt64 is stored unsigned; the other integer types share int64_t.
    if (type == ValueType::UInt64)
        return Value(uint64_t(i));
    return Value(int64_t(i));
}

bool withinLimits(const ParameterDef& def, const Value& v)
{
    if (def.type == ValueType::Double) {
        const double d = toDouble(v);
        return (!def.min || d >= toDouble(*def.min)) && (!def.max || d <= toDouble(*def.max));
    }
    // Integers are compared as integers because a double cannot tell 2^53 from 2^53 + 1. Limits
    // are inclusive, and a missing one sets no bound.
    const i128 i = toInt(v);
    return (!def.min || i >= toInt(*def.min)) && (!def.max || i <= toInt(*def.max));
}

template <typename T>
int32_t storeInt(i128 i, void* out)
{
    // Nothing is written when the value does not fit; -1 read as uint32_t gives kOutOfRange.
    if (i < i128(std::numeric_limits<T>::min()) || i > i128(std::numeric_limits<T>::max()))
        return kOutOfRange;
    const T v = T(i);
    std::memcpy(out, &v, sizeof v);
    return kOk;
}

// The camera simulator's settings as the design's parameters give them.
struct SimulatorValues {
    bool source = false;
    uint32_t lineBlocks = 0, frameLines = 0, clockMode = 0, activePixels = 0, sequenceTicks = 0;
};

// Frames per second of the simulator's timing: a line of lineBlocks x 8
// pixels at activePixels x 1.25 MHz (clock mode 0) or of sequenceTicks
// ticks of 3.2 ns; frameLines lines a frame. A timing without a period
// makes (next to) no frames.
double simulatorFrameRate(const SimulatorValues& t)
{
    constexpr double tick = 3.2e-9, noFrames = 1e-6;
    // Example for clock mode 0: 128 blocks are 1024 pixels, at 8 x 1.25 MHz a line takes 102.4 us,
    // and 1000 lines give about 9.77 frames per second. In the other modes 31250 ticks make a 100
    // us line, so 1000 lines give 10. Zero activePixels is caught before the division and ends as
    // noFrames.
    const double line = t.clockMode == 0 ? (t.activePixels == 0 ? 0.0 : t.lineBlocks * 8.0 / (t.activePixels * 1.25e6))
                                         : t.sequenceTicks * tick;
    const double frame = line * t.frameLines;
    return frame > 0 && std::isfinite(frame) ? 1.0 / frame : noFrames;
}

void applyRole(FrameValues& f, SimulatorValues& sim, const FrameRole& role, const Value& v)
{
    const double d = toDouble(v);
    // Clamped before the cast, since converting an out-of-range double to uint32_t is undefined:
    // -3 gives 0 and 5e9 gives UINT32_MAX.
    const uint32_t u = d < 0 ? 0 : d > 4294967295.0 ? UINT32_MAX : uint32_t(d);
    switch (role.setting) {
    case FrameSetting::Width: f.width = u; break;
    case FrameSetting::Height: f.height = u; break;
    case FrameSetting::BitsPerComponent: f.bitsPerComponent = u; break;
    case FrameSetting::Components: f.components = u; break;
    case FrameSetting::Pattern: f.pattern = u; break;
    // Takes d, not the clamped u, so fractions survive and a negative rate still reaches valid,
    // which refuses it.
    case FrameSetting::FrameRateHz: f.frameRateHz = d; break;
    // Without invert any nonzero value triggers; with it, only 0 does.
    case FrameSetting::Triggered: f.triggered = (d != 0) != role.invert; break;
    case FrameSetting::Source: sim.source = u == 1; break;
    case FrameSetting::XOffset: f.xOffset = u; break;
    case FrameSetting::YOffset: f.yOffset = u; break;
    // The value is an index into the role's map; one beyond its end gives 0, which valid accepts.
    case FrameSetting::OutputSelect: f.outputBits = u < role.map.size() ? role.map[u] : 0; break;
    case FrameSetting::Shift: f.shift = u; break;
    // Along X starts at 1, while along Y and rolling need at least 2. The flags are combined with
    // OR because three parameters share the one field.
    case FrameSetting::PatternX: f.patternFlags |= u != 0 ? QUON_SIM_PATTERN_ALONG_X : 0; break;
    case FrameSetting::PatternY: f.patternFlags |= u > 1 ? QUON_SIM_PATTERN_ALONG_Y : 0; break;
    case FrameSetting::PatternOffset: f.patternOffset = u; break;
    case FrameSetting::Roll: f.patternFlags |= u > 1 ? QUON_SIM_PATTERN_ROLLS : 0; break;
    case FrameSetting::LineBlocks: sim.lineBlocks = u; break;
    case FrameSetting::FrameLines: sim.frameLines = u; break;
    case FrameSetting::ClockMode: sim.clockMode = u; break;
    case FrameSetting::ActivePixels: sim.activePixels = u; break;
    case FrameSetting::SequenceTicks: sim.sequenceTicks = u; break;
    }
}

}  // namespace

double toDouble(const Value& v)
{
    if (auto p = std::get_if<int64_t>(&v))
        return double(*p);
    if (auto p = std::get_if<uint64_t>(&v))
        return double(*p);
    if (auto p = std::get_if<double>(&v))
        return *p;
    return 0;
}

ParameterStore::ParameterStore(const DesignDocument& doc) : doc_(doc)
{
    // One value per parameter in document order; set, get and frameValuesLocked rely on that
    // match.
    values_.reserve(doc.parameters.size());
    for (const ParameterDef& p : doc.parameters)
        values_.push_back(p.defaultValue);
}

int32_t ParameterStore::typeCode(ValueType t)
{
    switch (t) {
    case ValueType::Int32: return kInt32;
    case ValueType::UInt32: return kUInt32;
    case ValueType::Int64: return kInt64;
    case ValueType::UInt64: return kUInt64;
    case ValueType::Double: return kDouble;
    case ValueType::String: return kText;
    }
    return 0;
}

int32_t ParameterStore::set(uint32_t index, int32_t type, const void* value, bool force)
{
    if (index >= values_.size() || !value)
        return kInvalidParameter;
    const ParameterDef& def = doc_.parameters[index];
    // force lifts only this check; type, limits and frame are still tested.
    if (def.access == Access::Read && !force)
        return kAccessDenied;
    Value v;
    if (def.type == ValueType::String) {
        if (type != kText)
            return kInvalidType;
        const char* text = static_cast<const char*>(value);
        // Looking one byte past the limit tells a text of exactly 4096 bytes from a longer one
        // without scanning further.
        const size_t len = strnlen(text, kMaxTextBytes + 1);
        if (len > kMaxTextBytes)
            return kOutOfRange;
        v = std::string(text, len);
    } else {
        auto n = readCaller(type, value);
        if (!n)
            return kInvalidType;
        auto fitted = fit(*n, def.type);
        if (!fitted || !withinLimits(def, *fitted))
            return kOutOfRange;
        v = std::move(*fitted);
    }
    std::lock_guard lock(mutex_);
    if (def.frame) {
        // A value that would give the channel an impossible frame is refused
        // here, so that the frame generator only ever sees valid settings.
        Value old = std::move(values_[index]);
        // The new value is tried in place and the old one put back before the verdict is used. The
        // mutex is held throughout, so no locked reader sees the trial.
        values_[index] = v;
        // The whole frame is judged, not this value alone. A width of 2 given in components with 3
        // components becomes 2 / 3 = 0 and is refused, so the order in which related parameters
        // are set can matter.
        const bool ok = valid(frameValuesLocked(def.frame->dma));
        values_[index] = std::move(old);
        if (!ok)
            return kOutOfRange;
    }
    values_[index] = std::move(v);
    return kOk;
}

int32_t ParameterStore::get(uint32_t index, int32_t type, void* out, size_t size) const
{
    if (index >= values_.size() || !out)
        return kInvalidParameter;
    const Value v = value(index);
    const ParameterDef& def = doc_.parameters[index];
    if (def.type == ValueType::String || type == kText) {
        if (def.type != ValueType::String || type != kText)
            return kInvalidType;
        const std::string& s = std::get<std::string>(v);
        // The size must include the terminating zero: "abc" needs 4 bytes.
        if (size <= s.size())
            return kSizeError;
        std::memcpy(out, s.c_str(), s.size() + 1);
        return kOk;
    }
    if (type == kDouble) {
        const double d = toDouble(v);
        std::memcpy(out, &d, sizeof d);
        return kOk;
    }
    // A fractional value does not pass as an integer.
    if (def.type == ValueType::Double && std::trunc(toDouble(v)) != toDouble(v))
        return kInvalidType;
    const i128 i = toInt(v);
    switch (type) {
    case kInt32: return storeInt<int32_t>(i, out);
    case kUInt32: return storeInt<uint32_t>(i, out);
    case kInt64: return storeInt<int64_t>(i, out);
    case kUInt64: return storeInt<uint64_t>(i, out);
    default: return kInvalidType;
    }
}

Value ParameterStore::value(uint32_t index) const
{
    std::lock_guard lock(mutex_);
    return index < values_.size() ? values_[index] : Value();
}

FrameValues ParameterStore::frameValues(uint32_t dma) const
{
    std::lock_guard lock(mutex_);
    return frameValuesLocked(dma);
}

// The caller must hold mutex_. set needs this form because it already holds the lock during its
// trial.
FrameValues ParameterStore::frameValuesLocked(uint32_t dma) const
{
    FrameValues f{};
    if (dma >= doc_.dmas.size())
        return f;
    const DmaDef& d = doc_.dmas[dma];
    // Starts from the channel's design values, which parameters then override. The list is
    // positional and depends on the member order of FrameValues.
    f = FrameValues{d.width, d.height, d.bitsPerComponent, d.components, d.pattern, d.frameRateHz, d.triggered};
    SimulatorValues sim;
    // Components first: a width given in components needs their number.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < doc_.parameters.size(); ++i) {
            const auto& role = doc_.parameters[i].frame;
            // Pass 0 takes only the Components role and pass 1 the others. A width of 5760 given
            // in components is then divided by the current 3 to give 1920, wherever the parameters
            // stand in the design.
            if (!role || role->dma != dma || (role->setting == FrameSetting::Components) != (pass == 0))
                continue;
            applyRole(f, sim, *role, values_[i]);
            if (role->perComponent && f.components != 0) {
                if (role->setting == FrameSetting::Width)
                    f.width /= f.components;
                else if (role->setting == FrameSetting::XOffset)
                    f.xOffset /= f.components;
            }
        }
    // The simulator wins over a camera feed, and its computed rate replaces one set by a
    // FrameRateHz parameter.
    if (sim.source) {
        f.simulator = 1;
        f.frameRateHz = simulatorFrameRate(sim);
    } else if (d.cameraFed) {
        // The camera's frames pass the buffer's crop and the output format.
        f.cameraPort = d.camChannel + 1;
        f.patternFlags = f.patternOffset = 0;
    } else {
        // The plain pattern: crop and output format are the simulator's.
        f.xOffset = f.yOffset = f.outputBits = f.shift = f.patternFlags = f.patternOffset = 0;
    }
    return f;
}

bool ParameterStore::valid(const FrameValues& f)
{
    // 0 is allowed for the output only; otherwise both depths must be 8, 10, 12, 14 or 16.
    const bool outputOk = f.outputBits == 0 || (f.outputBits >= 8 && f.outputBits <= 16 && f.outputBits % 2 == 0);
    if (!outputOk || f.shift > 15)
        return false;
    const bool bitsOk = f.bitsPerComponent >= 8 && f.bitsPerComponent <= 16 && f.bitsPerComponent % 2 == 0;
    return f.width >= 1 && f.width <= 65536 && f.height >= 1 && f.height <= 65536 && bitsOk &&
           (f.components == 1 || f.components == 3) && f.pattern <= 1 && f.frameRateHz >= 0 &&
           std::isfinite(f.frameRateHz);
}

}  // namespace quon::sim::modrun
