// The applet's register description loaded by an independent GenICam engine
// (aravis): Root, every category and every feature resolve with their types
// and limits, and values travel through the port "DevicePort" to a stand-in
// that answers with the applet's parameter values by id.
#include "ArvTestDevice.h"
#include "ParameterDescriptionTree.h"
#include "ParameterIds.h"
#include "ParameterInfoBuilderXML.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quon::applet::zarnex {
namespace {

using quon::templates::patterns::findParameterById;
using quon::templates::patterns::findParameterByName;
using quon::templates::patterns::ParameterInfoTable;

// Parameter values by id as the applet would answer them: each register is
// the value of the parameter whose id is its address, little-endian.
class AppletValues {
public:
    explicit AppletValues(const ParameterInfoNode* tree) : tree_(tree) {}

    void set(int32_t id, std::vector<uint8_t> bytes) { values_[id] = std::move(bytes); }
    // The bytes are copied in host order, so this matches the LittleEndian registers of the
    // description when the test runs on a little-endian host.
    void setInt(int32_t id, uint32_t v) { set(id, bytesOf(&v, sizeof v)); }
    void setDouble(int32_t id, double v) { set(id, bytesOf(&v, sizeof v)); }
    // No terminating zero is stored; access() pads a longer read with zeros, which ends the text
    // for the engine.
    void setText(int32_t id, const std::string& v) { set(id, std::vector<uint8_t>(v.begin(), v.end())); }
    // Looking up an id that was never set inserts an empty value, so a missing write shows up as
    // an empty vector rather than an exception.
    const std::vector<uint8_t>& get(int32_t id) { return values_[id]; }
    std::vector<int32_t>& reads() { return reads_; }

    // The register callback handed to the test device, with the AppletValues as its context. An
    // address is served only if it is the id of a parameter in the tree; otherwise FALSE makes the
    // access fail, so a wrong address in the description cannot pass unnoticed.
    static gboolean access(void* context, guint64 address, guint32 size, void* buffer, gboolean write)
    {
        auto* self = static_cast<AppletValues*>(context);
        const auto id = static_cast<int32_t>(address);
        // The range test comes first because the cast above loses the upper bits: address
        // 0x100000064 would otherwise pass for id 100.
        if (address > INT32_MAX || !findParameterById(self->tree_, id))
            return FALSE;
        // A parameter that exists but was never set gets an empty value here and reads as zeros.
        auto& value = self->values_[id];
        if (write) {
            // A write replaces the whole value, so the stored size is the size the engine wrote
            // and tests can compare the exact bytes.
            value.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
            return TRUE;
        }
        self->reads_.push_back(id);
        // Clearing first covers registers longer than the value: a 13-character text read through
        // a 4096-byte string register yields its 13 bytes and then zeros. A shorter read gets the
        // leading bytes of the value.
        std::memset(buffer, 0, size);
        std::memcpy(buffer, value.data(), std::min<size_t>(size, value.size()));
        return TRUE;
    }

private:
    static std::vector<uint8_t> bytesOf(const void* p, size_t n)
    {
        auto* b = static_cast<const uint8_t*>(p);
        return std::vector<uint8_t>(b, b + n);
    }

    // Not owned; it points into the fixture's table, which is declared before the values and so
    // outlives them.
    const ParameterInfoNode* tree_;
    std::map<int32_t, std::vector<uint8_t>> values_;
    std::vector<int32_t> reads_;
};

class GenApiEngine : public ::testing::Test {
protected:
    // The order matters: the values need the finished tree, the document is written from the same
    // table, and the device needs the callback context before the engine is created on it.
    void SetUp() override
    {
        buildParameterInfo(table_, {});
        values_ = std::make_unique<AppletValues>(table_.getPortInfo(0));
        xml_ = ParameterInfoBuilderXML(table_, "Zarnex_A1", 0).writeDocument();
        device_ = arv_test_device_new(&AppletValues::access, values_.get());
        gc_ = arv_gc_new(device_, xml_.data(), xml_.size());
        ASSERT_NE(gc_, nullptr);
    }
    void TearDown() override
    {
        // gc_ is null when the assertion in SetUp failed, since TearDown still runs then. values_
        // is destroyed after this method, so the device never outlives its callback context.
        if (gc_)
            g_object_unref(gc_);
        g_object_unref(device_);
    }

