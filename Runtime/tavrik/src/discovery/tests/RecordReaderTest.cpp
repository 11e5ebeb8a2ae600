// What the readers make of applet libraries and designs: every integer and
// text property of their records, the runtime-version rule and the tags.
#include "DiscoveryInstallation.h"

#include "discovery/AppletIterator.h"
#include "discovery/AppletReaders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

using namespace quon::runtime;
using quon::testing::DiscoveryInstallation;

namespace {

// Sign-extended bit 31: OR'd with a record's low capability bits it gives a negative 64-bit value.
// With 0x440 the result is 0xFFFFFFFF80000440, which reads as -2147482560.
constexpr uint64_t FromFile = 0xFFFFFFFF80000000ull;

// The maps are keyed by property id. An id left out of a row is not checked for that file, which
// is why DesignTwo.hap can list fewer of them than the others.
struct Expected {
    const char* file;
    std::map<int32_t, int64_t> ints;
    std::map<int32_t, std::string> texts;  // text 11 and 6 are checked against the path
};

// The rows cover a library that answers most codes, one that leaves many unanswered, a library
// without Info, and two designs. The library without Info still gets a record: no capabilities,
// the full file name as its name, and "n/a" as its version.
const Expected expectedRecords[] = {
    {"libAreaApplet.so",
     {{0, 0x35F}, {1, static_cast<int64_t>(FromFile | 0x440)}, {2, -1}, {3, 4}, {4, 2}, {7, 2}, {8, 3}, {9, 4},
      {10, 1}, {11, 7}, {12, 2}, {13, 3}, {14, 1}},
     {{0, "{a1a1a1a1-0000-4000-8000-00000000000a}"}, {1, "a-bitstream-0001"}, {3, "libAreaApplet"},
      {4, "Area test applet"}, {5, "KestrilApplets/Test"}, {8, "Linux/x64"}, {9, "interface=cxp,type=line,lag=1"},
      {10, "2.3"}, {12, "5.8.2-81495"}}},
    {"libLineApplet.so",
     {{0, 0x247}, {1, static_cast<int64_t>(FromFile | 0x1263)}, {2, -1}, {3, 1}, {4, 1}, {7, 0}, {8, 0}, {9, 0},
      {10, 2}, {11, 0}, {12, 0}, {13, 1}, {14, 0}},
     {{0, "{b2b2b2b2-0000-4000-8000-00000000000b}"}, {1, ""}, {3, "libLineApplet"}, {4, "Lumvar"},
      {5, "Lumvar:Area"}, {8, "Linux/x64"}, {9, "interface=clhs,type=area,color=rgb,family=acquisition,lag=2"},
      {10, "1.4.7"}, {12, "5.10.0"}}},
    {"libNotAnApplet.so",
     {{0, 0x244}, {1, 0}, {2, -1}, {3, 1}, {4, 1}, {7, 0}, {8, 0}, {9, 0}, {10, 1}, {11, 0}, {12, 0}, {13, 0},
      {14, 0}},
     {{0, ""}, {1, ""}, {3, "libNotAnApplet.so"}, {4, ""}, {5, "Other"}, {8, ""}, {9, ""}, {10, "n/a"}, {12, ""}}},
    {"DesignOne.hap",
     {{0, 0x357}, {1, static_cast<int64_t>(FromFile | 0x103)}, {2, -1}, {3, 0}, {4, 2}, {7, 0}, {8, 0}, {9, 0},
      {10, 1}, {11, 4}, {12, 1}, {13, 1}, {14, 0}},
     {{0, "{d1d1d1d1-0000-4000-8000-000000000001}"}, {1, "one-bitstream"}, {3, "DesignOne"}, {4, "Ormilo"},
      {5, "Ormilo"}, {8, "Windows/IA32, Linux/x64"}, {9, ""}, {10, "OM 3.2.1"}, {12, "5.8.2-81495"}}},
    {"DesignTwo.hap",
     {{0, 0x245}, {2, -1}, {7, 0}, {8, 0}, {9, 0}, {10, 1}, {13, 1}, {14, 0}},
     {{1, "two-bitstream"}, {3, "DesignTwo"}, {8, "Windows/IA32"}, {10, "OM 5.0.0"}, {12, "5.10.1"}}},
};

}  // namespace

