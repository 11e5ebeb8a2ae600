/*
 * Checks the text format of field parameters directly on records, with no grabber involved:
 * accessOf wraps a vector, writeFieldParameterFile puts it into a section, and readBack parses
 * that section into a new vector. Failures arrive in two ways, and the tests keep them apart. A
 * section that is not in the file is a returned -9003, while a refused file or name is a
 * GenericException, which codeOf turns into its code. The last tests cover file names, integer
 * conversion and the applet name. Tests that need files work in a temporary folder of their own.
 */
#include "FieldParameterFile.h"
#include "GenericException.h"
#include "TempDir.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <vector>

using namespace quon::runtime;

namespace {

// Gives an empty string when the file cannot be opened, so a missing file shows up as a failed
// text comparison.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The record borrows the vector's buffer, so the vector must outlive it and must not be resized
// meanwhile. The type number has to fit the width of T, as nothing here checks it.
template <typename T>
FieldParameterAccess accessOf(uint32_t type, std::vector<T>& values)
{
    return FieldParameterAccess{type, 0, static_cast<uint32_t>(values.size()), values.data()};
}

// The parser hands over a buffer that has to be released, so the elements are copied into the
// vector first. T must match the width of the expected type, because the untyped pointer is simply
// cast.
template <typename T>
std::vector<T> readBack(const std::string& name, uint32_t dma, const std::string& path, uint32_t expectedType)
{
    FieldParameterAccess got{};
    EXPECT_EQ(parseFieldParameterFile(name, dma, path, &got, nullptr), 0);
    EXPECT_EQ(got.elementType, expectedType);
    std::vector<T> out(static_cast<T*>(got.values), static_cast<T*>(got.values) + got.count);
    releaseFieldParameterAccess(got);
    return out;
}

// Returns 0 when nothing is thrown. The callable's own result is dropped, so a returned code such
// as -9003 would also look like 0; calls that report that way are compared directly instead. Other
// exception types pass through and fail the test.
int32_t codeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const GenericException& e) {
        return e.code();
    }
    return 0;
}

}  // namespace

TEST(FieldParameterFile, RoundTripsEveryElementTypeWithExtremeValues)
{
    quon::testing::TempDir dir;
    const std::string path = dir.str() + "/lut.mfs";
    std::vector<uint32_t> u32(100);
    // The product is cut to 32 bits, which scatters the values over the whole range: index 2 gives
    // 5308871522 - 4294967296 = 1013904226.
    for (size_t i = 0; i < u32.size(); ++i)
        u32[i] = static_cast<uint32_t>(i * 2654435761u);
    u32[0] = 0xFFFFFFFFu;  // all bits set survives the round trip
    u32[1] = 0;
    // Values that break if the text passes through a signed integer or a double: the top bit
    // alone, all bits set, and a number needing more than a double's 53 bits of precision.
    std::vector<uint64_t> u64{0, 1, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 1234567890123456789ull};
    std::vector<double> dbl{0.0, 1.0 / 3.0, -2.5e-300, 1.7976931348623157e308, 123456.789012345, -0.0};

    auto a = accessOf(2, u32);
    writeFieldParameterFile(a, 0, "ZU_LUT", path);
    auto b = accessOf(4, u64);
    // Goes into the same file as the section before it, so the read-backs below also show that
    // each save keeps the earlier sections.
    writeFieldParameterFile(b, 1, "ZU_BIG", path);
    auto c = accessOf(5, dbl);
    writeFieldParameterFile(c, 0, "ZU_GAIN", path);

    EXPECT_EQ(readBack<uint32_t>("ZU_LUT", 0, path, 2), u32);
    EXPECT_EQ(readBack<uint64_t>("ZU_BIG", 1, path, 4), u64);
    auto d = readBack<double>("ZU_GAIN", 0, path, 5);
    ASSERT_EQ(d.size(), dbl.size());
    // Compared byte by byte because -0.0 == 0.0 holds, and a lost sign would otherwise go
    // unnoticed.
    for (size_t i = 0; i < dbl.size(); ++i)
        EXPECT_EQ(std::memcmp(&d[i], &dbl[i], sizeof(double)), 0) << i << ": " << d[i] << " vs " << dbl[i];
}

