// The parameter store of a loaded design: typed values by full path, within
// the design's limits, and the frame settings they give.
#include "TempDir.h"
#include "outside/modrun.h"
#include "quon_sim_design.h"
#include "quon_sim_modrun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// These codes tell the parameter calls how to read an untyped value pointer, so each must be
// paired with the matching C++ type: kU32 with a uint32_t, kDbl with a double, kTxt with
// characters.
constexpr int32_t kI32 = 1, kU32 = 2, kI64 = 3, kU64 = 4, kDbl = 5, kTxt = 6;

class Parameters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The design is loaded afresh for each test, so a value written by one test is not seen by
        // the next.
        const auto path = quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Acq_QuadDmaEvents.hap";
        d = HapLoadHapFileWithType(path.c_str(), 0, 0);
        ASSERT_NE(d, nullptr) << HapGetLastErrorText();
    }
    void TearDown() override { HapUnloadHapFile(d); }

    // The handle is the address of the design record itself, so a read through this reference sees
    // a parameter write at once, without another query. It is valid only until TearDown unloads
    // the design.
    const QuonSimDesign& record() const { return *reinterpret_cast<const QuonSimDesign*>(d); }

    template <typename T>
    int32_t set(const char* name, int32_t type, T value)
    {
        // The call gets the address of the local copy, and nothing checks T against the type code.
        // A caller has to write 5u with kU32 and uint64_t(5) with kU64.
        return QuonSimDesignSetParamByName(d, name, type, &value);
    }

    HapDesign* d = nullptr;
};

const char* kWidth0 = "Device1_Process0_Buffer_0_XLength";
const char* kFrameCount = "Device1_Process0_Statistics_FrameCount";
const char* kTemperature = "Device1_Process0_Statistics_Temperature";
const char* kLabel = "Device1_Process0_Statistics_Label";

