// The applet's parameter directory walked as a generic tool walks it: every
// parameter read with the type Zu_getParameterTypeById names, and its value
// and size as properties. Nothing fails but what the parameter itself
// refuses (a per-picture value without a memory, a value the current
// simulator mode does not have).
#include "AppletGrabber.h"

#include <quon_field_parameter.h>
#include <tavrik5.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The refusals that belong to the parameter, by name: the code of a read
// with its own type and of the value property.
struct Refusal {
    int32_t read;
    int32_t value;
};
const std::map<std::string, Refusal> ownRefusals = {
    // A value of one transferred picture: Zu_getParameterEx with a memory.
    {"ZU_TRANSFER_LEN", {ZU_ERR_NO_BUFFER, ZU_ERR_INVALID_PARAMETER}},
    // The simulator starts in frame-rate mode, which has no active and
    // passive part of a pixel sequence.
    {"ZU_CAMERASIMULATOR_ACTIVE", {ZU_ERR_NOT_AVAILABLE, ZU_ERR_NOT_AVAILABLE}},
    {"ZU_CAMERASIMULATOR_PASSIVE", {ZU_ERR_NOT_AVAILABLE, ZU_ERR_NOT_AVAILABLE}},
};

// The element type of a field's records, or 0 for a parameter that is no field.
uint32_t fieldElementType(int32_t type)
{
    switch (type) {
    case ZU_PARAM_TYPE_FIELD_UINT32: return 2;
    case ZU_PARAM_TYPE_FIELD_UINT64: return 4;
    case ZU_PARAM_TYPE_FIELD_DOUBLE: return 5;
    default: return 0;
    }
}

// Reads one parameter with a type into room enough for any of its forms (a
// field's first element through a record); a string handed out is returned.
// The read's result.
int32_t readWithType(Zu_Struct_s* fg, int32_t id, int32_t type)
{
    std::vector<char> room(4096, 0);
    if (const uint32_t element = fieldElementType(type)) {
        FieldParameterAccess access{};
        access.elementType = element;
        access.count = 1;
        access.values = room.data();
        return Zu_getParameterWithType(fg, id, &access, 0, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS);
    }
    const int32_t result = Zu_getParameterWithType(fg, id, room.data(), 0, type);
    if (result == 0 && type == ZU_PARAM_TYPE_CHAR_PTR_PTR) {
        char* text = nullptr;
        std::memcpy(&text, room.data(), sizeof text);
        EXPECT_NE(text, nullptr);
        EXPECT_EQ(Zu_freeParameterStringWithType(fg, id, text, 0, type), 0);
    }
    return result;
}

// A property as text: its size first, then the text into a buffer of that
// size (none for a size of 0). The result, with the text in `text`.
int32_t property(Zu_Struct_s* fg, int32_t id, int32_t which, std::string& text)
{
    int32_t length = 0;
    text.clear();
    int32_t result = Zu_getParameterPropertyEx(fg, id, which, 0, nullptr, &length);
    if (result != 0 || length == 0)
        return result;
    std::vector<char> buffer(static_cast<size_t>(length), 0);
    result = Zu_getParameterPropertyEx(fg, id, which, 0, buffer.data(), &length);
    text.assign(buffer.data());
    return result;
}

TEST(ParameterWalk, EveryParameterReadsWithItsTypeAndAsItsValueAndSizeProperties)
{
    zarnex::testing::AppletGrabber fg;
    ASSERT_NE(fg.get(), nullptr);
    const int32_t count = Zu_getNrOfParameter(fg.get());
    ASSERT_GT(count, 0);
    for (int32_t index = 0; index < count; ++index) {
        const int32_t id = Zu_getParameterId(fg.get(), index);
        const char* name = Zu_getParameterName(fg.get(), index);
        ASSERT_NE(name, nullptr) << index;
        SCOPED_TRACE(std::string(name) + " (" + std::to_string(id) + ")");
        const int32_t type = Zu_getParameterTypeById(fg.get(), id, 0);
        ASSERT_GT(type, 0);
        // A field has no value as one text: its value property is empty
        // and needs no room.
        const bool field = fieldElementType(type) != 0;
        const auto own = ownRefusals.find(name);
        const Refusal expected = own == ownRefusals.end() ? Refusal{0, 0} : own->second;
        EXPECT_EQ(readWithType(fg.get(), id, type), expected.read) << "type " << type;

        std::string value;
        EXPECT_EQ(property(fg.get(), id, 0, value), expected.value);
        std::string size;
        ASSERT_EQ(property(fg.get(), id, 4, size), 0);
        // The value property fits the size the size property gives.
        if (field) {
            EXPECT_EQ(size, "0");
            EXPECT_EQ(value, "");
        } else if (expected.value == 0) {
            EXPECT_GT(std::stoull(size), 0u);
            EXPECT_LE(value.size() + 1, std::stoull(size)) << value;
        }
    }
}

}  // namespace
