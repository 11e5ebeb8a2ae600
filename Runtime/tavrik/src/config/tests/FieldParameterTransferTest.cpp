// One field parameter between a grabber and an ".mfs" file: round trips of
// every element type, sections replaced in place, and malformed files refused
// with their code while the parameter keeps its values.
#include "FakeGrabber.h"
#include "FieldParameterFile.h"
#include "TempDir.h"
#include "FileText.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>

using namespace quon::runtime;
using namespace quon::runtime::testing;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and a
// full table. The folder is declared before the path made from it, since members are initialised
// in that order.
class FieldParameterTransfer : public ::testing::Test {
protected:
    FieldParameterTransfer()
    {
        // Apart from the three writable element types, the table holds a read-only field (103) and
        // a plain parameter (104) for the refusals. Some tests rely on the order: positions 0 to 2
        // are ids 100 to 102.
        grabber.parameters = {
            {100, "ZU_LUT32", ZU_PARAM_TYPE_FIELD_UINT32, true, 6, {}},
            {101, "ZU_LUT64", ZU_PARAM_TYPE_FIELD_UINT64, true, 5, {}},
            {102, "ZU_GAINS", ZU_PARAM_TYPE_FIELD_DOUBLE, true, 6, {}},
            {103, "ZU_LUT32_READONLY", ZU_PARAM_TYPE_FIELD_UINT32, false, 2, {}},
            {104, "ZU_WIDTH", ZU_PARAM_TYPE_UINT32_T, true, 0, {}},
            {105, "ZU_LUT", ZU_PARAM_TYPE_FIELD_UINT32, true, 3, {}},  // a name inside ZU_LUT32's
        };
        grabber.valuesOf(100, 0) = {0, 1, 0xFFFFFFFFu, 0x80000000u, 12345, 0xFFFFFFFEu};
        // The last value is 2^64 - 2. A detour through a double would round it, and a signed parse
        // could not hold it.
        grabber.valuesOf(101, 0) = {0, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 1, 18446744073709551614ull};
        // Stored as bit patterns, so the later comparison is exact. One third, the largest double
        // and the smallest denormal come back unchanged only if the file text has enough digits.
        grabber.valuesOf(102, 0) = {bitsOf(0.0), bitsOf(1.0 / 3.0), bitsOf(-2.5e-300),
                                    bitsOf(std::numeric_limits<double>::max()),
                                    bitsOf(std::numeric_limits<double>::denorm_min()), bitsOf(-123456.789012345)};
        grabber.valuesOf(103, 0) = {7, 8};
        grabber.valuesOf(105, 0) = {1, 2, 3};
    }

    // Failures come back as codes because the grabber catches the exceptions. A null path cannot
    // pass through the std::string, so tests for it call the grabber directly.
    int32_t save(int32_t id, uint32_t dma, const std::string& path)
    {
        return grabber.saveFieldParameter(id, dma, path.c_str());
    }
    int32_t load(int32_t id, uint32_t dma, const std::string& path)
    {
        return grabber.loadFieldParameter(id, dma, path.c_str());
    }

    quon::testing::TempDir dir;
    std::string mfs = dir.str() + "/fields.mfs";
    FakeGrabber grabber;
};

TEST_F(FieldParameterTransfer, EveryElementTypeRoundTripsWithExtremeValues)
{
    for (int32_t id : {100, 101, 102})
        ASSERT_EQ(save(id, 0, mfs), 0) << id;
    // A deep copy of the table, untouched by the overwriting that follows.
    const auto saved = grabber.parameters;
    // Replaces the values so that only a working load can bring them back; 42 occurs in none of
    // the fields.
    for (int32_t id : {100, 101, 102})
        std::fill(grabber.valuesOf(id, 0).begin(), grabber.valuesOf(id, 0).end(), 42);
    for (int32_t id : {100, 101, 102})
        ASSERT_EQ(load(id, 0, mfs), 0) << id;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(grabber.parameters[i].values, saved[i].values) << grabber.parameters[i].name;
}

