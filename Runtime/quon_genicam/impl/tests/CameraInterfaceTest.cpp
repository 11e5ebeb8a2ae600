// The camera object: connection, description handling, identity and
// properties.
#include "CameraInterface.h"
#include "FakePort.h"
#include "LogCapture.h"
#include "ModelCodes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace quon::genicam;
using namespace quon::genicam::testing;
using quon::testing::TempDir;

namespace {

// Reads the feature through the node map, so a right value shows that the map reaches the camera.
// The camera must hold a map: the pointer is used unchecked.
int64_t widthOf(CCameraInterface& camera)
{
    return GenApi::CIntegerPtr(camera.GetNodeMap()->_GetNode("Width"))->GetValue();
}

}  // namespace

TEST(CameraInterfaceTest, ConnectFetchesTheDescriptionOnceAndBuildsTheNodeMap)
{
    ConnectedCamera c;
    EXPECT_EQ(c.camera.GetNodeMap(), nullptr);
    EXPECT_FALSE(c.camera.IsGenICamConnected());
    ASSERT_EQ(c.camera.Connect(), 0);
    EXPECT_TRUE(c.camera.IsGenICamConnected());
    EXPECT_EQ(c.port.loads, 1);
    EXPECT_EQ(widthOf(c.camera), 640);

    // A second connect uses the description it holds and replaces the map.
    ASSERT_EQ(c.camera.Connect(), 0);
    // The count staying at 1 is what proves that the held description was used again.
    EXPECT_EQ(c.port.loads, 1);
    EXPECT_EQ(widthOf(c.camera), 640);
}

TEST(CameraInterfaceTest, ConnectFailures)
{
    {
        // Without a port there is nothing to load from, and Connect gives the same code as
        // LoadXml.
        CCameraInterface noPort(nullptr, nullptr);
        EXPECT_EQ(noPort.Connect(), -1010);
        EXPECT_EQ(noPort.LoadXml(), -1010);
    }
    {
        ConnectedCamera c;
        // The port's own error code has to come through Connect unchanged.
        c.port.loadResult = -1234;
        EXPECT_EQ(c.camera.Connect(), -1234);
        EXPECT_FALSE(c.camera.IsGenICamConnected());
    }
    {
        // A faulty description: no map, flag clear, description emptied;
        // a map connected before is dropped too.
        ConnectedCamera c;
        ASSERT_EQ(c.camera.Connect(), 0);
        // SetXml accepts the broken text with 0; the fault comes to light only when Connect parses
        // it.
        ASSERT_EQ(c.camera.SetXml("<RegisterDescription><Broken"), 0);
        EXPECT_EQ(c.camera.Connect(), -1010);
        EXPECT_EQ(c.camera.GetNodeMap(), nullptr);
        EXPECT_FALSE(c.camera.IsGenICamConnected());
        EXPECT_TRUE(c.camera.GetDescription().empty());
    }
    {
        // A description without the port "Device" cannot be connected.
        ConnectedCamera c;
        std::string xml = kTestCameraXml;
        // 19 is the length of the searched text, up to and including the quote after Device.
        // Renaming the port leaves the rest of the description as it was.
        xml.replace(xml.find("<Port Name=\"Device\""), 19, "<Port Name=\"Camera\"");
        c.camera.SetXml(xml.c_str());
        EXPECT_EQ(c.camera.Connect(), -1010);
    }
}

