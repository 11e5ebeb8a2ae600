// The GenApi layer on the GenICam engine, over an in-memory camera.
#include "GenApi.h"
#include "MemoryPort.h"
#include "TestCamera.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <type_traits>

using namespace GenApi;
using namespace quon::genicam::testing;

// A handler for std::exception lets GenICam errors pass, so callers have to catch GenericException
// or one of its subclasses by name.
static_assert(!std::is_base_of_v<std::exception, GenICam::GenericException>,
              "GenICam exceptions must stay apart from the standard family");
static_assert(std::is_base_of_v<GenICam::GenericException, GenICam::OutOfRangeException>);

namespace {

// Gives each test its own powered-up camera with the description loaded and connected. Tests check
// both sides: they set a feature and look at the register bytes, or change the bytes and read the
// feature.
class GenApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registers are filled first, so whatever connecting or a test's first read fetches is
        // already the power-up state. If the assertion on the connection fails, gtest skips the
        // test body.
        PowerUpTestCamera(memory);
        map._LoadXMLFromString(kTestCameraXml);
        ASSERT_TRUE(map._Connect(&port, "Device"));
    }

    template <class T>
    CPointer<T> node(const char* name)
    {
        CPointer<T> typed(map._GetNode(name));
        // The helper returns a value, so it can't use a fatal assertion. After a wrong name or
        // kind the test goes on with an invalid pointer, whose first use throws.
        EXPECT_TRUE(typed.IsValid()) << name;
        return typed;
    }

    // The order of these members matters: the port refers to the memory and the map is connected
    // to the port, so destruction in reverse order takes the map down before what it uses.
    CameraMemory memory{TestCameraMemorySize};
    MemoryPort port{memory};
    CNodeMapRef map{"Device"};
};

// Runs code and reports which GenICam exception class it threw.
template <class Code>
std::string thrownClass(Code&& code)
{
    // The first matching handler wins, so the base class GenericException has to come after the
    // specific classes; placed earlier, it would turn their answers into "Generic". Anything
    // outside the GenICam family, standard exceptions included, ends as "foreign".
    try {
        code();
    } catch (const GenICam::OutOfRangeException&) {
        return "OutOfRange";
    } catch (const GenICam::AccessException&) {
        return "Access";
    } catch (const GenICam::InvalidArgumentException&) {
        return "InvalidArgument";
    } catch (const GenICam::RuntimeException&) {
        return "Runtime";
    } catch (const GenICam::GenericException&) {
        return "Generic";
    } catch (...) {
        return "foreign";
    }
    return "none";
}

}  // namespace

TEST(NodeMapRefTest, BuildsOnceAndRefusesWhatIsNotADescription)
{
    CNodeMapRef empty;
    EXPECT_EQ(empty._GetDeviceName(), "Device");
    // Before loading, a lookup throws; once a description is loaded, an unknown name just gives a
    // null pointer, as checked below.
    EXPECT_EQ(thrownClass([&] { empty._GetNode("Width"); }), "Access");

    CNodeMapRef map;
    map._LoadXMLFromString(kTestCameraXml);
    // A map takes one description in its life: even the identical text is refused the second time.
    EXPECT_EQ(thrownClass([&] { map._LoadXMLFromString(kTestCameraXml); }), "Runtime");
    EXPECT_EQ(map._GetNode("NoSuchFeature"), nullptr);
    CameraMemory memory(16);
    // Connecting is all this port is needed for, so its transfers do nothing and a read would
    // leave the caller's buffer untouched.
    struct NullPort : IPort {
        EAccessMode GetAccessMode() const override { return RW; }
        void Read(void*, int64_t, int64_t) override {}
        void Write(const void*, int64_t, int64_t) override {}
    } port;
    // A port name that doesn't fit and a null port are reported by the return value, not by an
    // exception, and neither refusal keeps the proper port from connecting afterwards.
    EXPECT_FALSE(map._Connect(&port, "TLDevice"));
    EXPECT_FALSE(map._Connect(nullptr, "Device"));
    EXPECT_TRUE(map._Connect(&port, "Device"));

    for (const char* bad : {"", "not xml at all", "<RegisterDescription/>", "<Foo><Category Name=\"Root\"", "\x01\x02\x03"}) {
        CNodeMapRef broken;
        // Each text is loaded twice into the same map: the first load must throw something, the
        // second must again throw, or at least throw nothing from outside the GenICam family.
        EXPECT_NE(thrownClass([&] { broken._LoadXMLFromString(bad); }), "none") << bad;
        EXPECT_NE(thrownClass([&] { broken._LoadXMLFromString(bad); }), "foreign") << bad;
    }
}

