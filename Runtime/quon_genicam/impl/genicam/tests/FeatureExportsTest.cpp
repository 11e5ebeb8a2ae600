// Feature access through the exports on the simulated CoaXPress camera: every
// kind read and written by name, each write seen in the camera's registers,
// texts that stay valid, commands and their completion, and the codes and
// records of refused and failed calls.
#include "CxpCameraRig.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quon::genicam::testing {
namespace {

// Registers that the simulated camera's description names.
enum CameraRegister : uint64_t {
    RegWidth = 0x6000,
    RegHeight = 0x6004,
    RegPixelFormat = 0x6010,
    RegExposureTime = 0x6018,  // 8-byte float
    RegFrameRate = 0x6020,     // 8-byte float
    RegTriggerMode = 0x6028,
    RegSensorWidth = 0x6034,
    RegReverseX = 0x603C,
    // Negative values are held in two's complement, so tests compare them after a cast to
    // uint32_t.
    RegBlackLevelRaw = 0x6040,  // signed
    RegUserSetSave = 0x6044,
    RegTestPendingAck = 0x6048,    // write-only
    RegTestWriteOnlyMode = 0x604C, // write-only
    RegDeviceUserId = 0x20C0,      // 16 bytes
};

// What the PixelFormat register holds for the entry "Mono12"; the same number comes back from
// Qgc_getEnumerationValue.
constexpr uint32_t kMono12 = 0x01100005;

class FeatureExports : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so each test can count on a
    // connected camera.
    void SetUp() override { ASSERT_EQ(Qgc_connectCamera(camera), 0); }

    // The message of each record of the library logger.
    static std::vector<std::string> messages(const LogCapture& capture)
    {
        // A record is fields, then a bar, then the message. Cutting after the first bar drops the
        // fields, which hold values such as the handle that change from run to run. Without a bar,
        // find gives npos, npos + 1 wraps to 0, and the whole text is kept.
        std::vector<std::string> out;
        for (const auto& text : capture.texts())
            out.push_back(text.substr(text.find('|') + 1));
        return out;
    }

    // Must stay declared before camera, whose initializer calls rig.camera(); members are built in
    // the order of declaration.
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
};

TEST_F(FeatureExports, IntegersAndFloats)
{
    ASSERT_EQ(Qgc_setIntegerValue(camera, "Width", 640), 0);
    // 0x1E0 is 480, the value expected in the register below.
    ASSERT_EQ(Qgc_setIntegerValue(camera, "Height", 0x1E0), 0);
    EXPECT_EQ(rig.reg32(RegWidth), 640u);
    EXPECT_EQ(rig.reg32(RegHeight), 480u);
    int64_t value = 0;
    ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &value), 0);
    EXPECT_EQ(value, 640);
    ASSERT_EQ(Qgc_getIntegerValue(camera, "SensorWidth", &value), 0) << "read-only features are read";
    EXPECT_EQ(value, 4096);

    // Negative values reach features that take them.
    ASSERT_EQ(Qgc_setIntegerValue(camera, "BlackLevelRaw", -5), 0);
    // As 32 bits, -5 is 0xFFFFFFFB, so this also shows that the sign survives the narrowing from
    // int64_t.
    EXPECT_EQ(rig.reg32(RegBlackLevelRaw), static_cast<uint32_t>(-5));
    ASSERT_EQ(Qgc_getIntegerValue(camera, "BlackLevelRaw", &value), 0);
    EXPECT_EQ(value, -5);
    ASSERT_EQ(Qgc_setIntegerValue(camera, "BlackLevelRaw", 0), 0);
    EXPECT_EQ(rig.reg32(RegBlackLevelRaw), 0u);

    // A write-only register is written, and its read refused.
    ASSERT_EQ(Qgc_setIntegerValue(camera, "TestPendingAck", 77), 0);
    EXPECT_EQ(rig.reg32(RegTestPendingAck), 77u);

    ASSERT_EQ(Qgc_setFloatValue(camera, "ExposureTime", 2500.5), 0);
    ASSERT_EQ(Qgc_setFloatValue(camera, "AcquisitionFrameRate", 12.5), 0);
    // 2500.5 and 12.5 have exact binary forms, so the doubles can be compared for equality without
    // a tolerance.
    EXPECT_EQ(rig.regDouble(RegExposureTime), 2500.5);
    EXPECT_EQ(rig.regDouble(RegFrameRate), 12.5);
    double real = 0;
    ASSERT_EQ(Qgc_getFloatValue(camera, "ExposureTime", &real), 0);
    EXPECT_EQ(real, 2500.5);
}