TEST(CameraInterfaceTest, ADescriptionReadingAValueFromItselfIsRefusedWithARecordOfTheCircle)
{
    // The engine would recurse until the stack ran out.
    LogCapture records("quon.genicam.QGCCameraInterface=5,*=7");
    ConnectedCamera c;
    std::string xml = kTestCameraXml;
    // A count of 0 replaces nothing, so the two registers are inserted in front of the port
    // element. Each takes its length from the other, which closes the circle.
    xml.replace(xml.find("<Port Name=\"Device\""), 0,
                "<IntReg Name=\"LoopA\"><Address>0x10</Address><pLength>LoopB</pLength><pPort>Device</pPort></IntReg>"
                "<IntReg Name=\"LoopB\"><Address>0x14</Address><pLength>LoopA</pLength><pPort>Device</pPort></IntReg>");
    c.camera.SetXml(xml.c_str());
    EXPECT_EQ(c.camera.Connect(), -1010);
    EXPECT_FALSE(c.camera.IsGenICamConnected());
    const auto refusals = records.failures("quon.genicam.QGCCameraInterface");
    // The circle could be entered from either register, yet it has to be recorded once only.
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("LoopA -> LoopB -> LoopA"), std::string::npos) << refusals[0];

    // The same camera connects with a sound description afterwards.
    c.camera.SetXml(kTestCameraXml);
    // The refusal must leave nothing behind in the camera object that blocks a later connect.
    ASSERT_EQ(c.camera.Connect(), 0);
    EXPECT_EQ(widthOf(c.camera), 640);
}

TEST(CameraInterfaceTest, SetXmlIsUsedWithoutReadingTheCamera)
{
    ConnectedCamera c;
    // Text that is no description: if Connect fetched it in spite of SetXml, the connect would
    // fail as well as the load count.
    c.port.description = "this is not what the camera should serve";
    ASSERT_EQ(c.camera.SetXml(kTestCameraXml), 0);
    ASSERT_EQ(c.camera.Connect(), 0);
    EXPECT_EQ(c.port.loads, 0);
    EXPECT_EQ(c.camera.SetXml(nullptr), -1008);
}

// The length argument is the buffer's capacity on the way in and the text's length, without a
// final zero, on the way out. A null buffer asks for the length alone.
TEST(CameraInterfaceTest, GetXmlSizeProtocol)
{
    ConnectedCamera c;
    c.camera.SetXml("<abc/>");
    EXPECT_EQ(c.camera.GetXml(nullptr, nullptr), -1008);
    uint32_t length = 0;
    ASSERT_EQ(c.camera.GetXml(nullptr, &length), 0);
    EXPECT_EQ(length, 6u);

    // Room for the 6 characters and no final zero: the call must succeed without writing a seventh
    // byte, so the comparison below gives the length explicitly.
    char exact[6];
    std::memset(exact, 'x', sizeof exact);
    length = 6;
    ASSERT_EQ(c.camera.GetXml(exact, &length), 0);
    EXPECT_EQ(std::string(exact, 6), "<abc/>");

    char small[8];
    std::memset(small, 'x', sizeof small);
    // One less than the text needs. The capacity passed in decides, not the 8 bytes the array
    // really has.
    length = 5;
    EXPECT_EQ(c.camera.GetXml(small, &length), -1991);
    EXPECT_EQ(small[0], 'x') << "nothing is copied into a short buffer";

    char roomy[16];
    // With room to spare a final zero follows the text, which EXPECT_STREQ depends on; the length
    // still comes back as 6, not 7.
    length = sizeof roomy;
    ASSERT_EQ(c.camera.GetXml(roomy, &length), 0);
    EXPECT_EQ(length, 6u);
    EXPECT_STREQ(roomy, "<abc/>");
}