// GLib messages of every domain at warning level or worse while it lives.
class GLibComplaints {
public:
    // The default handler is one per process, so the previous one is kept and put back at the end.
    // Two overlapping instances would have to end in reverse order. While one lives, messages
    // reaching it are counted and not printed.
    GLibComplaints() { previous_ = g_log_set_default_handler(&GLibComplaints::count, this); }
    ~GLibComplaints() { g_log_set_default_handler(previous_, nullptr); }
    int count() const { return count_; }

private:
    static void count(const gchar*, GLogLevelFlags level, const gchar*, gpointer self)
    {
        // The level argument may carry flag bits such as the fatal one beside the level itself, so
        // it is tested by mask and not by equality.
        if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
            ++static_cast<GLibComplaints*>(self)->count_;
    }
    GLogFunc previous_ = nullptr;
    int count_ = 0;
};

TEST(NodeMapRefTest, DescriptionsThatAreNotWellFormedAreRefusedBeforeTheEngineSeesThem)
{
    // Acceptable content by itself, so a case built on it is refused for what surrounds it.
    const std::string root = R"(<Category Name="Root"/><Port Name="Device"/>)";
    const std::string cases[] = {
        "<RegisterDescription>" + root,                                         // never closed
        "<RegisterDescription>" + root + "</RegisterDescriptio>",               // wrong end tag
        "<RegisterDescription>" + root + "</RegisterDescription><More/>",       // two roots
        "text<RegisterDescription>" + root + "</RegisterDescription>",          // text before the root
        "<RegisterDescription>" + root + "&undefined;</RegisterDescription>",   // unknown entity
        "<RegisterDescription><Category Name=\"Root\" Name=\"Twice\"/></RegisterDescription>",
        "<Description>" + root + "</Description>",                              // not a register description
        std::string("<RegisterDescription>\0</RegisterDescription>", 43),
    };
    for (const std::string& xml : cases) {
        GLibComplaints complaints;
        CNodeMapRef map;
        EXPECT_EQ(thrownClass([&] { map._LoadXMLFromString(xml); }), "Runtime") << xml;
        // The exception alone wouldn't tell who refused the text. A count of zero shows that no
        // GLib-based parser was given it and complained.
        EXPECT_EQ(complaints.count(), 0) << xml;
    }
}

TEST_F(GenApiTest, IntegersLandInTheByteOrderOfTheirRegisters)
{
    EXPECT_EQ(node<IInteger>("Width")->GetValue(), 640);
    EXPECT_EQ(node<IInteger>("Height")->GetValue(), 480);
    node<IInteger>("Width")->SetValue(1024, true);
    node<IInteger>("Height")->SetValue(600, true);
    // The two registers differ in byte order: 1024 lies in memory as 00 00 04 00, while 600, which
    // is 0x258, lies as 58 02 00 00.
    EXPECT_EQ(memory.Get32BE(RegWidth), 1024u);
    EXPECT_EQ(memory.Get32LE(RegHeight), 600u);

    node<IInteger>("OffsetX")->SetValue(-8, true);
    // The register is 32 bits wide and the feature's value 64, so reading has to extend the sign:
    // without that, 0xFFFFFFF8 would come back as 4294967288 instead of -8.
    EXPECT_EQ(memory.Get32BE(RegOffsetX), 0xFFFFFFF8u);
    EXPECT_EQ(node<IInteger>("OffsetX")->GetValue(), -8);

    // A SwissKnife over two features follows them.
    EXPECT_EQ(node<IInteger>("PayloadSize")->GetValue(), 1024 * 600 * 2);
    // Changed directly in memory, past the node map. The formula must fetch Width again and give
    // 38400; a remembered width of 1024 would still give 1228800.
    memory.Set32BE(RegWidth, 32);
    EXPECT_EQ(node<IInteger>("PayloadSize")->GetValue(), 32 * 600 * 2);
}

