/*
 * Moves parameter values between the caller's untyped memory and a FormValue, where the ValueForm
 * picks the member in use. On a write, loadAsType fills that member from the caller's bytes; on a
 * read, storeAsType copies it out. The type code alone decides how many bytes are touched: no
 * buffer length is passed, and the pointers are not tested for null. A refusal leaves as a thrown
 * int32_t before anything is stored through the out pointer.
 */
#include "ValueForms.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace zarnex {
namespace {

// The cast fixes the thrown type, because a catch clause does not convert between integer types.
// Being noreturn, the call can end a switch case below without falling into the next one.
[[noreturn]] void wrongType() { throw static_cast<int32_t>(ZU_ERR_INVALID_TYPE); }
[[noreturn]] void outOfRange() { throw static_cast<int32_t>(ZU_ERR_VALUE_OUT_OF_RANGE); }

template <typename T>
void put(void* out, T value)
{
    // Copying bytes instead of casting the pointer means the caller's buffer needs no particular
    // alignment.
    std::memcpy(out, &value, sizeof value);
}

template <typename T>
T take(const void* in)
{
    T value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

bool isFourByteInteger(int32_t type)
{
    // ZU_PARAM_TYPE_SIZE_T counts as four bytes throughout, whatever the width of the platform's
    // size_t.
    return type == ZU_PARAM_TYPE_INT32_T || type == ZU_PARAM_TYPE_UINT32_T || type == ZU_PARAM_TYPE_SIZE_T;
}

bool isEightByteInteger(int32_t type) { return type == ZU_PARAM_TYPE_INT64_T || type == ZU_PARAM_TYPE_UINT64_T; }

// An integer of the caller's type, widened to 64 bits with its sign.
int64_t takeInteger(const void* in, int32_t type)
{
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T: return take<int32_t>(in);
    case ZU_PARAM_TYPE_UINT32_T:
    case ZU_PARAM_TYPE_SIZE_T: return take<uint32_t>(in);
    case ZU_PARAM_TYPE_INT64_T: return take<int64_t>(in);
    case ZU_PARAM_TYPE_UINT64_T: {
        const uint64_t v = take<uint64_t>(in);
        // Anything above 9223372036854775807 would turn negative in the cast, so it is refused
        // first.
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            outOfRange();
        return static_cast<int64_t>(v);
    }
    default: wrongType();
    }
}

}  // namespace

void* FormValue::slot(ValueForm form)
{
    switch (form) {
    case ValueForm::Int32: return &i32;
    case ValueForm::UInt32: return &u32;
    case ValueForm::UInt64: return &u64;
    case ValueForm::Double: return &d;
    case ValueForm::Int32Pair: return pair;
    // This is the address of the std::string itself; the text of a set lies in input, which slot
    // does not give out.
    case ValueForm::Text: return &text;
    case ValueForm::Forwarded: break;
    }
    return nullptr;
}

void storeAsType(ValueForm form, FormValue& v, void* out, int32_t type)
{
    if (type == ZU_PARAM_TYPE_NATIVE) {
        switch (form) {
        case ValueForm::Int32: return put(out, v.i32);
        case ValueForm::UInt32: return put(out, v.u32);
        case ValueForm::UInt64: return put(out, v.u64);
        case ValueForm::Double: return put(out, v.d);
        case ValueForm::Int32Pair: return void(std::memcpy(out, v.pair, sizeof v.pair));  // the array, not its address
        default: wrongType();
        }
    }
    switch (form) {
    case ValueForm::Int32:
    case ValueForm::UInt32: {
        // Widening from the member of the form keeps the value: an i32 of -1 stays -1 in eight
        // bytes, and a u32 of 3000000000 stays positive.
        const int64_t wide = form == ValueForm::Int32 ? int64_t{v.i32} : int64_t{v.u32};
        if (type == ZU_PARAM_TYPE_INT32_T || type == ZU_PARAM_TYPE_UINT32_T || type == ZU_PARAM_TYPE_SIZE_T)
            return put(out, static_cast<uint32_t>(wide));
        if (isEightByteInteger(type))
            return put(out, wide);
        if (type == ZU_PARAM_TYPE_DOUBLE)
            return put(out, static_cast<double>(wide));
        wrongType();
    }
    case ValueForm::UInt64:
        if (isEightByteInteger(type))
            return put(out, v.u64);
        // A double holds integers exactly only up to 2^53, so larger values may be rounded here.
        if (type == ZU_PARAM_TYPE_DOUBLE)
            return put(out, static_cast<double>(v.u64));
        wrongType();
    case ValueForm::Double:
        if (type == ZU_PARAM_TYPE_DOUBLE)
            return put(out, v.d);
        wrongType();
    case ValueForm::Int32Pair:
        if (isEightByteInteger(type))
            return void(std::memcpy(out, v.pair, sizeof v.pair));  // the array, not its address
        wrongType();
    case ValueForm::Text:
    case ValueForm::Forwarded: break;
    }
    wrongType();
}