TEST(FieldParameterFile, WritesTheDocumentedLayout)
{
    quon::testing::TempDir dir;
    const std::string path = dir.str() + "/f.mfs";
    // Thirty elements do not end on a full row: the line breaks after index 27 and two entries
    // remain, so both a row break and the list's ending are covered.
    std::vector<uint32_t> v(30, 7);
    auto a = accessOf(1, v);
    writeFieldParameterFile(a, 2, "ZU_X", path);
    const std::string text = slurp(path);
    // Everything ahead of the contents must match exactly, including the order of the lines and
    // the absence of blanks around the equals sign.
    EXPECT_EQ(text.substr(0, text.find("contents")), "[ZU_X:2]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=30\n");
    EXPECT_NE(text.find("contents={\\\n0:7,"), std::string::npos);
    EXPECT_NE(text.find("27:7,\\\n28:7,29:7};\n"), std::string::npos);
}

// Uses neighbours that a loose match would destroy: a longer name starting with the same text, and
// the same name under another index. Only the section whose name and index both match may be
// replaced.
TEST(FieldParameterFile, SavingAgainReplacesTheSectionAndKeepsTheOthers)
{
    quon::testing::TempDir dir;
    const std::string path = dir.str() + "/f.mfs";
    std::vector<uint32_t> one{1, 2}, two{3, 4}, other{9};
    auto a = accessOf(2, one);
    writeFieldParameterFile(a, 0, "ZU_A", path);
    auto o = accessOf(2, other);
    writeFieldParameterFile(o, 0, "ZU_A_LONGER", path);  // a name that contains the other
    writeFieldParameterFile(o, 1, "ZU_A", path);
    auto b = accessOf(2, two);
    writeFieldParameterFile(b, 0, "ZU_A", path);
    EXPECT_EQ(readBack<uint32_t>("ZU_A", 0, path, 2), two);
    EXPECT_EQ(readBack<uint32_t>("ZU_A", 1, path, 2), other);
    EXPECT_EQ(readBack<uint32_t>("ZU_A_LONGER", 0, path, 2), other);
    const std::string text = slurp(path);
    EXPECT_EQ(text.find("[ZU_A:0]"), 0u) << "the new section comes first";
    EXPECT_EQ(text.find("[ZU_A:0]", 1), std::string::npos) << "the old section is gone";
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// A null pointer with count 0 is valid input. The section must still be written, since otherwise
// the parse inside readBack would return -9003 instead of 0.
TEST(FieldParameterFile, EmptyFieldRoundTrips)
{
    quon::testing::TempDir dir;
    const std::string path = dir.str() + "/f.mfs";
    FieldParameterAccess empty{2, 0, 0, nullptr};
    writeFieldParameterFile(empty, 0, "ZU_E", path);
    EXPECT_TRUE(readBack<uint32_t>("ZU_E", 0, path, 2).empty());
}

TEST(FieldParameterFile, MissingSectionAndMissingEntries)
{
    quon::testing::TempDir dir;
    // Written by hand to show what the parser tolerates: a comment line, blanks around the
    // separators, a hexadecimal value and a section with nothing but its header.
    auto path = dir.write("f.mfs", "# comment\n[ZU_A:0]\ntype = ZU_PARAM_TYPE_INT32_T\nsize=4\ncontents={ 1 : 5 , 3:0x10 };\n"
                                   "[ZU_B:0]\n").string();
    // Elements without an entry become 0. Size 4 with entries 1:5 and 3:0x10 therefore gives 0, 5,
    // 0, 16. The signed 32-bit type name comes back as element type 2.
    EXPECT_EQ(readBack<uint32_t>("ZU_A", 0, path, 2), (std::vector<uint32_t>{0, 5, 0, 16}));
    FieldParameterAccess got{};
    // The same name under another index counts as absent, just like an unknown name. Both are
    // returned codes, not exceptions.
    EXPECT_EQ(parseFieldParameterFile("ZU_A", 1, path, &got, nullptr), -9003);
    EXPECT_EQ(parseFieldParameterFile("ZU_C", 0, path, &got, nullptr), -9003);
}

struct MalformedCase {
    const char* title;
    const char* content;
    int32_t code;
};

class MalformedFieldFile : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedFieldFile, IsRefusedWithItsCode)
{
    quon::testing::TempDir dir;
    auto path = dir.write("f.mfs", GetParam().content).string();
    FieldParameterAccess got{};
    // The closing 1000 is passed in this call alone; the case with size=4000000000 lies far above
    // it.
    EXPECT_EQ(codeOf([&] { parseFieldParameterFile("ZU_A", 0, path, &got, nullptr, 1000); }),
              GetParam().code);
    // A refused file must leave the record as it was, so the caller has nothing to release.
    EXPECT_EQ(got.values, nullptr);
}

