// The region of interest and the camera's pixel format through the runtime's
// exports on simulated board 0: the design values each setting writes, the
// frame size the runtime then reports, and refusals that change nothing.
#include "AppletGrabber.h"
#include "AppletTestSupport.h"

#include <quon_sim_modrun.h>
#include <tavrik5.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Ids of applet settings, as get and set take them. ZU_PIXELDEPTH is the odd one: it can be read
// but refuses a write, so it belongs in no row's settings. ZU_CUSTOM_BIT_SHIFT_RIGHT can be set at
// any time but reaches the design only under CUSTOM alignment.
constexpr int32_t ZU_FORMAT = 700, ZU_BITALIGNMENT = 4010, ZU_CUSTOM_BIT_SHIFT_RIGHT = 200396, ZU_PIXELDEPTH = 4000;
// Values of ZU_BITALIGNMENT. On the 16-bit path LEFT shifts by 16 minus the format's bits: 6 for
// gray 10, 0 for gray 16. RIGHT gives the same for gray 12, namely 4, but 2 for gray 16, because
// the camera data is only 14 bits deep. CUSTOM adds the custom shift to the left-aligned one: gray
// 8 with 7 gives 8 + 7 = 15.
constexpr int32_t RIGHT = 0, LEFT = 1, CUSTOM = 2;
// Values of ZU_FORMAT. The four gray formats of 8, 10, 12 and 16 bits select converters 0, 1, 2
// and 4. ZU_COL24 and ZU_BAYERGR8 serve only as formats that must be refused.
constexpr int32_t ZU_GRAY = 3, ZU_GRAY10 = 21, ZU_GRAY12 = 22, ZU_GRAY16 = 1, ZU_COL24 = 2, ZU_BAYERGR8 = 12552;
// Width and x offset count pixels here, while the design's X values count components. For RGB8,
// width 1024 and x offset 16 become XLength 3072 and XOffset 48, and SensorWidth is their sum,
// 3120. YUV 4:2:2 counts two components a pixel, mono one. The y values go through unscaled.
constexpr int32_t ZU_WIDTH = 100, ZU_HEIGHT = 200, ZU_XOFFSET = 300, ZU_YOFFSET = 400, ZU_PIXELFORMAT = 200368;
// Values of ZU_PIXELFORMAT. A Bayer format also sets the phase in both BayerInit parameters, and
// an odd y offset starts the region on the pattern's other row: BayerGB8 gives 0 at y offset 10
// but 2 at y offset 1, and BayerRG10 at y offset 3 gives 0. The x offset moves in steps of 8 and
// so leaves the phase alone.
constexpr int32_t Mono8 = 257, Mono12 = 259, RGB8 = 1025, RGB10 = 1026, BayerGR8 = 785, BayerRG10 = 802,
                  BayerGB8 = 817, BayerBG12 = 835, YUV422_8 = 1569;

using Settings = std::vector<std::pair<int32_t, int32_t>>;
using DesignValues = std::map<std::string, int64_t>;

// The design parameters the region and the pixel format write, by path without "Device1_Process0_".
const std::vector<std::pair<std::string, int32_t>> designPaths = {
    {"Buffer_0_SensorWidth", ZU_PARAM_TYPE_UINT32_T},
    {"Buffer_0_PixelFormat", ZU_PARAM_TYPE_UINT32_T},
    {"Buffer_0_XLength", ZU_PARAM_TYPE_UINT32_T},
    {"Buffer_0_XOffset", ZU_PARAM_TYPE_UINT32_T},
    {"Buffer_0_YLength", ZU_PARAM_TYPE_UINT32_T},
    {"Buffer_0_YOffset", ZU_PARAM_TYPE_UINT32_T},
    {"WhiteBalance_BayerInit", ZU_PARAM_TYPE_INT32_T},
    {"deBayer_Bayer_Bayer_BayerInit", ZU_PARAM_TYPE_INT32_T},
    {"deBayer_VirtualTrashBayer_EnableTrash_Value", ZU_PARAM_TYPE_UINT32_T},
    {"deBayer_VirtualTrash_EnableTrash_Value", ZU_PARAM_TYPE_UINT32_T},
    {"deBayer_EnableBayer_SelectSource", ZU_PARAM_TYPE_UINT32_T},
    {"CameraSimulator_ToColor_SelectPattern_SelectSource", ZU_PARAM_TYPE_UINT32_T},
    {"OutputFormat_ZU_FORMAT_SelectSource", ZU_PARAM_TYPE_UINT32_T},
    {"OutputFormat_DynamicShift_Shift_Value", ZU_PARAM_TYPE_UINT32_T},
    {"OutputFormat_Convert0_VirtualTrash_EnableTrash_Value", ZU_PARAM_TYPE_UINT32_T},
    {"OutputFormat_Convert1_VirtualTrash_EnableTrash_Value", ZU_PARAM_TYPE_UINT32_T},
    {"OutputFormat_Convert2_VirtualTrash_EnableTrash_Value", ZU_PARAM_TYPE_UINT32_T},
    {"OutputFormat_Convert3_VirtualTrash_EnableTrash_Value", ZU_PARAM_TYPE_UINT32_T},
    {"OutputFormat_Convert4_VirtualTrash_EnableTrash_Value", ZU_PARAM_TYPE_UINT32_T},
    {"OutputFormat_Convert1_SwitchComponents_Mode", ZU_PARAM_TYPE_INT32_T},
};