TEST(CameraInterfaceTest, LoadXmlBlanksOnlyTheFirstEmptyToolTip)
{
    ConnectedCamera c;
    // 9 characters for the opening tag and 12 for the spaced closing one make 21. The blanks have
    // the same count, so the text around them keeps its position.
    const std::string tip = "<ToolTip>< / ToolTip>";
    const std::string blanks(tip.size(), ' ');
    c.port.description = "<a>" + tip + "<b/>" + tip + "</a>";
    // LoadXml asks the port each time, even when a description is held; the later steps of this
    // test rely on that.
    ASSERT_EQ(c.camera.LoadXml(), 0);
    EXPECT_EQ(c.camera.GetDescription(), "<a>" + blanks + "<b/>" + tip + "</a>");

    c.port.description = tip;  // 21 characters: long enough
    ASSERT_EQ(c.camera.LoadXml(), 0);
    EXPECT_EQ(c.camera.GetDescription(), blanks);

    c.port.description = "<ToolTip></ToolTip>";  // 19: never touched
    ASSERT_EQ(c.camera.LoadXml(), 0);
    EXPECT_EQ(c.camera.GetDescription(), "<ToolTip></ToolTip>");

    // A failed load must leave the description from the load before in place.
    c.port.loadResult = -77;
    EXPECT_EQ(c.camera.LoadXml(), -77);
    EXPECT_EQ(c.camera.GetDescription(), "<ToolTip></ToolTip>");
}

TEST(CameraInterfaceTest, ConnectWithExternalXmlFailures)
{
    TempDir dir;
    const std::string good = dir.str() + "/camera.xml";
    const std::string empty = dir.str() + "/empty.xml";
    const std::string broken = dir.str() + "/broken.xml";
    // The unnamed stream is closed at the end of the statement, so the file is complete before any
    // row reads it.
    std::ofstream(good) << kTestCameraXml;
    std::ofstream(empty).flush();
    // An opening tag that is never closed: the file can be read, but its content fails to parse.
    std::ofstream(broken) << "<RegisterDescription>";

    // keepsOldText tells whether the description set before the call survives it. It does when the
    // file yields no text, and does not once its content was taken over, even if the connect then
    // fails.
    struct Row {
        const char* what;
        const char* file;
        int32_t code;
        bool keepsOldText;
    };
    const Row rows[] = {
        {"null name", nullptr, -1003, true},
        {"missing file", "/nonexistent/camera.xml", -1003, true},
        {"a folder", "/", -1003, true},
        {"empty file", empty.c_str(), -1008, true},
        {"not a description", broken.c_str(), -1010, false},
        {"good description", good.c_str(), 0, false},
    };
    for (const Row& row : rows) {
        // A fresh camera for each row, so neither a connection nor a text carries over from the
        // row before.
        ConnectedCamera c;
        c.camera.SetXml("old text");
        EXPECT_EQ(c.camera.ConnectWithExternalXml(row.file), row.code) << row.what;
        // Compares two truths: for the broken file the old text must be gone although the call
        // failed.
        EXPECT_EQ(c.camera.GetDescription() == "old text", row.keepsOldText) << row.what;
        EXPECT_EQ(c.port.loads, 0) << row.what;
        EXPECT_EQ(c.camera.IsGenICamConnected(), row.code == 0) << row.what;
    }

    // Zero bytes that pad the file to its end are no part of the
    // description; text after a zero byte is not read either, and a record
    // says where the text was cut.
    const std::string padded = dir.str() + "/padded.xml";
    const std::string withZero = dir.str() + "/zero.xml";
    {
        // The inner block closes both streams, so their buffered bytes are on disk before the
        // camera reads the files.
        std::ofstream out(padded, std::ios::binary);
        // Written as a std::string, whose length counts the zero bytes; a character pointer would
        // end at the first one.
        out << kTestCameraXml << std::string(100, '\0');
        std::ofstream zero(withZero, std::ios::binary);
        zero << kTestCameraXml;
        zero.put('\0');
        zero << "trailing garbage";
    }
    for (const std::string& file : {padded, withZero}) {
        ConnectedCamera c;
        ASSERT_EQ(c.camera.ConnectWithExternalXml(file.c_str()), 0) << file;
        // Both files have to give exactly the text before their first zero byte.
        EXPECT_EQ(c.camera.GetDescription(), kTestCameraXml) << file;
    }
}

