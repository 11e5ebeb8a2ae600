// Rows of tavrik5 and of what Zarnex_A1 exports through it.
#include "CallRows.h"
#include "CallerBlock.h"
#include "LinkCameraBoards.h"
#include "SimulatedBoards.h"
#include "TempDir.h"

#include <quon_field_parameter.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quon::testing {
namespace {

// The rows' lambdas return this from an early exit. It is an int32_t like the library codes, so
// that both return statements of a lambda deduce the same return type.
constexpr int32_t kNoGrabber = -999999;  // the row's grabber did not open (a failure is added)

// ---- System information -------------------------------------------------------------------------

// A path of an applet file that does not exist: without its terminating zero
// it is no path at all.
constexpr const char* kMissingDesign = "/no/such/folder/design.hap";

// Length works both ways: it goes in as the size of the buffer and comes back as what the call
// reports. The callers therefore keep it in a variable and compare it after the call. A null
// handle serves the selectors that are asked without a grabber.
int32_t systemInformation(Zu_Struct_s* handle, int32_t selector, int32_t property, CallerBlock& buffer,
                          uint32_t& length)
{
    return Zu_getSystemInformation(handle, selector, property, -1, buffer.chars(), &length);
}

// The size a text of the selector needs, asked without a buffer.
uint32_t neededSize(Zu_Struct_s* handle, int32_t selector, int32_t property)
{
    // The return code is dropped, so a call that reports nothing leaves the 0 set here. The
    // callers compare this size with the length a second call gives.
    uint32_t length = 0;
    Zu_getSystemInformation(handle, selector, property, -1, nullptr, &length);
    return length;
}

// For these two selectors the buffer is input as well as output: it brings the path of an applet
// file, and the answer is written over it. Only property 0 is expected to read the path.
// Properties 1 to 5 are expected to succeed whatever the buffer holds, which gives each row its
// expected code.
void addDesignPathRows(std::vector<CallRow>& rows)
{
    for (const int32_t selector : {INFO_APPLET_DESIGN_ID, INFO_APPLET_BITSTREAM_ID}) {
        // The selector's number goes into the name so that the rows of the two passes stay
        // distinct; GoogleTest refuses duplicate names within one suite instance.
        const std::string s = std::to_string(selector);
        for (int32_t property = 0; property <= 5; ++property) {
            // The lambdas capture by copy because they run long after this function has returned,
            // when the loop variables no longer exist.
            rows.push_back({"SystemInformation" + s + "PathWithoutItsZeroProperty" + std::to_string(property),
                            property == 0 ? ZU_ERR_INVALID_VALUE : 0, [=] {
                                // The block holds the 26 characters of the path and no zero, and
                                // length says 26. A call that looked for the end of the text
                                // without minding the length would read past the block.
                                CallerBlock path = CallerBlock::holding(kMissingDesign);
                                uint32_t length = path.size32();
                                return systemInformation(nullptr, selector, property, path, length);
                            }});
            rows.push_back({"SystemInformation" + s + "LengthZeroOneByteBufferProperty" + std::to_string(property),
                            property == 0 ? ZU_ERR_INVALID_VALUE : 0, [=] {
                                // The buffer is a real one, but its stated size is 0. Its single
                                // byte may therefore be neither taken as a path nor overwritten,
                                // and at property 0 the call has to refuse.
                                CallerBlock path = CallerBlock::holding("x");
                                uint32_t length = 0;
                                const int32_t code = systemInformation(nullptr, selector, property, path, length);
                                EXPECT_EQ(path.all(), "x") << "a buffer of size 0 receives nothing";
                                return code;
                            }});
        }
        // A null buffer counts as a size query only together with length 0, as in neededSize. Here
        // 16 bytes are claimed behind a null pointer, and that is an error.
        rows.push_back({"SystemInformation" + s + "NullBufferWithALength", ZU_ERR_INVALID_VALUE, [=] {
                            uint32_t length = 16;
                            return Zu_getSystemInformation(nullptr, selector, 0, -1, nullptr, &length);
                        }});
    }
    // A path with its zero, in a block of exactly its size: the design id
    // replaces it.
    rows.push_back({"SystemInformation1202AnswerReplacesThePath", 0, [] {
                        // This row opens no grabber, which would otherwise set up the installation
                        // on the way, so it does that itself. Repeated calls are harmless because
                        // the setup runs once per process.
                        useSimulatedInstallation();
                        const std::string file =
                            (sdkDir() / "Hardware Applets" /
                             quon::soak::kCameraLinks[static_cast<size_t>(Link::CameraLink)].design)
                                .string();
                        // The view is one longer than the string, to take in the zero that c_str()
                        // guarantees. This is the one difference in form from the rows above,
                        // whose path has no end.
                        CallerBlock path = CallerBlock::holding(std::string_view(file.c_str(), file.size() + 1));
                        uint32_t length = path.size32();
                        const int32_t code = systemInformation(nullptr, INFO_APPLET_DESIGN_ID, 0, path, length);
                        EXPECT_EQ(path.text().size() + 1, length);
                        // The expectation on the length would also hold if the call had left
                        // everything alone, since the path and its zero fill the block exactly.
                        // Only this comparison shows that an answer was written.
                        EXPECT_NE(path.text(), file);
                        return code;
                    }});
    // Without a length the call cannot know how much room there is, so it must not use the 16
    // bytes that are in fact available.
    rows.push_back({"SystemInformationNullLengthPointer", ZU_ERR_INVALID_POINTER, [] {
                        CallerBlock buffer(16);
                        const int32_t code =
                            Zu_getSystemInformation(nullptr, INFO_NR_OF_BOARDS, 0, -1, buffer.chars(), nullptr);
                        EXPECT_TRUE(buffer.untouched());
                        return code;
                    }});
}

// Texts of one selector and property: one byte short and size 0 receive
// nothing and learn the size; the exact size receives the text.
void addSystemTextRows(std::vector<CallRow>& rows, const std::string& name, bool needsGrabber, int32_t selector,
                       int32_t property)
{
    // The grabber is fetched through a lambda so that it opens when a row runs. The rows
    // themselves are built while the tests are being registered, before any of them runs.
    auto handle = [needsGrabber]() -> Zu_Struct_s* { return needsGrabber ? zarnexGrabber() : nullptr; };
    const std::string base = "SystemInformation" + name + "Property" + std::to_string(property);
    rows.push_back({base + "OneByteShort", 0, [=] {
                        Zu_Struct_s* h = handle();
                        const uint32_t needed = neededSize(h, selector, property);
                        // A size of 1 would be an empty text with its zero, and one byte less
                        // would leave the same empty block as the SizeZero row. With a text of two
                        // characters, needed is 3 and the buffer gets 2 bytes.
                        EXPECT_GT(needed, 1u);
                        CallerBlock buffer(needed - 1);
                        uint32_t length = buffer.size32();
                        // A buffer that is too small is no error in this call: the code stays 0,
                        // and a caller learns of the missing text only because length comes back
                        // larger than the size it passed.
                        const int32_t code = systemInformation(h, selector, property, buffer, length);
                        EXPECT_TRUE(buffer.untouched());
                        EXPECT_EQ(length, needed);
                        return code;
                    }});
    rows.push_back({base + "SizeZero", 0, [=] {
                        Zu_Struct_s* h = handle();
                        const uint32_t needed = neededSize(h, selector, property);
                        // A block of no bytes has no content to inspect, so this row checks the
                        // reported length alone.
                        CallerBlock buffer(0);
                        uint32_t length = 0;
                        const int32_t code = systemInformation(h, selector, property, buffer, length);
                        EXPECT_EQ(length, needed);
                        return code;
                    }});
    // This is the boundary on the accepting side: the size reported by the query already counts
    // the terminating zero, so a buffer of just that size must be enough.
    rows.push_back({base + "ExactSize", 0, [=] {
                        Zu_Struct_s* h = handle();
                        const uint32_t needed = neededSize(h, selector, property);
                        CallerBlock buffer(needed);
                        uint32_t length = buffer.size32();
                        const int32_t code = systemInformation(h, selector, property, buffer, length);
                        EXPECT_EQ(length, needed);
                        EXPECT_EQ(buffer.text().size() + 1, needed) << "the text and its zero fill the buffer";
                        return code;
                    }});
}

// ---- Parameters ---------------------------------------------------------------------------------

// The call trace of a typed write reads the value by the caller's type and
// only as many bytes as that type has.
void addTracedWriteRows(std::vector<CallRow>& rows)
{
    // Each row keeps its own copy of a Case. The value is a std::string so that the bytes go along
    // with the copy; the labels and parameter names may stay pointers because they point to
    // literals.
    struct Case {
        const char* label;
        const char* parameter;
        int32_t type;
        std::string value;  // exactly the bytes the type has
        int32_t expected;
    };
    const uint32_t rate = 25;
    const uint64_t wideRate = 25;
    const double realRate = 25.0;
    // The length is given explicitly because the bytes contain zeros: 25 is stored as 19 00 00 00
    // on a little-endian machine, and a constructor that stops at a zero would keep one byte of
    // the four.
    const std::string four(reinterpret_cast<const char*>(&rate), 4);
    const std::string eight(reinterpret_cast<const char*>(&wideRate), 8);
    // This has the same size as the 64-bit integer but other bits: 25.0 is 0x4039000000000000,
    // while the integer is 0x19. A write that mixed up the two types would set a wrong rate.
    const std::string real(reinterpret_cast<const char*>(&realRate), 8);
    // The frame rate takes the numeric types and refuses the two that stand for a pointer and a
    // record; the text parameter refuses all four types tried on it. The refused writes matter
    // too, since the trace still sees their arguments: four bytes are too few for a 64-bit pointer
    // or a FieldParameterAccess, so neither may be read from them. The size_t rows fix the width
    // read for that type at four bytes.
    const Case cases[] = {
        {"DoubleAsInt32", "ZU_CAMERASIMULATOR_FRAMERATE", ZU_PARAM_TYPE_INT32_T, four, 0},
        {"DoubleAsUInt32", "ZU_CAMERASIMULATOR_FRAMERATE", ZU_PARAM_TYPE_UINT32_T, four, 0},
        {"DoubleAsInt64", "ZU_CAMERASIMULATOR_FRAMERATE", ZU_PARAM_TYPE_INT64_T, eight, 0},
        {"DoubleAsUInt64", "ZU_CAMERASIMULATOR_FRAMERATE", ZU_PARAM_TYPE_UINT64_T, eight, 0},
        {"DoubleAsDouble", "ZU_CAMERASIMULATOR_FRAMERATE", ZU_PARAM_TYPE_DOUBLE, real, 0},
        {"DoubleAsSize", "ZU_CAMERASIMULATOR_FRAMERATE", ZU_PARAM_TYPE_SIZE_T, four, 0},
        {"DoubleAsHandedOutText", "ZU_CAMERASIMULATOR_FRAMERATE", ZU_PARAM_TYPE_CHAR_PTR_PTR, four,
         ZU_ERR_INVALID_TYPE},
        {"DoubleAsFieldAccess", "ZU_CAMERASIMULATOR_FRAMERATE", ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS, four,
         ZU_ERR_INVALID_TYPE},
        {"TextAsSize", "ZU_DEBUGFILE", ZU_PARAM_TYPE_SIZE_T, "abcd", ZU_ERR_INVALID_TYPE},
        {"TextAsHandedOutText", "ZU_DEBUGFILE", ZU_PARAM_TYPE_CHAR_PTR_PTR, "abcd", ZU_ERR_INVALID_TYPE},
        {"TextAsFieldAccess", "ZU_DEBUGFILE", ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS, "abcd", ZU_ERR_INVALID_TYPE},
        {"TextAsInt32", "ZU_DEBUGFILE", ZU_PARAM_TYPE_INT32_T, "abcd", ZU_ERR_INVALID_TYPE},
    };
    for (const Case& c : cases)
        rows.push_back({std::string("TracedTypedWrite") + c.label, c.expected, [c] {
                            Zu_Struct_s* grabber = zarnexGrabber();
                            if (!grabber)
                                return kNoGrabber;
                            // The block is made anew in each run and is exactly as long as the
                            // type, 4 or 8 bytes, so that there is nothing valid behind the value.
                            CallerBlock value = CallerBlock::holding(c.value);
                            return Zu_setParameterWithType(grabber, zarnexParameter(c.parameter), value.data(), 0,
                                                           c.type);
                        }});
}

// A FieldParameterAccess record in a block of its own size, its values in a
// block of `values` bytes.
struct FieldAccess {
    // The record stores the address that the values block had during construction. Both blocks
    // must therefore stay alive and in place until the library call has returned, which is why the
    // rows keep the whole object in a local variable.
    CallerBlock record{sizeof(FieldParameterAccess)};
    CallerBlock values;
    FieldAccess(uint32_t elementType, uint32_t offset, uint32_t count, size_t valueBytes) : values(valueBytes)
    {
        // Both members are already constructed when this body runs, so values.data() is final.
        // Count is in elements and valueBytes in bytes, and nothing here ties them together: a row
        // that asks for one double must pass 1 and sizeof(double).
        const FieldParameterAccess access{elementType, offset, count, values.data()};
        // The record block is raw memory, so the structure is copied in bytewise instead of being
        // assigned through a cast pointer.
        std::memcpy(record.data(), &access, sizeof access);
    }
};

// The rows walk along the limit of these fields: a count of 0 or 1 is accepted and 2 is refused.
// The values block has exactly the room the count calls for, so writing one element too many would
// leave it.
void addFieldReadRows(std::vector<CallRow>& rows)
{
    for (const char* parameter : {"ZU_SYSTEMMONITOR_CHANNEL_CURRENT", "ZU_SYSTEMMONITOR_CHANNEL_VOLTAGE"}) {
        const std::string base = std::string("FieldRead") + (std::strstr(parameter, "CURRENT") ? "Current" : "Voltage");
        rows.push_back({base + "CountZeroWritesNothing", 0, [parameter] {
                            Zu_Struct_s* grabber = zarnexGrabber();
                            if (!grabber)
                                return kNoGrabber;
                            FieldAccess access(5, 0, 0, 0);
                            return Zu_getParameterWithType(grabber, zarnexParameter(parameter), access.record.data(),
                                                           0, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS);
                        }});
        rows.push_back({base + "CountZeroWithoutElementArray", 0, [parameter] {
                            Zu_Struct_s* grabber = zarnexGrabber();
                            if (!grabber)
                                return kNoGrabber;
                            CallerBlock record(sizeof(FieldParameterAccess));
                            // With a count of 0 there is no element to store, so even a null
                            // element array must be accepted.
                            const FieldParameterAccess access{5, 0, 0, nullptr};
                            std::memcpy(record.data(), &access, sizeof access);
                            return Zu_getParameterWithType(grabber, zarnexParameter(parameter), record.data(), 0,
                                                           ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS);
                        }});
        rows.push_back({base + "CountOneWritesOneDouble", 0, [parameter] {
                            Zu_Struct_s* grabber = zarnexGrabber();
                            if (!grabber)
                                return kNoGrabber;
                            FieldAccess access(5, 0, 1, sizeof(double));
                            const int32_t code = Zu_getParameterWithType(grabber, zarnexParameter(parameter),
                                                                         access.record.data(), 0,
                                                                         ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS);
                            // The reading itself is not predictable, so the row checks only that
                            // something was written.
                            EXPECT_FALSE(access.values.untouched());
                            return code;
                        }});
        rows.push_back({base + "CountTwoIsRefused", ZU_ERR_INVALID_PARAMETER, [parameter] {
                            Zu_Struct_s* grabber = zarnexGrabber();
                            if (!grabber)
                                return kNoGrabber;
                            // There is room for both elements, so the refusal comes from the count
                            // and not from a lack of space. It also has to come before the first
                            // element is written.
                            FieldAccess access(5, 0, 2, 2 * sizeof(double));
                            const int32_t code = Zu_getParameterWithType(grabber, zarnexParameter(parameter),
                                                                         access.record.data(), 0,
                                                                         ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS);
                            EXPECT_TRUE(access.values.untouched());
                            return code;
                        }});
    }
}

// Property texts of a parameter. The size a query without buffer reports is
// enough for any value; the text delivered is often shorter, and its length
// (with the zero) is what a buffer must hold. One byte less than that, and
// size 0, receive nothing; the size learnt is the one to provide.
enum class Room { OneByteShort, Zero, Exact, NoLengthPointer };

// The property is measured twice before the call under test: asked is the size reported without a
// buffer, delivered the length of the text actually written, with its zero. If the text is "25",
// delivered is 3, OneByteShort offers 2 bytes and Exact offers 3.
int32_t propertyText(const char* parameter, int32_t property, Room room)
{
    Zu_Struct_s* grabber = zarnexGrabber();
    if (!grabber)
        return kNoGrabber;
    const int32_t id = zarnexParameter(parameter);
    int32_t asked = 0;
    // The codes of the two measuring calls are not checked here, because some cases expect an
    // error for the property and still compare the lengths.
    Zu_getParameterPropertyEx(grabber, id, property, 0, nullptr, &asked);
    std::string ample(4096, '\0');
    int32_t delivered = static_cast<int32_t>(ample.size());
    Zu_getParameterPropertyEx(grabber, id, property, 0, ample.data(), &delivered);
    // OneByteShort subtracts one from this length, so it has to be at least 1 for the size to make
    // sense.
    EXPECT_GT(delivered, 0);
    // NoLengthPointer shares the last branch with Exact: its buffer is large enough, so the
    // missing pointer is the only thing wrong with the call.
    const int32_t size = room == Room::Zero ? 0 : room == Room::OneByteShort ? delivered - 1 : delivered;
    CallerBlock buffer(static_cast<size_t>(size));
    int32_t length = size;
    const int32_t code = Zu_getParameterPropertyEx(grabber, id, property, 0, buffer.data(),
                                                   room == Room::NoLengthPointer ? nullptr : &length);
    switch (room) {
    case Room::OneByteShort:
        EXPECT_TRUE(buffer.untouched()) << "a buffer that is too small receives nothing";
        EXPECT_EQ(length, delivered);
        break;
    // A size of 0 is answered like a query without a buffer, so the length is compared with asked
    // and not with delivered, which may be smaller.
    case Room::Zero: EXPECT_EQ(length, asked); break;
    case Room::Exact:
        EXPECT_EQ(length, delivered);
        // All bytes are compared, the zero included. This relies on the value staying the same
        // between the measuring call and this one.
        EXPECT_EQ(buffer.all(), ample.substr(0, static_cast<size_t>(delivered)));
        break;
    case Room::NoLengthPointer: EXPECT_TRUE(buffer.untouched()); break;
    }
    return code;
}

void addPropertyRows(std::vector<CallRow>& rows)
{
    struct Case {
        const char* label;
        const char* parameter;
        int32_t property;
        int32_t expected;
        // It differs from expected for the entry list size and the field size of a double: asking
        // for the size alone succeeds, while asking with a buffer, even one that is too small,
        // reports the wrong type.
        int32_t expectedWithoutRoom;  // a query of the size alone
    };
    const Case cases[] = {
        {"DoubleValue", "ZU_CAMERASIMULATOR_FRAMERATE", 0, 0, 0},
        {"DoubleType", "ZU_CAMERASIMULATOR_FRAMERATE", 1, 0, 0},
        {"DoubleDisplayName", "ZU_CAMERASIMULATOR_FRAMERATE", 2, 0, 0},
        {"DoubleName", "ZU_CAMERASIMULATOR_FRAMERATE", 3, 0, 0},
        {"DoubleValueSize", "ZU_CAMERASIMULATOR_FRAMERATE", 4, 0, 0},
        {"DoubleAccessId", "ZU_CAMERASIMULATOR_FRAMERATE", 5, 0, 0},
        {"DoubleAccess", "ZU_CAMERASIMULATOR_FRAMERATE", 9, 0, 0},
        {"DoubleMinimum", "ZU_CAMERASIMULATOR_FRAMERATE", 10, 0, 0},
        {"DoubleMaximum", "ZU_CAMERASIMULATOR_FRAMERATE", 11, 0, 0},
        {"DoubleIncrement", "ZU_CAMERASIMULATOR_FRAMERATE", 12, 0, 0},
        {"DoubleEntryListSize", "ZU_CAMERASIMULATOR_FRAMERATE", 13, ZU_ERR_INVALID_TYPE, 0},
        {"DoubleFieldSize", "ZU_CAMERASIMULATOR_FRAMERATE", 15, ZU_ERR_INVALID_TYPE, 0},
        {"EnumerationValue", "ZU_FORMAT", 0, 0, 0},
        {"EnumerationEntryListSize", "ZU_FORMAT", 13, 0, 0},
        {"EnumerationEntryList", "ZU_FORMAT", 14, 0, 0},
        {"TextValue", "ZU_HAP_FILE", 0, 0, 0},
        {"TextValueSize", "ZU_HAP_FILE", 4, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string base = std::string("ParameterProperty") + c.label;
        rows.push_back({base + "OneByteShort", c.expected,
                        [c] { return propertyText(c.parameter, c.property, Room::OneByteShort); }});
        rows.push_back({base + "SizeZero", c.expectedWithoutRoom,
                        [c] { return propertyText(c.parameter, c.property, Room::Zero); }});
        rows.push_back({base + "ExactSize", c.expected,
                        [c] { return propertyText(c.parameter, c.property, Room::Exact); }});
    }
    // The same query without a DMA index (channel 0).
    rows.push_back({"ParameterPropertyWithoutDmaIndexOneByteShort", 0, [] {
                        Zu_Struct_s* grabber = zarnexGrabber();
                        if (!grabber)
                            return kNoGrabber;
                        const int32_t id = zarnexParameter("ZU_FORMAT");
                        int32_t needed = 0;
                        // This row takes the size from the query alone. Its last expectation
                        // therefore needs a property whose query size equals the length of its
                        // text; for others, propertyText measures the text as well.
                        Zu_getParameterProperty(grabber, id, 3, nullptr, &needed);
                        CallerBlock buffer(static_cast<size_t>(needed - 1));
                        int32_t length = needed - 1;
                        const int32_t code = Zu_getParameterProperty(grabber, id, 3, buffer.data(), &length);
                        EXPECT_TRUE(buffer.untouched());
                        EXPECT_EQ(length, needed);
                        return code;
                    }});
    rows.push_back({"ParameterPropertyNullLengthPointer", ZU_ERR_INVALID_POINTER,
                    [] { return propertyText("ZU_FORMAT", 3, Room::NoLengthPointer); }});
    // An unknown property is reported as an error even though the buffer is also too small, and
    // the placeholder text must not be written in part.
    rows.push_back({"ParameterPropertyUnknownPropertyOneByteShort", ZU_ERR_INVALID_VALUE, [] {
                        Zu_Struct_s* grabber = zarnexGrabber();
                        if (!grabber)
                            return kNoGrabber;
                        CallerBlock buffer(3);  // "N/A" needs 4
                        int32_t length = 3;
                        const int32_t code = Zu_getParameterPropertyEx(grabber, zarnexParameter("ZU_FORMAT"), 16, 0,
                                                                       buffer.data(), &length);
                        EXPECT_TRUE(buffer.untouched());
                        return code;
                    }});
}

// A limit of a parameter (its minimum) asked in a type whose value is not a
// number: refused, and the value receives nothing.
void addLimitTypeRows(std::vector<CallRow>& rows)
{
    struct Case {
        const char* label;
        int32_t type;
        // The block has the size of the type asked for, or 16 bytes for a text, so the refusal
        // cannot be put down to missing room.
        size_t bytes;
    };
    const Case cases[] = {
        {"HandedOutText", ZU_PARAM_TYPE_CHAR_PTR_PTR, sizeof(char*)},
        {"TextBuffer", ZU_PARAM_TYPE_CHAR_PTR, 16},
        {"FieldAccess", ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS, sizeof(FieldParameterAccess)},
    };
    for (const Case& c : cases)
        for (const char* parameter : {"ZU_FORMAT", "ZU_CAMERASIMULATOR_FRAMERATE"})
            rows.push_back({std::string("ParameterMinimumAs") + c.label +
                                (std::strcmp(parameter, "ZU_FORMAT") ? "OfDouble" : "OfEnumeration"),
                            ZU_ERR_INVALID_VALUE, [c, parameter] {
                                Zu_Struct_s* grabber = zarnexGrabber();
                                if (!grabber)
                                    return kNoGrabber;
                                CallerBlock value(c.bytes);
                                // The minimum is selected by flag bits joined to the parameter id.
                                // The OR is done on unsigned values, and the result is turned back
                                // into the signed id that the call takes.
                                const int32_t id = static_cast<int32_t>(
                                    static_cast<uint32_t>(zarnexParameter(parameter)) | ZU_PARAM_PROPERTY_MIN);
                                const int32_t code = Zu_getParameterWithType(grabber, id, value.data(), 0, c.type);
                                EXPECT_TRUE(value.untouched());
                                return code;
                            }});
}

// The GenICam register description of channel 0: the applet's own size
// protocol, in which a buffer that is too small is an error.
int32_t descriptionXml(int64_t shortBy, bool nullLength = false)
{
    Zu_Struct_s* grabber = zarnexGrabber();
    if (!grabber)
        return kNoGrabber;
    uint32_t needed = 0;
    EXPECT_EQ(Zu_getParameterInfoXML(grabber, 0, nullptr, &needed), 0);
    // A negative shortBy stands for a buffer of size 0, any other value is taken off the needed
    // size. If 5000 bytes are needed, 0 gives 5000, 1 gives 4999 and -1 gives 0.
    const uint32_t size = shortBy < 0 ? 0 : needed - static_cast<uint32_t>(shortBy);
    CallerBlock buffer(size);
    uint32_t length = size;
    const int32_t code = Zu_getParameterInfoXML(grabber, 0, buffer.chars(), nullLength ? nullptr : &length);
    // With a null length pointer the buffer has its full size and must still stay untouched, so
    // that case belongs to the refusals.
    if (size < needed || nullLength) {
        EXPECT_TRUE(buffer.untouched());
    } else {
        EXPECT_EQ(buffer.text().size() + 1, needed);
    }
    return code;
}

// The installed applet that board 0 runs, by path.
int32_t appletPath(int64_t shortBy)
{
    useSimulatedInstallation();
    // Zu_findApplet takes the size by value and so cannot report the size it needs. The path is
    // first fetched into an ample buffer and measured there, with one added for its zero.
    std::string path(4096, '\0');
    EXPECT_EQ(Zu_findApplet(0, path.data(), static_cast<uint32_t>(path.size())), 0);
    const size_t needed = std::strlen(path.c_str()) + 1;
    const size_t size = shortBy < 0 ? 0 : needed - static_cast<size_t>(shortBy);
    CallerBlock buffer(size);
    const int32_t code = Zu_findApplet(0, buffer.chars(), static_cast<uint32_t>(size));
    // A buffer of size 0 falls through both branches, since it has no byte to look at; for it only
    // the returned code counts.
    if (size == needed) {
        EXPECT_EQ(buffer.text(), path.c_str());
    } else if (size > 0) {
        EXPECT_EQ(buffer.bytes()[0], 0) << "a failed search leaves the buffer empty";
        // The first byte has been changed, so the buffer as a whole no longer counts as untouched.
        // The bytes from 1 on are checked separately.
        EXPECT_TRUE(CallerBlock::holding(std::string_view(buffer.chars() + 1, size - 1)).untouched());
    }
    return code;
}

// The board's user data area through a grabber or by board index.
int32_t userData(bool write, bool byHandle, size_t size, bool nullBuffer = false)
{
    // The board is addressed in one of two ways: by a grabber with board -1, or by a null grabber
    // with board 0.
    Zu_Struct_s* grabber = byHandle ? zarnexGrabber() : nullptr;
    if (byHandle && !grabber)
        return kNoGrabber;
    useSimulatedInstallation();
    // The block gets the first size characters, "quons" for 5 and "quonswe" for 7. The text has
    // nine characters, so a larger size would make the block shorter than the size told to the
    // library. For a read the content is only a filling.
    CallerBlock buffer = CallerBlock::holding(std::string("quonsweep").substr(0, size));
    // With nullBuffer the size passed on stays as it was, so the null pointer alone is what the
    // call has to refuse.
    void* data = nullBuffer ? nullptr : buffer.data();
    const int32_t board = byHandle ? -1 : 0;
    const uint32_t offset = 16;
    return write ? Zu_writeUserDataArea(grabber, board, offset, static_cast<uint32_t>(size), data)
                 : Zu_readUserDataArea(grabber, board, offset, static_cast<uint32_t>(size), data);
}

// Building the list makes no library call; it only stores lambdas. That matters because the list
// is made during registration, when no board has been set up.
std::vector<CallRow> inputRows()
{
    std::vector<CallRow> rows;
    addDesignPathRows(rows);
    addTracedWriteRows(rows);
    rows.push_back({"UserDataWriteByHandle", 0, [] { return userData(true, true, 5); }});
    rows.push_back({"UserDataWriteByBoard", 0, [] { return userData(true, false, 7); }});
    rows.push_back({"UserDataWriteNullBuffer", ZU_ERR_INVALID_POINTER, [] { return userData(true, true, 5, true); }});
    // A size of 0 is expected to give the same code as a null buffer, not to pass as a write of
    // nothing.
    rows.push_back({"UserDataWriteSizeZero", ZU_ERR_INVALID_POINTER, [] { return userData(true, true, 0); }});
    return rows;
}

std::vector<CallRow> outputRows()
{
    std::vector<CallRow> rows;
    // Property 4 is left out because it delivers no text here: its length comes back as 0, which
    // the expectations on the needed size could not accept. It has a row of its own below.
    for (int32_t property : {0, 1, 2, 3, 5})
        addSystemTextRows(rows, "BoardCount", false, INFO_NR_OF_BOARDS, property);
    addSystemTextRows(rows, "AppletPath", true, INFO_APPLET_FULL_PATH, 0);
    addSystemTextRows(rows, "AppletFileName", true, INFO_APPLET_FILE_NAME, 0);
    rows.push_back({"SystemInformationNoTextSizeZero", 0, [] {
                        CallerBlock buffer(0);
                        uint32_t length = 0;
                        const int32_t code = systemInformation(nullptr, INFO_NR_OF_BOARDS, 4, buffer, length);
                        EXPECT_EQ(length, 0u);
                        return code;
                    }});
    addFieldReadRows(rows);
    addPropertyRows(rows);
    addLimitTypeRows(rows);
    // The description and the applet path report a buffer that is too small as an error, each with
    // its own code, unlike the system information rows, which expect 0.
    rows.push_back({"ParameterInfoXmlOneByteShort", ZU_ERR_OUT_OF_MEMORY, [] { return descriptionXml(1); }});
    rows.push_back({"ParameterInfoXmlSizeZero", ZU_ERR_OUT_OF_MEMORY, [] { return descriptionXml(-1); }});
    rows.push_back({"ParameterInfoXmlExactSize", 0, [] { return descriptionXml(0); }});
    rows.push_back({"ParameterInfoXmlNullLengthPointer", ZU_ERR_INVALID_PARAMETER,
                    [] { return descriptionXml(0, true); }});
    rows.push_back({"FindAppletOneByteShort", ZU_ERR_NOT_ENOUGH_MEMORY, [] { return appletPath(1); }});
    rows.push_back({"FindAppletSizeZero", ZU_ERR_INVALID_PARAMETER, [] { return appletPath(-1); }});
    rows.push_back({"FindAppletExactSize", 0, [] { return appletPath(0); }});
    rows.push_back({"UserDataReadByHandle", 0, [] { return userData(false, true, 5); }});
    rows.push_back({"UserDataReadByBoard", 0, [] { return userData(false, false, 7); }});
    rows.push_back({"UserDataReadSizeZero", ZU_ERR_INVALID_POINTER, [] { return userData(false, false, 0); }});
    return rows;
}

// The lists are evaluated once at registration, and each row becomes one test. Rows share the
// process-wide grabber, so a row should not depend on state that another one leaves behind.
INSTANTIATE_TEST_SUITE_P(Tavrik5, CallerInput, ::testing::ValuesIn(inputRows()), rowName);
INSTANTIATE_TEST_SUITE_P(Tavrik5, CallerOutput, ::testing::ValuesIn(outputRows()), rowName);

}  // namespace
}  // namespace quon::testing
