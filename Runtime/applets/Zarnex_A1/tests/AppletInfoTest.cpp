// Info: every code the applet answers, checked against the design document
// that is installed as the applet's .hap (the image the library carries).
#include "AppletTestSupport.h"

#include <tavrik5_errors.h>

#include <json/json.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace zarnex::testing;

namespace {

// A pattern the answers under test do not use, so an output still holding it was not written.
constexpr int32_t unset = 0x7a7a7a7a;

std::string installedDesignText()
{
    // Binary mode keeps the bytes as they are, which the comparison with the carried image relies
    // on.
    std::ifstream in(installedDesign(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Json::Value installedDesignDocument()
{
    Json::Value root;
    std::istringstream in(installedDesignText());
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    return root;
}

// Takes the outer braces off an id: "{ab}" becomes "ab". A text without both braces, or a bare
// "{}", is returned unchanged.
std::string unbraced(std::string id)
{
    if (id.size() > 2 && id.front() == '{' && id.back() == '}')
        id = id.substr(1, id.size() - 2);
    return id;
}

TEST(AppletInfo, ConstantAnswers)
{
    const InfoFn info = appletExport<InfoFn>("Info");
    // Codes that answer through the return value alone. A known code with an index or flag it does
    // not take gives -2070, as 0x1210 does with index 1; a code that is not known gives -2130, as
    // 0x801 does next to the valid 0x800.
    const struct {
        int32_t code;
        uint32_t index;
        int32_t flag;
        int32_t result;
    } rows[] = {
        {0x350, 0, 0, 1},      {0x410, 0, 0, 0},      {0x415, 0, 0, 1},      {0x700, 0, 0, 1},
        {0x750, 0, 0, 1},      {0x760, 0, 0, 1},      {0x800, 0, 0, 0x30002}, {0x810, 0, 0, 3},
        {0x870, 0, 0, 0},      {0x880, 0, 0, 2915},   {0x890, 0, 0, 0},      {0xA00, 0, 0, 0},
        {0xB00, 0, 0, 1},      {0xC00, 0, 0, 0},      {0xD00, 0, 0, 0},      {0x1200, 0, 0, 1},
        {0x1210, 0, 0, 1},     {0x1210, 1, 0, -2070}, {0x1220, 0, 0, 1},     {0x1220, 2, 0, -2070},
        {0x1230, 0, 0, 0},     {0x1230, 0, 1, -2070}, {0x1230, 1, 0, -2070}, {0x1240, 0, 0, 0},
        {0x1240, 0, 1, -2070}, {0x1250, 0, 0, 1},     {0x1250, 1, 0, -2070}, {0x1260, 0, 0, 9},
        {0x1260, 1, 0, -2070}, {0x801, 0, 0, -2130},  {0, 0, 0, -2130},      {0x1101, 0, 0, -2130},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << row.code);
        int32_t value = unset;
        // The text pointer starts out aimed at value, an address the applet has no reason to
        // answer, so a write to either output shows.
        const char* text = reinterpret_cast<const char*>(&value);
        EXPECT_EQ(info(row.code, row.index, row.flag, &value, &text), row.result);
        EXPECT_EQ(value, unset) << "a code without outputs wrote one";
        EXPECT_EQ(text, reinterpret_cast<const char*>(&value));
        // The same answer is due when the caller passes no outputs.
        EXPECT_EQ(info(row.code, row.index, row.flag, nullptr, nullptr), row.result);
    }
}

TEST(AppletInfo, IdentityMatchesTheDesignDocument)
{
    const InfoFn info = appletExport<InfoFn>("Info");
    const Json::Value design = installedDesignDocument();
    // Reads a code that answers with text. The number output must stay untouched, and a missing
    // text becomes "(null)" so that the comparison fails readably.
    auto textOf = [&](int32_t code) {
        const char* text = nullptr;
        int32_t value = unset;
        EXPECT_EQ(info(code, 0, 0, &value, &text), 0);
        EXPECT_EQ(value, unset);
        return std::string(text ? text : "(null)");
    };
    EXPECT_EQ(textOf(0x413), unbraced(design["designId"].asString()));
    // The length of a GUID with its hyphens and without braces: 32 digits and 4 hyphens.
    EXPECT_EQ(textOf(0x413).size(), 36u);
    EXPECT_EQ(textOf(0x414), unbraced(design["bitstreamId"].asString()));
    EXPECT_EQ(textOf(0x1050), design["name"].asString());
    // Ties the board type, a plain constant in the table above, to the design document.
    EXPECT_EQ(info(0x880, 0, 0, nullptr, nullptr), design["configurations"][0]["boardType"].asInt());
    EXPECT_EQ(textOf(0x1060), "3.2.3.0");
    EXPECT_EQ(textOf(0x1070), "3.2.3.0.20200221.034941");
    EXPECT_EQ(textOf(0x1010), "Lumvar:Area");
    EXPECT_EQ(textOf(0x1020),
              "class=standard,family=acquisition,type=single,sensortype=area,color=rgb,interface=cxp,lag=1");
    EXPECT_EQ(textOf(0x1000).rfind("Lumvar with support of Raptide technology, CoaXPress", 0), 0u);

    // The design image is the installed file, byte for byte.
    const std::string file = installedDesignText();
    int32_t length = 0;
    const char* image = nullptr;
    ASSERT_EQ(info(0x412, 0, 0, &length, &image), 0);
    // The lengths have to agree before the bytes are compared, or memcmp could read past the
    // shorter block.
    ASSERT_EQ(static_cast<size_t>(length), file.size());
    EXPECT_EQ(std::memcmp(image, file.data(), file.size()), 0);

    // The icon: a PNG image; an output pointer that is not given stays unused.
    int32_t iconLength = 0;
    const char* icon = nullptr;
    ASSERT_EQ(info(0x411, 0, 0, &iconLength, &icon), 0);
    // Ensures that the eight signature bytes compared next exist.
    ASSERT_GT(iconLength, 8);
    EXPECT_EQ(std::memcmp(icon, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(info(0x413, 0, 0, nullptr, nullptr), 0);
}

TEST(AppletInfo, SymbolicValuesByName)
{
    const InfoFn info = appletExport<InfoFn>("Info");
    // Names are matched exactly: "atm_software" in lower case and "ZU_GRAY " with a trailing space
    // are refused with -2070, as is the empty name.
    const struct {
        const char* name;
        int32_t value;
    } rows[] = {
        {"ATM_SOFTWARE", 4},          {"atm_software", -2070},        {"ZU_GRAY", 3},
        {"ZU_BAYERBG16", 13334},      {"Mono8", 257},                 {"YUV422_8", 1569},
        {"ZU_POCXP_STATE_ADC_CHIP_ERROR", 256}, {"TRGINSRC_FRONT_GPI_3", 19}, {"NOT_PULSEGEN3", 9},
        {"PULSEGEN0", 0},             {"ZU_CUSTOM_BIT_SHIFT_MODE", 2}, {"RISING_EDGE_TRIGGERS_FRAME", 9},
        {"", -2070},                  {"ZU_GRAY ", -2070},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // For this code the value pointer is an input that carries the name. The casts fit the
        // text to the signature shared by the Info codes.
        EXPECT_EQ(info(0x1100, 0, 0, const_cast<int32_t*>(reinterpret_cast<const int32_t*>(row.name)), nullptr),
                  row.value);
    }
    // A null name is refused, not read.
    EXPECT_EQ(info(0x1100, 0, 0, nullptr, nullptr), -2070);
}

// Before any grabber is open the grabber handles are null, written in full
// pointer width.
TEST(AppletInfo, GrabberHandlesBeforeAnyOpening)
{
    const InfoFn info = appletExport<InfoFn>("Info");
    for (int32_t code : {0x1030, 0x1040}) {
        // Starts with every bit set. If the applet wrote just an int32_t, the upper half of a
        // 64-bit pointer would keep its ones and the null check would fail.
        void* handle = reinterpret_cast<void*>(~uintptr_t{0});
        EXPECT_EQ(info(code, 0, 0, static_cast<int32_t*>(static_cast<void*>(&handle)), nullptr), 0);
        EXPECT_EQ(handle, nullptr);
    }
}

}  // namespace
