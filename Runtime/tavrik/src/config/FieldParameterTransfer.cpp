/*
 * Moves the values of one field parameter between a ParameterDirectory and an ".mfs" file. Text
 * properties asked from the directory first settle whether the parameter is a field, whether it
 * can be written and how many elements it has. A save sizes a buffer from that count, lets the
 * directory fill it and hands the record to the file writer. A load lets the parser build the
 * record, capped by the same count, and hands it to the directory. Both hold the value memory in a
 * FreeValues pointer once they have it, so a later throw releases it.
 */
#include "FieldParameterTransfer.h"

#include "FieldParameterFile.h"
#include "GenericException.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>

namespace quon::runtime {
namespace {

// Given for an id that is not positive, not listed, not a field or read only. Text that does not
// parse gives -1 instead, and a failed query gives the directory's own code.
constexpr int32_t invalidParameter = -2070;
constexpr int32_t propertyDataType = 1;
constexpr int32_t propertyAccess = 9;
constexpr int32_t propertyFieldSize = 15;

// The callers read text after they have seen a result of 0.
struct PropertyText {
    int32_t result = 0;
    std::string text;
};

PropertyText queryProperty(ParameterDirectory& grabber, int32_t id, int32_t property, uint32_t dmaIndex)
{
    char buffer[512] = {};
    // Passes the capacity in; the length that comes back is not used, because the text ends at its
    // first zero byte.
    int32_t length = sizeof buffer;
    PropertyText answer;
    answer.result = grabber.property(id, property, dmaIndex, buffer, &length);
    // Forces an end inside the array: a property that fills all 512 bytes is cut to 511 characters
    // instead of being read past the buffer.
    buffer[sizeof buffer - 1] = '\0';
    answer.text = buffer;
    return answer;
}

// The whole text as a decimal number (blanks around it allowed).
bool toNumber(const std::string& text, int64_t& value)
{
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    // Empty or all-blank text has nothing to parse, and npos must not reach the pointer arithmetic
    // below.
    if (first == std::string::npos)
        return false;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // Parsing must reach the end of the trimmed range: " 12 " gives 12, but "12 3" stops at the
    // inner blank and is refused. A number too large for int64_t sets ec and does not wrap.
    return ec == std::errc() && ptr == end;
}

// Both callers have passed the kind check, which admits three types, so the default case stands
// for double.
uint32_t elementTypeOf(int32_t fieldType)
{
    switch (fieldType) {
    case ZU_PARAM_TYPE_FIELD_UINT32: return 2;
    case ZU_PARAM_TYPE_FIELD_UINT64: return 4;
    default: return 5;
    }
}

// Releases with free because the save allocates with calloc; the load gives the parser's buffer to
// the same deleter.
struct FreeValues {
    void operator()(void* values) const { std::free(values); }
};

}  // namespace

bool checkWritableFieldParameter(ParameterDirectory& grabber, int32_t id, uint32_t dmaIndex, bool skipAccess,
                                 std::string& errorText, bool throwOnFailure, int32_t* fieldType)
{
    // The one way out for failures. Without throwOnFailure the code is dropped and the caller gets
    // just the text.
    auto refuse = [&](int32_t code, std::string text) {
        if (throwOnFailure)
            throw GenericException(code, text);
        errorText = std::move(text);
        return false;
    };
    const PropertyText type = queryProperty(grabber, id, propertyDataType, dmaIndex);
    if (type.result != 0)
        return refuse(type.result, "There was a failure during getting property data type of parameter id " +
                                       std::to_string(id) + ", " + grabber.lastErrorText());
    // The type is read as decimal: 0x1002 has to arrive as "4098", while the text "0x1002" would
    // stop at the x and be refused with -1.
    int64_t dataType = 0;
    if (!toNumber(type.text, dataType))
        return refuse(-1, "There was a failure during casting data type " + type.text + " to a number");
    if (dataType != ZU_PARAM_TYPE_FIELD_UINT32 && dataType != ZU_PARAM_TYPE_FIELD_UINT64 &&
        dataType != ZU_PARAM_TYPE_FIELD_DOUBLE)
        return refuse(invalidParameter, "Parameter is not a field parameter");
    // Filled before the access check, so a read-only field still reports its type although the
    // call then fails.
    if (fieldType)
        *fieldType = static_cast<int32_t>(dataType);
    if (skipAccess)
        return true;
    const PropertyText access = queryProperty(grabber, id, propertyAccess, dmaIndex);
    if (access.result != 0)
        return refuse(access.result,
                      "There was a failure during getting access property for parameter id " + std::to_string(id));
    // The access mode is written "0x%x".
    int64_t mode = 0;
    // from_chars takes no "0x" prefix, so it is cut off and base 16 chosen; text without the
    // prefix is read as decimal.
    const std::string digits = access.text.rfind("0x", 0) == 0 ? access.text.substr(2) : access.text;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mode,
                                     access.text.rfind("0x", 0) == 0 ? 16 : 10);
    // Blanks are not trimmed here as toNumber does: "0x3" passes, while "0x3 " and a bare "0x" are
    // refused.
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size())
        return refuse(-1, "There was a failure during casting access mode " + access.text +
                              " to a number for parameter id " + std::to_string(id));
    // Bit 1 grants writing: mode 0x3 passes, mode 0x1 is refused as read only.
    if (mode & 0x2)
        return true;
    return refuse(invalidParameter, "Parameter is read only not a writable field parameter");
}

