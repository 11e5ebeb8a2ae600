// The applet's parameter descriptions as an application meets them on the
// simulated board: through the runtime's directory and info-tree exports, and
// as the GenApi document of Zu_getParameterInfoXML that an independent
// GenICam engine loads and reads values with.
#include "AppletTestSupport.h"
#include "ArvTestDevice.h"

#include <quon_parameter_info.h>
#include <tavrik5.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace zarnex::testing;

namespace {

constexpr const char* kApplet = "Zarnex_A1";

// One grabber is opened for the whole suite and shared through the static fg_, since the suite
// hooks are static. The tests read parameters and descriptions but set none, so they do not depend
// on the order they run in.
class AppletDescription : public ::testing::Test {
protected:
    // A failed open leaves fg_ null and is reported by SetUp, not here.
    static void SetUpTestSuite() { fg_ = Zu_InitEx(kApplet, 0, 0); }
    static void TearDownTestSuite()
    {
        if (fg_)
            Zu_FreeGrabber(fg_);
        fg_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so the tests use fg_ without a
    // null check. The error number is asked with a null handle because a failed open leaves no
    // grabber to ask.
    void SetUp() override { ASSERT_NE(fg_, nullptr) << Zu_getLastErrorNumber(nullptr); }

    // Answers a property as text. A refusal comes back as text too, for example "error -2070", so
    // a comparison with the expected value fails and shows the code.
    static std::string property(int32_t id, int32_t which)
    {
        char text[64] = {};
        // Goes in as the capacity of the buffer, 64 bytes.
        int32_t length = sizeof text;
        const int32_t rc = Zu_getParameterPropertyEx(fg_, id, which, 0, text, &length);
        return rc == 0 ? std::string(text) : "error " + std::to_string(rc);
    }
    // Fetches the XML in two calls: a null buffer asks for the size, then a buffer of that size is
    // filled. Failures are recorded but do not stop the caller, which then gets an empty or
    // zero-filled string to judge.
    static std::string document()
    {
        uint32_t size = 0;
        EXPECT_EQ(Zu_getParameterInfoXML(fg_, 0, nullptr, &size), 0);
        std::string text(size, '\0');
        EXPECT_EQ(Zu_getParameterInfoXML(fg_, 0, text.data(), &size), 0);
        // The size counts the terminating zero, which does not belong in the string. A size of 0
        // is kept at 0, because 0 - 1 in uint32_t would wrap to 4294967295 and resize the string
        // to that.
        text.resize(size ? size - 1 : 0);
        return text;
    }

    static Zu_Struct_s* fg_;
};
Zu_Struct_s* AppletDescription::fg_ = nullptr;

TEST_F(AppletDescription, InfoTreeOfTheFirstChannel)
{
    const ParameterInfoNode* first = Zu_getParameterInfo(fg_, 0);
    ASSERT_NE(first, nullptr) << Zu_getLastErrorNumber(fg_);
    EXPECT_STREQ(first->displayName, "CoaXPress");
    // Compares addresses, not contents: a second query has to hand out the same tree, so node
    // pointers from an earlier query stay usable.
    EXPECT_EQ(Zu_getParameterInfo(fg_, 0), first) << "kept per handle";
    std::vector<std::string> chain;
    for (const ParameterInfoNode* n = first; n; n = n->next)
        chain.push_back(n->displayName);
    // The order counts as well as the names, because the steps below reach Trigger as the third
    // node of this chain.
    EXPECT_EQ(chain, (std::vector<std::string>{"CoaXPress", "ROI", "Trigger", "Overflow", "Output Format",
                                               "Camera Simulator", "Miscellaneous"}));
    // The chain of a nested parameter up to the top, from the tree the runtime hands out.
    const ParameterInfoNode* trigger = first->next->next;
    const ParameterInfoNode* input = trigger->value.category.children[0];
    // The children are reached by position. The name is asserted before going deeper, so a changed
    // tree stops the test here instead of leading it into a node that is no category.
    const ParameterInfoNode* stats = input->value.category.children[2];
    ASSERT_STREQ(stats->displayName, "Statistics");
    const ParameterInfoNode* pulses = stats->value.category.children[2];
    EXPECT_STREQ(pulses->name, "ZU_TRIGGERIN_STATS_PULSECOUNT");
    // Depth counts the categories above a node: Trigger, Trigger Input and Statistics make 3 for
    // this parameter.
    EXPECT_EQ(pulses->depth, 3);
    EXPECT_STREQ(pulses->parentName, "Statistics");
    EXPECT_STREQ(stats->parentName, "Trigger Input");
    EXPECT_STREQ(input->parentName, "Trigger");
    // A node at the top has a null parent name, not an empty one.
    EXPECT_EQ(trigger->parentName, nullptr);
}

TEST_F(AppletDescription, DirectoryByIdAnswersFromTheTree)
{
    // One expected directory entry. The limits are text because the property query answers in
    // text; a null minimum marks a parameter whose limits are not compared, here the string and
    // the field type.
    struct Row {
        int32_t id;
        const char* name;
        int32_t type;
        const char* minimum;
        const char* maximum;
        const char* increment;
    };
    // Integers are expected as plain decimals and doubles with six places. The limits go up to the
    // full 32-bit range, 4294967295, and to 2^57 - 1 for the 64-bit value, so an answer squeezed
    // through a narrower type would show.
    const std::vector<Row> rows = {
        {200368, "ZU_PIXELFORMAT", ZU_PARAM_TYPE_INT32_T, "785", "1569", "1"},
        {110086, "ZU_FILLLEVEL", ZU_PARAM_TYPE_UINT32_T, "0", "100", "1"},
        {600, "ZU_TIMEOUT", ZU_PARAM_TYPE_UINT32_T, "2", "2147483646", "1"},
        {200455, "ZU_SYSTEMMONITOR_FPGA_DNA_HIGH", ZU_PARAM_TYPE_UINT32_T, "0", "4294967295", "0"},
        {200454, "ZU_SYSTEMMONITOR_FPGA_DNA_LOW", ZU_PARAM_TYPE_UINT64_T, "0", "144115188075855871", "0"},
        {200463, "ZU_SYSTEMMONITOR_PORT_BIT_RATE", ZU_PARAM_TYPE_DOUBLE, "0.000000", "12.500000", "0.625000"},
        {24108, "ZU_HAP_FILE", ZU_PARAM_TYPE_CHAR_PTR, nullptr, nullptr, nullptr},
        {200350, "ZU_SYSTEMMONITOR_CHANNEL_CURRENT", ZU_PARAM_TYPE_FIELD_DOUBLE, nullptr, nullptr, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const char* name = Zu_getParameterNameById(fg_, r.id, 0);
        ASSERT_NE(name, nullptr) << Zu_getLastErrorNumber(fg_);
        EXPECT_STREQ(name, r.name);
        EXPECT_EQ(Zu_getParameterTypeById(fg_, r.id, 0), r.type);
        // Property 3 has to agree with the name from the directory call above; 10, 11 and 12 below
        // are minimum, maximum and increment.
        EXPECT_EQ(property(r.id, 3), r.name);
        if (r.minimum) {
            EXPECT_EQ(property(r.id, 10), r.minimum);
            EXPECT_EQ(property(r.id, 11), r.maximum);
            EXPECT_EQ(property(r.id, 12), r.increment);
        }
    }
    EXPECT_STREQ(Zu_getParameterNameById(fg_, 90, 0), "ZU_TRIGGER_FRAMESPERSECOND");
    EXPECT_EQ(property(200368, 2), "Pixel Format");
    // The access word is answered in hexadecimal text, unlike the decimal limits.
    EXPECT_EQ(property(300204, 9), "0x7") << "access word";
}

TEST_F(AppletDescription, XmlQueryAndItsRefusals)
{
    const std::string xml = document();
    ASSERT_FALSE(xml.empty());
    // Searching backwards from position 0 can match at the start alone, so the result is 0 for a
    // document with this beginning and npos otherwise.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\n<RegisterDescription\nModelName=\"Zarnex_A1\"", 0),
              0u);
    quon::testing::TempDir dir;
    const auto path = dir.write("Zarnex_A1.xml", xml);
    // The status is 0 when xmllint could parse the file. The quotes keep a path with spaces
    // together in the shell, and --noout keeps the document out of the test's output.
    EXPECT_EQ(std::system((std::string(QUON_XMLLINT) + " --noout '" + path.string() + "'").c_str()), 0);

    uint32_t size = static_cast<uint32_t>(xml.size());  // no room for the terminating zero
    // The buffer does have room for the terminating zero. The refusal therefore has to come from
    // the stated size, which is one byte less.
    std::vector<char> buffer(xml.size() + 1);
    EXPECT_EQ(Zu_getParameterInfoXML(fg_, 0, buffer.data(), &size), ZU_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(size, xml.size()) << "left unchanged";
    EXPECT_EQ(Zu_getParameterInfoXML(fg_, 1, nullptr, &size), ZU_ERR_INVALID_VALUE) << "no tree on channel 1";
    EXPECT_EQ(Zu_getLastErrorNumber(fg_), ZU_ERR_INVALID_VALUE);
    EXPECT_EQ(Zu_getParameterInfoXML(fg_, 0, buffer.data(), nullptr), ZU_ERR_INVALID_PARAMETER);

    // The applet's own entry refuses a null length pointer as well.
    using XmlEntry = int32_t (*)(Zu_Struct_s*, int32_t, char*, uint32_t*);
    // Fetches the function from the applet library itself, so the calls below do not pass through
    // the runtime's own check of the length pointer.
    auto entry = appletExport<XmlEntry>("Zu_getParameterInfoXML");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(fg_, 0, buffer.data(), nullptr), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(entry(fg_, 0, nullptr, nullptr), ZU_ERR_INVALID_PARAMETER);
}

// The engine's port reads registers at address = parameter id; the applet
// answers them through the runtime in the parameter's own type.
gboolean readFromApplet(void* context, guint64 address, guint32 size, void* buffer, gboolean write)
{
    // The context is the grabber that Engine hands to the test device.
    auto* fg = static_cast<Zu_Struct_s*>(context);
    const auto id = static_cast<int32_t>(address);
    // The port is read-only, and an address above INT32_MAX cannot be a parameter id. The narrowed
    // id above is not used before this check.
    if (write || address > INT32_MAX)
        return FALSE;
    // Clears the whole register first, so a text or number shorter than the register is followed
    // by zeros, not by old bytes.
    std::memset(buffer, 0, size);
    const int32_t type = Zu_getParameterTypeById(fg, id, 0);
    if (type == ZU_PARAM_TYPE_CHAR_PTR) {
        std::vector<char> text(655360 + 1, '\0');
        if (Zu_getParameterWithType(fg, id, text.data(), 0, type) != 0)
            return FALSE;
        // Copies the text without its terminator. A shorter text is ended by the zeros set above;
        // a longer one is cut at the register's size.
        std::memcpy(buffer, text.data(), std::min<size_t>(size, std::strlen(text.data())));
        return TRUE;
    }
    // Eight zeroed bytes take a 4-byte or an 8-byte number. With a 4-byte type the upper half
    // stays zero, and on a little-endian host the copy below then delivers the low bytes first: a
    // 4-byte register gets bytes 0 to 3.
    uint64_t value = 0;
    if (Zu_getParameterWithType(fg, id, &value, 0, type) != 0)
        return FALSE;
    std::memcpy(buffer, &value, std::min<size_t>(size, sizeof value));
    return TRUE;
}

// The description node of a parameter name in the tree the runtime hands out.
const ParameterInfoNode* described(const ParameterInfoNode* node, const char* name)
{
    // Walks the siblings of this level and goes depth first into categories, so the first match in
    // tree order is returned. Categories themselves are not matched by name, so asking for one
    // gives null.
    for (; node; node = node->next) {
        if (node->kind != ParameterInfoKind_Category) {
            if (node->name && std::strcmp(node->name, name) == 0)
                return node;
            continue;
        }
        for (int32_t i = 0; i < node->value.category.childCount; ++i) {
            const ParameterInfoNode* child = node->value.category.children[i];
            // A leaf child is compared directly; recursion is kept for categories. Nodes without a
            // name are passed over.
            const ParameterInfoNode* found = child->kind == ParameterInfoKind_Category
                                                 ? described(child, name)
                                                 : (child->name && std::strcmp(child->name, name) == 0 ? child
                                                                                                       : nullptr);
            if (found)
                return found;
        }
    }
    return nullptr;
}

// Owns the test device and the GenICam document that reads through it. The device is declared
// before gc because members are initialised in that order and gc is built from the device.
struct Engine {
    explicit Engine(Zu_Struct_s* fg, const std::string& xml)
        : device(arv_test_device_new(&readFromApplet, fg)), gc(arv_gc_new(device, xml.data(), xml.size()))
    {
    }
    ~Engine()
    {
        // The document may have failed to load, which leaves gc null. It is released before the
        // device it was built with.
        if (gc)
            g_object_unref(gc);
        g_object_unref(device);
    }
    ArvGcNode* node(const char* name) const { return arv_gc_get_node(gc, name); }
    ArvDevice* device;
    ArvGc* gc;
};

TEST_F(AppletDescription, GenICamEngineResolvesRootEveryCategoryAndEveryFeature)
{
    const Engine engine(fg_, document());
    ASSERT_NE(engine.gc, nullptr);
    ArvGcNode* root = engine.node("Root");
    ASSERT_TRUE(root && ARV_IS_GC_CATEGORY(root));
    const ParameterInfoNode* tree = Zu_getParameterInfo(fg_, 0);
    size_t categories = 0, features = 0;
    // The document is flat: Root lists the categories and these list parameters. A category listed
    // inside another one would fail below, since described finds parameters but no categories.
    for (const GSList* c = arv_gc_category_get_features(ARV_GC_CATEGORY(root)); c; c = c->next) {
        ArvGcNode* category = engine.node(static_cast<const char*>(c->data));
        ASSERT_TRUE(category && ARV_IS_GC_CATEGORY(category)) << static_cast<const char*>(c->data);
        ++categories;
        for (const GSList* f = arv_gc_category_get_features(ARV_GC_CATEGORY(category)); f; f = f->next) {
            const char* name = static_cast<const char*>(f->data);
            SCOPED_TRACE(name);
            ArvGcNode* feature = engine.node(name);
            const ParameterInfoNode* p = described(tree, name);
            ASSERT_NE(feature, nullptr);
            ASSERT_NE(p, nullptr);
            // The engine's node class has to fit the kind in the tree. Four kinds are expected in
            // the document, and another one counts as a failure.
            switch (p->kind) {
            case ParameterInfoKind_UInt32: EXPECT_TRUE(ARV_IS_GC_INTEGER_NODE(feature)); break;
            case ParameterInfoKind_Enumeration: EXPECT_TRUE(ARV_IS_GC_ENUMERATION(feature)); break;
            case ParameterInfoKind_Double: EXPECT_TRUE(ARV_IS_GC_FLOAT_NODE(feature)); break;
            case ParameterInfoKind_String: EXPECT_TRUE(ARV_IS_GC_STRING_REG_NODE(feature)); break;
            default: ADD_FAILURE() << "kind " << p->kind;
            }
            ++features;
        }
    }
    // The totals catch a list that is too short, which the loops alone would pass. The 22
    // categories include nested ones, as the tree has just seven at its top.
    EXPECT_EQ(categories, 22u);
    EXPECT_EQ(features, 118u);
}

// Whatever the applet answers for a parameter, the engine reads through its
// port: the same value, or the applet's refusal as the engine's error.
TEST_F(AppletDescription, GenICamEngineReadsWhatTheAppletAnswers)
{
    const Engine engine(fg_, document());
    ASSERT_NE(engine.gc, nullptr);
    const ParameterInfoNode* tree = Zu_getParameterInfo(fg_, 0);
    for (const char* name : {"ZU_TIMEOUT", "ZU_WIDTH", "ZU_FORMAT", "ZU_TRIGGER_FRAMESPERSECOND", "ZU_HAP_FILE"}) {
        SCOPED_TRACE(name);
        const ParameterInfoNode* p = described(tree, name);
        ASSERT_NE(p, nullptr);
        ArvGcNode* node = engine.node(name);
        ASSERT_NE(node, nullptr);
        const int32_t type = Zu_getParameterTypeById(fg_, p->id, 0);
        std::vector<char> direct(655360 + 1, '\0');
        // The applet is asked directly, in the same type that the port callback uses. The result
        // is not asserted: a refusal is a legitimate answer, which the engine has to mirror.
        const int32_t rc = Zu_getParameterWithType(fg_, p->id, direct.data(), 0, type);
        // GLib requires an error pointer to be null before it is passed in.
        GError* error = nullptr;
        switch (p->kind) {
        case ParameterInfoKind_UInt32: {
            const gint64 v = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
            // After a refusal there is no value to compare, and the check below the switch looks
            // at the error alone.
            if (rc == 0) {
                uint32_t expected;
                std::memcpy(&expected, direct.data(), sizeof expected);
                EXPECT_EQ(v, expected);
            }
            break;
        }
        case ParameterInfoKind_Enumeration: {
            const gint64 v = arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(node), &error);
            if (rc == 0) {
                int32_t expected;
                std::memcpy(&expected, direct.data(), sizeof expected);
                EXPECT_EQ(v, expected);
            }
            break;
        }
        case ParameterInfoKind_Double: {
            const double v = arv_gc_float_get_value(ARV_GC_FLOAT(node), &error);
            if (rc == 0) {
                double expected;
                std::memcpy(&expected, direct.data(), sizeof expected);
                // An exact comparison is right here: both sides start from the same eight bytes,
                // with no arithmetic between.
                EXPECT_EQ(v, expected);
            }
            break;
        }
        case ParameterInfoKind_String: {
            const char* v = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
            if (rc == 0) {
                EXPECT_STREQ(v, direct.data());
            }
            break;
        }
        default: ADD_FAILURE() << "kind " << p->kind;
        }
        // Holds in both directions: an engine error without a refusal fails as well as a refusal
        // that the engine does not report.
        EXPECT_EQ(error == nullptr, rc == 0) << "applet " << rc << ", engine " << (error ? error->message : "ok");
        // Frees the error and resets the pointer; with no error set it does nothing.
        g_clear_error(&error);
    }
}

}  // namespace
