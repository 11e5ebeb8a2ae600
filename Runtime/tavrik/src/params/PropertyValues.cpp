/*
 * Answers numeric property queries on a parameter: its access bits, minimum, maximum or step,
 * written as raw bytes into the caller's value. queryParameterProperty runs query and records
 * whatever comes back as the handle's last error. query splits the id, finds the node, settles the
 * value type and dispatches: access is written straight away, while a limit is first gathered in a
 * Limit and copied only once the type is known to hold it. A failure therefore leaves value
 * untouched and puts a reason in message.
 */
#include "params/PropertyValues.h"

#include "core/ApiThreadState.h"
#include "params/ParameterInfoSearch.h"
#include "params/ParameterLookup.h"

#include "ParameterInfoWords.h"

#include <quon_parameter_info.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <cstring>

namespace quon::runtime {
namespace {

using quon::templates::patterns::loadNodeWord;

constexpr const char* prefix = "Failed to get value for requested property: ";

bool isEightByteType(int32_t type)
{
    return type == ZU_PARAM_TYPE_INT64_T || type == ZU_PARAM_TYPE_UINT64_T || type == ZU_PARAM_TYPE_DOUBLE;
}

// The types whose value is a number (a field's limit is one element): a
// limit goes into nothing else. A text buffer, a text pointer to be handed
// back or an access record would receive raw limit bytes that the caller
// then takes for what its type promises.
bool isNumberType(int32_t type)
{
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T:
    case ZU_PARAM_TYPE_UINT32_T:
    case ZU_PARAM_TYPE_SIZE_T:
    case ZU_PARAM_TYPE_FIELD_UINT32:
    case ZU_PARAM_TYPE_FIELD_UINT64:
    case ZU_PARAM_TYPE_FIELD_DOUBLE:
        return true;
    default:
        return isEightByteType(type);
    }
}

// One limit: its bytes, or a failure code with its reason.
struct Limit {
    // Zero together with size 0 is the untouched state, which query keeps for an access request; a
    // failure has a non-zero code, a reason and no bytes.
    int32_t code = 0;
    const char* reason = nullptr;
    unsigned char bytes[8] = {};
    std::size_t size = 0;

    template <typename T>
    static Limit of(T v)
    {
        Limit limit;
        static_assert(sizeof(T) <= sizeof limit.bytes);
        std::memcpy(limit.bytes, &v, sizeof v);
        limit.size = sizeof v;
        return limit;
    }
    static Limit failure(int32_t code, const char* reason)
    {
        Limit limit;
        limit.code = code;
        limit.reason = reason;
        return limit;
    }
};

// The limits of an enumeration are its first and last entries by position, without comparing
// values: with an entryCount of 3, last picks index 2. An empty list fails here, which keeps index
// -1 out of reach.
Limit enumerationValue(const ParameterInfoNode& node, bool last, const char* reason)
{
    const auto& e = node.value.enumeration;
    if (e.entryCount <= 0 || !e.entryValues)
        return Limit::failure(ZU_ERR_INVALID_TYPE, reason);
    return Limit::of(e.entryValues[last ? e.entryCount - 1 : 0]);
}

// Signed kinds share the unsigned cases because only the bytes count: a minimum of -1 is loaded as
// 0xFFFFFFFF and is -1 again once the caller reads the four bytes as int32_t. Kinds without a
// case, such as ParameterInfoKind_DoubleField, fail.
Limit minimumOf(const ParameterInfoNode& node)
{
    const char* reason = "Parameter type is not supported";
    switch (node.kind) {
    case ParameterInfoKind_UInt32:
    case ParameterInfoKind_UInt32Field:
    case ParameterInfoKind_Int32:
    case ParameterInfoKind_Int32Field:
        return Limit::of(loadNodeWord(node.value.u32.minimum));
    case ParameterInfoKind_Enumeration:
        return enumerationValue(node, false, reason);
    case ParameterInfoKind_Double:
        return Limit::of(loadNodeWord(node.value.dbl.minimum));
    case ParameterInfoKind_UInt64:
    case ParameterInfoKind_UInt64Field:
    case ParameterInfoKind_Int64:
    case ParameterInfoKind_Int64Field:
        return Limit::of(loadNodeWord(node.value.u64.minimum));
    default:
        return Limit::failure(ZU_ERR_INVALID_TYPE, reason);
    }
}

Limit maximumOf(const ParameterInfoNode& node)
{
    const char* reason = "Parameter format is invalid";
    switch (node.kind) {
    case ParameterInfoKind_UInt32:
    case ParameterInfoKind_UInt32Field:
    case ParameterInfoKind_Int32:
    case ParameterInfoKind_Int32Field:
        return Limit::of(loadNodeWord(node.value.u32.maximum));
    case ParameterInfoKind_Enumeration:
        return enumerationValue(node, true, reason);
    case ParameterInfoKind_Double:
        return Limit::of(loadNodeWord(node.value.dbl.maximum));
    case ParameterInfoKind_UInt64:
    case ParameterInfoKind_UInt64Field:
    case ParameterInfoKind_Int64:
    case ParameterInfoKind_Int64Field:
        return Limit::of(loadNodeWord(node.value.u64.maximum));
    default:
        return Limit::failure(ZU_ERR_INVALID_TYPE, reason);
    }
}

// Integer field kinds answer a fixed 1 instead of a stored increment, typed so that the limit
// keeps a width of four or eight bytes. An enumeration has no step and fails.
Limit stepOf(const ParameterInfoNode& node)
{
    switch (node.kind) {
    case ParameterInfoKind_UInt32:
    case ParameterInfoKind_Int32:
        return Limit::of(loadNodeWord(node.value.u32.increment));
    case ParameterInfoKind_Double:
        return Limit::of(loadNodeWord(node.value.dbl.increment));
    case ParameterInfoKind_UInt64:
    case ParameterInfoKind_Int64:
        return Limit::of(loadNodeWord(node.value.u64.increment));
    case ParameterInfoKind_UInt64Field:
    case ParameterInfoKind_Int64Field:
        return Limit::of(uint64_t{1});
    case ParameterInfoKind_UInt32Field:
    case ParameterInfoKind_Int32Field:
        return Limit::of(uint32_t{1});
    default:
        return Limit::failure(ZU_ERR_INVALID_TYPE, "Parameter format is invalid");
    }
}

// Writes directly into value, since the width follows the caller's type and not the node. It must
// set reason on failure, because query builds the message from it.
int32_t writeAccess(const ParameterInfoNode& node, void* value, int32_t type, const char*& reason)
{
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T:
    case ZU_PARAM_TYPE_UINT32_T: {
        const uint32_t access = loadNodeWord(node.access);
        std::memcpy(value, &access, sizeof access);
        return 0;
    }
    case ZU_PARAM_TYPE_INT64_T:
    case ZU_PARAM_TYPE_UINT64_T: {
        const int64_t access = static_cast<int32_t>(loadNodeWord(node.access));
        std::memcpy(value, &access, sizeof access);
        return 0;
    }
    default:
        reason = "Parameter type is invalid";
        return ZU_ERR_INVALID_VALUE;
    }
}