// The node map hands a port 64-bit addresses, those of 2^63 and above as
// negative numbers (file-access registers of real descriptions have them);
// every port's camera address space is 32-bit. A range outside it fails
// with the port's error for it, and never reaches the camera wrapped.
TEST(CameraInterfaceTest, APortRefusesARangeOutsideItsAddressSpace)
{
    ConnectedCamera c;
    // The first address outside the 32-bit space. A range that starts below it but ends beyond is
    // refused (kTop - 4 plus 8 ends at kTop + 4), and so is an empty range starting right at it.
    const int64_t kTop = int64_t{1} << 32;
    const struct {
        int64_t address;
        int64_t length;
        bool inside;
    } rows[] = {
        {0x10, 4, true},
        {kTop - 4, 8, false},
        {kTop, 0, false},
        {kTop + 0x10, 4, false},
        {INT64_MIN + 0x43F, 4, false},  // 2^63 + 0x43F, as the engine hands it
        {-4, 4, false},
        {0x10, -1, false},
        {0x10, INT64_MAX, false},
        {INT64_MAX, INT64_MAX, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.address) + " + " + std::to_string(row.length));
        uint8_t bytes[8] = {};
        // Keeps an accepted transfer within the 8-byte buffer. The refused rows below pass their
        // own length instead, so the port has to fail before it touches the buffer.
        const int64_t length = row.length >= 0 && row.length <= 8 ? row.length : 4;
        if (row.inside) {
            EXPECT_NO_THROW(c.port.Read(bytes, row.address, length));
            EXPECT_NO_THROW(c.port.Write(bytes, row.address, length));
            continue;
        }
        // Reads and writes are tried separately, since each has to refuse the range by itself.
        for (bool write : {false, true}) {
            try {
                if (write)
                    c.port.Write(bytes, row.address, row.length);
                else
                    c.port.Read(bytes, row.address, row.length);
                // Reached only if the port did not throw. It records the failure without throwing,
                // so the remaining rows still run.
                ADD_FAILURE() << "no failure";
            } catch (const GenICam::GenericException& e) {
                EXPECT_NE(std::string(e.GetDescription()).find("-1991"), std::string::npos) << e.GetDescription();
            }
        }
    }
}

TEST(CameraInterfaceTest, DisconnectDropsMapAndDescriptionButNotTheStringCache)
{
    ConnectedCamera c;
    ASSERT_EQ(c.camera.Connect(), 0);
    const char* cached = c.camera.CacheString("Mono8");
    // Compares addresses, not texts: caching an equal text again must return the same pointer.
    EXPECT_EQ(c.camera.CacheString("Mono8"), cached);
    c.camera.SetDisconnected();
    EXPECT_FALSE(c.camera.IsGenICamConnected());
    EXPECT_NE(c.camera.GetNodeMap(), nullptr) << "SetDisconnected clears the flag only";
    // Unlike SetDisconnected, this call drops the node map and the description too.
    c.camera.SetGenICamConnected(false);
    EXPECT_EQ(c.camera.GetNodeMap(), nullptr);
    EXPECT_TRUE(c.camera.GetDescription().empty());
    // Reads through the pointer taken before the disconnect, so callers may keep cached strings
    // beyond it.
    EXPECT_STREQ(cached, "Mono8");
    // Two calls with the same text left one entry, and the disconnect did not remove it.
    EXPECT_EQ(c.camera.GetStringCache().size(), 1u);
}

TEST(CameraInterfaceTest, IdentitySnapshotOutlivesARereadOfTheUserId)
{
    ConnectedCamera c;
    c.port.info.SetVendorName("Tarvex");
    c.port.info.SetModelName("Q-1");
    c.port.info.SetUserId("cam-1");
    CameraIdentitySnapshot* snapshot = c.camera.GetCameraInfo();
    EXPECT_STREQ(snapshot->vendorName, "Tarvex");
    EXPECT_STREQ(snapshot->modelName, "Q-1");
    EXPECT_STREQ(snapshot->familyName, "");
    // Keeps the bare pointer, not a copy of the text, so the check after the update tests the
    // lifetime of the text itself.
    const char* oldUserId = snapshot->userId;

    // Changes the register in the camera's memory only; the port's record holds the old name until
    // UpdateCameraInfo reads the register again.
    c.memory.SetText(RegUserId, "renamed");
    c.camera.UpdateCameraInfo();
    EXPECT_STREQ(c.port.info.GetUserId(), "renamed");
    EXPECT_STREQ(oldUserId, "cam-1") << "a text handed out earlier stays readable";
    EXPECT_STREQ(c.camera.GetCameraInfo()->userId, "renamed");

    CCameraInterface noPort(nullptr, nullptr);
    // Without a port the texts are null pointers, whereas a port with an unset name gives an empty
    // text, as familyName shows above.
    EXPECT_EQ(noPort.GetCameraInfo()->vendorName, nullptr);
}