// The discard switches of the design's five gray converters, converter `open` passing.
DesignValues discards(int open)
{
    // With open = 1, Convert1 gets 0 and the other four get 1. A row built on this therefore also
    // proves that the converters not selected discard their data.
    DesignValues values;
    for (int i = 0; i < 5; ++i)
        values["OutputFormat_Convert" + std::to_string(i) + "_VirtualTrash_EnableTrash_Value"] = i == open ? 0 : 1;
    return values;
}

// Works on its own copy of a. insert keeps an entry that is already there, so for a path in both
// maps the value of a wins: b can add expectations but cannot override one.
DesignValues with(DesignValues a, const DesignValues& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// The applet's grabber with the region's and the pixel format's values.
class Grabber : public zarnex::testing::AppletGrabber {
public:
    // Unlike the base's reader, a failed read fails the test.
    int32_t read(int32_t id)
    {
        // EXPECT_EQ does not end the caller's test, so a failed read still returns, with -1 unless
        // the call wrote something else.
        int32_t value = -1;
        EXPECT_EQ(Zu_getParameterWithType(get(), id, &value, 0, ZU_PARAM_TYPE_INT32_T), 0) << id;
        return value;
    }
    // A snapshot of every path in designPaths, read with its listed type. The refusal test
    // compares two of these, so a design parameter missing from that list could change unnoticed.
    DesignValues designValues()
    {
        DesignValues values;
        for (const auto& [path, type] : designPaths)
            values[path] = design(path, type);
        return values;
    }
    // The counterpart of designValues on the applet's side: the settings as the runtime reads them
    // back. A refused value that was stored but not written to the design would show only here.
    std::map<int32_t, int32_t> readBack()
    {
        std::map<int32_t, int32_t> values;
        for (int32_t id : {ZU_WIDTH, ZU_HEIGHT, ZU_XOFFSET, ZU_YOFFSET, ZU_PIXELFORMAT, ZU_FORMAT, ZU_BITALIGNMENT,
                           ZU_CUSTOM_BIT_SHIFT_RIGHT})
            values[id] = read(id);
        return values;
    }
    // The size the runtime reports for one acquired frame.
    uint64_t transferredBytes()
    {
        // Two bytes for each component, the full width of the design's output path, and not the
        // size the tests expect. For RGB8 at 32 by 4 this is 96 * 4 * 2 = 768, while the runtime
        // should report 384. The cast comes first so that the product is formed in 64 bits.
        const uint64_t frame = static_cast<uint64_t>(design("Buffer_0_XLength", ZU_PARAM_TYPE_UINT32_T)) *
                               design("Buffer_0_YLength", ZU_PARAM_TYPE_UINT32_T) * 2;
        return zarnex::testing::transferredBytes(get(), frame);
    }
};

// The libraries are set up once for the whole suite. Each test keeps its Grabber as a local, so it
// is gone before TearDownTestSuite frees the libraries.
class Geometry : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Zu_InitLibraries(nullptr), 0); }
    static void TearDownTestSuite() { Zu_FreeLibraries(); }
};

