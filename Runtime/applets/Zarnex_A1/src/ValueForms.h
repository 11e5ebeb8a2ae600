#pragma once
// Conversion between the caller's value type (ZU_PARAM_TYPE_) and the form in
// which a parameter's handlers hold its value. Nothing is written beyond the
// width of the caller's type, and nothing is read beyond it: a type that
// cannot carry the value is refused with -2078, a value that does not fit the
// form with -6000. Failures are thrown as int codes.
#include "SdkParameters.h"

#include <cstdint>
#include <string>

namespace zarnex {

struct FormValue {
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    double d = 0.0;
    int32_t pair[2] = {0, 0};
    std::string text;          // get handlers of texts
    const char* input = nullptr;  // set handlers of texts
    // Where a handler of the form reads or writes.
    void* slot(ValueForm form);
};

// A read: the form's value into the caller's value of the given type.
void storeAsType(ValueForm form, FormValue& value, void* out, int32_t type);
// A write: the caller's value of the given type as the form's value.
FormValue loadAsType(ValueForm form, const void* in, int32_t type);

}  // namespace zarnex