int32_t query(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex, int32_t type, std::string& message)
{
    // For id 0x40000005 the property is 0x40000000, the maximum, and the parameter is 5. Masking
    // is done unsigned because an id with its top bit set is a negative int32_t.
    const uint32_t property = static_cast<uint32_t>(id) & ZU_PARAM_PROPERTY_MASK;
    const int32_t parameter = static_cast<int32_t>(static_cast<uint32_t>(id) & ZU_PARAM_ID_MASK);

    const ParameterInfoNode* node = findParameterNode(handle, parameter, dmaIndex);
    if (!node) {
        message = std::string(prefix) + "Parameter id is invalid";
        return ZU_ERR_INVALID_PARAMETER;
    }
    // The node has to be found first, because the parameter's own type comes from node->kind.
    // Access is the exception: it is a bit word whatever the kind.
    if (type == ZU_PARAM_TYPE_NATIVE) {
        std::string reason;
        type = property == ZU_PARAM_PROPERTY_ACCESS ? ZU_PARAM_TYPE_INT32_T
                                                    : mapInfoTypeToParamType(node->kind, &reason);
        if (type <= 0) {
            message = prefix + reason;
            return ZU_ERR_INVALID_PARAMETER;
        }
    }
    if (type <= 0) {
        message = std::string(prefix) + "Parameter type is invalid";
        return ZU_ERR_INVALID_PARAMETER;
    }

    const char* reason = nullptr;
    int32_t code = 0;
    Limit limit;
    switch (property) {
    case ZU_PARAM_PROPERTY_ACCESS:
        code = writeAccess(*node, value, type, reason);
        break;
    case ZU_PARAM_PROPERTY_MIN:
        limit = minimumOf(*node);
        break;
    case ZU_PARAM_PROPERTY_MAX:
        limit = maximumOf(*node);
        break;
    case ZU_PARAM_PROPERTY_STEP:
        limit = stepOf(*node);
        break;
    default:
        code = ZU_ERR_INVALID_VALUE;
        reason = "Parameter property is invalid";
        break;
    }
    // Access has already been written and leaves limit empty, so it skips this block.
    if (property != ZU_PARAM_PROPERTY_ACCESS && code == 0) {
        if (limit.code != 0) {
            code = limit.code;
            reason = limit.reason;
        } else if (!isNumberType(type) || (limit.size == 8 && !isEightByteType(type))) {
            // A 64-bit or double limit never goes into a caller's 32-bit value.
            code = ZU_ERR_INVALID_VALUE;
            reason = "Parameter type is invalid";
        } else {
            // Exactly limit.size bytes are written: a four-byte limit asked for with an eight-byte
            // type leaves the last four bytes of value as they were.
            std::memcpy(value, limit.bytes, limit.size);
        }
    }
    // Each path that sets code also sets reason; a new one must do the same, since appending a
    // null pointer to a string is undefined.
    if (code != 0)
        message = std::string(prefix) + reason;
    return code;
}

}  // namespace

int32_t queryParameterProperty(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex, int32_t type,
                               std::string& message)
{
    return recordLastError(handle, query(handle, id, value, dmaIndex, type, message));
}

}  // namespace quon::runtime
