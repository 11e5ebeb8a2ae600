// Board configuration, camera parameter, link profile and connection profile
// files through the exports, on the simulated four-connector CoaXPress board
// (type 2660).
#include "ApiFrame.h"
#include "CxpBringUpRig.h"
#include "DiskFailures.h"
#include "SaveFailures.h"
#include "LogCapture.h"
#include "OutsideProgram.h"
#include "TempDir.h"
#include "WaitFor.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quon::genicam::testing {
namespace {

using api::cameraOf;

constexpr uint32_t kDeviceConnectionId = 0x4004;
constexpr uint32_t kWidthRegister = 0x6000;

// Applet layouts: the applet camera (nibble of the master id register) and
// the link index (nibble of the extension id register) of applet ports 0-3.
struct Layout {
    const char* name;
    uint64_t masters;
    uint64_t extensions;
};
// Four one-link cameras, camera i on applet port i.
constexpr Layout kFourCameras{"FilesFour", 0x3210, 0};
// Camera 0 with two links on applet ports 0 and 1, then two one-link cameras.
constexpr Layout kTwoLinkCamera{"FilesTwoLink", 0x2100, 0x0010};

// The board with its camera-control core, cameras powered, a grabber on it.
struct QuadBoard {
    explicit QuadBoard(const Layout& layout)
        : sim{kQuadC, writeDiscoveryDesign(layout.name, layout.masters, layout.extensions), 2660}
    {
        for (int i = 0; i < 4; ++i)
            QHalCameraCtrlSetPortPowerState(sim.device(), i, 2);
        grabber.device = sim.device();
        grabber.hapHandle = sim.hap();
    }
    ~QuadBoard() { Qgc_freeBoard(board); }

    // Opens the board object and scans every connector.
    void open()
    {
        ASSERT_EQ(Qgc_initBoardEx(&grabber, 0, &board, 0xF, 0), 0);
        ASSERT_EQ(Qgc_scanPorts(board, 0xF, 0, 0), 0);
    }
    // The camera on that connector reports itself as link `link` of a camera.
    void makeLink(uint32_t port, uint32_t link)
    {
        const uint32_t wire = be(link);
        ASSERT_EQ(quonSimCxpWriteCamera(kQuadC, port, kDeviceConnectionId, &wire, 4), 0);
    }
    QgcCameraHandle* camera(uint32_t index)
    {
        QgcCameraHandle* camera = nullptr;
        EXPECT_EQ(Qgc_getCameraByIndex(board, index, &camera), 0);
        return camera;
    }
    // A camera property as the camera object gives it.
    int32_t property(uint32_t index, const char* name, int32_t link = 0)
    {
        int32_t value = -1;
        EXPECT_EQ(api::cameraOf(camera(index))->GetProperty(name, &value, 1, &link), 0) << name;
        return value;
    }

    Board sim;
    Zu_Struct_s grabber{};
    QgcBoardHandle* board = nullptr;
};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The level-5 records of the exports without their "thread-id=...|" part.
std::vector<std::string> failures(const LogCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& text : capture.texts())
        if (text.rfind("thread-id=", 0) == 0)
            out.push_back(text.substr(text.find('|') + 1));
    return out;
}

// Digits grouped by a comma: what a stream writes for 4096 under a locale
// such as en_US, made global by the application.
struct GroupedDigits : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
    char do_decimal_point() const override { return ','; }
};

struct GlobalLocale {
    explicit GlobalLocale(const std::locale& locale) : previous(std::locale::global(locale)) {}
    ~GlobalLocale() { std::locale::global(previous); }
    std::locale previous;
};

// ---- Board configuration ------------------------------------------------------------------

TEST(BoardConfigurationFile, SavesTheCamerasLinksAndLoadsBackOnTheSameBoard)
{
    QuadBoard quad(kFourCameras);
    quad.open();
    quon::testing::TempDir dir;
    const fs::path file = dir.path() / "board.xml";
    {
        // The application's global locale does not reach the file's numbers.
        GlobalLocale grouped(std::locale(std::locale::classic(), new GroupedDigits));
        ASSERT_EQ(Qgc_SaveBoardConfiguration(quad.board, file.c_str()), 0);
    }
    // Four one-link cameras, each its own group (master id = camera index),
    // raised to the board's highest rate of 6250 Mbit/s, with the ports'
    // stream packet size of 2048.
    EXPECT_EQ(readFile(file), "<cxpconfiguration links=\"4\" linkgroups=\"4\">\n"
                              "\t<linkgroup masterId=\"0\" speed=\"6250\" streampacketsize=\"2048\">\n"
                              "\t\t<link phyIndex=\"0\" omIndex=\"0\" linkIndex=\"0\" isMaster=\"true\"/>\n"
                              "\t</linkgroup>\n"
                              "\t<linkgroup masterId=\"1\" speed=\"6250\" streampacketsize=\"2048\">\n"
                              "\t\t<link phyIndex=\"1\" omIndex=\"1\" linkIndex=\"0\" isMaster=\"true\"/>\n"
                              "\t</linkgroup>\n"
                              "\t<linkgroup masterId=\"2\" speed=\"6250\" streampacketsize=\"2048\">\n"
                              "\t\t<link phyIndex=\"2\" omIndex=\"2\" linkIndex=\"0\" isMaster=\"true\"/>\n"
                              "\t</linkgroup>\n"
                              "\t<linkgroup masterId=\"3\" speed=\"6250\" streampacketsize=\"2048\">\n"
                              "\t\t<link phyIndex=\"3\" omIndex=\"3\" linkIndex=\"0\" isMaster=\"true\"/>\n"
                              "\t</linkgroup>\n"
                              "</cxpconfiguration>\n");
    quon::testing::expectWellFormedXml(file);

    EXPECT_EQ(Qgc_LoadBoardConfiguration(quad.board, file.c_str()), 0);
    // Folders written the other platform's way are found as well.
    const std::string windowsStyle = dir.str() + "\\board.xml";
    EXPECT_EQ(Qgc_LoadBoardConfiguration(quad.board, windowsStyle.c_str()), 0);

    // Camera 1 loses its link: only the cameras before it are saved.
    ASSERT_EQ(quonSimSetCameraPresent(kQuadC, 1, false), 0);
    ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return Qgc_isCameraAvailableAtIndex(quad.board, 1) == 0; }));
    ASSERT_EQ(Qgc_SaveBoardConfiguration(quad.board, file.c_str()), 0);
    EXPECT_EQ(readFile(file), "<cxpconfiguration links=\"4\" linkgroups=\"1\">\n"
                              "\t<linkgroup masterId=\"0\" speed=\"6250\" streampacketsize=\"2048\">\n"
                              "\t\t<link phyIndex=\"0\" omIndex=\"0\" linkIndex=\"0\" isMaster=\"true\"/>\n"
                                  "\t</linkgroup>\n</cxpconfiguration>\n");
}