TEST(CameraInterfaceTest, LinkTable)
{
    ConnectedCamera c;
    // Starts at a value no link holds, so the -1 below must have been written by the call. An
    // unset link is a success that reads -1, not an error.
    int32_t value = 99;
    EXPECT_EQ(c.camera.GetLinkBoardPort(0, &value), 0);
    EXPECT_EQ(value, -1);
    c.camera.SetLinkBoardPort(1, 3);
    // The setter reports nothing; that the 4 was dropped shows only when the 3 set before is read
    // back.
    c.camera.SetLinkBoardPort(1, 4);  // out of range: ignored
    c.camera.SetLinkAppletMasterId(1, 0x1234);
    c.camera.SetLinkAppletPort(4, 1);  // no link 4: ignored
    EXPECT_EQ(c.camera.GetLinkBoardPort(1, &value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(c.camera.GetLinkAppletMasterId(1, &value), 0);
    EXPECT_EQ(value, 0x1234);
    // Links run from 0 to 3, so 4 and -1 lie just outside on either side. Getters report such a
    // link, while the setter above ignores it.
    EXPECT_EQ(c.camera.GetLinkAppletPort(4, &value), -1991);
    EXPECT_EQ(c.camera.GetLinkAppletLinkIndex(-1, &value), -1991);
    EXPECT_EQ(c.camera.SetNrOfLinks(4), 0);
    EXPECT_EQ(c.camera.SetNrOfLinks(5), -1991);
    // The refused 5 must not replace the 4 stored before.
    EXPECT_EQ(c.camera.GetNrOfLinks(), 4);
}

TEST(CameraInterfaceTest, GetPropertyTable)
{
    ConnectedCamera c;
    c.camera.SetDiscoverySpeed(3125);
    // Link 1 alone gets applet values, so link 2 shows the unset state: its -1 comes back as
    // 0xFFFFFFFF in the unsigned result.
    c.camera.SetNrOfLinks(2);
    c.camera.SetLinkBoardPort(1, 3);
    c.camera.SetLinkAppletPort(1, 1);
    c.camera.SetLinkAppletLinkIndex(1, 1);
    c.camera.SetLinkAppletMasterId(1, 7);
    ASSERT_EQ(c.camera.Connect(), 0);

    struct Row {
        const char* name;
        int32_t link;
        uint32_t value;
    };
    const Row rows[] = {
        {"STREAMPACKETSIZE", 0, 2048},   {"CONTROLPACKETSIZE", 0, 1024}, {"LINKSPEED", 0, 6250},
        {"DISCOVERYSPEED", 0, 3125},     {"CONNECTED", 0, 1},            {"MASTERPORT", 0, 2},
        {"MASTERID", 0, 5},              {"NROFLINKS", 0, 2},            {"ISGENICAMCONNECTED", 0, 1},
        {"ISTRANSCEIVERLOCKED", 0, 1},   {"MASTERLINK", 0, 1},           {"MASTERLINK", 1, 0},
        {"EXTENSIONLINK", 1, 1},         {"EXTENSIONLINK", 0, 0},        {"ZUPORT", 1, 3},
        {"APPLETPORT", 1, 1},            {"APPLETMASTERID", 1, 7},       {"APPLETLINKORDERINDEX", 1, 1},
        {"APPLETLINKORDERINDEX", 2, 0xFFFFFFFFu},
    };
    for (const Row& row : rows) {
        // A marker no row expects, so a call that returns 0 without writing a value fails the
        // comparison.
        uint32_t value = 0xDEADBEEF;
        // The link is passed by address, and the row is const, so a copy is handed over.
        int32_t link = row.link;
        EXPECT_EQ(c.camera.GetProperty(row.name, &value, 1, &link), 0) << row.name;
        EXPECT_EQ(value, row.value) << row.name << " link " << row.link;
    }

    uint32_t value = 0xDEADBEEF;
    int32_t link = 4;
    EXPECT_EQ(c.camera.GetProperty("MASTERLINK", &value, 1, &link), -1991);
    // A refused link must leave the caller's value as it was.
    EXPECT_EQ(value, 0xDEADBEEF);
    EXPECT_EQ(c.camera.GetProperty("NROFLINKS", &value, 3, nullptr), -1990);
    EXPECT_EQ(c.camera.GetProperty("NROFLINKS", nullptr, 1, nullptr), -1017);
    // Property names are matched with their case: the lower-case form counts as unknown.
    EXPECT_EQ(c.camera.GetProperty("nroflinks", &value, 1, nullptr), -2000);
    // A property kept per link needs the link argument; a null one gives the same code as a null
    // value pointer.
    EXPECT_EQ(c.camera.GetProperty("ZUPORT", &value, 1, nullptr), -1017);
    CCameraInterface noPort(nullptr, nullptr);
    EXPECT_EQ(noPort.GetProperty("LINKSPEED", &value, 1, nullptr), -1009);
    // The name is judged before the port: an unknown one gives -2000 even where a known one fails
    // with -1009 for want of a port.
    EXPECT_EQ(noPort.GetProperty("UNKNOWN", &value, 1, nullptr), -2000);
}

TEST(CameraInterfaceTest, SetPropertyForwardsALinkConfigurationWord)
{
    ConnectedCamera c;
    // A code of its own, so getting it back shows that SetProperty returns the controller's result
    // unchanged.
    c.controller.setResult = -42;
    // Arrives as 0x02000000: the 2 moves to the top byte and the 0x10 is dropped.
    uint32_t value = 0x12;
    EXPECT_EQ(c.camera.SetProperty("NROFLINKS", &value, 1, nullptr), -42);
    // The top byte must not reach the camera with a speed: 0xFF0030D4 arrives as 0x000030D4.
    // LINKCONFIG below passes its whole word on untouched.
    value = 0xFF0030D4;
    EXPECT_EQ(c.camera.SetProperty("LINKSPEED", &value, 1, nullptr), -42);
    value = 0x040030D4;
    EXPECT_EQ(c.camera.SetProperty("LINKCONFIG", &value, 1, nullptr), -42);
    EXPECT_EQ(c.camera.SetProperty("LINKCONFIG", &value, 2, nullptr), -1990);
    EXPECT_EQ(c.camera.SetProperty("DISCOVERYSPEED", &value, 1, nullptr), -2000);
    // Five calls were made and three arrive: the wrong type code and the property that cannot be
    // set are refused before the controller is reached.
    ASSERT_EQ(c.controller.setCalls.size(), 3u);
    EXPECT_EQ(c.controller.setCalls[0].value, 0x02000000u);
    EXPECT_EQ(c.controller.setCalls[1].value, 0x000030D4u);
    EXPECT_EQ(c.controller.setCalls[2].value, 0x040030D4u);
    // Whichever property was set, the controller sees the same parameter name, type and port; only
    // the word differs.
    for (const auto& call : c.controller.setCalls) {
        EXPECT_EQ(call.name, "LinkConfig");
        EXPECT_EQ(call.type, 1);
        EXPECT_EQ(call.port, 2);
    }
}