TEST_F(GenApiTest, FloatsThroughRegistersAndAConverter)
{
    EXPECT_DOUBLE_EQ(node<IFloat>("Gain")->GetValue(), 6.0);
    node<IFloat>("Gain")->SetValue(12.5, true);
    EXPECT_FLOAT_EQ(memory.GetFloatBE(RegGain), 12.5f);
    EXPECT_EQ(node<IFloat>("Gain")->GetUnit(), "dB");

    EXPECT_DOUBLE_EQ(node<IFloat>("ExposureTime")->GetValue(), 100.0);
    node<IFloat>("ExposureTime")->SetValue(250.0, true);
    // The converter keeps ten raw counts to one unit of the feature: 250.0 is stored as 2500, and
    // the read below takes the opposite conversion back to 250.0.
    EXPECT_EQ(memory.Get32BE(RegExposureRaw), 2500u);
    EXPECT_DOUBLE_EQ(node<IFloat>("ExposureTime")->GetValue(), 250.0);

    EXPECT_DOUBLE_EQ(node<IFloat>("DeviceTemperature")->GetValue(), 41.5);
}

TEST_F(GenApiTest, MaskedFieldsShareOneRegisterWithoutDisturbingEachOther)
{
    // The top four bits belong to none of the three features. They are set beforehand to show that
    // a masked write keeps the bits outside its mask.
    memory.Set32LE(RegControlBits, 0xF0000000);
    node<IBoolean>("ReverseX")->SetValue(true, true);
    node<IInteger>("TestPattern")->SetValue(5, true);
    *node<IEnumeration>("TriggerMode") = "On";
    // ReverseX contributes 0x10, the pattern 5 contributes 0x500 and the trigger mode 0x1, beside
    // the untouched 0xF0000000. Clearing ReverseX later takes away 0x10 alone.
    EXPECT_EQ(memory.Get32LE(RegControlBits), 0xF0000511u);
    EXPECT_TRUE(node<IBoolean>("ReverseX")->GetValue());
    EXPECT_EQ(node<IInteger>("TestPattern")->GetValue(), 5);

    node<IBoolean>("ReverseX")->SetValue(false, true);
    EXPECT_EQ(memory.Get32LE(RegControlBits), 0xF0000501u);
    EXPECT_EQ(node<IEnumeration>("TriggerMode")->GetCurrentEntry()->GetSymbolic(), "On");
}

TEST_F(GenApiTest, SelectorPicksTheIndexedRegister)
{
    CEnumerationPtr selector = node<IEnumeration>("GainSelector");
    CIntegerPtr black = node<IInteger>("BlackLevel");
    EXPECT_EQ(black->GetValue(), 10);
    selector->SetIntValue(selector->GetEntryByName("Blue")->GetValue(), true);
    // Nothing was written to BlackLevel itself: moving the selector is enough to change its
    // address. Blue has the value 3, and at four bytes an entry that is offset 12, which holds 40.
    EXPECT_EQ(black->GetValue(), 40);
    black->SetValue(77, true);
    EXPECT_EQ(memory.Get32BE(RegBlackLevel + 12), 77u);
    EXPECT_EQ(memory.Get32BE(RegBlackLevel + 8), 30u);
    // Selecting by number works like selecting by entry. Value 2 leads to offset 8, whose 30
    // survived the write of 77 next to it.
    selector->SetIntValue(2, true);
    EXPECT_EQ(black->GetValue(), 30);
    EXPECT_EQ(selector->GetCurrentEntry()->GetSymbolic(), "Green");
}

