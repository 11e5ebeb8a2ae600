// The parameter-information tree: the depth-first search by id and by name,
// the kind-to-type mapping, the runtime's own table, the per-handle cache of
// Zu_getParameterInfo and the XML size protocol.
#include "ParamsTestSupport.h"
#include "core/ErrorTable.h"
#include "params/ParameterInfoSearch.h"
#include "params/ParameterLookup.h"
#include "params/RuntimeParameterTable.h"

#include <cstring>
#include <functional>
#include <thread>

using namespace paramtest;
using namespace fakeapplet;
using namespace quon::runtime;

namespace {

// Checks parameter descriptions from the inside out: the searches and the kind mapping are called
// directly on the fake applet's tree, the runtime's own table is compared row by row, and the tree
// and XML exports run through the fixture's handle. The fake applet counts its info calls in
// shared state, which is how a test tells a cached answer from a new request. Tests that raise
// dmaCount or bind fewer entries leave the handle that way, because the fixture builds a new one
// for the next test.
TEST(ParameterInfoSearch, DepthFirstChildrenBeforeTheChain)
{
    // The id Duplicate (200) stands in the tree twice, so only the name shows which node was
    // found. A search that followed the next chain before descending would return FAKE_SECOND
    // here.
    const ParameterInfoNode* found = findParameterInfoById(tree(), Duplicate);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "FAKE_FIRST") << "the category's child comes before the later top-level node";
    EXPECT_EQ(findParameterInfoById(tree(), 0), nullptr) << "categories have no id of their own";
    EXPECT_EQ(findParameterInfoById(nullptr, Width), nullptr);
    EXPECT_EQ(findParameterInfoByName(tree(), "FAKE_SECOND")->id, Duplicate);
    EXPECT_EQ(findParameterInfoByName(tree(), "Inner"), nullptr) << "category names never match";
    EXPECT_EQ(findParameterInfoByName(tree(), nullptr), nullptr);
}

TEST(ParameterInfoSearch, KindToValueType)
{
    // Pairs of description kind and access type. The mapping cannot be reversed, since several
    // kinds share a type: kinds 3 and 11 both give 1, and kinds 7 and 13 both give 0x1002.
    const std::pair<uint32_t, int32_t> table[] = {{1, 2},       {3, 1},      {11, 1},     {5, 6},
                                                  {6, 5},       {7, 0x1002}, {13, 0x1002}, {8, 0x1005},
                                                  {9, 4},       {10, 0x1003}, {14, 0x1003}, {12, 3}};
    for (const auto& [kind, type] : table) {
        std::string message;
        EXPECT_EQ(mapInfoTypeToParamType(kind, &message), type) << kind;
        EXPECT_TRUE(message.empty());
    }
    // Kinds in the gaps of the table and beyond its end give 0, which is not a type in the table
    // above, so callers can use it as the failure mark. The message is declared inside the loop so
    // that text from an earlier kind cannot pass for this one.
    for (uint32_t kind : {0u, 2u, 4u, 15u, 0xFFFFFFFFu}) {
        std::string message;
        EXPECT_EQ(mapInfoTypeToParamType(kind, &message), 0) << kind;
        EXPECT_EQ(message, "Parameter type is invalid");
    }
}

TEST(RuntimeParameterTable, RowsAndLimits)
{
    const ParameterInfoNode* rows = runtimeParameterTable();
    // The rows form an array whose next pointers are all null, so they can be walked only by the
    // count. Comparing addresses shows that the lookups return the row itself, and also that ids
    // and names are unique: of two rows sharing an id, one would fail here.
    for (size_t i = 0; i < runtimeParameterCount; ++i) {
        EXPECT_EQ(rows[i].position, static_cast<int32_t>(i));
        EXPECT_EQ(rows[i].attribute1, 1u);
        EXPECT_EQ(rows[i].attribute2, 1u);
        EXPECT_EQ(rows[i].next, nullptr);
        EXPECT_EQ(findRuntimeParameterById(rows[i].id), &rows[i]);
        EXPECT_EQ(findRuntimeParameterByName(rows[i].name), &rows[i]);
    }
    EXPECT_EQ(findRuntimeParameterById(600), nullptr);
    EXPECT_EQ(findRuntimeParameterByName("Stop Timeout"), nullptr) << "by the ZU_ name only";
    const ParameterInfoNode* ledRow = findRuntimeParameterById(ZU_USER_LEDS);
    EXPECT_EQ(ledRow->access, 3u);
    EXPECT_EQ(ledRow->position, 17);
    EXPECT_EQ(findRuntimeParameterById(ZU_CREATE_DUMP)->access, 2u);
    EXPECT_EQ(findRuntimeParameterById(ZU_TRANSFER_LEN)->kind, 9u);
    // The maximum is 2^63 - 1, the largest signed 64-bit value, although kind 9 is an unsigned
    // 64-bit parameter.
    EXPECT_EQ(findRuntimeParameterById(ZU_TRANSFER_LEN)->value.u64.maximum, 9223372036854775807ull);
    EXPECT_EQ(findRuntimeParameterById(ZU_LOG_FLUSH)->value.u32.maximum, 1u);
}

