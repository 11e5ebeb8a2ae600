/*
 * Answers a query for one property of a parameter, as text or, for property 14, as a binary list.
 * getParameterPropertyCore builds a PropertyQuery per call and asks it for the needed size first;
 * without a buffer that size is the answer. With a buffer, the text or the list is built in full,
 * copied only if it fits, and its length is stored in *size. A failure travels as a code beside
 * its text, so a caller can receive a readable replacement and an error together.
 */
#include "params/PropertyText.h"

#include "Logging.h"
#include "params/ParameterInfoSearch.h"
#include "params/ScratchText.h"

#include "ParameterInfoWords.h"

#include <tavrik5.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace quon::runtime {
namespace {

using quon::templates::patterns::loadNodeWord;
using tools::logging::LevelError;
using tools::logging::LevelWarning;

// Lower bound of the length a text is cut to, so that a replacement text survives a small needed
// size: property 0 of a per-picture UInt32 needs 11 bytes, yet its 41-character message is kept
// whole.
constexpr std::size_t minimumWorkSize = 260;
constexpr const char* notAvailable = "Value not available with Zu_getParameterProperty()";

// The attribute makes the compiler check the arguments against the pattern, as it does for printf.
__attribute__((format(__printf__, 1, 2))) std::string format(const char* pattern, ...)
{
    char small[128];
    va_list args;
    va_start(args, pattern);
    const int n = std::vsnprintf(small, sizeof small, pattern, args);
    va_end(args);
    if (n < 0)
        return {};
    // n is the full length without the zero, even when the output was cut: 127 characters still
    // fit, 128 take the second pass. Large doubles get there, as %lf writes out all their digits.
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n), '\0');
    // The first pass used up the argument list, so it is started again. The extra byte is the
    // string's own terminator, which vsnprintf overwrites with a zero.
    va_start(args, pattern);
    std::vsnprintf(text.data(), text.size() + 1, pattern, args);
    va_end(args);
    return text;
}

