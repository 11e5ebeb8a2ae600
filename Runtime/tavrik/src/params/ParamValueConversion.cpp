/*
 * Converts between a caller's untyped value buffer and int64_t, the type code deciding whether 4
 * or 8 bytes are touched. Both directions copy with memcpy, so the buffer needs no alignment.
 */
#include "params/ParamValueConversion.h"

#include <tavrik5_params.h>

#include <cstring>
#include <stdexcept>

namespace quon::runtime {

int64_t paramValueToInt64(const void* value, int32_t type)
{
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T:
    case ZU_PARAM_TYPE_UINT32_T:
    case ZU_PARAM_TYPE_SIZE_T: {
        uint32_t v;
        std::memcpy(&v, value, sizeof v);
        // The unsigned step keeps the upper half 0: the stored bits of -1 come out as 4294967295.
        return static_cast<int64_t>(v);
    }
    case ZU_PARAM_TYPE_INT64_T:
    case ZU_PARAM_TYPE_UINT64_T: {
        int64_t v;
        std::memcpy(&v, value, sizeof v);
        return v;
    }
    default:
        throw std::runtime_error("Invalid parameter type, failed to cast from parameter value");
    }
}

void int64ToParamValue(int64_t number, void* value, int32_t type)
{
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T:
    case ZU_PARAM_TYPE_UINT32_T:
    case ZU_PARAM_TYPE_SIZE_T: {
        // Keeps the low 32 bits without a range check: 4294967297 is stored as 1.
        const uint32_t v = static_cast<uint32_t>(number);
        std::memcpy(value, &v, sizeof v);
        return;
    }
    case ZU_PARAM_TYPE_INT64_T:
    case ZU_PARAM_TYPE_UINT64_T:
        std::memcpy(value, &number, sizeof number);
        return;
    default:
        throw std::runtime_error("Invalid parameter type, failed to cast to parameter value");
    }
}

}  // namespace quon::runtime