TEST(RuntimeParameterTable, FirstUseFromManyThreads)
{
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes only its own
    // element, so no lock is needed; the elements are read after the joins.
    std::vector<const ParameterInfoNode*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = findRuntimeParameterById(ZU_REVNR); });
    for (auto& t : threads)
        t.join();
    for (const ParameterInfoNode* node : seen)
        EXPECT_EQ(node, seen[0]);
}

TEST_F(ParamsTest, TreeIsCachedPerChannel)
{
    const ParameterInfoNode* first = Zu_getParameterInfo(fg, 0);
    ASSERT_EQ(first, tree());
    EXPECT_EQ(state().infoCalls, 1);
    // Channel 5 lies beyond the two channels of the handle, so the call fails before the applet is
    // asked and infoCalls still stands at 1 below.
    Zu_getParameterInfo(fg, 5);  // sets some last error
    const int32_t before = lastError(fg);
    EXPECT_EQ(before, ZU_ERR_INVALID_PORT);
    EXPECT_EQ(Zu_getParameterInfo(fg, 0), first);
    EXPECT_EQ(state().infoCalls, 1) << "answered from the cache";
    EXPECT_EQ(lastError(fg), before) << "left unchanged";
    // The cache goes by channel: channel 1 costs a second applet call even though the applet
    // returns the same tree for both.
    EXPECT_EQ(Zu_getParameterInfo(fg, 1), first);
    EXPECT_EQ(state().infoCalls, 2);
    EXPECT_EQ(Zu_getParameterInfo(fg, 2), nullptr) << "channel 2 = the DMA count";
    EXPECT_EQ(lastError(fg), ZU_ERR_INVALID_PORT);
    // Without a handle there is no record to hold the error, so it is read back through the null
    // handle as well.
    EXPECT_EQ(Zu_getParameterInfo(nullptr, 0), nullptr);
    EXPECT_EQ(lastError(nullptr), ZU_ERR_NOT_INITIALIZED);
}

TEST_F(ParamsTest, TreeFailuresTakeTheAppletsErrorAndAreNotCached)
{
    // With four channels, channel 3 passes the runtime's own index check and the request reaches
    // the applet, which refuses it.
    fg->dmaCount = 4;
    EXPECT_EQ(Zu_getParameterInfo(fg, 3), nullptr);
    EXPECT_EQ(lastError(fg), ZU_ERR_INVALID_VALUE) << "the applet's own last error";
    EXPECT_EQ(Zu_getParameterInfo(fg, 3), nullptr);
    EXPECT_EQ(state().infoCalls, 2) << "asked again";
    // Without the error-number entry the runtime cannot ask the applet for its reason and falls
    // back to ZU_ERR_NOT_IMPLEMENTED. The missing info entry below gives the same code, even for
    // channel 0.
    bind(*fg, All & ~ErrorNumber);
    EXPECT_EQ(Zu_getParameterInfo(fg, 3), nullptr);
    EXPECT_EQ(lastError(fg), ZU_ERR_NOT_IMPLEMENTED);
    bind(*fg, All & ~Info);
    EXPECT_EQ(Zu_getParameterInfo(fg, 0), nullptr);
    EXPECT_EQ(lastError(fg), ZU_ERR_NOT_IMPLEMENTED);
}