TEST_F(FeatureExports, BooleansWriteAnyNonZeroAsTrueAndReadOneByte)
{
    // Passing 2 shows that the value is normalized: the register must hold 1, not 2.
    ASSERT_EQ(Qgc_setBooleanValue(camera, "ReverseX", 2), 0);
    EXPECT_EQ(rig.reg32(RegReverseX), 1u);
    // The second byte is a guard. The export may write one byte through the pointer; a wider
    // write, such as a 32-bit flag, would overwrite 0xAA.
    unsigned char bytes[2] = {0xAA, 0xAA};
    ASSERT_EQ(Qgc_getBooleanValue(camera, "ReverseX", reinterpret_cast<bool*>(bytes)), 0);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0xAA);
    ASSERT_EQ(Qgc_setBooleanValue(camera, "ReverseX", 0), 0);
    EXPECT_EQ(rig.reg32(RegReverseX), 0u);
    // Starts as true so that the false read below has to come from the call.
    bool flag = true;
    ASSERT_EQ(Qgc_getBooleanValue(camera, "ReverseX", &flag), 0);
    EXPECT_FALSE(flag);
}

TEST_F(FeatureExports, StringsStayValidWhileTheCameraLives)
{
    ASSERT_EQ(Qgc_setStringValue(camera, "DeviceUserID", "left"), 0);
    EXPECT_EQ(rig.regText(RegDeviceUserId, 16), "left");
    const char* first = nullptr;
    const char* again = nullptr;
    ASSERT_EQ(Qgc_getStringValue(camera, "DeviceUserID", &first), 0);
    ASSERT_EQ(Qgc_getStringValue(camera, "DeviceUserID", &again), 0);
    EXPECT_STREQ(first, "left");
    // Compares the pointers, not the characters: reading an unchanged text again must return the
    // same storage.
    EXPECT_EQ(again, first) << "equal texts are handed out once";

    ASSERT_EQ(Qgc_setStringValue(camera, "DeviceUserID", "right"), 0);
    EXPECT_EQ(rig.regText(RegDeviceUserId, 16), "right");
    const char* second = nullptr;
    ASSERT_EQ(Qgc_getStringValue(camera, "DeviceUserID", &second), 0);
    EXPECT_STREQ(second, "right");
    // first still points at the text read before the write, so a new value gets its own storage
    // instead of overwriting what a caller may hold.
    EXPECT_STREQ(first, "left") << "an earlier text is kept";

    const char* vendor = nullptr;
    ASSERT_EQ(Qgc_getStringValue(camera, "DeviceVendorName", &vendor), 0);
    EXPECT_STRNE(vendor, "");

    // A text longer than the register is refused by the library.
    EXPECT_EQ(Qgc_setStringValue(camera, "DeviceUserID", "seventeen-letters"), -1999);
    // "seventeen-letters" has 17 characters, one more than the register's 16 bytes. The old text
    // must still be there whole, so nothing was cut to fit and written.
    EXPECT_EQ(rig.regText(RegDeviceUserId, 16), "right");

    // Texts outlive a disconnect.
    ASSERT_EQ(Qgc_disconnectCamera(camera), 0);
    EXPECT_STREQ(first, "left");
    EXPECT_STREQ(second, "right");
    // Starts as a copy of first, so the check after the refused read can tell that the output
    // pointer was left alone.
    const char* untouched = first;
    EXPECT_EQ(Qgc_getStringValue(camera, "DeviceUserID", &untouched), -1100);
    EXPECT_EQ(untouched, first);
}