// The rows run in order against one parameter whose limits are 1 and 16384, so each row starts
// from the value the last accepted row left. A refused write must leave that value standing.
TEST_F(Parameters, TypedWritesWithinLimits)
{
    struct Row {
        const char* what;
        int32_t type;
        double value;
        int32_t result;
    };
    const Row rows[] = {
        {"uint32", kU32, 800, 0},          {"int32", kI32, 801, 0},         {"int64", kI64, 802, 0},
        {"uint64", kU64, 803, 0},          {"whole double", kDbl, 804, 0},  {"fraction", kDbl, 804.5, -6000},
        {"below min", kU32, 0, -6000},     {"above max", kU32, 16385, -6000}, {"negative", kI32, -5, -6000},
        {"at max", kU64, 16384, 0},        {"at min", kI64, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        uint64_t before = 0;
        ASSERT_EQ(QuonSimDesignGetParamByName(d, kWidth0, kU64, &before, sizeof before), 0);
        int32_t result;
        // The table holds each value as a double. The cast gives the variable behind the pointer
        // the width and sign that the type code announces.
        switch (r.type) {
        case kU32: result = set(kWidth0, r.type, uint32_t(r.value)); break;
        case kI32: result = set(kWidth0, r.type, int32_t(r.value)); break;
        case kI64: result = set(kWidth0, r.type, int64_t(r.value)); break;
        case kU64: result = set(kWidth0, r.type, uint64_t(r.value)); break;
        default: result = set(kWidth0, r.type, r.value); break;
        }
        EXPECT_EQ(result, r.result);
        uint32_t after = 0;
        ASSERT_EQ(QuonSimDesignGetParamByName(d, kWidth0, kU32, &after, sizeof after), 0);
        // After a refusal the earlier value is expected: 804 is accepted, 804.5 then returns
        // -6000, and the parameter still reads 804.
        EXPECT_EQ(after, r.result == 0 ? uint32_t(r.value) : uint32_t(before));
        const int index = QuonSimDesignParamIndex(d, kWidth0);
        EXPECT_EQ(HapGetParamValue(d, index), int(after));
    }
}

TEST_F(Parameters, ReadOnlyTextsAndTypes)
{
    // The type matches the parameter here, so -702 can only come from its being read-only.
    EXPECT_EQ(set(kFrameCount, kU64, uint64_t(5)), -702);
    const int32_t count = QuonSimDesignParamIndex(d, kFrameCount);
    // This is 2^40 + 3, which does not fit in 32 bits. It shows that the 64-bit query keeps the
    // upper half and that a 32-bit read is refused with -6000, not cut down to 3.
    const uint64_t big = (uint64_t(1) << 40) + 3;
    // The simulated hardware itself may update status values.
    EXPECT_EQ(QuonSimDesignUpdateParam(d, count, kU64, &big), 0);
    EXPECT_EQ(HapGetParamValue64(d, count), int64_t(big));
    uint32_t narrow = 0;
    EXPECT_EQ(QuonSimDesignGetParam(d, count, kU32, &narrow, sizeof narrow), -6000);

    double t = 0;
    EXPECT_EQ(QuonSimDesignGetParamByName(d, kTemperature, kDbl, &t, sizeof t), 0);
    EXPECT_DOUBLE_EQ(t, 45.5);
    int32_t asInt = 0;
    // Conversion is not symmetrical: a whole double may be written to an integer parameter, but a
    // double parameter is not read out as an int32.
    EXPECT_EQ(QuonSimDesignGetParamByName(d, kTemperature, kI32, &asInt, sizeof asInt), -2078);

    char text[16] = {};
    EXPECT_EQ(QuonSimDesignGetParamByName(d, kLabel, kTxt, text, sizeof text), 0);
    EXPECT_STREQ(text, "quad");
    EXPECT_EQ(QuonSimDesignSetParamByName(d, kLabel, kTxt, "renamed label"), 0);
    char small[4] = {};
    // The text needs 14 bytes with its terminator. Four bytes give -200, and the 16-byte buffer
    // then receives it whole.
    EXPECT_EQ(QuonSimDesignGetParamByName(d, kLabel, kTxt, small, sizeof small), -200);
    EXPECT_EQ(QuonSimDesignGetParamByName(d, kLabel, kTxt, text, sizeof text), 0);
    EXPECT_STREQ(text, "renamed label");
    EXPECT_EQ(set(kLabel, kU32, 5u), -2078);
    // Digits in a text are not converted to a number, so this is a type mismatch.
    EXPECT_EQ(QuonSimDesignSetParamByName(d, kWidth0, kTxt, "640"), -2078);

    // An unknown name and an unknown index share -2070, a null design gives -6, and an unknown
    // type code gives the same -2078 as a mismatch.
    EXPECT_EQ(set("Device1_Process0_Nothing", kU32, 1u), -2070);
    EXPECT_EQ(QuonSimDesignSetParam(d, 9999, kU32, &narrow), -2070);
    EXPECT_EQ(QuonSimDesignSetParamByName(nullptr, kWidth0, kU32, &narrow), -6);
    EXPECT_EQ(QuonSimDesignSetParamByName(d, kWidth0, 99, &narrow), -2078);
}

TEST_F(Parameters, InfoDescribesTypeAccessAndLimits)
{
    QuonSimParamInfo info{};
    ASSERT_EQ(QuonSimDesignParamInfo(d, QuonSimDesignParamIndex(d, kWidth0), &info), 0);
    EXPECT_STREQ(info.fullName, kWidth0);
    EXPECT_EQ(info.type, kU32);
    // The comparison is exact, so an extra flag fails as surely as a missing one.
    EXPECT_EQ(info.flags, QUON_SIM_PARAM_READABLE | QUON_SIM_PARAM_WRITABLE | QUON_SIM_PARAM_HAS_MIN | QUON_SIM_PARAM_HAS_MAX);
    EXPECT_EQ(info.minimum, 1);
    EXPECT_EQ(info.maximum, 16384);
    ASSERT_EQ(QuonSimDesignParamInfo(d, QuonSimDesignParamIndex(d, kFrameCount), &info), 0);
    EXPECT_EQ(info.type, kU64);
    EXPECT_EQ(info.flags, QUON_SIM_PARAM_READABLE);
    EXPECT_EQ(HapGetParamFlags(d, QuonSimDesignParamIndex(d, kFrameCount)), 1);
}

// Frame parameters change the design record's frame settings (what quon_hal
// hands to the board when the design is put on it) and the DMA queries.
TEST_F(Parameters, FrameParametersChangeTheChannelsFrame)
{
    EXPECT_EQ(set("Device1_Process0_Buffer_1_XLength", kU32, 1000u), 0);
    EXPECT_EQ(set("Device1_Process0_Buffer_1_YLength", kU32, 20u), 0);
    EXPECT_EQ(record().frames[1].width, 1000u);
    EXPECT_EQ(record().frames[1].height, 20u);
    // Only the size was written, so the depth of channel 1 must stay at 12.
    EXPECT_EQ(record().frames[1].bitsPerPixel, 12u);
    EXPECT_EQ(HapGetDmaWidth(d, 1), 1000);
    EXPECT_EQ(HapGetDmaHeight(d, 1), 20);
    // Other channels keep theirs.
    EXPECT_EQ(record().frames[0].width, 640u);
}

TEST(ParametersPerComponent, WidthInComponentsAndImpossibleFrames)
{
    const auto path = quon::testing::sdkDir() / "Hardware Applets" / "TB12-CXP-4" / "Acq_QuadCxpArea.hap";
    HapDesign* d = HapLoadHapFileWithType(path.c_str(), 0, 0);
    ASSERT_NE(d, nullptr) << HapGetLastErrorText();
    const auto& rec = *reinterpret_cast<const QuonSimDesign*>(d);
    // The record's width counts pixels while the length parameter counts components: 3072 / 3 =
    // 1024. With one component per pixel the same length gives 3072 pixels, as checked below.
    EXPECT_EQ(rec.frames[0].width, 1024u);  // 3072 components of RGB
    EXPECT_EQ(rec.frames[0].components, 3u);
    uint32_t v = 1;
    EXPECT_EQ(QuonSimDesignSetParamByName(d, "Device1_Process0_Buffer_0_Components", kU32, &v), 0);
    EXPECT_EQ(rec.frames[0].width, 3072u);
    EXPECT_EQ(HapGetDmaBitWidth(d, 0), 8);
    // Two components is no pixel format the generator makes.
    v = 2;
    EXPECT_EQ(QuonSimDesignSetParamByName(d, "Device1_Process0_Buffer_0_Components", kU32, &v), -6000);
    // A pixel format of 9 is refused, while 10 is accepted and becomes the frame's bitsPerPixel.
    v = 9;
    EXPECT_EQ(QuonSimDesignSetParamByName(d, "Device1_Process0_Buffer_0_PixelFormat", kU32, &v), -6000);
    v = 10;
    EXPECT_EQ(QuonSimDesignSetParamByName(d, "Device1_Process0_Buffer_0_PixelFormat", kU32, &v), 0);
    EXPECT_EQ(rec.frames[0].bitsPerPixel, 10u);
    EXPECT_EQ(HapUnloadHapFile(d), 0);
}

TEST(ParametersItems, FilteredItemsAreGone)
{
    const auto path = quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Acq_QuadDmaEvents.hap";
    HapDesign* all = HapLoadHapFileWithType(path.c_str(), 0, 0);
    // The filter returns 0 to refuse an item and 1 to keep it. The lambda captures nothing, so it
    // can be passed as a plain function pointer.
    HapDesign* some = HapLoadHapFileWithTypeFiltered(path.c_str(), 0, 0, [](uint32_t id) { return id == 0x8156000u ? 0 : 1; });
    ASSERT_TRUE(all && some);
    EXPECT_EQ(QuonSimDesignHasItem(all, 0x8156000u), 1);
    EXPECT_EQ(QuonSimDesignHasItem(some, 0x8156000u), 0);
    EXPECT_EQ(QuonSimDesignHasItem(some, 0x8150001u), 1);
    // The filter would have let this id through, but the design has no such item, so the answer is
    // still 0.
    EXPECT_EQ(QuonSimDesignHasItem(some, 0x1234u), 0);
    HapUnloadHapFile(all);
    HapUnloadHapFile(some);
}

}  // namespace