FormValue loadAsType(ValueForm form, const void* in, int32_t type)
{
    FormValue v;
    switch (form) {
    case ValueForm::Int32:
    case ValueForm::UInt32: {
        // Both members take the same 32 bits, so 0xFFFFFFFF gives u32 4294967295 and i32 -1.
        if (type == ZU_PARAM_TYPE_NATIVE || isFourByteInteger(type)) {
            v.u32 = take<uint32_t>(in);
            v.i32 = static_cast<int32_t>(v.u32);
            return v;
        }
        int64_t wide = 0;
        if (type == ZU_PARAM_TYPE_DOUBLE) {
            const double d = take<double>(in);
            // The negated comparison also catches NaN, which equals nothing. Infinity passes it
            // but fails the limits. Both tests must precede the cast, which is undefined for a
            // double outside the int64_t range.
            if (!(d == std::trunc(d)) || d < -2147483648.0 || d > 4294967295.0)
                outOfRange();
            wide = static_cast<int64_t>(d);
        } else {
            wide = takeInteger(in, type);
        }
        // The accepted range joins those of int32_t and uint32_t, -2147483648 to 4294967295, for
        // either form.
        if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<uint32_t>::max())
            outOfRange();
        v.u32 = static_cast<uint32_t>(wide);
        v.i32 = static_cast<int32_t>(v.u32);
        return v;
    }
    case ValueForm::UInt64:
        if (type == ZU_PARAM_TYPE_NATIVE || isEightByteInteger(type)) {
            v.u64 = take<uint64_t>(in);
            return v;
        }
        if (isFourByteInteger(type)) {
            v.u64 = take<uint32_t>(in);
            return v;
        }
        wrongType();
    case ValueForm::Double:
        // ZU_PARAM_TYPE_UINT64_T has its own branch because takeInteger refuses values above the
        // int64_t maximum, which a double can still represent approximately.
        if (type == ZU_PARAM_TYPE_NATIVE || type == ZU_PARAM_TYPE_DOUBLE)
            v.d = take<double>(in);
        else if (type == ZU_PARAM_TYPE_UINT64_T)
            v.d = static_cast<double>(take<uint64_t>(in));
        else
            v.d = static_cast<double>(takeInteger(in, type));
        return v;
    case ValueForm::Int32Pair:
        if (type == ZU_PARAM_TYPE_NATIVE || isEightByteInteger(type)) {
            // The first element comes from the lower address: on a little-endian machine the
            // 64-bit value 8589934593 becomes {1, 2}.
            std::memcpy(v.pair, in, sizeof v.pair);
            return v;
        }
        wrongType();
    case ValueForm::Text:
        if (type == ZU_PARAM_TYPE_NATIVE || type == ZU_PARAM_TYPE_CHAR_PTR) {
            // Here the in pointer is the text itself, not the address of a pointer. Only the
            // pointer is kept, so the caller's text must outlive the use of the FormValue.
            v.input = static_cast<const char*>(in);
            return v;
        }
        wrongType();
    case ValueForm::Forwarded: break;
    }
    wrongType();
}

}  // namespace zarnex