TEST_F(FeatureExports, EnumerationsByValueAndByName)
{
    ASSERT_EQ(Qgc_setEnumerationValue(camera, "PixelFormat", "Mono12"), 0);
    EXPECT_EQ(rig.reg32(RegPixelFormat), kMono12);
    int64_t value = 0;
    ASSERT_EQ(Qgc_getEnumerationValue(camera, "PixelFormat", &value), 0);
    EXPECT_EQ(value, kMono12);
    const char* name = nullptr;
    const char* again = nullptr;
    ASSERT_EQ(Qgc_getEnumerationValueAsString(camera, "PixelFormat", &name), 0);
    ASSERT_EQ(Qgc_getEnumerationValueAsString(camera, "PixelFormat", &again), 0);
    EXPECT_STREQ(name, "Mono12");
    // Entry names follow the same rule as string features: the same name comes back as the same
    // pointer.
    EXPECT_EQ(again, name);

    ASSERT_EQ(Qgc_setEnumerationValue(camera, "TriggerMode", "On"), 0);
    EXPECT_EQ(rig.reg32(RegTriggerMode), 1u);
    ASSERT_EQ(Qgc_setEnumerationValue(camera, "TestWriteOnlyMode", "On"), 0);
    // Checked in the register because this feature cannot be read back through the exports.
    EXPECT_EQ(rig.reg32(RegTestWriteOnlyMode), 1u);

    // A name that is no entry: nothing is written.
    EXPECT_EQ(Qgc_setEnumerationValue(camera, "PixelFormat", "Mono99"), -1991);
    EXPECT_EQ(rig.reg32(RegPixelFormat), kMono12);

    // A register value that no entry has: the value reads, the name does not.
    // The node map keeps the value it wrote (the description lets it); a new
    // connection reads the camera again.
    const uint32_t odd = __builtin_bswap32(0x12345678u);
    // This writes raw bytes straight into the simulated camera, past the exports. Registers are
    // big-endian, so the value was swapped first to land as the bytes 12 34 56 78 and read back as
    // 0x12345678.
    ASSERT_EQ(quonSimCxpWriteCamera(rig.index(), 0, RegPixelFormat, &odd, 4), 0);
    ASSERT_EQ(Qgc_getEnumerationValue(camera, "PixelFormat", &value), 0);
    EXPECT_EQ(value, kMono12);
    // Reconnecting is what drops the kept value. Without it the two checks below would still see
    // Mono12.
    ASSERT_EQ(Qgc_disconnectCamera(camera), 0);
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    ASSERT_EQ(Qgc_getEnumerationValue(camera, "PixelFormat", &value), 0);
    EXPECT_EQ(value, 0x12345678);
    const char* none = "unchanged";
    // A value without an entry has its own code, -1014, unlike the -1991 for a name without an
    // entry above.
    EXPECT_EQ(Qgc_getEnumerationValueAsString(camera, "PixelFormat", &none), -1014);
    EXPECT_STREQ(none, "unchanged");
}

TEST_F(FeatureExports, ReadsCostOnePacketAndWritesPastTheNodeMapAreSeen)
{
    // Width's register may be kept (its description says nothing else): one
    // packet for the first read, none for the next.
    int64_t value = 0;
    // Taken after the fixture has connected, so the packets of the connection itself are not
    // counted.
    const uint64_t before = rig.packets();
    ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &value), 0);
    ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &value), 0);
    EXPECT_EQ(rig.packets() - before, 1u);

    // Writes through the camera's memory exports and a board port reach
    // the feature's next read.
    ASSERT_EQ(Qgc_registerWriteToCamera(camera, 320, RegWidth), 0);
    // Width was kept by the reads above, so seeing 320 means the write also made the node map drop
    // its copy. A write that left the copy in place would give the old width here.
    ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &value), 0);
    EXPECT_EQ(value, 320);
    // Qgc_memoryWriteToCamera takes plain bytes, so the caller supplies big-endian order: 336 is
    // 0x150, sent as 00 00 01 50. The register write above takes the number itself.
    const uint32_t raw = __builtin_bswap32(336u);
    ASSERT_EQ(Qgc_memoryWriteToCamera(camera, &raw, RegWidth, 4), 0);
    ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &value), 0);
    EXPECT_EQ(value, 336);
    // This write names the board and port 0 rather than the camera handle, and still has to reach
    // the node map of the camera on that port.
    ASSERT_EQ(Qgc_DirectRegisterWrite(rig.board(), 0, RegWidth, 352, 1), 0);
    ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &value), 0);
    EXPECT_EQ(value, 352);
}