    ArvGcNode* node(const char* name) { return arv_gc_get_node(gc_, name); }
    const ParameterInfoNode* described(const char* name) { return findParameterByName(table_.getPortInfo(0), name); }

    // One port, so the lookups and the document use port 0.
    ParameterInfoTable table_{1};
    std::unique_ptr<AppletValues> values_;
    std::string xml_;
    ArvDevice* device_ = nullptr;
    ArvGc* gc_ = nullptr;
};

// Copies the names out of the list, which stays owned by the category.
std::vector<std::string> featuresOf(ArvGcNode* category)
{
    std::vector<std::string> names;
    for (const GSList* it = arv_gc_category_get_features(ARV_GC_CATEGORY(category)); it; it = it->next)
        names.emplace_back(static_cast<const char*>(it->data));
    return names;
}

TEST_F(GenApiEngine, RootCategoriesAndEveryFeatureResolveWithTheirTypes)
{
    ArvGcNode* root = node("Root");
    ASSERT_TRUE(root && ARV_IS_GC_CATEGORY(root));
    // Sets, so a name listed twice counts once in the totals below.
    std::set<std::string> categories, features;
    for (const std::string& name : featuresOf(root)) {
        ArvGcNode* category = node(name.c_str());
        ASSERT_TRUE(category && ARV_IS_GC_CATEGORY(category)) << name;
        categories.insert(name);
        for (const std::string& feature : featuresOf(category)) {
            SCOPED_TRACE(feature);
            ArvGcNode* n = node(feature.c_str());
            const ParameterInfoNode* p = described(feature.c_str());
            ASSERT_NE(n, nullptr);
            ASSERT_NE(p, nullptr);
            features.insert(feature);
            switch (p->kind) {
            case ParameterInfoKind_UInt32:
            case ParameterInfoKind_Int32: {
                ASSERT_TRUE(ARV_IS_GC_INTEGER_NODE(n));
                // A signed parameter is checked for its node type only; the limits below are read
                // from the unsigned member of the value union.
                if (p->kind != ParameterInfoKind_UInt32)
                    break;
                EXPECT_EQ(arv_gc_integer_get_min(ARV_GC_INTEGER(n), nullptr), p->value.u32.minimum);
                EXPECT_EQ(arv_gc_integer_get_max(ARV_GC_INTEGER(n), nullptr), p->value.u32.maximum);
                // An increment of 0 produces no Inc element, so there is nothing to compare.
                if (p->value.u32.increment) {
                    EXPECT_EQ(arv_gc_integer_get_inc(ARV_GC_INTEGER(n), nullptr), p->value.u32.increment);
                }
                break;
            }
            case ParameterInfoKind_Enumeration: {
                ASSERT_TRUE(ARV_IS_GC_ENUMERATION(n));
                guint count = 0;
                g_autofree gint64* entries =
                    arv_gc_enumeration_dup_available_int_values(ARV_GC_ENUMERATION(n), &count, nullptr);
                // Compared as sets because the writer sorts entries by value while the tree keeps
                // them by index.
                std::set<gint64> expected(p->value.enumeration.entryValues,
                                          p->value.enumeration.entryValues + p->value.enumeration.entryCount);
                EXPECT_EQ(std::set<gint64>(entries, entries + count), expected);
                break;
            }
            case ParameterInfoKind_Double:
                ASSERT_TRUE(ARV_IS_GC_FLOAT_NODE(n));
                // The minimum is not compared: the document rounds to twelve significant digits,
                // so 0.07275957614183425 becomes 0.0727595761418, further off than this comparison
                // tolerates.
                EXPECT_DOUBLE_EQ(arv_gc_float_get_max(ARV_GC_FLOAT(n), nullptr), p->value.dbl.maximum);
                break;
            case ParameterInfoKind_String:
                ASSERT_TRUE(ARV_IS_GC_STRING_REG_NODE(n));
                break;
            // Kinds such as the 64-bit integers are left out of the document, so meeting one here
            // means a category lists a feature it should not.
            default:
                ADD_FAILURE() << "a kind without an element was written";
            }
        }
    }
    EXPECT_EQ(categories.size(), 22u);
    EXPECT_TRUE(categories.count("Statistics"));
    EXPECT_TRUE(categories.count("DigitalOutput"));
    EXPECT_TRUE(categories.count("Trigger"));
    EXPECT_FALSE(categories.count("TriggerInput")) << "it holds categories only";
    EXPECT_EQ(features.size(), 118u);
}

TEST_F(GenApiEngine, ValuesAreReadThroughThePortFromTheApplet)
{
    values_->setInt(ZU_WIDTH, 1024);
    values_->setInt(ZU_DEBUGOUTPIXEL, 0xFFFFFFFFu);
    values_->setInt(ZU_PIXELFORMAT, 0x101);
    values_->setInt(ZU_TRIGGERIN_POLARITY, 1);
    values_->setDouble(ZU_TRIGGER_FRAMESPERSECOND, 1000.5);
    values_->setText(ZU_HAP_FILE, "Zarnex_A1.hap");

    // One error is shared by the reads and checked once after them.
    GError* error = nullptr;
    EXPECT_EQ(arv_gc_integer_get_value(ARV_GC_INTEGER(node("ZU_WIDTH")), &error), 1024);
    EXPECT_EQ(arv_gc_integer_get_value(ARV_GC_INTEGER(node("ZU_DEBUGOUTPIXEL")), &error), 4294967295)
        << "read back as unsigned";
    EXPECT_STREQ(arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node("ZU_PIXELFORMAT")), &error), "Mono8");
    EXPECT_STREQ(arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node("ZU_TRIGGERIN_POLARITY")), &error),
                 "LOW_ACTIVE");
    EXPECT_EQ(arv_gc_float_get_value(ARV_GC_FLOAT(node("ZU_TRIGGER_FRAMESPERSECOND")), &error), 1000.5);
    EXPECT_STREQ(arv_gc_string_get_value(ARV_GC_STRING(node("ZU_HAP_FILE")), &error), "Zarnex_A1.hap");
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    // The log shows that the values came through the callback; a set is enough because the number
    // and order of the reads do not matter.
    const std::set<int32_t> reads(values_->reads().begin(), values_->reads().end());
    EXPECT_TRUE(reads.count(ZU_WIDTH) && reads.count(ZU_HAP_FILE) && reads.count(ZU_TRIGGER_FRAMESPERSECOND));
}