TEST(BoardConfigurationFile, AMovedExtensionLinkIsReportedAsADifferentBoardPort)
{
    QuadBoard quad(kTwoLinkCamera);
    quad.makeLink(1, 1);
    quad.open();
    ASSERT_EQ(Qgc_getCameraCount(quad.board), 3);
    quon::testing::TempDir dir;
    const fs::path file = dir.path() / "board.xml";
    ASSERT_EQ(Qgc_SaveBoardConfiguration(quad.board, file.c_str()), 0);
    const std::string text = readFile(file);
    // Camera 0's group: its two links at the discovery's rate.
    EXPECT_NE(text.find("\t<linkgroup masterId=\"0\" speed=\"1250\" streampacketsize=\"2048\">\n"
                        "\t\t<link phyIndex=\"0\" omIndex=\"0\" linkIndex=\"0\" isMaster=\"true\"/>\n"
                        "\t\t<link phyIndex=\"1\" omIndex=\"1\" linkIndex=\"1\"/>\n\t</linkgroup>\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(quad.property(0, "MASTERID"), 0);
    quon::testing::expectWellFormedXml(file);
    ASSERT_EQ(Qgc_LoadBoardConfiguration(quad.board, file.c_str()), 0);

    // The extension cable moves from connector 1 to connector 2.
    ASSERT_EQ(quonSimSetCameraPresent(kQuadC, 1, false), 0);
    quad.makeLink(2, 1);
    ASSERT_EQ(Qgc_scanPorts(quad.board, 0xF, 0, 0), 0);
    ASSERT_EQ(quad.property(0, "ZUPORT", 1), 2);

    LogCapture capture;
    EXPECT_EQ(Qgc_LoadBoardConfiguration(quad.board, file.c_str()), -1999);
    EXPECT_EQ(failures(capture), std::vector<std::string>{"Difference between CAM_PROP_ZUPORT_S saved and discovered"});
}

TEST(BoardConfigurationFile, FilesWithoutCamerasAndFilesThatDoNotMatch)
{
    QuadBoard quad(kFourCameras);
    ASSERT_EQ(Qgc_initBoardEx(&quad.grabber, 0, &quad.board, 0xF, 0), 0);
    quon::testing::TempDir dir;

    // Before a scan the board has no camera: a file without link groups,
    // which loads on any board.
    const fs::path empty = dir.path() / "empty.xml";
    ASSERT_EQ(Qgc_SaveBoardConfiguration(quad.board, empty.c_str()), 0);
    EXPECT_EQ(readFile(empty), "<cxpconfiguration links=\"4\" linkgroups=\"0\">\n</cxpconfiguration>\n");
    quon::testing::expectWellFormedXml(empty);
    EXPECT_EQ(Qgc_LoadBoardConfiguration(quad.board, empty.c_str()), 0);
    ASSERT_EQ(Qgc_scanPorts(quad.board, 0xF, 0, 0), 0);
    EXPECT_EQ(Qgc_LoadBoardConfiguration(quad.board, empty.c_str()), 0);

    // One link group for a one-link camera.
    const auto file = [&](uint32_t masterId, int32_t speed, int32_t packetSize, uint32_t boardPort, uint32_t appletPort) {
        return "<cxpconfiguration links=\"4\" linkgroups=\"1\"><linkgroup masterId=\"" + std::to_string(masterId) +
               "\" speed=\"" + std::to_string(speed) + "\" streampacketsize=\"" + std::to_string(packetSize) +
               "\"><link phyIndex=\"" + std::to_string(boardPort) + "\" omIndex=\"" + std::to_string(appletPort) +
               "\" isMaster=\"true\"/></linkgroup></cxpconfiguration>";
    };
    const int32_t speed = quad.property(2, "LINKSPEED");
    const int32_t size = quad.property(2, "STREAMPACKETSIZE");
    struct Case {
        const char* what;
        std::string xml;
        int32_t result;
        const char* record;
    };
    const Case cases[] = {
        {"the camera as it is", file(2, speed, size, 2, 2), 0, nullptr},
        {"another master id", file(0, speed, size, 2, 2), -1999,
         "Difference between CAM_PROP_MASTERID_S saved and discovered"},
        {"another stream packet size", file(2, speed, size / 2, 2, 2), -1999,
         "Difference between CAM_PROP_STREAMPACKET_SIZE_S saved and discovered"},
        {"another speed", file(2, speed == 1250 ? 2500 : 1250, size, 2, 2), -1999,
         "Difference between CAM_PROP_LINKSPEED_S saved and discovered"},
        {"another applet port", file(2, speed, size, 2, 1), -1999,
         "Difference between CAM_PROP_APPLETPORT_S saved and discovered"},
        {"a master link where no camera is", file(2, speed, size, 7, 2), -1001, "Invalid boardHandle"},
        {"another link count",
         "<cxpconfiguration links=\"4\" linkgroups=\"1\"><linkgroup masterId=\"0\">"
         "<link phyIndex=\"0\" omIndex=\"0\"/><link phyIndex=\"1\" omIndex=\"1\"/></linkgroup></cxpconfiguration>",
         -1999, "Difference between CAM_PROP_NROFLINKS_S saved and discovered"},
        // Files that do not read are no board without cameras.
        {"not XML", "links=4", -1014, "Error loading config pointer"},
        {"another root", "<clconfiguration links=\"0\" linkgroups=\"0\"/>", -1014, "Error loading config pointer"},
        {"five groups", "<cxpconfiguration links=\"4\" linkgroups=\"5\"/>", -1014, "Error loading config pointer"},
        {"an empty file", "", -1014, "Error loading config pointer"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir.write("case.xml", c.xml);
        LogCapture capture;
        EXPECT_EQ(Qgc_LoadBoardConfiguration(quad.board, file.c_str()), c.result) << c.what;
        EXPECT_EQ(failures(capture), c.record ? std::vector<std::string>{c.record} : std::vector<std::string>{})
            << c.what;
    }
}

TEST(BoardConfigurationFile, RefusedArguments)
{
    QuadBoard quad(kFourCameras);
    ASSERT_EQ(Qgc_initBoardEx(&quad.grabber, 0, &quad.board, 0xF, 0), 0);
    quon::testing::TempDir dir;
    const std::string folder = dir.str();
    const std::string missing = (dir.path() / "missing.xml").string();
    // A file that is not there, or a folder: one record naming the path (and the kind).
    const std::string missingUnread = "Board configuration file " + missing + " is no file that can be read";
    const std::string folderUnread = "Board configuration file " + folder + " is a folder, not a file";
    const std::string profileUnread = "Link profile file " + missing + " cannot be opened for reading";
    const std::string unwritable = (dir.path() / "no-folder" / "board.xml").string();
    const std::string noFolder = ": the file cannot be created: the folder is not there (No such file or directory)";
    const std::string boardNotSaved =
        "Error saving config file: Error opening file '" + unwritable + "' for writing" + noFolder;
    const std::string profileNotSaved = "Error saving link profile file" + noFolder;
    struct Case {
        int32_t (*call)(QgcBoardHandle*, const char*);
        QgcBoardHandle* board;
        const char* file;
        int32_t result;
        const char* record;  // null: none
    };
    const Case cases[] = {
        {Qgc_SaveBoardConfiguration, nullptr, "x.xml", -1001, "Invalid board handle"},
        {Qgc_LoadBoardConfiguration, nullptr, "x.xml", -1001, "Invalid board handle"},
        {Qgc_SaveBoardConfiguration, quad.board, nullptr, -1003, "Invalid config file name"},
        {Qgc_LoadBoardConfiguration, quad.board, "", -1003, "Invalid config file name"},
        {Qgc_LoadBoardConfiguration, quad.board, missing.c_str(), -1003, missingUnread.c_str()},
        {Qgc_LoadBoardConfiguration, quad.board, folder.c_str(), -1003, folderUnread.c_str()},
        {Qgc_SaveBoardConfiguration, quad.board, unwritable.c_str(), -1006, boardNotSaved.c_str()},
        {Qgc_StoreLowLevelLinkProfile, nullptr, "x.txt", -1001, "Invalid board handle"},
        {Qgc_RestoreLowLevelLinkProfile, quad.board, "", -1003, "Invalid config file name"},
        {Qgc_RestoreLowLevelLinkProfile, quad.board, missing.c_str(), -1006, profileUnread.c_str()},
        {Qgc_StoreLowLevelLinkProfile, quad.board, unwritable.c_str(), -1006, profileNotSaved.c_str()},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        EXPECT_EQ(c.call(c.board, c.file), c.result) << c.file;
        EXPECT_EQ(failures(capture), c.record ? std::vector<std::string>{c.record} : std::vector<std::string>{})
            << c.file;
    }
    EXPECT_FALSE(fs::exists(unwritable));
}

// ---- Low-level link profile -------------------------------------------------------------------

TEST(LowLevelLinkProfileFile, HoldsThePortMapAndLinksAndIsNotApplied)
{
    QuadBoard quad(kTwoLinkCamera);
    quad.makeLink(1, 1);
    ASSERT_EQ(quonSimSetCameraPresent(kQuadC, 3, false), 0);
    quad.open();
    quon::testing::TempDir dir;
    const fs::path file = dir.path() / "links.txt";
    ASSERT_EQ(Qgc_StoreLowLevelLinkProfile(quad.board, file.c_str()), 0);
    // Ports 0 and 1 carry camera 0's links 0 and 1, port 2 camera 1, port 3
    // nothing;
    // each at the speed its link runs at: the two links stay at the
    // discovery's 1250 Mbit/s (the simulated cameras behind them take one
    // link each, so the two-link rate is refused), the one-link camera runs
    // at the board's highest 6250.
    EXPECT_EQ(readFile(file), "# low level link profile v1.0\n"
                              "mux=0x7654321076543210\n"
                              "om_0=0,0\n"
                              "om_1=0,1\n"
                              "om_2=1,0\n"
                              "om_3=65535,65535\n"
                              "speed_0=1250\n"
                              "speed_1=1250\n"
                              "speed_2=6250\n"
                              "speed_3=-1\n");
    EXPECT_EQ(Qgc_RestoreLowLevelLinkProfile(quad.board, file.c_str()), -1991);
    EXPECT_EQ(Qgc_getCameraCount(quad.board), 2);
}

// ---- Camera parameters ----------------------------------------------------------------------

// One board and connected camera for the suite: a scan takes seconds.
class CameraParameterFile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        quad = new QuadBoard(kFourCameras);
        quad->open();
        // Camera 1 carries the simulated camera's own description.
        camera = quad->camera(1);
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(Qgc_connectCamera(camera), 0);
    }
    static void TearDownTestSuite()
    {
        delete quad;
        quad = nullptr;
    }
    void SetUp() override { ASSERT_NE(camera, nullptr); }
    int64_t integer(const char* name)
    {
        int64_t value = -1;
        EXPECT_EQ(Qgc_getIntegerValue(camera, name, &value), 0) << name;
        return value;
    }
    uint32_t cameraRegister(uint32_t address)
    {
        uint32_t wire = 0;
        EXPECT_EQ(quonSimCxpReadCamera(kQuadC, 1, address, &wire, 4), 0);
        return be(wire);
    }

    static inline QuadBoard* quad = nullptr;
    static inline QgcCameraHandle* camera = nullptr;
    quon::testing::TempDir dir;
};

TEST_F(CameraParameterFile, SavedValuesComeBackIntoTheCamera)
{
    ASSERT_EQ(Qgc_setIntegerValue(camera, "Width", 640), 0);
    ASSERT_EQ(Qgc_setIntegerValue(camera, "Height", 480), 0);
    ASSERT_EQ(Qgc_setFloatValue(camera, "ExposureTime", 1234.5), 0);
    ASSERT_EQ(Qgc_setStringValue(camera, "DeviceUserID", "left one"), 0);
    ASSERT_EQ(Qgc_setEnumerationValue(camera, "TriggerMode", "On"), 0);
    const fs::path file = dir.path() / "camera.txt";
    {
        GlobalLocale grouped(std::locale(std::locale::classic(), new GroupedDigits));
        ASSERT_EQ(Qgc_SaveCameraParameters(camera, file.c_str()), 0);
    }
    const std::string text = readFile(file);
    EXPECT_EQ(text.rfind("# --- GenICam parameter dump\n\n", 0), 0u) << text;
    for (const char* line : {"\nWidth=640\n", "\nHeight=480\n", "\nExposureTime=1234.5\n", "\nDeviceUserID=\"left one\"\n",
                             "\nTriggerMode=On\n", "\n#DeviceVendorName="})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    ASSERT_EQ(Qgc_setIntegerValue(camera, "Width", 320), 0);
    ASSERT_EQ(Qgc_setIntegerValue(camera, "Height", 200), 0);
    ASSERT_EQ(Qgc_setFloatValue(camera, "ExposureTime", 99.0), 0);
    ASSERT_EQ(Qgc_setStringValue(camera, "DeviceUserID", "other"), 0);
    ASSERT_EQ(Qgc_setEnumerationValue(camera, "TriggerMode", "Off"), 0);
    ASSERT_EQ(Qgc_LoadCameraParameters(camera, file.c_str(), 1), 0);
    EXPECT_EQ(integer("Width"), 640);
    EXPECT_EQ(integer("Height"), 480);
    EXPECT_EQ(cameraRegister(kWidthRegister), 640u);
    double exposure = 0;
    ASSERT_EQ(Qgc_getFloatValue(camera, "ExposureTime", &exposure), 0);
    EXPECT_EQ(exposure, 1234.5);
    const char* trigger = nullptr;
    ASSERT_EQ(Qgc_getEnumerationValueAsString(camera, "TriggerMode", &trigger), 0);
    EXPECT_STREQ(trigger, "On");

    // Saved again, the same file.
    const fs::path again = dir.path() / "again.txt";
    ASSERT_EQ(Qgc_SaveCameraParameters(camera, again.c_str()), 0);
    EXPECT_EQ(readFile(again), text);

}

TEST_F(CameraParameterFile, LinesThatCannotBeAppliedStopTheLoadOnlyWhenAsked)
{
    const fs::path file = dir.write("camera.txt", "# edited by hand\n"
                                                  "Width=800\n"
                                                  "NoSuchFeature=1\n"
                                                  "Height=600\n");
    const int64_t height = integer("Height");
    ASSERT_NE(height, 600);
    ASSERT_EQ(Qgc_LoadCameraParameters(camera, file.c_str(), 1), -1102);
    EXPECT_EQ(integer("Width"), 800);
    EXPECT_EQ(integer("Height"), height);
    ASSERT_EQ(Qgc_LoadCameraParameters(camera, file.c_str(), 0), 0);
    EXPECT_EQ(integer("Height"), 600);
    // Only bit 0 of the flags is read.
    EXPECT_EQ(Qgc_LoadCameraParameters(camera, file.c_str(), 0xFFFFFFFE), 0);
}

// A file of another kind holds no line of a dump of this camera: its load
// sets nothing and says so, whatever it holds and whatever the flags.
TEST_F(CameraParameterFile, AFileWithoutOneLineOfADumpOfTheCameraIsRefusedAndSetsNothing)
{
    const std::string files[] = {
        // A process's status as /proc gives it (/proc itself is no plain file: refused at its opening).
        dir.write("status", "Name:\tcamera_test\nState:\tR (running)\nPid:\t4242\nVmRSS:\t  9012 kB\n").string(),
        dir.write("setup.mcf", "[Kamerasektion]\n\nConfigFileVersion=2.0;\nTyp='Zarnex_A1';\n\n[Port A]\n"
                               "ZU_WIDTH=1024;\n")
            .string(),
        dir.write("camera.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<RegisterDescription ModelName=\"Sim\" VendorName=\"Quon\">\n"
                                "  <Integer Name=\"Width\">\n    <Value>800</Value>\n  </Integer>\n"
                                "</RegisterDescription>\n")
            .string(),
        dir.write("empty.txt", "").string(),
        dir.write("unknown.txt", "# --- GenICam parameter dump\n\nNoSuchFeature=1\n# Width: a message\n").string(),
    };
    const int64_t width = integer("Width");
    for (const std::string& file : files)
        for (const uint32_t flags : {0u, 1u}) {
            SCOPED_TRACE(file + " flags " + std::to_string(flags));
            LogCapture capture;
            EXPECT_EQ(Qgc_LoadCameraParameters(camera, file.c_str(), flags), -1102);
            EXPECT_EQ(failures(capture),
                      std::vector<std::string>{"Parameter file " + file +
                                               " not loaded: it holds no line of a parameter dump of this camera "
                                               "(Name=Value, Name a feature of the camera)"});
            EXPECT_EQ(integer("Width"), width);
        }
    // A /proc file is refused before it is read, as no file.
    for (const uint32_t flags : {0u, 1u}) {
        LogCapture capture;
        EXPECT_EQ(Qgc_LoadCameraParameters(camera, "/proc/self/status", flags), -1003);
        EXPECT_EQ(failures(capture),
                  std::vector<std::string>{"Parameter file /proc/self/status is a /proc file, not a file"});
        EXPECT_EQ(integer("Width"), width);
    }
    // A dump of features that are all read-only names them in comments: it is a dump.
    const fs::path readOnly = dir.write("read-only.txt", "# --- GenICam parameter dump\n\n#SensorWidth=1024\n");
    EXPECT_EQ(Qgc_LoadCameraParameters(camera, readOnly.c_str(), 1), 0);
}

// A feature that cannot be read leaves no dump without its line: the save
// answers the failure and the old dump stays byte for byte.
TEST_F(CameraParameterFile, ASaveWhoseFeatureCannotBeReadKeepsTheOldDump)
{
    const fs::path file = dir.path() / "camera.txt";
    ASSERT_EQ(Qgc_SaveCameraParameters(camera, file.c_str()), 0);
    const std::string old = readFile(file);
    // The camera refuses every packet: invalid address.
    ASSERT_EQ(quonSimCxpErrorAck(kQuadC, 1, 0x40, UINT32_MAX), 0);
    LogCapture capture;
    const int32_t result = Qgc_SaveCameraParameters(camera, file.c_str());
    ASSERT_EQ(quonSimCxpClearFaults(kQuadC, 1), 0);
    EXPECT_NE(result, 0);
    EXPECT_EQ(readFile(file), old);
    const std::vector<std::string> records = failures(capture);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("Parameter file " + file.string() + " not written: "), std::string::npos) << records[0];
    EXPECT_NE(records[0].find(" could not be read (" + std::to_string(result) + ")"), std::string::npos) << records[0];
    EXPECT_EQ(quon::testing::leftovers(dir.path(), {"camera.txt"}), std::vector<std::string>{});
}

