// Typed parameter values in their JSON form, as a slave's request or a
// master's reply carries them: built for every type the interface knows from
// an arbitrary JSON document, printed back to JSON and built again to the same
// JSON, and written into a caller's storage. Only the documented exceptions
// may come out.
#include "FuzzSupport.h"
#include "ParamJson.h"

#include <json/reader.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

using namespace quon::runtime::sharing;

namespace {

// Type 6 (a caller's buffer of a size the interface does not carry) is left
// out: its bound is the caller's contract, not the reader's.
constexpr int32_t types[] = {ZU_PARAM_TYPE_INT32_T,  ZU_PARAM_TYPE_UINT32_T,     ZU_PARAM_TYPE_INT64_T,
                             ZU_PARAM_TYPE_UINT64_T, ZU_PARAM_TYPE_DOUBLE,       ZU_PARAM_TYPE_SIZE_T,
                             ZU_PARAM_TYPE_CHAR_PTR_PTR, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS};

template <typename Step>
bool documented(Step&& step)
{
    try {
        step();
        return true;
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    } catch (const Json::Exception&) {
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    const char* text = reinterpret_cast<const char*>(data);
    bool parsed = false;
    documented([&] { parsed = reader->parse(text, text + size, &v, &errors); });
    if (!parsed)
        return 0;

    documented([&] { paramTypeFromJson(v); });
    documented([&] { paramTypeFromJson(v["type"]); });

    for (int32_t type : types) {
        std::unique_ptr<TypedParamValue> value;
        if (!documented([&] { value = std::make_unique<TypedParamValue>(type, v); }))
            continue;
        Json::Value printed;
        const bool printable = type == ZU_PARAM_TYPE_CHAR_PTR_PTR
                                   ? true  // a null text pointer prints as ""
                                   : documented([&] { printed = paramValueToJson(value->pointer(), type); });
        QUON_FUZZ_CHECK(printable, "a built value does not print");
        if (type == ZU_PARAM_TYPE_CHAR_PTR_PTR)
            continue;
        std::unique_ptr<TypedParamValue> again;
        QUON_FUZZ_CHECK(documented([&] { again = std::make_unique<TypedParamValue>(type, printed); }),
                        "a printed value does not build again");
        Json::Value reprinted = paramValueToJson(again->pointer(), type);
        QUON_FUZZ_CHECK(reprinted == printed, "a value changed on its way through JSON");

        // The same document written into the caller's storage: for a field,
        // into a record shaped like the one just built.
        if (type == ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS) {
            auto* shape = static_cast<FieldParameterAccess*>(value->pointer());
            std::vector<uint64_t> elements(shape->count + 1);
            FieldParameterAccess record{shape->elementType, shape->offset, shape->count, elements.data()};
            documented([&] { jsonToParamValue(printed, &record, type); });
        } else {
            uint64_t storage = 0;
            documented([&] { jsonToParamValue(v, &storage, type); });
        }
    }

    // A master's text reply into a text the runtime allocates.
    char* textOut = nullptr;
    documented([&] { jsonToParamValue(v, &textOut, ZU_PARAM_TYPE_CHAR_PTR_PTR); });
    QUON_FUZZ_CHECK(freeSlaveParameterString(textOut, ZU_PARAM_TYPE_CHAR_PTR_PTR) == 0, "text not released");
    return 0;
}
