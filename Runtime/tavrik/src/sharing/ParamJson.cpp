/*
 * Converts single typed values between raw memory and JSON, in both directions, for a caller that
 * holds only a type code and a pointer. The type code decides how the memory is read or written:
 * numbers go through one pair of helpers, which the field access record reuses for its elements,
 * while texts and the record have branches of their own. jsonToParamValue writes into storage the
 * caller already has; TypedParamValue builds storage from a request and keeps it until it is
 * destroyed. No state is kept between calls.
 */
#include "ParamJson.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quon::runtime::sharing {
namespace {

[[noreturn]] void unsupportedType() { throw std::invalid_argument("Parameter type not supported"); }

[[noreturn]] void unsupportedFieldType() { throw std::invalid_argument("Field parameter type not supported"); }

// Gives the byte stride of one element in a field run and is also the gate for element types:
// texts, type 7 and nested records throw here, before an element address is computed from the
// size.
size_t elementSize(int32_t type)
{
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T:
    case ZU_PARAM_TYPE_UINT32_T:
        return 4;
    case ZU_PARAM_TYPE_INT64_T:
    case ZU_PARAM_TYPE_UINT64_T:
    case ZU_PARAM_TYPE_DOUBLE:
        return 8;
    default:
        unsupportedFieldType();
    }
}

Json::Value numberToJson(const void* p, int32_t type)
{
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T:
        return Json::Value(*static_cast<const int32_t*>(p));
    case ZU_PARAM_TYPE_UINT32_T:
    // Type 7 is read as 32 bits, the same width jsonToNumber writes for it.
    case ZU_PARAM_TYPE_SIZE_T:
        return Json::Value(*static_cast<const uint32_t*>(p));
    case ZU_PARAM_TYPE_INT64_T:
        // The cast names the JSON library's own 64-bit type, since int64_t may be a different C++
        // type of the same width and the constructor overload must be unambiguous.
        return Json::Value(static_cast<Json::Int64>(*static_cast<const int64_t*>(p)));
    case ZU_PARAM_TYPE_UINT64_T:
        return Json::Value(static_cast<Json::UInt64>(*static_cast<const uint64_t*>(p)));
    case ZU_PARAM_TYPE_DOUBLE:
        return Json::Value(*static_cast<const double*>(p));
    default:
        unsupportedType();
    }
}

// Numbers of types 1 to 5 and 7 into p; a null v gives 0.
void jsonToNumber(const Json::Value& v, void* p, int32_t type)
{
    switch (type) {
    // The conversion throws instead of wrapping, and p stays unwritten: 3000000000 is refused here
    // but accepted for uint32.
    case ZU_PARAM_TYPE_INT32_T:
        *static_cast<int32_t*>(p) = v.asInt();
        return;
    case ZU_PARAM_TYPE_UINT32_T:
        *static_cast<uint32_t*>(p) = v.asUInt();
        return;
    case ZU_PARAM_TYPE_INT64_T:
        *static_cast<int64_t*>(p) = v.asInt64();
        return;
    case ZU_PARAM_TYPE_UINT64_T:
        *static_cast<uint64_t*>(p) = v.asUInt64();
        return;
    case ZU_PARAM_TYPE_DOUBLE:
        *static_cast<double*>(p) = v.asDouble();
        return;
    case ZU_PARAM_TYPE_SIZE_T:
        *static_cast<uint32_t*>(p) = static_cast<uint32_t>(v.asUInt64());
        return;
    default:
        unsupportedType();
    }
}

// A name can be valid for a parameter and still not for an element: "size" and "string" parse,
// then elementSize refuses them.
int32_t fieldElementType(const Json::Value& name)
{
    int32_t type = paramTypeFromJson(name);
    elementSize(type);  // only 1 to 5
    return type;
}

}  // namespace

