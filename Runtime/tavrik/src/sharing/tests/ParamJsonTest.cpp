// The slave's side of parameter values: the caller's storage written from a
// reply, and the type names.
#include "ParamJson.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace quon::runtime::sharing;

namespace {

TEST(ParamTypeNames, MapBothWaysAndTextReadsAsAllocatedText)
{
    const std::pair<int32_t, const char*> names[] = {{1, "int32"}, {2, "uint32"}, {3, "int64"},  {4, "uint64"},
                                                     {5, "double"}, {6, "string"}, {7, "size"}, {22, "string"},
                                                     {4096, "field"}};
    for (const auto& [type, name] : names) {
        EXPECT_STREQ(paramTypeToJson(type), name);
        // Types 6 and 22 share the name "string", so the way back cannot tell them apart and
        // settles on 22: 6 gives "string", which gives 22. The other numbers return to themselves.
        EXPECT_EQ(paramTypeFromJson(Json::Value(name)), type == 6 ? 22 : type);
    }
    // 0, 8 and 21 border the known numbers, so a range check that is one too wide shows up here.
    for (int32_t bad : {0, -1, 8, 21, 4098, 4099})
        EXPECT_THROW(paramTypeToJson(bad), std::invalid_argument) << bad;
    for (const char* bad : {"", "String", "char", "float"})
        EXPECT_THROW(paramTypeFromJson(Json::Value(bad)), std::invalid_argument) << bad;
}

TEST(ParamValues, NumbersRoundTripThroughJson)
{
    int32_t i32 = -7, i32Out = 0;
    jsonToParamValue(paramValueToJson(&i32, 1), &i32Out, 1);
    EXPECT_EQ(i32Out, -7);
    // All bits set lies above the int64_t range, so the value survives only if it stays unsigned
    // in both directions.
    uint64_t u64 = ~0ull, u64Out = 0;
    jsonToParamValue(paramValueToJson(&u64, 4), &u64Out, 4);
    EXPECT_EQ(u64Out, ~0ull);
    double d = 1e-300, dOut = 0;
    jsonToParamValue(paramValueToJson(&d, 5), &dOut, 5);
    EXPECT_EQ(dOut, 1e-300);
}

TEST(ParamValues, NullGivesZeroAndEmptyText)
{
    int64_t n = 99;
    jsonToParamValue(Json::Value(), &n, 3);
    EXPECT_EQ(n, 0);
    char buffer[8];
    // With no terminator in the buffer beforehand, the comparison holds only if the conversion
    // writes one.
    std::memset(buffer, 'x', sizeof buffer);
    jsonToParamValue(Json::Value(), buffer, 6);
    EXPECT_STREQ(buffer, "");
    char* text = nullptr;
    // Type 22 takes the address of a char*, where type 6 takes the buffer itself. The text put
    // there is allocated, even when empty, and the caller has to release it through
    // freeSlaveParameterString.
    jsonToParamValue(Json::Value(), &text, 22);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(freeSlaveParameterString(text, 22), 0);
}

TEST(ParamValues, TextTypes)
{
    char buffer[16] = {};
    jsonToParamValue(Json::Value("abc"), buffer, 6);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(paramValueToJson(buffer, 6), Json::Value("abc"));
    EXPECT_EQ(paramValueToJson(nullptr, 6), Json::Value(""));

    char* allocated = nullptr;
    jsonToParamValue(Json::Value("from master"), &allocated, 22);
    ASSERT_NE(allocated, nullptr);
    EXPECT_STREQ(allocated, "from master");
    EXPECT_EQ(paramValueToJson(&allocated, 22), Json::Value("from master"));
    // The type decides whether there is anything to release. Type 6 gets -2078 and the text stays
    // valid, which is why the next call with 22 can still release it.
    EXPECT_EQ(freeSlaveParameterString(allocated, 6), -2078);  // nothing released
    EXPECT_EQ(freeSlaveParameterString(allocated, 22), 0);

    char* none = nullptr;
    EXPECT_EQ(paramValueToJson(&none, 22), Json::Value(""));
}

TEST(ParamValues, FieldReplyMustMatchTheCallersRecord)
{
    uint32_t values[4] = {};
    FieldParameterAccess record{2, 10, 4, values};
    Json::Value reply(Json::objectValue);
    reply["type"] = "uint32";
    reply["offset"] = 10;
    reply["values"] = Json::Value(Json::arrayValue);
    for (uint32_t v : {5u, 6u, 7u, 8u})
        reply["values"].append(v);
    jsonToParamValue(reply, &record, 4096);
    EXPECT_EQ(values[0], 5u);
    EXPECT_EQ(values[3], 8u);

    // Each copy departs from the good reply in one member: offset 11 for 10, int32 for uint32, or
    // five values for a count of 4.
    Json::Value wrongOffset = reply;
    wrongOffset["offset"] = 11;
    Json::Value wrongType = reply;
    wrongType["type"] = "int32";
    Json::Value wrongCount = reply;
    wrongCount["values"].append(9);
    for (const Json::Value& bad : {wrongOffset, wrongType, wrongCount}) {
        // The good reply left 5 here, so the 0 has to be put back before a refusal can be judged
        // by it.
        values[0] = 0;
        try {
            jsonToParamValue(bad, &record, 4096);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid field parameter access response");
        }
        EXPECT_EQ(values[0], 0u);  // refused before anything is written
    }

    FieldParameterAccess textRecord{6, 0, 0, nullptr};
    EXPECT_THROW(paramValueToJson(&textRecord, 4096), std::invalid_argument);
}

TEST(ParamValues, RangeAndKindErrorsComeFromTheJsonLibrary)
{
    int32_t i32 = 0;
    EXPECT_ANY_THROW(jsonToParamValue(Json::Value(Json::Int64(1) << 40), &i32, 1));
    uint32_t u32 = 0;
    EXPECT_ANY_THROW(jsonToParamValue(Json::Value(-1), &u32, 2));
    EXPECT_ANY_THROW(jsonToParamValue(Json::Value("1"), &u32, 2));
    EXPECT_THROW(jsonToParamValue(Json::Value(1), &u32, 0), std::invalid_argument);
}

TEST(TypedParamValue, BuildsWhatTheRuntimeIsGiven)
{
    TypedParamValue number(3, Json::Value(Json::Int64(-5)));
    EXPECT_EQ(*static_cast<int64_t*>(number.pointer()), -5);
    TypedParamValue absent(5, Json::Value());
    EXPECT_EQ(*static_cast<double*>(absent.pointer()), 0.0);
    // A null stays a null char* here, whereas jsonToParamValue turns the same null into an
    // allocated empty text.
    TypedParamValue text(22, Json::Value());
    EXPECT_EQ(*static_cast<char**>(text.pointer()), nullptr);

    // A request carries "size" where a reply carries "values": the count comes from it and the
    // elements start at zero.
    Json::Value request(Json::objectValue);
    request["type"] = "uint32";
    request["offset"] = 10;
    request["size"] = 4;
    TypedParamValue field(4096, request);
    auto* record = static_cast<FieldParameterAccess*>(field.pointer());
    EXPECT_EQ(record->elementType, 2u);
    EXPECT_EQ(record->offset, 10u);
    EXPECT_EQ(record->count, 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<uint32_t*>(record->values)[i], 0u);

    // Type 6 is refused here, but the name "string" reads as 22, so a type taken from its JSON
    // name does not end up in this case.
    EXPECT_THROW(TypedParamValue(6, Json::Value()), std::invalid_argument);
    EXPECT_THROW(TypedParamValue(4096, Json::Value()), std::runtime_error);
}

}  // namespace