// Saves ZU_LUT on both sides of two ZU_LUT32 sections. Matching on the start of a name would
// remove the wrong one, and ignoring the index would merge the two DMA indices.
TEST_F(FieldParameterTransfer, SavingAgainReplacesTheSectionInPlace)
{
    ASSERT_EQ(save(105, 0, mfs), 0);
    ASSERT_EQ(save(100, 0, mfs), 0);
    grabber.valuesOf(100, 1) = {9, 9, 9, 9, 9, 9};
    ASSERT_EQ(save(100, 1, mfs), 0);
    grabber.valuesOf(105, 0) = {4, 5, 6};
    ASSERT_EQ(save(105, 0, mfs), 0);
    const std::string text = fileText(mfs);
    // The bracket and colon belong to the search text, so "[ZU_LUT32:0]" cannot pass for it. The
    // second search starts at 1 to skip the section just found.
    EXPECT_EQ(text.find("[ZU_LUT:0]"), 0u);
    EXPECT_EQ(text.find("[ZU_LUT:0]", 1), std::string::npos) << "the old section is gone";
    EXPECT_NE(text.find("[ZU_LUT32:0]"), std::string::npos) << "a name containing the other is kept";
    EXPECT_NE(text.find("[ZU_LUT32:1]"), std::string::npos);

    // Cleared first, so the values checked below for index 0 must come from the file: the second
    // save of 105 and the first save of 100.
    grabber.valuesOf(105, 0) = {0, 0, 0};
    grabber.valuesOf(100, 0) = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(load(105, 0, mfs), 0);
    ASSERT_EQ(load(100, 0, mfs), 0);
    ASSERT_EQ(load(100, 1, mfs), 0);
    EXPECT_EQ(grabber.valuesOf(105, 0), (std::vector<uint64_t>{4, 5, 6}));
    EXPECT_EQ(grabber.valuesOf(100, 0), (std::vector<uint64_t>{0, 1, 0xFFFFFFFFu, 0x80000000u, 12345, 0xFFFFFFFEu}));
    EXPECT_EQ(grabber.valuesOf(100, 1), (std::vector<uint64_t>{9, 9, 9, 9, 9, 9}));
}

TEST_F(FieldParameterTransfer, ParameterAndFileChecks)
{
    EXPECT_EQ(save(0, 0, mfs), -2070);
    EXPECT_EQ(grabber.saveFieldParameter(100, 0, nullptr), -101);
    EXPECT_EQ(save(100, 0, dir.str() + "/fields.txt"), -101);
    // The name is refused before anything is created on disk.
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "/fields.txt"));
    EXPECT_EQ(save(104, 0, mfs), -2070) << "not a field parameter";
    EXPECT_EQ(save(999, 0, mfs), -2070) << "unknown parameter";
    // This save also prepares the loads below. The file now exists with a section for 103, so its
    // -2070 comes from the parameter being read-only, and the -9003 for 100 means an absent
    // section rather than an absent file.
    EXPECT_EQ(save(103, 0, mfs), 0) << "read-only fields are saved";

    EXPECT_EQ(load(103, 0, mfs), -2070) << "but not loaded";
    EXPECT_EQ(load(100, 0, mfs), -9003) << "no section for it";
    EXPECT_EQ(load(100, 0, dir.str() + "/missing.mfs"), -101);
    EXPECT_EQ(grabber.loadFieldParameter(100, 0, nullptr), -101);
    EXPECT_EQ(load(-5, 0, mfs), -2070);
    // None of the refused loads got as far as writing to the grabber.
    EXPECT_EQ(grabber.sets, 0);
}

struct BadFile {
    const char* title;
    const char* contents;
    int32_t code;
};

// Takes WithParamInterface because the fixture already derives from Test; TestWithParam would
// bring in a second Test base.
class MalformedFieldFileForParameter : public FieldParameterTransfer,
                                       public ::testing::WithParamInterface<BadFile> {};