// Types 6 and 22 share the name "string", so the mapping cannot be reversed exactly: type 6 sent
// through both functions comes back as type 22.
const char* paramTypeToJson(int32_t type)
{
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T:
        return "int32";
    case ZU_PARAM_TYPE_UINT32_T:
        return "uint32";
    case ZU_PARAM_TYPE_INT64_T:
        return "int64";
    case ZU_PARAM_TYPE_UINT64_T:
        return "uint64";
    case ZU_PARAM_TYPE_DOUBLE:
        return "double";
    case ZU_PARAM_TYPE_CHAR_PTR:
    case ZU_PARAM_TYPE_CHAR_PTR_PTR:
        return "string";
    case ZU_PARAM_TYPE_SIZE_T:
        return "size";
    case ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS:
        return "field";
    default:
        unsupportedType();
    }
}

// The table has no row for type 6, so "string" gives type 22. A missing name matches no row and
// throws like an unknown one.
int32_t paramTypeFromJson(const Json::Value& name)
{
    static const struct {
        const char* name;
        int32_t type;
    } table[] = {{"int32", ZU_PARAM_TYPE_INT32_T},        {"uint32", ZU_PARAM_TYPE_UINT32_T}, {"int64", ZU_PARAM_TYPE_INT64_T},
                 {"uint64", ZU_PARAM_TYPE_UINT64_T},      {"double", ZU_PARAM_TYPE_DOUBLE}, {"string", ZU_PARAM_TYPE_CHAR_PTR_PTR},
                 {"size", ZU_PARAM_TYPE_SIZE_T},          {"field", ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS}};
    std::string text = name.asString();
    for (const auto& row : table)
        if (text == row.name)
            return row.type;
    unsupportedType();
}

Json::Value paramValueToJson(const void* p, int32_t type)
{
    switch (type) {
    case ZU_PARAM_TYPE_CHAR_PTR:
        return Json::Value(p ? static_cast<const char*>(p) : "");
    // p is the address of the text pointer, hence the extra dereference. A null text becomes an
    // empty JSON text and not JSON null, which TypedParamValue takes to mean that no value was
    // given.
    case ZU_PARAM_TYPE_CHAR_PTR_PTR: {
        const char* text = *static_cast<const char* const*>(p);
        return Json::Value(text ? text : "");
    }
    case ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS: {
        const auto* record = static_cast<const FieldParameterAccess*>(p);
        size_t size = elementSize(record->elementType);
        Json::Value object(Json::objectValue);
        object["type"] = paramTypeToJson(record->elementType);
        object["offset"] = record->offset;
        // This is a reference into object, so the appends below fill the array that is returned.
        Json::Value& values = object["values"] = Json::Value(Json::arrayValue);
        const auto* bytes = static_cast<const unsigned char*>(record->values);
        // Elements lie without gaps: with int32 elements, index 3 is read at byte 12.
        for (uint32_t i = 0; i < record->count; ++i)
            values.append(numberToJson(bytes + i * size, record->elementType));
        return object;
    }
    default:
        return numberToJson(p, type);
    }
}

void jsonToParamValue(const Json::Value& v, void* p, int32_t type)
{
    switch (type) {
    case ZU_PARAM_TYPE_CHAR_PTR: {
        // The length must have been checked before this point, as
        // MasterSlaveSyncZuApiClient::getParam does; the copy takes the text and its terminator.
        std::string text = v.asString();
        std::memcpy(p, text.c_str(), text.size() + 1);
        return;
    }
    case ZU_PARAM_TYPE_CHAR_PTR_PTR: {
        std::string text = v.asString();
        // A reference to the caller's own pointer, so that an allocation below reaches the caller,
        // who then releases it through freeSlaveParameterString. A pointer that is already set is
        // kept and its buffer overwritten.
        char*& target = *static_cast<char**>(p);
        if (!target) {
            target = static_cast<char*>(std::malloc(text.size() + 1));
            if (!target)
                throw std::bad_alloc();
        }
        std::memcpy(target, text.c_str(), text.size() + 1);
        return;
    }
    case ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS: {
        auto* record = static_cast<FieldParameterAccess*>(p);
        size_t size = elementSize(record->elementType);
        const Json::Value& values = v["values"];
        // The reply must repeat the element type, offset and count of the caller's record before
        // anything is written, because the caller's array has room for just that count. A record
        // of 4 elements answered with 3 values throws and stays untouched.
        bool matches = paramTypeFromJson(v["type"]) == static_cast<int32_t>(record->elementType) &&
                       v["offset"].asUInt() == record->offset && values.isArray() && values.size() == record->count;
        if (!matches)
            throw std::runtime_error("Invalid field parameter access response");
        auto* bytes = static_cast<unsigned char*>(record->values);
        // A number that fails to convert throws midway, leaving the elements before it already
        // written.
        for (uint32_t i = 0; i < record->count; ++i)
            jsonToNumber(values[i], bytes + i * size, record->elementType);
        return;
    }
    default:
        jsonToNumber(v, p, type);
    }
}