TEST_F(FeatureExports, CommandsAndTheirCompletion)
{
    // The acquisition commands reach the camera's command registers.
    const uint64_t before = rig.packets();
    ASSERT_EQ(Qgc_startAcquisition(camera, 0), 0);
    QuonSimCxpPacket packets[16];
    size_t count = quonSimCxpReceived(rig.index(), 0, packets, 16);
    // Comes before packets[count - 1], since the newest packet is the last one filled in and a
    // count of 0 would index outside the array.
    ASSERT_GT(rig.packets(), before);
    EXPECT_TRUE(packets[count - 1].write);
    // The command register of AcquisitionStart; AcquisitionStop has its own at 0x6030, checked
    // below.
    EXPECT_EQ(packets[count - 1].address, 0x602Cu);
    // 7 is neither of the two answers, so the 1 below must have been written by the call.
    uint32_t done = 7;
    ASSERT_EQ(Qgc_isCommandDone(camera, "AcquisitionStart", &done), 0);
    EXPECT_EQ(done, 1u) << "the camera clears the register at once";
    ASSERT_EQ(Qgc_stopAcquisition(camera, 0), 0);
    count = quonSimCxpReceived(rig.index(), 0, packets, 16);
    EXPECT_EQ(packets[count - 1].address, 0x6030u);

    // A command the camera takes a while to finish.
    ASSERT_EQ(Qgc_executeCommand(camera, "UserSetSave"), 0);
    // Executing writes 1, and the command counts as running until the camera clears the register.
    EXPECT_EQ(rig.reg32(RegUserSetSave), 1u);
    // The first poll finds the command still running and the second finds it finished, so callers
    // have to poll in a loop. A single 0 is not a failure.
    ASSERT_EQ(Qgc_isCommandDone(camera, "UserSetSave", &done), 0);
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(Qgc_isCommandDone(camera, "UserSetSave", &done), 0);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(rig.reg32(RegUserSetSave), 0u);
}

TEST_F(FeatureExports, AcquisitionShortcutsTraceAsTheCommandExport)
{
    LogCapture capture("quon.genicam.lib=1,*=7");
    ASSERT_EQ(Qgc_startAcquisition(camera, 5), 0);
    ASSERT_EQ(Qgc_stopAcquisition(nullptr, 0), -1000);
    const auto texts = capture.texts();
    // Two records for the start (entering, leaving) and three for the refused stop (entering, the
    // error, leaving).
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_NE(texts[0].find("|Entering Qgc_executeCommand; Feature: AcquisitionStart"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find(",return=0,handle=(struct QgcCameraHandle *)"), std::string::npos) << texts[1];
    EXPECT_NE(texts[1].find("|Leaving Qgc_executeCommand"), std::string::npos) << texts[1];
    // Even with a null handle the call is traced: the entry record is written before the handle is
    // refused.
    EXPECT_NE(texts[2].find("|Entering Qgc_executeCommand; Feature: AcquisitionStop"), std::string::npos) << texts[2];
    EXPECT_EQ(texts[3].substr(texts[3].find('|')), "|Invalid camera handle");
    // The leaving record carries the code that the caller got, also on a refusal.
    EXPECT_NE(texts[4].find(",return=-1000,"), std::string::npos) << texts[4];
}

TEST_F(FeatureExports, RefusedAccessesWriteNothing)
{
    LogCapture capture;
    // These outputs start with known values that are compared at the end, so a refused read that
    // still wrote its output would show.
    int64_t value = 5;
    double real = 5;
    bool flag = true;
    uint32_t done = 5;
    const char* text = "kept";

    // Read-only features refuse writes with the feature's name in the record.
    EXPECT_EQ(Qgc_setIntegerValue(camera, "SensorWidth", 100), -1105);
    EXPECT_EQ(Qgc_setStringValue(camera, "DeviceVendorName", "x"), -1105);
    EXPECT_EQ(rig.reg32(RegSensorWidth), 4096u);
    // Write-only features refuse reads: scalars -1104, enumerations too.
    EXPECT_EQ(Qgc_getIntegerValue(camera, "TestPendingAck", &value), -1104);
    // The numeric value and the entry name are separate exports, so both are tried; each leaves
    // its own record, which is why the same text stands twice in the list below.
    EXPECT_EQ(Qgc_getEnumerationValue(camera, "TestWriteOnlyMode", &value), -1104);
    EXPECT_EQ(Qgc_getEnumerationValueAsString(camera, "TestWriteOnlyMode", &text), -1104);
    // Values outside the feature's range: the library refuses them.
    EXPECT_EQ(Qgc_setIntegerValue(camera, "Width", 1000), -1999);
    EXPECT_EQ(Qgc_setIntegerValue(camera, "OffsetX", -16), -1999);
    EXPECT_EQ(Qgc_setFloatValue(camera, "AcquisitionFrameRate", 0.01), -1999);
    // 1000 lies between 640, which another test writes, and the 1024 held here, so it is not
    // refused for being too small or too large. The registers keep their starting values.
    EXPECT_EQ(rig.reg32(RegWidth), 1024u);
    EXPECT_EQ(rig.regDouble(RegFrameRate), 30.0);
    // Names of no feature or of one of another kind.
    EXPECT_EQ(Qgc_getIntegerValue(camera, "ExposureTime", &value), -1102);
    EXPECT_EQ(Qgc_getFloatValue(camera, "NoSuchFeature", &real), -1102);
    EXPECT_EQ(Qgc_getBooleanValue(camera, "", &flag), -1102);
    // Width exists but is not a command; a feature of the wrong kind gets the same code as an
    // unknown name.
    EXPECT_EQ(Qgc_isCommandDone(camera, "Width", &done), -1102);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(real, 5);
    EXPECT_TRUE(flag);
    EXPECT_EQ(done, 5u);
    EXPECT_STREQ(text, "kept");

    // In the order of the calls above, since records are matched by position; adding a refused
    // call further up shifts each index used below.
    const std::vector<std::string> expected = {
        "Feature SensorWidth is read only: it can be read, not written",
        "Feature DeviceVendorName is read only: it can be read, not written",
        "Value is write only: feature TestPendingAck can be written, not read",
        "Value is write only: feature TestWriteOnlyMode can be written, not read",
        "Value is write only: feature TestWriteOnlyMode can be written, not read",
    };
    const auto got = messages(capture);
    // Five access refusals (0 to 4), then three values (5 to 7) and four names (8 to 11), 12 in
    // all. Fatal, because the fixed indexes below need those records.
    ASSERT_GE(got.size(), expected.size() + 7);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i], expected[i]);
    // rfind with position 0 only matches at the start, so this tests a prefix. The rest of the
    // message is the text of the exception.
    EXPECT_EQ(got[5].rfind("Exception while setting feature Width: ", 0), 0u) << got[5];
    EXPECT_EQ(got[8], "Feature ExposureTime is not an integer feature but a float feature; use "
                      "Qgc_getFloatValue and Qgc_setFloatValue");
    EXPECT_EQ(got[10], "Invalid feature name");
    // Looks at the uncut record, because messages() removes the part that holds the handle.
    EXPECT_NE(capture.texts()[0].find(",handle=(struct QgcCameraHandle *)"), std::string::npos);
}