TEST_F(CameraParameterFile, RefusedArguments)
{
    QgcCameraHandle* unconnected = quad->camera(0);
    const std::string folder = dir.str();
    const std::string missing = (dir.path() / "missing.txt").string();
    const std::string missingUnread = "Parameter file " + missing + " is no file that can be read";
    const std::string folderUnread = "Parameter file " + folder + " is a folder, not a file";
    const std::string unwritable = (dir.path() / "no-folder" / "camera.txt").string();
    const std::string notWritten =
        "Parameter file " + unwritable + " not written: the file cannot be created: the folder is not there (No such file or directory)";
    struct Case {
        bool save;
        QgcCameraHandle* camera;
        const char* file;
        int32_t result;
        const char* record;  // null: none
    };
    const Case cases[] = {
        {true, nullptr, "x.txt", -1001, "Invalid boardHandle"},
        {false, nullptr, "x.txt", -1001, "Invalid boardHandle"},
        {true, unconnected, "x.txt", -1100, "Invalid XML connection "},
        {false, unconnected, "x.txt", -1100, "Invalid XML connection "},
        {true, camera, "", -1003, " Invalid param File Name"},
        {false, camera, nullptr, -1003, " Invalid param File Name"},
        {true, camera, unwritable.c_str(), -1003, notWritten.c_str()},
        {false, camera, missing.c_str(), -1003, missingUnread.c_str()},
        {false, camera, folder.c_str(), -1003, folderUnread.c_str()},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        const int32_t result = c.save ? Qgc_SaveCameraParameters(c.camera, c.file) : Qgc_LoadCameraParameters(c.camera, c.file, 0);
        EXPECT_EQ(result, c.result) << c.save << " " << (c.file ? c.file : "(null)");
        EXPECT_EQ(failures(capture), c.record ? std::vector<std::string>{c.record} : std::vector<std::string>{})
            << c.save << " " << (c.file ? c.file : "(null)");
    }

    // A camera whose link was released has no GenICam connection to save.
    const fs::path file = dir.path() / "camera.txt";
    ASSERT_EQ(Qgc_LinkDisconnect(camera), 0);
    EXPECT_EQ(Qgc_SaveCameraParameters(camera, file.c_str()), -1100);
    EXPECT_EQ(Qgc_LoadCameraParameters(camera, file.c_str(), 0), -1100);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
}