// Pairs with the malloc in jsonToParamValue, so the text must come from there and not from new or
// the runtime. A null text is accepted, as free ignores it.
int32_t freeSlaveParameterString(char* text, int32_t type)
{
    if (type != ZU_PARAM_TYPE_CHAR_PTR_PTR)
        return -2078;
    std::free(text);
    return 0;
}

TypedParamValue::TypedParamValue(int32_t type, const Json::Value& v) : type_(type)
{
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T:
    case ZU_PARAM_TYPE_UINT32_T:
    case ZU_PARAM_TYPE_INT64_T:
    case ZU_PARAM_TYPE_UINT64_T:
    case ZU_PARAM_TYPE_DOUBLE:
    case ZU_PARAM_TYPE_SIZE_T:
        jsonToNumber(v, &storage_, type);
        return;
    case ZU_PARAM_TYPE_CHAR_PTR_PTR:
        // A text type can only be built empty, ready for a read; a request that brings a text
        // value is refused.
        if (!v.isNull())
            throw std::runtime_error("Cannot set parameter with type ZU_PARAM_TYPE_CHAR_PTR_PTR");
        storage_.text = nullptr;
        return;
    case ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS: {
        if (v.isNull())
            throw std::runtime_error(
                "Failed to initialise parameter value buffer for ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS");
        // The destructor does not run when a constructor throws, so record and elements stay in
        // unique_ptrs until nothing below can fail.
        auto record = std::make_unique<FieldParameterAccess>();
        record->elementType = static_cast<uint32_t>(fieldElementType(v["type"]));
        record->offset = v["offset"].asUInt();
        const Json::Value& values = v["values"];
        bool hasValues = !values.isNull();
        if (hasValues && !values.isArray())
            throw std::runtime_error("Invalid field parameter access request");
        // A request with "values" carries its data and the array length is the count; one without
        // names the count in "size" and gets zeroed elements to be filled.
        uint32_t count = hasValues ? values.size() : v["size"].asUInt();
        // Checked before allocating, as the count comes from the peer. At the limit of 1048576
        // elements of 8 bytes the block is 8 MiB plus one byte.
        if (count > maxFieldElements)
            throw std::runtime_error("Field parameter access too large");
        size_t size = elementSize(record->elementType);
        // The extra byte keeps the allocation non-empty when count is 0.
        auto elements = std::make_unique<unsigned char[]>(static_cast<size_t>(count) * size + 1);  // zeroed
        record->count = count;
        record->values = elements.get();
        if (hasValues)
            for (uint32_t i = 0; i < count; ++i)
                jsonToNumber(values[i], elements.get() + i * size, record->elementType);
        // From here the destructor owns both blocks; neither release can throw.
        elements.release();
        storage_.field = record.release();
        return;
    }
    default:
        unsupportedType();
    }
}

// The elements were allocated as an unsigned char array and must be deleted as that type, before
// the record that holds their pointer.
TypedParamValue::~TypedParamValue()
{
    if (type_ == ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS && storage_.field) {
        delete[] static_cast<unsigned char*>(storage_.field->values);
        delete storage_.field;
    }
}

// The members of the union share one address, so &storage_ serves each number type as well as the
// text pointer.
void* TypedParamValue::pointer() { return type_ == ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS ? static_cast<void*>(storage_.field) : &storage_; }

}  // namespace quon::runtime::sharing