// Each row applies its settings in order and then checks only the design parameters it names;
// others may change without failing the row.
TEST_F(Geometry, SettingsWriteTheDesign)
{
    struct Row {
        const char* what;
        // Order matters: some rows set the region before the pixel format and some after, to show
        // that the derived design values are worked out again by whichever setting comes last.
        Settings settings;
        DesignValues expected;  // the design parameters the row checks
    };
    const Row rows[] = {
        {"RGB8 region", {{ZU_PIXELFORMAT, RGB8}, {ZU_WIDTH, 1024}, {ZU_XOFFSET, 16}},
         {{"Buffer_0_SensorWidth", 3120}, {"Buffer_0_XLength", 3072}, {"Buffer_0_XOffset", 48},
          {"Buffer_0_PixelFormat", 8}, {"CameraSimulator_ToColor_SelectPattern_SelectSource", 0}}},
        {"RGB10 after the region", {{ZU_WIDTH, 64}, {ZU_XOFFSET, 8}, {ZU_PIXELFORMAT, RGB10}},
         {{"Buffer_0_SensorWidth", 216}, {"Buffer_0_XLength", 192}, {"Buffer_0_XOffset", 24},
          {"Buffer_0_PixelFormat", 10}}},
        {"YUV 4:2:2 has two components", {{ZU_PIXELFORMAT, YUV422_8}, {ZU_WIDTH, 640}},
         {{"Buffer_0_SensorWidth", 1280}, {"Buffer_0_XLength", 1280}, {"Buffer_0_PixelFormat", 8},
          {"CameraSimulator_ToColor_SelectPattern_SelectSource", 1}}},
        {"mono region", {{ZU_PIXELFORMAT, Mono12}, {ZU_WIDTH, 8}, {ZU_HEIGHT, 3}, {ZU_XOFFSET, 40}, {ZU_YOFFSET, 7}},
         {{"Buffer_0_SensorWidth", 48}, {"Buffer_0_XLength", 8}, {"Buffer_0_XOffset", 40}, {"Buffer_0_YLength", 3},
          {"Buffer_0_YOffset", 7}, {"Buffer_0_PixelFormat", 12},
          {"CameraSimulator_ToColor_SelectPattern_SelectSource", 1},
          {"deBayer_VirtualTrashBayer_EnableTrash_Value", 1}, {"deBayer_VirtualTrash_EnableTrash_Value", 0},
          {"deBayer_EnableBayer_SelectSource", 1}}},
        {"widest region", {{ZU_XOFFSET, 0}, {ZU_WIDTH, 49152}},
         {{"Buffer_0_SensorWidth", 49152}, {"Buffer_0_XLength", 49152}}},
        {"offset up to the limit", {{ZU_WIDTH, 1024}, {ZU_XOFFSET, 49152 - 1024}},
         {{"Buffer_0_SensorWidth", 49152}, {"Buffer_0_XOffset", 48128}}},
        {"tallest region", {{ZU_YOFFSET, 0}, {ZU_HEIGHT, 65535}}, {{"Buffer_0_YLength", 65535}}},
        {"BayerGB8, odd y offset", {{ZU_YOFFSET, 1}, {ZU_PIXELFORMAT, BayerGB8}},
         {{"WhiteBalance_BayerInit", 2}, {"deBayer_Bayer_Bayer_BayerInit", 2}}},
        {"BayerGR8, even offsets", {{ZU_PIXELFORMAT, BayerGR8}},
         {{"WhiteBalance_BayerInit", 3}, {"deBayer_Bayer_Bayer_BayerInit", 3}}},
        {"BayerBG12, odd y offset", {{ZU_YOFFSET, 5}, {ZU_PIXELFORMAT, BayerBG12}},
         {{"WhiteBalance_BayerInit", 3}, {"Buffer_0_PixelFormat", 12}}},
        // The phase follows offsets set after the pixel format.
        {"BayerRG10, then offsets", {{ZU_PIXELFORMAT, BayerRG10}, {ZU_XOFFSET, 8}, {ZU_YOFFSET, 3}},
         {{"WhiteBalance_BayerInit", 0}, {"deBayer_Bayer_Bayer_BayerInit", 0}, {"Buffer_0_PixelFormat", 10}}},
        {"BayerGB8, then odd and even again", {{ZU_PIXELFORMAT, BayerGB8}, {ZU_YOFFSET, 9}, {ZU_YOFFSET, 10}},
         {{"WhiteBalance_BayerInit", 0}, {"deBayer_Bayer_Bayer_BayerInit", 0}}},
        // The design's output data path is 16 bits wide; its converters 0 to 4 deliver gray 8 to 16 bits.
        {"gray 10 bits, left aligned", {{ZU_FORMAT, ZU_GRAY10}},
         with(discards(1), {{"OutputFormat_ZU_FORMAT_SelectSource", 1}, {"OutputFormat_DynamicShift_Shift_Value", 6},
                            {"OutputFormat_Convert1_SwitchComponents_Mode", 0}})},
        {"gray 16 bits, right aligned", {{ZU_BITALIGNMENT, RIGHT}, {ZU_FORMAT, ZU_GRAY16}},
         with(discards(4), {{"OutputFormat_ZU_FORMAT_SelectSource", 4}, {"OutputFormat_DynamicShift_Shift_Value", 2}})},
        {"gray 16 bits, left aligned", {{ZU_FORMAT, ZU_GRAY16}, {ZU_BITALIGNMENT, LEFT}},
         {{"OutputFormat_DynamicShift_Shift_Value", 0}}},
        {"gray 12 bits, right aligned", {{ZU_FORMAT, ZU_GRAY12}, {ZU_BITALIGNMENT, RIGHT}},
         with(discards(2), {{"OutputFormat_ZU_FORMAT_SelectSource", 2}, {"OutputFormat_DynamicShift_Shift_Value", 4}})},
        {"custom shift of 8 bits", {{ZU_FORMAT, ZU_GRAY}, {ZU_BITALIGNMENT, CUSTOM}, {ZU_CUSTOM_BIT_SHIFT_RIGHT, 7}},
         with(discards(0), {{"OutputFormat_ZU_FORMAT_SelectSource", 0}, {"OutputFormat_DynamicShift_Shift_Value", 15}})},
        {"custom shift set before its mode", {{ZU_FORMAT, ZU_GRAY10}, {ZU_CUSTOM_BIT_SHIFT_RIGHT, 3}},
         {{"OutputFormat_DynamicShift_Shift_Value", 6}}},
        {"custom mode of 16 bits", {{ZU_FORMAT, ZU_GRAY16}, {ZU_BITALIGNMENT, CUSTOM}, {ZU_CUSTOM_BIT_SHIFT_RIGHT, 15}},
         {{"OutputFormat_DynamicShift_Shift_Value", 15}}},
        {"back to gray 8 bits", {{ZU_FORMAT, ZU_GRAY12}, {ZU_FORMAT, ZU_GRAY}},
         with(discards(0), {{"OutputFormat_ZU_FORMAT_SelectSource", 0}, {"OutputFormat_DynamicShift_Shift_Value", 8}})},
        {"gray output of a Bayer camera bypasses the de-Bayer stage", {{ZU_PIXELFORMAT, BayerGR8}},
         {{"deBayer_VirtualTrashBayer_EnableTrash_Value", 1}, {"deBayer_VirtualTrash_EnableTrash_Value", 0},
          {"deBayer_EnableBayer_SelectSource", 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new grabber for each row, so that rows start from the applet's defaults and not from
        // what the row before left behind. Several rows rely on this, such as the left-aligned
        // gray 10 row, which never sets the alignment.
        Grabber g;
        ASSERT_NE(g.get(), nullptr);
        for (const auto& [id, value] : row.settings) {
            // A refused setting ends the whole test, later rows included, since the row's expected
            // values would mean nothing without it.
            ASSERT_EQ(g.set(id, value), 0) << id << " = " << value;
            // The value must read back even when it has no effect yet: a custom shift of 3 set
            // outside CUSTOM mode reads as 3 while the design's shift stays 6.
            EXPECT_EQ(g.read(id), value) << id;
        }
        for (const auto& [path, value] : row.expected) {
            // The expected map carries no types, so the type is looked up in designPaths. A path
            // not listed there is read as unsigned 32 bits; the BayerInit and SwitchComponents
            // paths need their signed type from the list.
            int32_t type = ZU_PARAM_TYPE_UINT32_T;
            for (const auto& [p, t] : designPaths)
                if (p == path)
                    type = t;
            EXPECT_EQ(g.design(path, type), value) << path;
        }
    }
}

// The reported size follows the output format's bytes and the camera's components, without the
// offsets: 128 by 8 at offsets 8 and 2 is still 1024 bytes.
TEST_F(Geometry, RuntimeReportsTheFrameOfTheRegion)
{
    struct Row {
        Settings settings;
        uint64_t bytes;
    };
    // The first two rows keep the default formats at one byte a pixel. Mono12 doubles that to 32 *
    // 4 * 2 = 256, and RGB8 triples it to 32 * 3 * 4 = 384, although no row sets ZU_FORMAT.
    const Row rows[] = {
        {{{ZU_WIDTH, 64}, {ZU_HEIGHT, 16}}, 64u * 16},
        {{{ZU_WIDTH, 128}, {ZU_HEIGHT, 8}, {ZU_XOFFSET, 8}, {ZU_YOFFSET, 2}}, 128u * 8},
        {{{ZU_PIXELFORMAT, Mono12}, {ZU_WIDTH, 32}, {ZU_HEIGHT, 4}}, 32u * 4 * 2},
        {{{ZU_PIXELFORMAT, RGB8}, {ZU_WIDTH, 32}, {ZU_HEIGHT, 4}}, 32u * 3 * 4},
    };
    for (const Row& row : rows) {
        Grabber g;
        ASSERT_NE(g.get(), nullptr);
        for (const auto& [id, value] : row.settings)
            ASSERT_EQ(g.set(id, value), 0) << id << " = " << value;
        // Rows have no title here, so the settings themselves are printed to tell which one
        // failed.
        EXPECT_EQ(g.transferredBytes(), row.bytes) << ::testing::PrintToString(row.settings);
    }
}

// A refusal must give its exact code and leave both the design and the stored settings as they
// were, so a setting that writes several parameters may not stop halfway.
TEST_F(Geometry, RefusedSettingsChangeNothing)
{
    struct Row {
        const char* what;
        Settings before;  // accepted first
        int32_t id, value, code;
    };
    // Width plus x offset may reach 49152 and height plus y offset 65535; the rows go just past
    // that, as with 48136 + 1024 = 49160 or 64536 + 1000 = 65536. Range comes before modulo: 7
    // breaks both rules and reports the range. -8 and 48136 are multiples of 8, so only the range
    // can refuse them. A custom shift must stay below the format's bits, so 12 fits gray 16 but
    // blocks the change to gray 8.
    const Row rows[] = {
        {"width below 8", {}, ZU_WIDTH, 7, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"width not a multiple of 8", {}, ZU_WIDTH, 12, ZU_ERR_INVALID_MODULO},
        {"negative width counts as very large", {}, ZU_WIDTH, -8, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"width beyond the offset's room", {{ZU_XOFFSET, 8}}, ZU_WIDTH, 49152, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"x offset not a multiple of 8", {}, ZU_XOFFSET, 4, ZU_ERR_INVALID_MODULO},
        {"x offset beyond the width's room", {{ZU_WIDTH, 1024}}, ZU_XOFFSET, 49152 - 1024 + 8,
         ZU_ERR_VALUE_OUT_OF_RANGE},
        {"height 0", {}, ZU_HEIGHT, 0, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"height beyond the offset's room", {{ZU_YOFFSET, 1}}, ZU_HEIGHT, 65535, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"y offset one beyond", {{ZU_HEIGHT, 1000}}, ZU_YOFFSET, 65535 - 1000 + 1, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"negative y offset", {}, ZU_YOFFSET, -1, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"pixel format outside its list", {{ZU_PIXELFORMAT, BayerGB8}}, ZU_PIXELFORMAT, 261,
         ZU_ERR_VALUE_OUT_OF_RANGE},
        {"pixel format 0", {{ZU_PIXELFORMAT, RGB8}}, ZU_PIXELFORMAT, 0, ZU_ERR_VALUE_OUT_OF_RANGE},
        // No converter input of the design delivers colour: the switches stay as they were.
        {"format no input delivers", {{ZU_FORMAT, ZU_GRAY10}}, ZU_FORMAT, ZU_COL24, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"Bayer format no input delivers", {{ZU_PIXELFORMAT, BayerGR8}}, ZU_FORMAT, ZU_BAYERGR8,
         ZU_ERR_VALUE_OUT_OF_RANGE},
        {"format outside its list", {}, ZU_FORMAT, 23, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"alignment outside its list", {{ZU_FORMAT, ZU_GRAY12}}, ZU_BITALIGNMENT, 3, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"custom shift beyond 8 bits", {{ZU_FORMAT, ZU_GRAY}}, ZU_CUSTOM_BIT_SHIFT_RIGHT, 8, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"custom shift beyond 12 bits", {{ZU_FORMAT, ZU_GRAY12}, {ZU_BITALIGNMENT, CUSTOM}}, ZU_CUSTOM_BIT_SHIFT_RIGHT,
         12, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"negative custom shift", {}, ZU_CUSTOM_BIT_SHIFT_RIGHT, -1, ZU_ERR_VALUE_OUT_OF_RANGE},
        // A shift that fitted 16 bits leaves the path when the format narrows.
        {"narrower format under a large custom shift",
         {{ZU_FORMAT, ZU_GRAY16}, {ZU_BITALIGNMENT, CUSTOM}, {ZU_CUSTOM_BIT_SHIFT_RIGHT, 12}}, ZU_FORMAT, ZU_GRAY,
         ZU_ERR_VALUE_OUT_OF_RANGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Grabber g;
        ASSERT_NE(g.get(), nullptr);
        for (const auto& [id, value] : row.before)
            ASSERT_EQ(g.set(id, value), 0) << id << " = " << value;
        // Both snapshots are taken after the accepted settings, so that only the refused call lies
        // between them and the comparison.
        const DesignValues design = g.designValues();
        const auto shadow = g.readBack();
        // Not fatal, so a wrong code still lets the two comparisons show whether anything changed.
        EXPECT_EQ(g.set(row.id, row.value), row.code);
        EXPECT_EQ(g.designValues(), design);
        EXPECT_EQ(g.readBack(), shadow);
    }
}

// This depth is why right-aligned gray 16 shifts by 16 - 14 = 2.
TEST_F(Geometry, PixelDepthIsFourteen)
{
    Grabber g;
    ASSERT_NE(g.get(), nullptr);
    EXPECT_EQ(g.read(ZU_PIXELDEPTH), 14);
    int32_t depth = 12;
    // Any negative code will do; what counts is that the depth still reads 14 afterwards.
    EXPECT_LT(Zu_setParameterWithType(g.get(), ZU_PIXELDEPTH, &depth, 0, ZU_PARAM_TYPE_INT32_T), 0);
    EXPECT_EQ(g.read(ZU_PIXELDEPTH), 14);
}

// The limits that the refusal test runs into are also published as properties, and they must move
// with the setting they depend on.
TEST_F(Geometry, DescriptionMaximaFollowTheRegion)
{
    Grabber g;
    ASSERT_NE(g.get(), nullptr);
    // Returns the property as text, as the runtime delivers it, so the callers compare strings.
    // The length goes in as the room in the buffer. The buffer starts zeroed, so a failed call
    // that writes nothing gives an empty string, which matches no expected maximum.
    const auto maximum = [&](int32_t id) {
        char text[32] = {};
        int32_t length = sizeof text;
        EXPECT_EQ(Zu_getParameterPropertyEx(g.get(), id, 11, 0, text, &length), 0) << id;
        return std::string(text);
    };
    ASSERT_EQ(g.set(ZU_XOFFSET, 64), 0);
    // 49152 - 64 = 49088: the offset takes its share of the width's room.
    EXPECT_EQ(maximum(ZU_WIDTH), std::to_string(49152 - 64));
    ASSERT_EQ(g.set(ZU_HEIGHT, 1000), 0);
    EXPECT_EQ(maximum(ZU_YOFFSET), std::to_string(65535 - 1000));
    // A refused value leaves the maxima of the accepted setting.
    EXPECT_EQ(g.set(ZU_HEIGHT, 0), ZU_ERR_VALUE_OUT_OF_RANGE);
    // Had the refused height 0 been taken over, the maximum would have risen from 64535 to 65535.
    EXPECT_EQ(maximum(ZU_YOFFSET), std::to_string(65535 - 1000));
    // The custom shift's maximum follows the output format's bits.
    ASSERT_EQ(g.set(ZU_FORMAT, ZU_GRAY12), 0);
    // One less than the format's 12 bits; gray 8 below gives 7 in the same way.
    EXPECT_EQ(maximum(ZU_CUSTOM_BIT_SHIFT_RIGHT), "11");
    ASSERT_EQ(g.set(ZU_FORMAT, ZU_GRAY), 0);
    EXPECT_EQ(maximum(ZU_CUSTOM_BIT_SHIFT_RIGHT), "7");
}

}  // namespace