TEST_F(FeatureExports, FailuresOfTheCameraBecomeCodes)
{
    LogCapture capture;
    int64_t value = 5;
    uint32_t done = 5;
    // The camera answers "invalid address" to the next packet.
    ASSERT_EQ(quonSimCxpErrorAck(rig.index(), 0, 0x40, 1), 0);
    // The error is armed for one packet only, so it is set again before each call, and each call
    // has to send a packet to use it up.
    EXPECT_EQ(Qgc_isCommandDone(camera, "UserSetSave", &done), -1999);
    EXPECT_EQ(done, 5u);
    ASSERT_EQ(quonSimCxpErrorAck(rig.index(), 0, 0x40, 1), 0);
    EXPECT_EQ(Qgc_executeCommand(camera, "UserSetSave"), -1999);
    ASSERT_EQ(quonSimCxpErrorAck(rig.index(), 0, 0x40, 1), 0);
    // Height has not been read in this test yet. A value already kept by the node map would be
    // answered without a packet, leaving the error armed for the next call.
    EXPECT_EQ(Qgc_getIntegerValue(camera, "Height", &value), -1999);
    EXPECT_EQ(value, 5);
    ASSERT_EQ(quonSimCxpErrorAck(rig.index(), 0, 0x40, 1), 0);
    EXPECT_EQ(Qgc_setEnumerationValue(camera, "TriggerMode", "On"), -1999);
    ASSERT_EQ(quonSimCxpErrorAck(rig.index(), 0, 0x40, 1), 0);
    const char* text = "kept";
    EXPECT_EQ(Qgc_getStringValue(camera, "DeviceUserID", &text), -1999);
    EXPECT_STREQ(text, "kept");
    // The camera is fine again afterwards.
    EXPECT_EQ(Qgc_getIntegerValue(camera, "Height", &value), 0);
    // The failed read left nothing wrong behind in the node map: the next one fetches the real
    // height.
    EXPECT_EQ(value, 768);

    const auto got = messages(capture);
    // One record for each of the five failures and none for the read that succeeded.
    ASSERT_EQ(got.size(), 5u);
    // Listed in the order of the calls above. Only the integer read names its feature in the fixed
    // part of the message.
    const char* prefixes[] = {"Exception while getting command state: ", "Exception while executing command: ",
                              "Exception while getting feature Height: ", "Exception while setting enum value: ",
                              "Exception while getting string value: "};
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].rfind(prefixes[i], 0), 0u) << got[i];
}