// ---- Connection profiles ---------------------------------------------------------------------

TEST(ConnectionProfileFile, OpensTheBoardChecksItAndConnectsEveryCamera)
{
    QuadBoard quad(kFourCameras);
    quad.open();
    quon::testing::TempDir dir;
    const fs::path file = dir.path() / "board.xml";
    ASSERT_EQ(Qgc_SaveBoardConfiguration(quad.board, file.c_str()), 0);
    Qgc_freeBoard(quad.board);
    quad.board = nullptr;

    QgcConnectionProfile* profile = nullptr;
    ASSERT_EQ(Qgc_LoadConnectionProfile(&quad.grabber, file.c_str(), &profile), 0);
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(profile->board, nullptr);
    ASSERT_EQ(profile->cameraCount, 4);
    // Cameras 0 and 3 carry the bring-up description, a list of values from
    // which no node map is built: link up, no GenICam connection.
    const int32_t states[] = {QGC_PROFILE_CAMERA_NO_GENICAM, QGC_PROFILE_CAMERA_CONNECTED, QGC_PROFILE_CAMERA_CONNECTED,
                              QGC_PROFILE_CAMERA_NO_GENICAM};
    for (int32_t i = 0; i < 4; ++i) {
        ASSERT_NE(profile->cameras[i], nullptr) << i;
        EXPECT_EQ(profile->cameraStates[i], states[i]) << i;
        ASSERT_NE(profile->cameraInfos[i], nullptr) << i;
        EXPECT_STREQ(profile->cameraInfos[i]->vendorName, Qgc_getCameraInfo(profile->cameras[i])->vendorName) << i;
        EXPECT_EQ(cameraOf(profile->cameras[i])->IsGenICamConnected(), states[i] == QGC_PROFILE_CAMERA_CONNECTED) << i;
    }
    int64_t width = 0;
    EXPECT_EQ(Qgc_getIntegerValue(profile->cameras[1], "Width", &width), 0);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(Qgc_UnloadConnectionProfile(profile), 0);
}