float floatFromBits(uint32_t bits)
{
    float f;
    // Copies the bits instead of casting the pointer, which the aliasing rules forbid.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

bool isPerPictureValue(int32_t id)
{
    return id == ZU_TIMESTAMP || id == ZU_TRANSFER_LEN || id == ZU_IMAGE_TAG || id == ZU_TIMESTAMP_LONG;
}

// A code other than 0 does not make the text void: the core function still copies it to the
// caller.
struct Text {
    std::string text;
    int32_t code = 0;
};

class PropertyQuery {
public:
    // Keeps references to the node and the records, so both must outlive the query.
    PropertyQuery(Zu_Struct_s* handle, const ParameterInfoNode& node, const CallRecords& records)
        : handle_(handle), node_(node), records_(records)
    {
    }

    // Length of the value as text, terminator included (0: unknown).
    uint64_t valueLength() const
    {
        switch (node_.kind) {
        case ParameterInfoKind_UInt32:
            // 4294967295 has 10 digits, plus the zero; the signed case needs one more for the
            // minus of -2147483648.
            return 11;
        case ParameterInfoKind_Enumeration:
        case ParameterInfoKind_Int32:
            return 12;
        case ParameterInfoKind_Double:
            // Ample for %lf: the most negative double takes a minus, 309 digits, the point and 6
            // decimals, 317 characters in all.
            return 1077;
        case ParameterInfoKind_UInt64:
        case ParameterInfoKind_Int64:
            // Both extremes take 20 characters: 18446744073709551615 and -9223372036854775808.
            return 21;
        case ParameterInfoKind_String:
            return stringValueLength();
        default:
            records_.write(LevelError, "Parameter's format is unknown");
            // Leaves lengthFailure_ at 0, so property 4 of such a kind answers "0" and no error.
            return 0;
        }
    }

    // Needed size of a property, or a failure code.
    Text neededSize(int32_t property, uint64_t& needed) const
    {
        needed = 0;
        switch (property) {
        case 0:
        case 10:
        case 11:
        case 12:
            // The limits are given the room of a value, since they print in the same format.
            // valueLength must run before lengthFailure_ is read on the next line.
            needed = valueLength();
            return {{}, lengthFailure_};
        case 1:
        case 13:
        case 15:
            // Room for any signed 32-bit number with its zero.
            needed = 12;
            return {};
        case 2:
            needed = textLength(node_.displayName) + 1;
            return {};
        case 3:
            needed = textLength(node_.name) + 1;
            return {};
        case 4:
            needed = 21;
            return {};
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            // "0x", up to 8 hexadecimal digits and the zero.
            needed = 11;
            return {};
        case 14:
            if (node_.kind != ParameterInfoKind_Enumeration)
                return {{}, ZU_ERR_INVALID_TYPE};
            // An exact size, found by building the list; copyList builds it again when the caller
            // comes back with a buffer.
            needed = enumerationList().size();
            return {};
        default:
            records_.write(LevelError, ZU_ERR_INVALID_VALUE, "Unknown propertyId");
            return {{}, ZU_ERR_INVALID_VALUE};
        }
    }

    Text text(int32_t property) const
    {
        // Unsigned, so that the additions below wrap instead of overflowing: id 0x10 gives
        // 0x80000010 for property 5 and 0xc0000010 for property 6.
        const uint32_t id = static_cast<uint32_t>(node_.id);
        switch (property) {
        case 0:
            return valueText();
        case 1:
            // A kind without an API type prints as "0", with no error.
            return {format("%d", mapInfoTypeToParamType(node_.kind))};
        case 2:
            return {node_.displayName ? node_.displayName : ""};
        case 3:
            return {node_.name ? node_.name : ""};
        case 4: {
            // A text that cannot be read has no length: its failure, not 0.
            const uint64_t length = valueLength();
            if (lengthFailure_ != 0)
                return {{}, lengthFailure_};
            return {format("%" PRIu64, length)};
        }
        // The property ids are 32-bit numbers: computed and printed as such.
        case 5:
            return {format("0x%" PRIx32, static_cast<uint32_t>(id + 0x80000000u))};
        case 6:
            return {format("0x%" PRIx32, static_cast<uint32_t>(id + 0xC0000000u))};
        case 7:
            return {format("0x%" PRIx32, static_cast<uint32_t>(id + 0x40000000u))};
        case 8:
            return {format("0x%" PRIx32, static_cast<uint32_t>(id + 0xE0000000u))};
        case 9:
            return {format("0x%" PRIx32, loadNodeWord(node_.access))};
        case 10:
        case 11:
        case 12:
            return limitText(property);
        case 13:
            if (node_.kind != ParameterInfoKind_Enumeration) {
                records_.write(LevelError, ZU_ERR_INVALID_TYPE, "Register format is invalid");
                return {"0", ZU_ERR_INVALID_TYPE};
            }
            // The size of the list in bytes, not the number of entries; it equals what property 14
            // needs.
            return {format("%zu", enumerationList().size())};
        case 15:
            return fieldSizeText();
        default:
            records_.write(LevelError, ZU_ERR_INVALID_VALUE, "Unknown property " + std::to_string(property));
            return {"N/A", ZU_ERR_INVALID_VALUE};
        }
    }

    // Each entry's value (4 bytes, machine order) and symbol with its zero,
    // then the end mark: -1 and an empty symbol.
    std::vector<unsigned char> enumerationList() const
    {
        // Entries 0 "Off" and 1 "On" take 4 + 4 and 4 + 3 bytes, the end mark 4 + 1: 20 bytes in
        // all.
        std::vector<unsigned char> list;
        const auto& e = node_.value.enumeration;
        auto append = [&list](int32_t value, const char* name) {
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
            list.insert(list.end(), bytes, bytes + sizeof value);
            const std::size_t length = textLength(name);
            // A missing symbol is written as an empty one, so each value is still followed by a
            // zero and a reader stays in step.
            list.insert(list.end(), name ? name : "", (name ? name : "") + length);
            list.push_back(0);
        };
        // Without values or with a count of 0 the list is just the 5-byte end mark.
        for (int32_t i = 0; e.entryValues && i < e.entryCount; ++i)
            append(e.entryValues[i], e.entrySymbols ? e.entrySymbols[i] : nullptr);
        append(-1, "");
        return list;
    }

private:
    static std::size_t textLength(const char* text) { return text ? std::strlen(text) : 0; }

    uint64_t stringValueLength() const
    {
        // A declared maximum is trusted without reading the value. Going through uint32_t first
        // avoids sign extension, and adding 1 in 64 bits cannot wrap.
        if (node_.value.string.maxLength != 0)
            return static_cast<uint64_t>(static_cast<uint32_t>(node_.value.string.maxLength)) + 1;
        ScratchText scratch;
        if (!scratch.data()) {
            records_.write(LevelError, "Failed to allocate buffer for string query!");
            // Tells a failed measurement from an unknown length, as both return 0. The member is
            // mutable because the measuring methods are const.
            lengthFailure_ = ZU_ERR_NOT_ENOUGH_MEMORY;
            return 0;
        }
        // With no declared maximum the current value is read and measured, so the length holds
        // only for this moment; a longer value may be there at the next call.
        const int32_t code = Zu_getParameter(handle_, node_.id, scratch.data(), static_cast<uint32_t>(node_.port));
        if (code != 0) {
            records_.write(LevelError, code,
                           "mapRegFormatToValueLength failed to get parameter through registerinfo for id " +
                               std::to_string(node_.id) + "; error " + std::to_string(code));
            lengthFailure_ = code;
            return 0;
        }
        // Must come before the strlen below, which needs a zero inside the buffer.
        if (scratch.terminate())
            records_.write(LevelWarning, "String parameter length exceeds " + std::to_string(scratch.size() - 2) +
                                             " bytes; This can cause memory corruptions!");
        return std::strlen(scratch.data()) + 1;
    }

    Text valueText() const
    {
        // Refused before any read: the caller gets the hint as text together with the error code.
        if (isPerPictureValue(node_.id)) {
            records_.write(LevelError, ZU_ERR_INVALID_PARAMETER, "Parameter is invalid");
            return {"Zu_getParameterEx() required to get value", ZU_ERR_INVALID_PARAMETER};
        }
        const uint32_t dma = static_cast<uint32_t>(node_.port);
        if (node_.kind == ParameterInfoKind_String) {
            // Read into a buffer of our own: the caller's has a size, the
            // typed read into it would not know it.
            ScratchText scratch;
            if (!scratch.data()) {
                records_.write(LevelError, ZU_ERR_NOT_ENOUGH_MEMORY, "An exception occurred by allocating memory");
                return {{}, ZU_ERR_NOT_ENOUGH_MEMORY};
            }
            const int32_t code = Zu_getParameterWithType(handle_, node_.id, scratch.data(), dma, ZU_PARAM_TYPE_CHAR_PTR);
            if (code != 0) {
                records_.write(LevelError, code,
                               "By calling a sub function, there was a failure; error " + std::to_string(code));
                return {{}, code};
            }
            scratch.terminate();
            // The result takes its own copy of the characters before scratch is destroyed.
            return {scratch.data()};
        }
        // One storage for every scalar kind. The type code given to the read decides which member
        // is filled, and the last switch has to print that same member.
        union {
            int32_t i32;
            uint32_t u32;
            int64_t i64;
            uint64_t u64;
            double d;
        } v{};
        const int32_t type = mapInfoTypeToParamType(node_.kind);
        // Filters before the read: field kinds do have a type code, but their elements would not
        // be bound to fit into the union.
        switch (node_.kind) {
        case ParameterInfoKind_UInt32:
        case ParameterInfoKind_Enumeration:
        case ParameterInfoKind_Int32:
        case ParameterInfoKind_Double:
        case ParameterInfoKind_UInt64:
        case ParameterInfoKind_Int64:
            break;
        default:
            records_.write(LevelError, ZU_ERR_INVALID_TYPE, "RegisterInfo format is unknown");
            return {notAvailable, ZU_ERR_INVALID_TYPE};
        }
        const int32_t code = Zu_getParameterWithType(handle_, node_.id, &v, dma, type);
        // The empty text is still copied by the core function, as a single zero byte.
        if (code != 0)
            return {{}, code};
        switch (node_.kind) {
        case ParameterInfoKind_UInt32:
            return {format("%" PRIu32, v.u32)};
        case ParameterInfoKind_Double:
            return {format("%lf", v.d)};
        case ParameterInfoKind_UInt64:
            return {format("%" PRIu64, v.u64)};
        case ParameterInfoKind_Int64:
            return {format("%" PRId64, v.i64)};
        // Only Int32 and Enumeration arrive here; both were read as INT32_T.
        default:
            return {format("%" PRId32, v.i32)};
        }
    }

    Text limitText(int32_t property) const
    {
        // Neither flag set means the step, property 12.
        const bool minimum = property == 10, maximum = property == 11;
        const auto& v = node_.value;
        // The applet rewrites these words while the runtime reads them.
        auto pick = [&](const auto& lowest, const auto& highest, const auto& step) {
            // Generic because the members differ in type: the same choice serves the 32-bit,
            // 64-bit and double limits.
            return loadNodeWord(minimum ? lowest : maximum ? highest : step);
        };
        switch (node_.kind) {
        case ParameterInfoKind_UInt32:
            return {format("%" PRIu32, pick(v.u32.minimum, v.u32.maximum, v.u32.increment))};
        case ParameterInfoKind_UInt32Field:
            // A field has no step of its own to read here, so property 12 answers a fixed "1".
            return {minimum || maximum ? format("%" PRIu32, minimum ? v.u32Field.minimum : v.u32Field.maximum) : "1"};
        case 2:  // 32-bit float limits in the integer words
            // The word is reinterpreted, not converted: 0x3F800000 prints as 1.000000.
            return {format("%f", static_cast<double>(floatFromBits(
                                     pick(v.u32.minimum, v.u32.maximum, v.u32.increment))))};
        case ParameterInfoKind_Enumeration:
            if (!minimum && !maximum)
                return {"1"};
            // Leaves the switch for the "Invalid type" failure below, as there is no first or last
            // entry to read.
            if (v.enumeration.entryCount <= 0 || !v.enumeration.entryValues)
                break;
            // Taken by position, not by comparing: values 0, 4, 9 give 0 as minimum and 9 as
            // maximum.
            return {format("%" PRId32, v.enumeration.entryValues[minimum ? 0 : v.enumeration.entryCount - 1])};
        case ParameterInfoKind_Double:
            return {format("%lf", pick(v.dbl.minimum, v.dbl.maximum, v.dbl.increment))};
        case ParameterInfoKind_UInt64:
            return {format("%" PRIu64, pick(v.u64.minimum, v.u64.maximum, v.u64.increment))};
        case ParameterInfoKind_UInt64Field:
            return {minimum || maximum ? format("%" PRIu64, minimum ? v.u64Field.minimum : v.u64Field.maximum) : "1"};
        case ParameterInfoKind_Int32:
            return {format("%" PRId32, pick(v.i32.minimum, v.i32.maximum, v.i32.increment))};
        case ParameterInfoKind_Int32Field:
            // Signed fields keep their limits in the unsigned words; the cast brings the sign
            // back, so 0xFFFFFFFF prints as -1.
            return {minimum || maximum ? format("%" PRId32, static_cast<int32_t>(minimum ? v.u32Field.minimum
                                                                                        : v.u32Field.maximum))
                                       : "1"};
        case ParameterInfoKind_Int64:
            return {format("%" PRId64, pick(v.i64.minimum, v.i64.maximum, v.i64.increment))};
        case ParameterInfoKind_Int64Field:
            return {minimum || maximum ? format("%" PRId64, static_cast<int64_t>(minimum ? v.u64Field.minimum
                                                                                        : v.u64Field.maximum))
                                       : "1"};
        default:
            break;
        }
        // Reached by strings and other kinds without limits, and by an enumeration with no
        // entries.
        records_.write(LevelError, ZU_ERR_INVALID_TYPE, "Invalid type");
        return {notAvailable, ZU_ERR_INVALID_TYPE};
    }

    Text fieldSizeText() const
    {
        switch (node_.kind) {
        // Kinds 7 and 8 carry their element counts too; the field files need
        // the size of every field kind the directory reports.
        case ParameterInfoKind_DoubleField:
            return {format("%" PRId32, static_cast<int32_t>(node_.value.dblField.elementCount))};
        case ParameterInfoKind_UInt32Field:
        case ParameterInfoKind_Int32Field:
            // Signed and unsigned fields are read through the same union member, as in limitText.
            return {format("%" PRId32, static_cast<int32_t>(node_.value.u32Field.elementCount))};
        case ParameterInfoKind_UInt64Field:
        case ParameterInfoKind_Int64Field:
            return {format("%" PRId32, static_cast<int32_t>(node_.value.u64Field.elementCount))};
        default:
            records_.write(LevelError, ZU_ERR_INVALID_TYPE, "Invalid type");
            return {"0", ZU_ERR_INVALID_TYPE};
        }
    }

    Zu_Struct_s* handle_;
    const ParameterInfoNode& node_;
    const CallRecords& records_;
    // Never reset, so a query object is meant for one request.
    mutable int32_t lengthFailure_ = 0;  // why a text's length could not be measured
};

int32_t copyList(const PropertyQuery& query, const ParameterInfoNode& node, void* buffer, int32_t* size,
                 const CallRecords& records)
{
    // Writes an empty text if there is room and reports size 0, so the caller finds no stale list.
    if (node.kind != ParameterInfoKind_Enumeration) {
        records.write(LevelError, ZU_ERR_INVALID_TYPE, "Invalid type");
        if (*size > 0)
            static_cast<unsigned char*>(buffer)[0] = 0;
        *size = 0;
        return ZU_ERR_INVALID_TYPE;
    }
    const std::vector<unsigned char> list = query.enumerationList();
    const int32_t listSize = static_cast<int32_t>(list.size());
    // Saved first, because *size is both the room offered and the size returned. A 20-byte list
    // offered 12 bytes copies nothing, sets *size to 20 and returns 0.
    const int32_t room = *size;
    *size = listSize;
    // A short buffer is no failure: it receives nothing, and the size tells
    // the caller what to provide.
    if (room >= listSize)
        std::memcpy(buffer, list.data(), list.size());
    return 0;
}

}  // namespace