TEST(AppletRecords, EveryPropertyOfEachKindOfRecord)
{
    DiscoveryInstallation tree;
    AppletIterator iterator;
    // One record for each row of the table, so the library that is no applet has to be counted
    // too.
    ASSERT_EQ(scanBoardApplets(iterator, 0, 1, 0, tree.root().c_str()), 5);
    for (const Expected& e : expectedRecords) {
        const AppletRecord* r = iterator.findItem(e.file);
        ASSERT_NE(r, nullptr) << e.file;
        for (const auto& [id, value] : e.ints)
            EXPECT_EQ(appletIntProperty(*r, id), value) << e.file << " integer " << id;
        for (const auto& [id, text] : e.texts) {
            // Two layers can be empty: the optional when the id is unknown, the pointer when the
            // record has no such data. Both are ruled out before the text is compared; an empty
            // text passes, as its pointer is not null.
            const std::optional<const char*> got = appletStringProperty(*r, id);
            ASSERT_TRUE(got && *got) << e.file << " text " << id;
            EXPECT_STREQ(*got, text.c_str()) << e.file << " text " << id;
        }
        EXPECT_EQ(*appletStringProperty(*r, 6), r->path);
        EXPECT_STREQ(*appletStringProperty(*r, 11), e.file);
        // Gaps and ids outside the range must give an empty optional. A number could not signal
        // this: property 2 is -1 in every row, and that is a valid answer.
        for (int32_t id : {5, 6, 15, -1})
            EXPECT_EQ(appletIntProperty(*r, id), std::nullopt) << id;
        for (int32_t id : {2, 13, -1})
            EXPECT_EQ(appletStringProperty(*r, id), std::nullopt) << id;
    }
    const AppletRecord* area = iterator.findItem("libAreaApplet.so");
    // The icon is raw bytes without a terminator, so it is compared by length and not as a text.
    const char* icon = *appletStringProperty(*area, 7);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(std::memcmp(icon, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(*appletStringProperty(*iterator.findItem("libLineApplet.so"), 7), nullptr) << "no icon";
    EXPECT_LT(*appletIntProperty(*area, 1), 0) << "the upper capability bits make the value negative";
}

// The design tool's version takes its form from "OMSVERSION"; a part of the
// other kind counts as missing (a number read as a text, or a short text read
// as a number, would run past its data).
TEST(AppletRecords, DesignToolVersionPartsOfTheOtherKindCountAsMissing)
{
    DiscoveryInstallation tree;
    // In the first case OMSVERSION is a text, so the numeric revision counts as 0 and the build
    // "7" is kept: 5.0.7. The second is the reverse: the text revision becomes 0 between the
    // numbers 3 and 1. The third has no build at all, which also reads as 0.
    const struct {
        const char* userInfos;
        const char* expected;
    } cases[] = {
        {R"([ { "name": "OMSVERSION", "text": "5" }, { "name": "OMSREVISION", "numbers": [1094795585] },
             { "name": "OMSBUILD", "text": "7" } ])",
         "OM 5.0.7"},
        {R"([ { "name": "OMSVERSION", "numbers": [3] }, { "name": "OMSREVISION", "text": "" },
             { "name": "OMSBUILD", "numbers": [1] } ])",
         "OM 3.0.1"},
        {R"([ { "name": "OMSVERSION", "numbers": [6] }, { "name": "OMSREVISION", "numbers": [2] } ])", "OM 6.2.0"},
    };
    for (const auto& c : cases) {
        tree.rewrite(DiscoveryInstallation::DesignTwo, R"({
  "format": "quon-sim-design/1", "designId": "{mixed}", "bitstreamId": "two-bitstream", "name": "DesignTwo",
  "platforms": ["Linux/AMD64"], "userInfos": )" + std::string(c.userInfos) + R"(,
  "configurations": [ { "index": 0, "boardType": 2915 } ]
})");
        // A new iterator for each case, so that the record comes from the design just written.
        AppletIterator iterator;
        ASSERT_GT(scanBoardApplets(iterator, 0, 1, 0, tree.root().c_str()), 0);
        const AppletRecord* design = iterator.findItem("DesignTwo.hap");
        ASSERT_NE(design, nullptr) << c.userInfos;
        EXPECT_STREQ(*appletStringProperty(*design, 10), c.expected) << c.userInfos;
    }
}