TEST(ConnectionProfileFile, FailuresLeaveNoProfile)
{
    QuadBoard quad(kFourCameras);
    quon::testing::TempDir dir;
    const fs::path empty = dir.write("empty.xml", "<cxpconfiguration links=\"4\" linkgroups=\"0\"/>");
    const fs::path elsewhere =
        dir.write("elsewhere.xml", "<cxpconfiguration links=\"4\" linkgroups=\"1\"><linkgroup masterId=\"0\" speed=\"1250\" "
                                   "streampacketsize=\"4096\"><link phyIndex=\"0\" omIndex=\"0\"/><link phyIndex=\"1\" "
                                   "omIndex=\"1\"/></linkgroup></cxpconfiguration>");
    const fs::path missing = dir.path() / "missing.xml";
    QgcConnectionProfile* const stale = reinterpret_cast<QgcConnectionProfile*>(&quad);
    struct Case {
        Zu_Struct_s* grabber;
        const char* file;
        bool out;
        int32_t result;
    };
    const Case cases[] = {
        {nullptr, empty.c_str(), true, -1991},
        {&quad.grabber, "", true, -1991},
        {&quad.grabber, empty.c_str(), false, -1991},
        {&quad.grabber, missing.c_str(), true, -1003},
        {&quad.grabber, elsewhere.c_str(), true, -1999},
    };
    for (const Case& c : cases) {
        QgcConnectionProfile* profile = stale;
        EXPECT_EQ(Qgc_LoadConnectionProfile(c.grabber, c.file, c.out ? &profile : nullptr), c.result) << c.file;
        if (c.out) {
            EXPECT_EQ(profile, nullptr) << c.file;
        }
    }
    {
        LogCapture capture;
        EXPECT_EQ(Qgc_UnloadConnectionProfile(nullptr), -1991);
        EXPECT_EQ(failures(capture), std::vector<std::string>{"Invalid parameter"});
    }

    // A board without cameras and a file without link groups: a profile of
    // no cameras.
    for (uint32_t port = 0; port < 4; ++port)
        ASSERT_EQ(quonSimSetCameraPresent(kQuadC, port, false), 0);
    QgcConnectionProfile* profile = nullptr;
    ASSERT_EQ(Qgc_LoadConnectionProfile(&quad.grabber, empty.c_str(), &profile), 0);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->cameraCount, 0);
    EXPECT_EQ(Qgc_UnloadConnectionProfile(profile), 0);
}

}  // namespace
}  // namespace quon::genicam::testing