int32_t getParameterPropertyCore(Zu_Struct_s* handle, const ParameterInfoNode* node, int32_t property, void* buffer,
                                 int32_t* size, const CallRecords& records)
{
    if (!size) {
        records.write(LevelError, ZU_ERR_INVALID_DATA_SIZE, "Invalid buffer size");
        return ZU_ERR_INVALID_DATA_SIZE;
    }
    // The caller does the lookup; a null node means that it found none. *size is left alone.
    if (!node)
        return ZU_ERR_INVALID_PARAMETER;
    PropertyQuery query(handle, *node, records);
    try {
        uint64_t needed = 0;
        // Its code counts only for a size request. With a buffer, text() or copyList finds the
        // failure again and reports it.
        const Text sizeStep = query.neededSize(property, needed);
        if (!buffer || *size == 0) {
            if (sizeStep.code != 0)
                records.write(LevelError, sizeStep.code, "Failed to get property length");
            *size = static_cast<int32_t>(std::min<uint64_t>(needed, INT32_MAX));
            return sizeStep.code;
        }
        // Must branch off before text(), which does not know property 14 and would answer "N/A".
        if (property == 14)
            return copyList(query, *node, buffer, size, records);

        Text result = query.text(property);
        // For a string with a declared maximum of 8, needed is 9, but texts of up to 259
        // characters still pass uncut.
        const std::size_t workSize = std::max<uint64_t>(needed, minimumWorkSize);
        if (result.text.size() > workSize - 1)
            result.text.resize(workSize - 1);  // the work buffer's last byte is always 0
        const int32_t length = static_cast<int32_t>(result.text.size() + 1);
        // A short buffer stays untouched and the code does not change: "1.000000" offered 4 bytes
        // returns 0 with *size 9, so the caller must compare sizes. A negative *size also ends up
        // here and copies nothing.
        if (*size >= length)
            std::memcpy(buffer, result.text.c_str(), static_cast<std::size_t>(length));
        *size = length;
        return result.code;
    } catch (const std::bad_alloc&) {
        // The steps that allocate come before *size is written, so the caller's value is still in
        // place.
        records.write(LevelError, ZU_ERR_NOT_ENOUGH_MEMORY, "An exception occurred by allocating memory");
        return ZU_ERR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace quon::runtime