TEST_F(GenApiEngine, WritesReachTheRegisterAtTheParameterId)
{
    GError* error = nullptr;
    values_->setInt(ZU_WIDTH, 1024);
    arv_gc_integer_set_value(ARV_GC_INTEGER(node("ZU_WIDTH")), 512, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    // 512 is 0x00000200, so its little-endian bytes are 00 02 00 00, replacing those of 1024.
    EXPECT_EQ(values_->get(ZU_WIDTH), (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x00}));

    arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(node("ZU_AREATRIGGERMODE")), "ATM_SOFTWARE", &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    // The entry name is turned into its value 4 and written as a full four-byte register, although
    // nothing was stored at this id before.
    EXPECT_EQ(values_->get(ZU_AREATRIGGERMODE), (std::vector<uint8_t>{4, 0, 0, 0}));
}

TEST_F(GenApiEngine, AccessModesFollowTheAccessWords)
{
    struct Row {
        const char* name;
        ArvGcAccessMode mode;
    };
    for (const Row& r : {Row{"ZU_WIDTH", ARV_GC_ACCESS_MODE_RW}, Row{"ZU_CXP_STATUS", ARV_GC_ACCESS_MODE_RO},
                         Row{"ZU_TIMEOUT", ARV_GC_ACCESS_MODE_RW}, Row{"ZU_APPLET_ID", ARV_GC_ACCESS_MODE_RO}}) {
        SCOPED_TRACE(r.name);
        ArvGcNode* n = node(r.name);
        ASSERT_NE(n, nullptr);
        // The access mode is written on the register element, while the question is put to the
        // feature, so the answer also depends on the link between the two.
        EXPECT_EQ(arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(n)), r.mode);
    }
}

}  // namespace
}  // namespace quon::applet::zarnex