TEST_F(GenApiTest, EnumerationsOfferTheirEntriesOnly)
{
    CEnumerationPtr selector = node<IEnumeration>("GainSelector");
    NodeList_t entries;
    selector->GetEntries(entries);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0]->GetName(), "All");
    EXPECT_EQ(entries[3]->GetPrincipalInterfaceType(), intfIEnumEntry);
    EXPECT_EQ(CEnumEntryPtr(entries[3])->GetValue(), 3);
    // Entry names are matched by case, and a miss gives null instead of an exception.
    EXPECT_EQ(selector->GetEntryByName("blue"), nullptr);
    EXPECT_EQ(thrownClass([&] { selector->SetIntValue(7, true); }), "InvalidArgument");
    // The refused value 7 left the selection where it was.
    EXPECT_EQ(selector->GetIntValue(), 0);
}

TEST_F(GenApiTest, StringsAndTheirCapacity)
{
    EXPECT_EQ(node<IString>("DeviceVendorName")->GetValue(), "Tarvex");
    node<IString>("DeviceUserID")->SetValue("front", true);
    EXPECT_EQ(memory.GetText(RegUserId, 16), "front");
    EXPECT_EQ(node<IString>("DeviceUserID")->GetValue(), "front");
    EXPECT_EQ(thrownClass([&] { node<IString>("DeviceUserID")->SetValue("a name far too long for it", true); }),
              "OutOfRange");
    // Too long a text is refused whole: it is not cut to the 16 bytes, and the earlier text stays.
    EXPECT_EQ(memory.GetText(RegUserId, 16), "front");

    // A text that fills the register has no terminator in the camera.
    node<IString>("DeviceUserID")->SetValue("0123456789abcdef", true);
    EXPECT_EQ(node<IString>("DeviceUserID")->GetValue(), "0123456789abcdef");
    // The same text was read a moment ago, yet the next read fails with the camera, so it is not
    // answered from a remembered value.
    memory.failing = true;
    EXPECT_EQ(thrownClass([&] { node<IString>("DeviceUserID")->GetValue(); }), "Runtime");
}

TEST_F(GenApiTest, CommandIsDoneOnceTheCameraClearsIt)
{
    CCommandPtr start = node<ICommand>("AcquisitionStart");
    EXPECT_TRUE(start->IsDone());
    start->Execute(true);
    EXPECT_EQ(memory.Get32BE(RegAcquisitionStart), 1u);
    EXPECT_FALSE(start->IsDone());
    // The memory never clears the register on its own, so the test plays the camera's part. IsDone
    // follows the register: it stays false while the written 1 is there.
    memory.Set32BE(RegAcquisitionStart, 0);  // the camera has finished
    EXPECT_TRUE(start->IsDone());
}

TEST_F(GenApiTest, AccessModesAndPrincipalTypes)
{
    struct Row {
        const char* name;
        EAccessMode mode;
        EInterfaceType type;
    };
    const Row rows[] = {
        {"Width", RW, intfIInteger},          {"PayloadSize", RO, intfIInteger},
        {"ExposureTime", RW, intfIFloat},     {"DeviceTemperature", RO, intfIFloat},
        {"ReverseX", RW, intfIBoolean},       {"DeviceVendorName", RO, intfIString},
        {"DeviceUserID", RW, intfIString},    {"AcquisitionStart", RW, intfICommand},
        {"TriggerMode", RW, intfIEnumeration}, {"Root", RO, intfICategory},
        {"CounterReset", WO, intfIInteger},   {"LegacyMode", NA, intfIInteger},
        {"FutureMode", NI, intfIInteger},     {"Device", RW, intfIPort},
    };
    for (const Row& row : rows) {
        INode* n = map._GetNode(row.name);
        // Features that are not available or not implemented still have nodes; their access mode
        // is what tells them apart from usable ones.
        ASSERT_NE(n, nullptr) << row.name;
        EXPECT_EQ(n->GetAccessMode(), row.mode) << row.name;
        EXPECT_EQ(n->GetPrincipalInterfaceType(), row.type) << row.name;
        EXPECT_EQ(n->GetName(), row.name);
    }
    EXPECT_EQ(map._GetNode("Width")->GetName(true), "Std::Width");
    EXPECT_EQ(map._GetNode("TestPattern")->GetName(true), "Cust::TestPattern");
    EXPECT_EQ(map._GetNode("Width")->GetToolTip(), "Width of the image in pixels");
}