// The rows place the running version at 5.8.2-81495: that build satisfies, 81496 does not.
// "5.10.0" must fail although it sorts before "5.8" as text, and "4.99.99" must pass because the
// first number already decides. Null and the empty text require nothing, and parts left out, as in
// "5.8", do not count against the requirement.
TEST(AppletRecords, RuntimeVersionsAreComparedNumberByNumber)
{
    const struct {
        const char* required;
        bool satisfied;
    } table[] = {
        {nullptr, true},   {"", true},         {"5.8.2-81495", true}, {"5.8.2-81494", true}, {"5.8.2-81496", false},
        {"5.8.1", true},   {"5.8", true},      {"5.10.0", false},     {"5.9", false},        {"4.99.99", true},
        {"6", false},      {"5.8.10", false},  {"v5.8.2", true},
    };
    for (const auto& c : table)
        EXPECT_EQ(runtimeVersionSatisfies(c.required), c.satisfied) << (c.required ? c.required : "null");
}

TEST(AppletRecords, TagsDecideColourScanTypeAndLinkAggregation)
{
    // Without a usable colour tag bit 0x1 is cleared, so "interface=gige" turns 0x3 into 0x2;
    // "type=line" clears 0x2 as well, while an unknown type leaves it set. The stored text gains
    // "lag=1" in the cxp and gige rows but not for base, and a lag already given stays. A
    // malformed "type=area=line" and a bare "color" count as not given.
    const struct {
        const char* tags;
        const char* stored;
        uint64_t capabilities;  // starting from colour and area scan set
        int32_t linkAggregation;
    } table[] = {
        {"interface=cxp,type=line", "interface=cxp,type=line,lag=1", 0x0, 1},
        {"interface=gige", "interface=gige,lag=1", 0x2, 1},
        {"interface=clhs,lag=4,color=bayer", "interface=clhs,lag=4,color=bayer", 0x3, 4},
        {"interface=base,color=rgb,type=other", "interface=base,color=rgb,type=other", 0x3, 1},
        {"family=blob,family=acquisition", "family=blob,family=acquisition", 0x1802, 1},
        {"type=area=line,color", "type=area=line,color", 0x2, 1},
        {"", "", 0x2, 1},
    };
    for (const auto& c : table) {
        AppletRecord r;
        // Both bits start set, so a tag that clears one shows in the result.
        r.capabilities = 0x3;
        applyAppletTags(r, c.tags);
        EXPECT_EQ(r.tags, c.stored) << c.tags;
        EXPECT_EQ(r.capabilities, c.capabilities) << c.tags;
        EXPECT_EQ(r.linkAggregation, c.linkAggregation) << c.tags;
    }
}

TEST(AppletRecords, BaseNamesAndFileNames)
{
    // Both kinds of slash separate directories. Just the last dot of the file name starts the
    // extension: "b.c.d" gives "b.c", and the dot in the directory "a.b" does not shorten "c".
    const struct {
        const char* path;
        const char* base;
        const char* file;
    } table[] = {
        {"/a/b/libX.so", "libX", "libX.so"}, {"a\\b\\x.hap", "x", "x.hap"}, {"x", "x", "x"},
        {"/a.b/c", "c", "c"},                {"/a/b.c.d", "b.c", "b.c.d"},
    };
    for (const auto& c : table) {
        EXPECT_EQ(appletBaseName(c.path), c.base) << c.path;
        EXPECT_EQ(fileNamePart(c.path), c.file) << c.path;
    }
}
