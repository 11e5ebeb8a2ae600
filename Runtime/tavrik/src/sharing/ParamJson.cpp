#include "ParamJson.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quon::runtime::sharing {
namespace {

[[noreturn]] void unsupportedType() { throw std::invalid_argument("Parameter type not supported"); }

[[noreturn]] void unsupportedFieldType() { throw std::invalid_argument("Field parameter type not supported"); }

size_t elementSize(int32_t type)
{
    switch (type) {
    case ParamTypeInt32:
    case ParamTypeUint32:
        return 4;
    case ParamTypeInt64:
    case ParamTypeUint64:
    case ParamTypeDouble:
        return 8;
    default:
        unsupportedFieldType();
    }
}

Json::Value numberToJson(const void* p, int32_t type)
{
    switch (type) {
    case ParamTypeInt32:
        return Json::Value(*static_cast<const int32_t*>(p));
    case ParamTypeUint32:
    case ParamTypeSize:
        return Json::Value(*static_cast<const uint32_t*>(p));
    case ParamTypeInt64:
        return Json::Value(static_cast<Json::Int64>(*static_cast<const int64_t*>(p)));
    case ParamTypeUint64:
        return Json::Value(static_cast<Json::UInt64>(*static_cast<const uint64_t*>(p)));
    case ParamTypeDouble:
        return Json::Value(*static_cast<const double*>(p));
    default:
        unsupportedType();
    }
}

// Numbers of types 1 to 5 and 7 into p; a null v gives 0.
void jsonToNumber(const Json::Value& v, void* p, int32_t type)
{
    switch (type) {
    case ParamTypeInt32:
        *static_cast<int32_t*>(p) = v.asInt();
        return;
    case ParamTypeUint32:
        *static_cast<uint32_t*>(p) = v.asUInt();
        return;
    case ParamTypeInt64:
        *static_cast<int64_t*>(p) = v.asInt64();
        return;
    case ParamTypeUint64:
        *static_cast<uint64_t*>(p) = v.asUInt64();
        return;
    case ParamTypeDouble:
        *static_cast<double*>(p) = v.asDouble();
        return;
    case ParamTypeSize:
        *static_cast<uint32_t*>(p) = static_cast<uint32_t>(v.asUInt64());
        return;
    default:
        unsupportedType();
    }
}

int32_t fieldElementType(const Json::Value& name)
{
    int32_t type = paramTypeFromJson(name);
    elementSize(type);  // only 1 to 5
    return type;
}

}  // namespace

const char* paramTypeToJson(int32_t type)
{
    switch (type) {
    case ParamTypeInt32:
        return "int32";
    case ParamTypeUint32:
        return "uint32";
    case ParamTypeInt64:
        return "int64";
    case ParamTypeUint64:
        return "uint64";
    case ParamTypeDouble:
        return "double";
    case ParamTypeCharBuffer:
    case ParamTypeCharPtrPtr:
        return "string";
    case ParamTypeSize:
        return "size";
    case ParamTypeFieldAccess:
        return "field";
    default:
        unsupportedType();
    }
}

int32_t paramTypeFromJson(const Json::Value& name)
{
    static const struct {
        const char* name;
        int32_t type;
    } table[] = {{"int32", ParamTypeInt32},        {"uint32", ParamTypeUint32}, {"int64", ParamTypeInt64},
                 {"uint64", ParamTypeUint64},      {"double", ParamTypeDouble}, {"string", ParamTypeCharPtrPtr},
                 {"size", ParamTypeSize},          {"field", ParamTypeFieldAccess}};
    std::string text = name.asString();
    for (const auto& row : table)
        if (text == row.name)
            return row.type;
    unsupportedType();
}