// The tree and XML exports' failures: code as last error and one record with
// its text (the applet's own failure: its description after the prefix).
TEST_F(ParamsTest, TreeAndXmlFailuresAreRecordedWithTheirTexts)
{
    fg->dmaCount = 4;
    uint32_t size = 64;
    char buffer[64];
    // Each row holds its call as a function, not as a result, so that the call runs inside the
    // loop once capturing has started.
    const struct {
        const char* what;
        std::function<bool()> failed;
        bool onHandle;
        int32_t code;
        std::string text;
    } rows[] = {
        {"tree without handle", [] { return Zu_getParameterInfo(nullptr, 0) == nullptr; }, false,
         ZU_ERR_NOT_INITIALIZED, "Failed to get parameter info: Framegrabber is not initialized"},
        {"tree of a channel the grabber lacks", [&] { return Zu_getParameterInfo(fg, 4) == nullptr; }, true,
         ZU_ERR_INVALID_PORT, "Failed to get parameter info: Invalid DMA index"},
        {"tree the applet refuses", [&] { return Zu_getParameterInfo(fg, 3) == nullptr; }, true, ZU_ERR_INVALID_VALUE,
         std::string("Failed to get parameter info:") + quon::runtime::describeError(ZU_ERR_INVALID_VALUE)},
        {"xml without handle", [&] { return Zu_getParameterInfoXML(nullptr, 0, buffer, &size) != 0; }, false,
         ZU_ERR_NOT_INITIALIZED, "Failed to get parameter info xml: Framegrabber is not initialized"},
        {"xml of a negative channel", [&] { return Zu_getParameterInfoXML(fg, -1, buffer, &size) != 0; }, true,
         ZU_ERR_INVALID_PARAMETER, "Failed to get parameter info xml: Invalid port"},
        {"xml without size", [&] { return Zu_getParameterInfoXML(fg, 0, buffer, nullptr) != 0; }, true,
         ZU_ERR_INVALID_PARAMETER, "Failed to get parameter info xml: Invalid Buffer size"},
        {"xml the applet refuses", [&] { return Zu_getParameterInfoXML(fg, 1, buffer, &size) != 0; }, true,
         ZU_ERR_INVALID_VALUE,
         std::string("Failed to get parameter info xml: ") + quon::runtime::describeError(ZU_ERR_INVALID_VALUE)},
    };
    for (const auto& row : rows) {
        // Capturing starts afresh for each row, so the size check below means one record for each
        // failure.
        captureFrom(5);
        EXPECT_TRUE(row.failed()) << row.what;
        EXPECT_EQ(lastError(row.onHandle ? fg : nullptr), row.code) << row.what;
        const std::vector<std::string> records = capturedTexts(5);
        ASSERT_EQ(records.size(), 1u) << row.what;
        // A record is the argument text, a bar and the message; only the message is compared. If
        // there were no bar, npos + 1 would wrap to 0 and the whole text would be compared.
        EXPECT_EQ(records[0].substr(records[0].find('|') + 1), row.text) << row.what;
    }
    EXPECT_EQ(control_->parameterInfoCache.size(), 0u) << "failures are not cached";
}

TEST_F(ParamsTest, TreeOfOneChannelFromManyThreads)
{
    std::vector<std::thread> threads;
    std::vector<const ParameterInfoNode*> seen(8);
    // The eight threads split evenly over channels 0 and 1. Whatever the order in which they ask,
    // the cache must end with one entry for each channel, hence the size of 2 below.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([this, &seen, i] { seen[i] = Zu_getParameterInfo(fg, static_cast<uint32_t>(i % 2)); });
    for (auto& t : threads)
        t.join();
    for (const ParameterInfoNode* node : seen)
        EXPECT_EQ(node, tree());
    EXPECT_EQ(control_->parameterInfoCache.size(), 2u);
}

TEST_F(ParamsTest, ValueTypeForSharedBoards)
{
    int32_t type = -1;
    // Offset belongs to the applet and ZU_KNEE_LUT to the runtime, so both sources of descriptions
    // are covered. The start value of -1 would show an output left untouched.
    EXPECT_EQ(parameterValueType(fg, Offset, 0, type), 0);
    EXPECT_EQ(type, ZU_PARAM_TYPE_INT64_T);
    EXPECT_EQ(parameterValueType(fg, ZU_KNEE_LUT, 1, type), 0);
    EXPECT_EQ(type, ZU_PARAM_TYPE_FIELD_DOUBLE);
    EXPECT_EQ(parameterValueType(fg, 424242, 0, type), ZU_ERR_INVALID_PARAMETER);
}

TEST_F(ParamsTest, XmlSizeProtocolIsTheApplets)
{
    uint32_t size = 0;
    // A null buffer asks for the size only. The size counts the terminator: the default text of 22
    // characters needs 23 bytes, and the call with 22 further down is refused.
    ASSERT_EQ(Zu_getParameterInfoXML(fg, 0, nullptr, &size), 0);
    EXPECT_EQ(size, state().xml.size() + 1);
    std::string buffer(size, '#');
    EXPECT_EQ(Zu_getParameterInfoXML(fg, 0, buffer.data(), &size), 0);
    EXPECT_STREQ(buffer.c_str(), state().xml.c_str());
    size -= 1;
    EXPECT_EQ(Zu_getParameterInfoXML(fg, 0, buffer.data(), &size), ZU_ERR_OUT_OF_MEMORY) << "too small is an error";
    EXPECT_EQ(lastError(fg), ZU_ERR_OUT_OF_MEMORY);
    // The applet itself refuses channel 1, while a negative channel and a missing size are refused
    // by the runtime with its own code.
    EXPECT_EQ(Zu_getParameterInfoXML(fg, 1, buffer.data(), &size), ZU_ERR_INVALID_VALUE);
    EXPECT_EQ(Zu_getParameterInfoXML(fg, -1, buffer.data(), &size), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_getParameterInfoXML(fg, 0, buffer.data(), nullptr), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_getParameterInfoXML(nullptr, 0, buffer.data(), &size), ZU_ERR_NOT_INITIALIZED);
    bind(*fg, All & ~Xml);
    EXPECT_EQ(Zu_getParameterInfoXML(fg, 0, buffer.data(), &size), ZU_ERR_NOT_IMPLEMENTED);
}

}  // namespace