// Refused calls in the order of their checks, on a camera that is not
// connected: every export answers with the code of the first check it fails.
TEST(FeatureExportChecks, OrderOfTheChecks)
{
    // Uses the rig directly instead of the fixture, whose SetUp would connect the camera. The
    // handle is valid here but has no node map, which gives the -1100 answers.
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    int64_t value = 0;
    double real = 0;
    bool flag = false;
    const char* text = nullptr;
    uint32_t done = 0;
    // The calls run while this array is being filled, from top to bottom. Rows with two bad
    // arguments show which check comes first: with camera and value both null, the integer read
    // answers -1991 (value first) but the string read answers -1000 (camera first). Likewise a
    // null name on the unconnected camera gives -1102, not -1100.
    const struct Case {
        const char* what;
        int32_t result;
        int32_t code;
    } cases[] = {
        // Null camera: the export's own pointer checks come first.
        {"get integer, null camera", Qgc_getIntegerValue(nullptr, "Width", &value), -1000},
        {"get integer, null camera and value", Qgc_getIntegerValue(nullptr, "Width", nullptr), -1991},
        {"get float, null camera", Qgc_getFloatValue(nullptr, "", &real), -1000},
        {"get boolean, null value", Qgc_getBooleanValue(camera, "Nothing", nullptr), -1991},
        {"get string, camera before value", Qgc_getStringValue(nullptr, "DeviceUserID", nullptr), -1000},
        {"get string, null value", Qgc_getStringValue(camera, "DeviceUserID", nullptr), -1991},
        {"get enum, value before camera", Qgc_getEnumerationValue(nullptr, "PixelFormat", nullptr), -1991},
        {"get enum name, camera first", Qgc_getEnumerationValueAsString(nullptr, "PixelFormat", nullptr), -1000},
        {"set integer, null camera", Qgc_setIntegerValue(nullptr, "Width", 16), -1000},
        {"set float, null camera", Qgc_setFloatValue(nullptr, "ExposureTime", 1), -1000},
        {"set boolean, null camera", Qgc_setBooleanValue(nullptr, "ReverseX", 1), -1000},
        {"set string, value before camera", Qgc_setStringValue(nullptr, "DeviceUserID", nullptr), -1991},
        {"set enum, value before camera", Qgc_setEnumerationValue(nullptr, "PixelFormat", nullptr), -1991},
        {"execute, null camera", Qgc_executeCommand(nullptr, "UserSetSave"), -1000},
        {"done, value before camera", Qgc_isCommandDone(nullptr, "UserSetSave", nullptr), -1991},
        {"start, null camera", Qgc_startAcquisition(nullptr, 0), -1000},
        // Not connected: empty names first, then the missing node map.
        {"get integer, empty name", Qgc_getIntegerValue(camera, "", &value), -1102},
        {"get integer, null name", Qgc_getIntegerValue(camera, nullptr, &value), -1102},
        {"get integer", Qgc_getIntegerValue(camera, "Width", &value), -1100},
        {"get float", Qgc_getFloatValue(camera, "ExposureTime", &real), -1100},
        {"get boolean", Qgc_getBooleanValue(camera, "ReverseX", &flag), -1100},
        {"get string", Qgc_getStringValue(camera, "DeviceUserID", &text), -1100},
        {"get enum", Qgc_getEnumerationValue(camera, "PixelFormat", &value), -1100},
        {"get enum name", Qgc_getEnumerationValueAsString(camera, "PixelFormat", &text), -1100},
        {"set integer", Qgc_setIntegerValue(camera, "Width", 16), -1100},
        {"set float", Qgc_setFloatValue(camera, "ExposureTime", 100), -1100},
        {"set boolean", Qgc_setBooleanValue(camera, "ReverseX", 1), -1100},
        {"set string", Qgc_setStringValue(camera, "DeviceUserID", "x"), -1100},
        {"set enum", Qgc_setEnumerationValue(camera, "PixelFormat", "Mono8"), -1100},
        {"execute", Qgc_executeCommand(camera, "UserSetSave"), -1100},
        {"done", Qgc_isCommandDone(camera, "UserSetSave", &done), -1100},
        {"stop", Qgc_stopAcquisition(camera, 0), -1100},
    };
    // EXPECT rather than ASSERT, so one wrong code does not hide the rows after it; what names the
    // row that failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.code) << c.what;
}

}  // namespace
}  // namespace quon::genicam::testing