TEST_F(GenApiTest, VerifiedWritesRefuseRangeAndAccess)
{
    struct Row {
        const char* what;
        std::function<void()> write;
        const char* thrown;
    };
    // The value 1000 lies between 640 and 1024, both accepted elsewhere for Width, so its
    // increment is what refuses it. The writes are stored as callables and run in the loop below,
    // after the write count is taken.
    const Row rows[] = {
        {"integer above max", [&] { node<IInteger>("Width")->SetValue(8192, true); }, "OutOfRange"},
        {"integer below min", [&] { node<IInteger>("Width")->SetValue(8, true); }, "OutOfRange"},
        {"integer off its increment", [&] { node<IInteger>("Width")->SetValue(1000, true); }, "OutOfRange"},
        {"converter below min", [&] { node<IFloat>("ExposureTime")->SetValue(0.5, true); }, "OutOfRange"},
        {"float above max", [&] { node<IFloat>("Gain")->SetValue(30.0, true); }, "OutOfRange"},
        {"read-only integer", [&] { node<IInteger>("PayloadSize")->SetValue(1, true); }, "Access"},
        {"read-only float", [&] { node<IFloat>("DeviceTemperature")->SetValue(1.0, true); }, "Access"},
        {"read-only string", [&] { node<IString>("DeviceVendorName")->SetValue("x", true); }, "Access"},
        {"not available", [&] { node<IInteger>("LegacyMode")->SetValue(1, true); }, "Access"},
        {"not implemented", [&] { node<IInteger>("FutureMode")->SetValue(1, true); }, "Access"},
        {"read of write-only", [&] { node<IInteger>("CounterReset")->GetValue(); }, "Access"},
    };
    const int writesBefore = memory.writes;
    for (const Row& row : rows)
        EXPECT_EQ(thrownClass(row.write), row.thrown) << row.what;
    EXPECT_EQ(memory.writes, writesBefore) << "a refused write reached the camera";
    EXPECT_EQ(memory.Get32BE(RegWidth), 640u);

    // A write-only feature is written.
    node<IInteger>("CounterReset")->SetValue(3, true);
    EXPECT_EQ(memory.Get32BE(RegResetCounter), 3u);
}

TEST_F(GenApiTest, PortFailuresReachTheCallerAsTheirOwnException)
{
    memory.failing = true;
    EXPECT_EQ(thrownClass([&] { node<IInteger>("Width")->GetValue(); }), "Runtime");
    EXPECT_EQ(thrownClass([&] { node<IFloat>("Gain")->SetValue(1.0, true); }), "Runtime");
    // A failed transfer leaves nothing behind: the same map reads on without being connected
    // again.
    memory.failing = false;
    EXPECT_EQ(node<IInteger>("Width")->GetValue(), 640);
}

TEST_F(GenApiTest, TypedPointersAndCategories)
{
    // A node of the wrong kind makes an invalid pointer quietly; the exception comes at its first
    // use.
    CFloatPtr wrongKind(map._GetNode("Width"));
    EXPECT_FALSE(wrongKind.IsValid());
    try {
        wrongKind->GetValue();
        FAIL() << "no exception";
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(), "NULL pointer dereferenced");
    }
    EXPECT_FALSE(CIntegerPtr(map._GetNode("TriggerMode")).IsValid()) << "an enumeration is not an integer";

    NodeList_t top;
    map._GetNode("Root")->GetChildren(top, ctFeatures);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[1]->GetName(), "AcquisitionControl");
    FeatureList_t features;
    // Features are checked by position, so a category has to list them in a fixed order.
    CCategoryPtr(top[0])->GetFeatures(features);
    ASSERT_EQ(features.size(), 6u);
    EXPECT_EQ(features[0]->GetNode()->GetName(), "Width");
    EXPECT_EQ(features[5]->GetNode()->GetName(), "TestPattern");
}