// ---- Disk failures ------------------------------------------------------------------------------

namespace quon::genicam::testing {
namespace {

// Every file the camera-control library saves, against the failures the
// kernel gives: the call answers its code with a record, a file saved over an
// old one keeps the old one whole, nothing is left beside it.
enum class Saved { BoardConfiguration, CameraParameters, LinkProfile };
struct FileWriter {
    const char* name;
    Saved saved;
    int32_t codes[3];    // by DiskFailure: no space, size limit, folder gone
    const char* logger;  // whose record says it
    const char* record;  // the record's message begins so
    int32_t noRightCode; // into a folder the user may not write
};
const FileWriter fileWriters[] = {
    {"Qgc_SaveBoardConfiguration", Saved::BoardConfiguration, {-1006, -1006, -1006}, "quon.genicam.lib",
     "Error saving config file", -1006},
    {"Qgc_SaveCameraParameters", Saved::CameraParameters, {-1999, -1999, -1003}, "quon.genicam.lib",
     "Parameter file ", -1003},
    {"Qgc_StoreLowLevelLinkProfile", Saved::LinkProfile, {-1006, -1006, -1006}, "quon.genicam.lib",
     "Error saving link profile file", -1006},
};

// The board with its cameras scanned and camera 1 connected.
struct SavingBoard {
    SavingBoard()
    {
        quad.open();
        camera = quad.camera(1);
        if (camera && Qgc_connectCamera(camera) != 0)
            camera = nullptr;
    }
    int32_t save(const FileWriter& writer, const std::string& path)
    {
        switch (writer.saved) {
        case Saved::BoardConfiguration: return Qgc_SaveBoardConfiguration(quad.board, path.c_str());
        case Saved::CameraParameters: return Qgc_SaveCameraParameters(camera, path.c_str());
        case Saved::LinkProfile: return Qgc_StoreLowLevelLinkProfile(quad.board, path.c_str());
        }
        return 0;
    }
    QuadBoard quad{kFourCameras};
    QgcCameraHandle* camera = nullptr;
};

// Runs a child that opens the board for itself. Opening resets the simulated
// board and scans its cameras: the parent's board object (with its threads)
// is closed meanwhile and opened again afterwards, so that the two never work
// on the board at once.
int runChildOnTheBoard(std::unique_ptr<SavingBoard>& board, const char* child, const std::vector<std::string>& files)
{
    board.reset();
    const int status = quon::testing::runChild(child, files);
    board = std::make_unique<SavingBoard>();
    return status;
}

// One destination per writer, "out/saved.txt" in a folder of its own, given to `prepare`.
template <typename Prepare>
std::vector<std::string> destinations(std::vector<std::unique_ptr<quon::testing::TempDir>>& dirs, Prepare prepare)
{
    std::vector<std::string> files;
    for (size_t w = 0; w < std::size(fileWriters); ++w) {
        dirs.push_back(std::make_unique<quon::testing::TempDir>());
        fs::create_directory(dirs.back()->path() / "out");
        files.push_back((dirs.back()->path() / "out" / "saved.txt").string());
        prepare(fs::path(files.back()));
    }
    return files;
}

// A record of the writer that holds `cause` (any, for null).
bool recorded(const LogCapture& capture, const FileWriter& writer, const char* cause = nullptr)
{
    for (const std::string& text : capture.texts(writer.logger))
        if (text.find(writer.record) != std::string::npos && (!cause || text.find(cause) != std::string::npos))
            return true;
    return false;
}

// Saves; true when the call answered the row's code and a record named the cause.
bool savedWithCause(SavingBoard& board, const FileWriter& writer, quon::testing::SaveFailure failure,
                    const std::string& path)
{
    using quon::testing::SaveFailure;
    LogCapture capture;
    int32_t result = 0;
    if (failure == SaveFailure::SizeLimit) {
        quon::testing::DefaultSizeLimit limit;
        result = board.save(writer, path);
    } else if (failure == SaveFailure::NoRight) {
        quon::testing::WithoutFileRights asUser;
        result = board.save(writer, path);
    } else {
        result = board.save(writer, path);
    }
    const bool named = recorded(capture, writer, quon::testing::causeWords(failure));
    if (result != quon::testing::expectedCode(failure, writer.codes, writer.noRightCode) || !named) {
        std::fprintf(stderr, "%s, %s: answered %d; records:\n", writer.name, describe(failure), result);
        for (const std::string& text : capture.texts(writer.logger))
            std::fprintf(stderr, "  %s\n", text.c_str());
    }
    return result == quon::testing::expectedCode(failure, writer.codes, writer.noRightCode) && named;
}

}  // namespace
}  // namespace quon::genicam::testing