// These sections are present but broken, hence -5000 rather than the -9003 of an absent one. Some
// cases sit right at a limit: 4294967296 is one more than 32 bits can hold, and -1 would become a
// huge count if it were read as unsigned. A blank before a zero value is refused, although "1 : 5"
// is accepted in the test above.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFieldFile,
    ::testing::Values(
        MalformedCase{"no colon", "[ZU_A]\n", -5000}, MalformedCase{"bad index", "[ZU_A:x]\n", -5000},
        MalformedCase{"no type", "[ZU_A:0]\nsize=1\n", -5000},
        MalformedCase{"unknown type", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_STRING\n", -5000},
        MalformedCase{"no size", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_DOUBLE\ncontents={0:1};\n", -5000},
        MalformedCase{"size too large for the parameter", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=4000000000\n",
                      -5000},
        MalformedCase{"negative size", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=-1\n", -5000},
        MalformedCase{"missing brace", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=1\ncontents=0:1};\n", -5000},
        MalformedCase{"missing closing brace", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=1\ncontents={0:1;\n",
                      -5000},
        MalformedCase{"empty list", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=1\ncontents={};\n", -5000},
        MalformedCase{"zero with a blank", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=1\ncontents={0: 0};\n",
                      -5000},
        MalformedCase{"value too large", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=1\ncontents={0:4294967296};\n",
                      -5000},
        MalformedCase{"infinite double", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_DOUBLE\nsize=1\ncontents={0:inf};\n", -5000},
        MalformedCase{"junk after the section", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=1\ncontents={0:1};\nx=1\n",
                      -5000},
        MalformedCase{"binary", "[ZU_A:0]\ntype=\x01\xff\nsize=1\n", -5000},
        // Keys are whole: a key that ends in the wanted one is not its line.
        MalformedCase{"type inside another key", "[ZU_A:0]\nsubtype=ZU_PARAM_TYPE_UINT32_T\nsize=1\ncontents={0:1};\n",
                      -5000},
        MalformedCase{"size inside another key", "[ZU_A:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nresize=1\ncontents={0:1};\n",
                      -5000},
        MalformedCase{"contents inside another key",
                      "[ZU_A:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=1\nmycontents={0:1};\n", -5000},
        MalformedCase{"key text in the value only", "[ZU_A:0]\nx=type=ZU_PARAM_TYPE_UINT32_T\nsize=1\n", -5000}));

// An absent file is thrown as -101, unlike an absent section. The writer does not create missing
// folders, so it ends with the same code.
TEST(FieldParameterFile, MissingFileAndFailedWriteLeaveThingsAlone)
{
    quon::testing::TempDir dir;
    FieldParameterAccess got{};
    EXPECT_EQ(codeOf([&] { parseFieldParameterFile("ZU_A", 0, dir.str() + "/none.mfs", &got, nullptr); }), -101);
    std::vector<uint32_t> v{1};
    auto a = accessOf(2, v);
    EXPECT_EQ(codeOf([&] { writeFieldParameterFile(a, 0, "ZU_A", dir.str() + "/no/such/folder/x.mfs"); }), -101);
}

TEST(FieldParameterFile, FileNameChecks)
{
    quon::testing::TempDir dir;
    std::string noExt = dir.str() + "/file";
    EXPECT_EQ(codeOf([&] { checkParameterFileName(noExt, true, true); }), -101);
    std::string mcf = dir.str() + "/cfg.mcf";
    // With the last flag false the name is corrected in place: ".mcf" is exchanged for ".mfs",
    // while the foreign ".txt" below keeps its ending and gets ".mfs" appended. With the flag
    // true, ".txt" is refused.
    EXPECT_TRUE(checkParameterFileName(mcf, true, false));
    EXPECT_EQ(mcf, dir.str() + "/cfg.mfs");
    std::string other = dir.str() + "/cfg.txt";
    EXPECT_EQ(codeOf([&] { checkParameterFileName(other, true, true); }), -101);
    EXPECT_TRUE(checkParameterFileName(other, true, false));
    EXPECT_EQ(other, dir.str() + "/cfg.txt.mfs");
    std::string missing = dir.str() + "/missing.mfs";
    EXPECT_FALSE(checkParameterFileName(missing, false, true));

    // The readability check takes null, and it refuses a bare extension and one in capitals.
    EXPECT_EQ(codeOf([&] { checkFieldParameterFileReadable(nullptr); }), -101);
    EXPECT_EQ(codeOf([&] { checkFieldParameterFileReadable(".mfs"); }), -101);
    EXPECT_EQ(codeOf([&] { checkFieldParameterFileReadable("a.MFS"); }), -101);
    EXPECT_EQ(codeOf([&] { checkFieldParameterFileReadable(missing.c_str()); }), -101);
    // The variable now holds the corrected name cfg.mfs. Nothing in this test writes that file
    // itself, so the 0 relies on the earlier check of mcf having left a readable file there; keep
    // that call first.
    EXPECT_EQ(codeOf([&] { checkFieldParameterFileReadable(mcf.c_str()); }), 0);
}

TEST(FieldParameterFile, ValueWidening)
{
    uint32_t small = 0xFFFFFFFFu;
    int64_t big = -5;
    // Type 2 is widened without sign: 0xFFFFFFFF becomes 4294967295, not -1. Type 3 keeps its
    // sign, and a double (5) is refused.
    EXPECT_EQ(paramValueToInt64(&small, 2), 0xFFFFFFFFll);
    EXPECT_EQ(paramValueToInt64(&big, 3), -5);
    EXPECT_THROW(paramValueToInt64(&big, 5), std::runtime_error);
    uint32_t out = 0;
    // Only the low 32 bits are stored: 0x100000007 becomes 7 with no error.
    int64ToParamValue(0x100000007ll, &out, 7);
    EXPECT_EQ(out, 7u);
    EXPECT_THROW(int64ToParamValue(1, &out, 6), std::runtime_error);
}

TEST(FieldParameterFile, AppletNameForTheConfigurationSection)
{
    EXPECT_EQ(appletFileNameForConfig("/opt/q/dll/TB12-QL-1A/libZarnex_A1.so"), "Zarnex_A1");
    EXPECT_EQ(appletFileNameForConfig("C:\\x\\libfoo.so"), "foo");
    // Only a leading "lib" is dropped. The one inside "calib_x" must stay, so a plain search and
    // erase would fail here.
    EXPECT_EQ(appletFileNameForConfig("/a/calib_x.so"), "calib_x");
    EXPECT_EQ(appletFileNameForConfig("design.hap"), "design");
}