uint32_t getFieldParameterSize(ParameterDirectory& grabber, int32_t id, uint32_t dmaIndex)
{
    const PropertyText size = queryProperty(grabber, id, propertyFieldSize, dmaIndex);
    if (size.result != 0)
        throw GenericException(size.result, "There was a failure while getting field size property of parameter id " +
                                                std::to_string(id) + ", " + grabber.lastErrorText());
    int64_t count = 0;
    // The range is checked before the narrowing cast, which would turn 4294967296 into 0. A count
    // of 0 is valid.
    if (!toNumber(size.text, count) || count < 0 || count > 0xFFFFFFFFll)
        throw GenericException(-1, "There was a failure during casting parameter size value " + size.text);
    return static_cast<uint32_t>(count);
}

std::string requireParameterName(ParameterDirectory& grabber, int32_t id)
{
    const int32_t count = grabber.parameterCount();
    if (count <= 0)
        throw GenericException(-1, "Numbers of parameters for this applet is invalid");
    // Searches the list in order, so the first entry with this id decides the name.
    for (int32_t index = 0; index < count; ++index) {
        if (grabber.parameterIdAt(index) != id)
            continue;
        const char* name = grabber.parameterNameAt(index);
        if (!name)
            throw GenericException(-1, "Internal error, parameter name cannot be null");
        if (!*name)
            throw GenericException(-1, "Internal error, parameter name cannot be empty");
        return name;
    }
    throw GenericException(invalidParameter, "Parameter is not found");
}

void saveFieldParameterToFile(ParameterDirectory& grabber, int32_t id, uint32_t dmaIndex, const char* path)
{
    if (id <= 0)
        throw GenericException(invalidParameter, "Parameter id is invalid");
    // Must come before the std::string is built, which may not be given a null pointer.
    if (!path)
        throw GenericException(-101, "File name is invalid");
    std::string fileName = path;
    checkParameterFileName(fileName, true, true);
    std::string unused;
    int32_t fieldType = 0;
    // Access is skipped because saving just reads the value: a read-only field can be saved too.
    checkWritableFieldParameter(grabber, id, dmaIndex, true, unused, true, &fieldType);
    const uint32_t count = getFieldParameterSize(grabber, id, dmaIndex);
    // Eight bytes per element whatever the type, so that an applet answering
    // with another element width cannot make the writer read past the buffer.
    std::unique_ptr<void, FreeValues> values(std::calloc(count ? count : 1, 8));
    if (!values)
        throw std::bad_alloc();
    FieldParameterAccess record{elementTypeOf(fieldType), 0, count, values.get()};
    const int32_t result = grabber.getWithType(id, &record, dmaIndex, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS);
    if (result != 0)
        throw GenericException(result, "There was a failure while getting the value of failed parameter, " +
                                           grabber.lastErrorText());
    // Returns before the writer is called, so this case adds no section.
    if (record.elementType == 0)
        return;
    // The writer takes its pointer and count from the record, so both must still describe the
    // buffer allocated here. With count 100, an answer of 80 elements is accepted and one of 120
    // is refused.
    if (record.values != values.get() || record.count > count || record.offset != 0)
        throw GenericException(-1, "The applet answered with a field of another size");
    // The file has no form for another element type: its values would be lost.
    if (record.elementType > 5)
        throw GenericException(-1, "The applet answered with a field of element type " +
                                       std::to_string(record.elementType) + ", which no file holds");
    // The write comes last: the name lookup runs first as an argument, and if it throws, the
    // writer is not called.
    writeFieldParameterFile(record, dmaIndex, requireParameterName(grabber, id), fileName);
}

int32_t loadFieldParameterFromFile(ParameterDirectory& grabber, int32_t id, uint32_t dmaIndex, const char* path)
{
    if (id <= 0)
        throw GenericException(invalidParameter, "Parameter id is invalid");
    checkFieldParameterFileReadable(path);
    std::string unused;
    int32_t fieldType = 0;
    // Unlike the save, this asks for write access, and a read-only parameter throws before the
    // file is parsed.
    checkWritableFieldParameter(grabber, id, dmaIndex, false, unused, true, &fieldType);
    const std::string name = requireParameterName(grabber, id);
    // The file decides how many elements it holds; never more than the parameter has.
    const uint32_t count = getFieldParameterSize(grabber, id, dmaIndex);
    // Starts empty; the parser fills in type, count and values, with count as the upper limit.
    FieldParameterAccess record{0, 0, 0, nullptr};
    if (parseFieldParameterFile(name, dmaIndex, path, &record, nullptr, count) != 0)
        return ZU_ERR_FIELD_PARAMETER_NOT_IN_FILE;
    std::unique_ptr<void, FreeValues> values(record.values);
    // Compared before anything is set: a section of type 4 for a parameter of type 2 is refused,
    // since the directory would otherwise be handed elements of the wrong width.
    if (record.elementType != elementTypeOf(fieldType))
        throw GenericException(-5000, "Value of type is invalid");
    const int32_t result = grabber.setWithType(id, &record, dmaIndex, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS);
    if (result != 0)
        throw GenericException(result, "A failure occurred during setting parameter with type" +
                                           grabber.lastErrorText());
    return 0;
}

}  // namespace quon::runtime