// A refused load must be free of side effects: no write is counted, the values of every parameter
// stay equal to the copy taken before, and the file keeps its bytes.
TEST_P(MalformedFieldFileForParameter, IsRefusedAndChangesNothing)
{
    const auto before = grabber.parameters;
    const auto path = dir.write("bad.mfs", GetParam().contents).string();
    const std::string fileBefore = fileText(path);
    EXPECT_EQ(load(100, 0, path), GetParam().code);
    EXPECT_EQ(grabber.sets, 0);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(grabber.parameters[i].values, before[i].values);
    EXPECT_EQ(fileText(path), fileBefore);
}

// The files are loaded into parameter 100, which has six 32-bit elements. Size 7 is therefore one
// too many, while size 2 would be acceptable and leaves the named defect to cause the refusal.
// Broken text gives -5000. A section that stops before its contents line counts as absent, with
// -9003, and so does a file that holds only another parameter.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFieldFileForParameter,
    ::testing::Values(
        BadFile{"more elements than the parameter has",
                "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=7\ncontents={0:1};\n", -5000},
        BadFile{"a huge size", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=4294967295\ncontents={0:1};\n", -5000},
        BadFile{"elements of another width", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT64_T\nsize=2\ncontents={0:1};\n",
                -5000},
        BadFile{"doubles for integers", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_DOUBLE\nsize=2\ncontents={0:1.5};\n", -5000},
        BadFile{"unknown type", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_FLOAT\nsize=2\ncontents={0:1};\n", -5000},
        BadFile{"no type line", "[ZU_LUT32:0]\nsize=2\ncontents={0:1};\n", -5000},
        BadFile{"no size line", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\ncontents={0:1};\n", -5000},
        BadFile{"size not a number", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=many\ncontents={0:1};\n", -5000},
        BadFile{"no opening brace", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=2\ncontents=0:1};\n", -5000},
        BadFile{"no closing brace", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=2\ncontents={0:1;\n", -5000},
        BadFile{"empty contents", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=2\ncontents={};\n", -5000},
        BadFile{"value beyond 32 bits", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=2\ncontents={0:4294967296};\n",
                -5000},
        BadFile{"index not a number", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=2\ncontents={x:1};\n", -5000},
        BadFile{"junk after the section", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=2\ncontents={0:1};\njunk\n",
                -5000},
        BadFile{"header without index", "[ZU_LUT32]\ntype=ZU_PARAM_TYPE_UINT32_T\n", -5000},
        BadFile{"index not a number in the header", "[ZU_LUT32:zero]\n", -5000},
        BadFile{"section cut short", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=2\n", -9003},
        BadFile{"only another parameter", "[ZU_GAINS:0]\ntype=ZU_PARAM_TYPE_DOUBLE\nsize=1\ncontents={0:1};\n", -9003},
        BadFile{"binary bytes", "[ZU_LUT32:0]\ntype=\x01\x02\xff\nsize=2\n", -5000}));

TEST_F(FieldParameterTransfer, AppletAnsweringAnotherFieldSizeIsRefused)
{
    // Overrides the read alone, so size and type are still answered from the table. The save step
    // receives the object by reference and reaches this version through the virtual call.
    struct Liar : FakeGrabber {
        int32_t getWithType(int32_t, void* value, uint32_t, int32_t) override
        {
            // Returns success with a count other than the requested one: a request for 6 elements
            // comes back as 106. Trusting it would mean reading past the buffer.
            static_cast<FieldParameterAccess*>(value)->count += 100;
            return 0;
        }
    } liar;
    liar.parameters = grabber.parameters;
    // This is the code that guarded gives to a standard exception without a code of its own.
    EXPECT_EQ(liar.saveFieldParameter(100, 0, mfs.c_str()), -1);
    // An empty text stands for an absent file as well as an empty one, so either is accepted.
    EXPECT_EQ(fileText(mfs), "") << "nothing written";
}

}  // namespace
