#pragma once
// Typed parameter values of the runtime's typed parameter interface in their
// JSON form, as the "getParam" and "setParam" calls between a slave and its
// master carry them. Conversions throw: std::invalid_argument for a type or
// name outside the table, std::runtime_error for the texts below, and the
// JSON library's exception for a number that does not fit its target.
#include "tavrik5_params.h"  // before the field header, which may define a type code itself
#include "quon_field_parameter.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quon::runtime::sharing {

// The field access record travels as the typed interface passes it.
static_assert(sizeof(FieldParameterAccess) == 24);
static_assert(offsetof(FieldParameterAccess, offset) == 4);
static_assert(offsetof(FieldParameterAccess, count) == 8);
static_assert(offsetof(FieldParameterAccess, values) == 16);

// Largest field run a peer may ask the master to allocate.
inline constexpr uint32_t maxFieldElements = 1u << 20;

const char* paramTypeToJson(int32_t type);
int32_t paramTypeFromJson(const Json::Value& name);

// The JSON form of the value at p.
Json::Value paramValueToJson(const void* p, int32_t type);

// Writes v into the caller's storage at p in the caller's type. Type 6
// copies into the caller's buffer, whose size the typed interface does not
// carry; type 22 allocates with malloc when the caller's pointer is null.
void jsonToParamValue(const Json::Value& v, void* p, int32_t type);

// Releases a text that jsonToParamValue allocated for type 22: 0; any other
// type: -2078 and nothing released.
int32_t freeSlaveParameterString(char* text, int32_t type);

// The master's holder for one typed value built from a request. Owns the
// field access record and its elements; not a text the runtime allocated
// for type 22 (the caller hands that back to the runtime).
class TypedParamValue {
public:
    // v absent or null: a zero value (type 22: a null text pointer for the
    // runtime to fill).
    TypedParamValue(int32_t type, const Json::Value& v);
    ~TypedParamValue();
    TypedParamValue(const TypedParamValue&) = delete;
    TypedParamValue& operator=(const TypedParamValue&) = delete;

    int32_t type() const { return type_; }
    // The pointer the runtime gets: the record for type 4096, else the
    // storage (for type 22 the address of the text pointer).
    void* pointer();

private:
    union Storage {
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double d;
        char* text;
        FieldParameterAccess* field;
    } storage_{};
    int32_t type_;
};

}  // namespace quon::runtime::sharing