// The size-limit rows, one file per writer in the arguments: the limit lives
// in this child alone. Answers a bit per writer that did not fail as it should.
QUON_TEST_CHILD(camera_files_under_size_limit)
{
    using namespace quon::genicam::testing;
    SavingBoard board;
    if (!board.quad.board || !board.camera)
        return 64;
    int wrong = 0;
    for (size_t w = 0; w < std::size(fileWriters); ++w) {
        const FileWriter& writer = fileWriters[w];
        LogCapture capture;
        int32_t result = 0;
        {
            quon::testing::FileSizeLimit limit;
            result = board.save(writer, args.at(w));
        }
        if (result != writer.codes[1] || !recorded(capture, writer)) {
            std::fprintf(stderr, "%s answered %d\n", writer.name, result);
            wrong |= 1 << w;
        }
    }
    return wrong;
}

namespace quon::genicam::testing {
namespace {

TEST(CameraFileWriters, EveryFailureOfTheDiskIsAnsweredAndLosesNothing)
{
    auto board = std::make_unique<SavingBoard>();
    ASSERT_NE(board->camera, nullptr);
    for (const quon::testing::DiskFailure failure : quon::testing::allDiskFailures) {
        SCOPED_TRACE(describe(failure));
        std::vector<std::unique_ptr<quon::testing::TempDir>> dirs;
        const std::vector<std::string> files =
            destinations(dirs, [&](const fs::path& file) { quon::testing::prepareFailure(failure, file); });
        if (failure == quon::testing::DiskFailure::SizeLimit) {
            EXPECT_EQ(runChildOnTheBoard(board, "camera_files_under_size_limit", files), 0);
            ASSERT_NE(board->camera, nullptr);
        }
        for (size_t w = 0; w < std::size(fileWriters); ++w) {
            const FileWriter& writer = fileWriters[w];
            SCOPED_TRACE(writer.name);
            const fs::path file = files[w];
            if (failure == quon::testing::DiskFailure::SizeLimit) {
                EXPECT_EQ(quon::testing::textOf(file), quon::testing::oldFileContents) << "the old file stays whole";
            } else {
                LogCapture capture;
                EXPECT_EQ(board->save(writer, file.string()), writer.codes[static_cast<int>(failure)]);
                EXPECT_TRUE(recorded(capture, writer));
            }
            if (failure == quon::testing::DiskFailure::FolderGone) {
                EXPECT_FALSE(fs::exists(file.parent_path()));
            } else {
                EXPECT_EQ(quon::testing::leftovers(file.parent_path(), {"saved.txt"}), std::vector<std::string>{});
            }
        }
    }
    // Where the disk works, each file is complete and reads back.
    quon::testing::TempDir dir;
    const fs::path file = dir.path() / "saved.txt";
    ASSERT_EQ(board->save(fileWriters[0], file.string()), 0);
    EXPECT_EQ(Qgc_LoadBoardConfiguration(board->quad.board, file.c_str()), 0);
    ASSERT_EQ(board->save(fileWriters[1], file.string()), 0);
    EXPECT_EQ(Qgc_LoadCameraParameters(board->camera, file.c_str(), 1), 0);
    ASSERT_EQ(board->save(fileWriters[2], file.string()), 0);
    EXPECT_EQ(readFile(file).rfind("# low level link profile v1.0\nmux=", 0), 0u);
    EXPECT_EQ(quon::testing::leftovers(dir.path(), {"saved.txt"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace quon::genicam::testing

// The size-limit row of the causes: SIGXFSZ at its default, in this child
// alone; answers a bit per writer that did not answer with its cause.
QUON_TEST_CHILD(camera_save_causes_under_size_limit)
{
    using namespace quon::genicam::testing;
    SavingBoard board;
    if (!board.quad.board || !board.camera)
        return 64;
    int wrong = 0;
    for (size_t w = 0; w < std::size(fileWriters); ++w)
        if (!savedWithCause(board, fileWriters[w], quon::testing::SaveFailure::SizeLimit, args.at(w)))
            wrong |= 1 << w;
    return wrong;
}

namespace quon::genicam::testing {
namespace {

// Every save's record names the cause in the words of every file writer.
TEST(CameraFileWriters, EveryFailedSaveNamesItsCause)
{
    using quon::testing::SaveFailure;
    auto board = std::make_unique<SavingBoard>();
    ASSERT_NE(board->camera, nullptr);
    for (const SaveFailure failure : quon::testing::allSaveFailures) {
        SCOPED_TRACE(describe(failure));
        std::vector<std::unique_ptr<quon::testing::TempDir>> dirs;
        const std::vector<std::string> files =
            destinations(dirs, [&](const fs::path& file) { quon::testing::prepareSaveFailure(failure, file); });
        if (failure == SaveFailure::SizeLimit) {
            EXPECT_EQ(runChildOnTheBoard(board, "camera_save_causes_under_size_limit", files), 0)
                << "153 is the signal's end";
            ASSERT_NE(board->camera, nullptr);
        }
        for (size_t w = 0; w < std::size(fileWriters); ++w) {
            SCOPED_TRACE(fileWriters[w].name);
            const fs::path file = files[w];
            if (failure == SaveFailure::SizeLimit) {
                EXPECT_EQ(quon::testing::textOf(file), quon::testing::keptContents);
            } else {
                EXPECT_TRUE(savedWithCause(*board, fileWriters[w], failure, file.string()));
            }
            if (fs::exists(file.parent_path())) {
                EXPECT_EQ(quon::testing::leftovers(file.parent_path(), {"saved.txt"}), std::vector<std::string>{});
            }
            quon::testing::restoreFolder(file);
        }
    }
}

}  // namespace
}  // namespace quon::genicam::testing

namespace quon::genicam::testing {
namespace {

// A shared folder the user may not write, holding a file the user may: each
// save goes into the file itself, as the folder allows nothing beside it.
TEST(CameraFileWriters, AFolderTheUserMayNotWriteTakesSavesIntoItsFile)
{
    SavingBoard board;
    ASSERT_NE(board.camera, nullptr);
    std::vector<std::unique_ptr<quon::testing::TempDir>> dirs;
    const std::vector<std::string> files = destinations(dirs, [](const fs::path& file) {
        std::ofstream(file) << "old\n";
        quon::testing::prepareSaveFailure(quon::testing::SaveFailure::NoRight, file);
    });
    for (size_t w = 0; w < std::size(fileWriters); ++w) {
        SCOPED_TRACE(fileWriters[w].name);
        int32_t result = 0;
        {
            quon::testing::WithoutFileRights asUser;
            result = board.save(fileWriters[w], files[w]);
        }
        EXPECT_EQ(result, 0);
        EXPECT_NE(readFile(files[w]), "old\n");
        EXPECT_EQ(quon::testing::leftovers(fs::path(files[w]).parent_path(), {"saved.txt"}),
                  std::vector<std::string>{});
        quon::testing::restoreFolder(files[w]);
    }
}

}  // namespace
}  // namespace quon::genicam::testing