Json::Value paramValueToJson(const void* p, int32_t type)
{
    switch (type) {
    case ParamTypeCharBuffer:
        return Json::Value(p ? static_cast<const char*>(p) : "");
    case ParamTypeCharPtrPtr: {
        const char* text = *static_cast<const char* const*>(p);
        return Json::Value(text ? text : "");
    }
    case ParamTypeFieldAccess: {
        const auto* record = static_cast<const FieldAccessRecord*>(p);
        size_t size = elementSize(record->elementType);
        Json::Value object(Json::objectValue);
        object["type"] = paramTypeToJson(record->elementType);
        object["offset"] = record->offset;
        Json::Value& values = object["values"] = Json::Value(Json::arrayValue);
        const auto* bytes = static_cast<const unsigned char*>(record->values);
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
    case ParamTypeCharBuffer: {
        std::string text = v.asString();
        std::memcpy(p, text.c_str(), text.size() + 1);
        return;
    }
    case ParamTypeCharPtrPtr: {
        std::string text = v.asString();
        char*& target = *static_cast<char**>(p);
        if (!target) {
            target = static_cast<char*>(std::malloc(text.size() + 1));
            if (!target)
                throw std::bad_alloc();
        }
        std::memcpy(target, text.c_str(), text.size() + 1);
        return;
    }
    case ParamTypeFieldAccess: {
        auto* record = static_cast<FieldAccessRecord*>(p);
        size_t size = elementSize(record->elementType);
        const Json::Value& values = v["values"];
        if (paramTypeFromJson(v["type"]) != record->elementType || v["offset"].asUInt() != record->offset ||
            !values.isArray() || values.size() != record->count)
            throw std::runtime_error("Invalid field parameter access response");
        auto* bytes = static_cast<unsigned char*>(record->values);
        for (uint32_t i = 0; i < record->count; ++i)
            jsonToNumber(values[i], bytes + i * size, record->elementType);
        return;
    }
    default:
        jsonToNumber(v, p, type);
    }
}

int32_t freeSlaveParameterString(char* text, int32_t type)
{
    if (type != ParamTypeCharPtrPtr)
        return -2078;
    std::free(text);
    return 0;
}

TypedParamValue::TypedParamValue(int32_t type, const Json::Value& v) : type_(type)
{
    switch (type) {
    case ParamTypeInt32:
    case ParamTypeUint32:
    case ParamTypeInt64:
    case ParamTypeUint64:
    case ParamTypeDouble:
    case ParamTypeSize:
        jsonToNumber(v, &storage_, type);
        return;
    case ParamTypeCharPtrPtr:
        if (!v.isNull())
            throw std::runtime_error("Cannot set parameter with type ZU_PARAM_TYPE_CHAR_PTR_PTR");
        storage_.text = nullptr;
        return;
    case ParamTypeFieldAccess: {
        if (v.isNull())
            throw std::runtime_error(
                "Failed to initialise parameter value buffer for ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS");
        auto record = std::make_unique<FieldAccessRecord>();
        record->elementType = fieldElementType(v["type"]);
        record->offset = v["offset"].asUInt();
        const Json::Value& values = v["values"];
        bool hasValues = !values.isNull();
        if (hasValues && !values.isArray())
            throw std::runtime_error("Invalid field parameter access request");
        uint32_t count = hasValues ? values.size() : v["size"].asUInt();
        if (count > maxFieldElements)
            throw std::runtime_error("Field parameter access too large");
        size_t size = elementSize(record->elementType);
        auto elements = std::make_unique<unsigned char[]>(static_cast<size_t>(count) * size + 1);  // zeroed
        record->count = count;
        record->values = elements.get();
        if (hasValues)
            for (uint32_t i = 0; i < count; ++i)
                jsonToNumber(values[i], elements.get() + i * size, record->elementType);
        elements.release();
        storage_.field = record.release();
        return;
    }
    default:
        unsupportedType();
    }
}

TypedParamValue::~TypedParamValue()
{
    if (type_ == ParamTypeFieldAccess && storage_.field) {
        delete[] static_cast<unsigned char*>(storage_.field->values);
        delete storage_.field;
    }
}

void* TypedParamValue::pointer() { return type_ == ParamTypeFieldAccess ? static_cast<void*>(storage_.field) : &storage_; }

}  // namespace quon::runtime::sharing
