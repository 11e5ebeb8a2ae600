// Connecting the simulated CoaXPress camera through the exports: its own
// description and a file's, the description read out and replaced, the
// GenICam states a camera passes through, and the codes of refused calls.
#include "BoardEvents.h"
#include "CxpCameraRig.h"
#include "LogCapture.h"
#include "WaitFor.h"

#include "CameraInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quon::genicam::testing {
namespace {

// The description text the camera object holds, through the exports.
std::string heldXml(QgcCameraHandle* camera)
{
    uint32_t length = 0;
    EXPECT_EQ(Qgc_getGenICamXML(camera, nullptr, &length), 0);
    std::string text(length, '\0');
    EXPECT_EQ(Qgc_getGenICamXML(camera, text.data(), &length), 0);
    return text;
}

// The camera's GenICam state as the exports and the camera object show it:
// description held, node map present, connected flag.
struct GenICamState {
    bool text;
    bool nodeMap;
    bool flag;
    bool operator==(const GenICamState&) const = default;
};
constexpr GenICamState kBare{false, false, false};
constexpr GenICamState kDescribed{true, false, false};
constexpr GenICamState kConnected{true, true, true};
constexpr GenICamState kLinkReleased{true, true, false};

GenICamState stateOf(QgcCameraHandle* camera)
{
    uint32_t length = 0;
    EXPECT_EQ(Qgc_getGenICamXML(camera, nullptr, &length), 0);
    int64_t width = 0;
    const int32_t read = Qgc_getIntegerValue(camera, "Width", &width);
    EXPECT_TRUE(read == 0 || read == -1100) << read;
    return {length > 0, read == 0, reinterpret_cast<CCameraInterface*>(camera)->IsGenICamConnected()};
}

std::ostream& operator<<(std::ostream& out, const GenICamState& s)
{
    return out << "{text " << s.text << ", node map " << s.nodeMap << ", flag " << s.flag << "}";
}

// A connected camera whose link is lost refuses feature access; after the
// board's monitor has locked the link again, the next scan's camera object
// connects and its features work.
TEST(CameraConnection, LostLinkRefusesFeaturesUntilTheRelock)
{
    BoardEvents events;  // outlives the board: its monitor may call until the board is freed
    CxpCameraBoard rig;
    ASSERT_EQ(Qgc_RegisterEventCallback(rig.board(), &BoardEvents::Record, &events), 0);
    QgcCameraHandle* camera = rig.camera();
    ASSERT_NE(camera, nullptr) << "no camera (the board did not open)";
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    ASSERT_EQ(Qgc_setIntegerValue(camera, "Width", 512), 0);
    ASSERT_EQ(rig.reg32(0x6000), 512u);

    ASSERT_EQ(quonSimSetCameraPresent(rig.index(), 0, false), 0);
    ASSERT_TRUE(events.WaitFor(1, std::chrono::seconds(5)));
    EXPECT_EQ(events.Seen()[0], (BoardEvents::Event{QGC_EVENT_LINKS_LOST, 1}));
    EXPECT_EQ(Qgc_setIntegerValue(camera, "Width", 256), -1999) << "a write to a camera that is gone fails";
    EXPECT_EQ(rig.reg32(0x6000), 512u);

    ASSERT_EQ(quonSimSetCameraPresent(rig.index(), 0, true), 0);
    ASSERT_TRUE(events.WaitFor(2, std::chrono::seconds(20)));
    EXPECT_EQ(events.Seen()[1], (BoardEvents::Event{QGC_EVENT_LINKS_UP, 1}));
    ASSERT_EQ(Qgc_scanPorts(rig.board(), 1, 0, 0), 0);
    ASSERT_EQ(Qgc_getCamera(rig.board(), 0, &camera), 0);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    ASSERT_EQ(Qgc_setIntegerValue(camera, "Width", 256), 0);
    EXPECT_EQ(rig.reg32(0x6000), 256u);
}

TEST(CameraConnection, OwnDescriptionFetchedOnceAndHandedOut)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    ASSERT_NE(camera, nullptr) << "no camera (the board did not open)";
    EXPECT_EQ(stateOf(camera), kBare);

    const uint64_t before = rig.packets();
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    EXPECT_GT(rig.packets(), before) << "the description comes through the camera's port";
    EXPECT_EQ(stateOf(camera), kConnected);
    EXPECT_EQ(heldXml(camera), simCameraXml());

    // A second connect builds a fresh node map from the held text.
    const uint64_t fetched = rig.packets();
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    EXPECT_EQ(rig.packets(), fetched);
    EXPECT_EQ(stateOf(camera), kConnected);

    // Copying out: exactly as long copies without a terminator; one byte
    // short is refused and leaves buffer and length alone.
    const std::string xml = simCameraXml();
    std::vector<char> buffer(xml.size() + 1, '#');
    uint32_t length = static_cast<uint32_t>(xml.size());
    ASSERT_EQ(Qgc_getGenICamXML(camera, buffer.data(), &length), 0);
    EXPECT_EQ(length, xml.size());
    EXPECT_EQ(std::string(buffer.data(), length), xml);
    EXPECT_EQ(buffer[xml.size()], '#');
    std::vector<char> small(xml.size() - 1, '#');
    length = static_cast<uint32_t>(small.size());
    EXPECT_EQ(Qgc_getGenICamXML(camera, small.data(), &length), -1991);
    EXPECT_EQ(length, small.size());
    EXPECT_EQ(small[0], '#');
}

TEST(CameraConnection, DisconnectReturnsToBareAndTheNextConnectFetchesAgain)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    ASSERT_NE(camera, nullptr) << "no camera (the board did not open)";
    EXPECT_EQ(Qgc_disconnectCamera(camera), 0) << "never connected";
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    EXPECT_EQ(Qgc_disconnectCamera(camera), 0);
    EXPECT_EQ(stateOf(camera), kBare);
    const uint64_t before = rig.packets();
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    EXPECT_GT(rig.packets(), before);
    EXPECT_EQ(stateOf(camera), kConnected);
}

TEST(CameraConnection, ExternalDescriptionFile)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    ASSERT_NE(camera, nullptr) << "no camera (the board did not open)";
    quon::testing::TempDir dir;
    // The camera's description with one more feature that only the file has.
    std::string xml = simCameraXml();
    xml.insert(xml.find("  <Port Name=\"Device\""),
               "  <Integer Name=\"FileOnly\"><Value>42</Value></Integer>\n");
    const auto file = dir.write("camera.xml", xml);

    const uint64_t before = rig.packets();
    ASSERT_EQ(Qgc_connectCameraWithExternalXml(camera, file.c_str()), 0);
    EXPECT_EQ(rig.packets(), before) << "no fetch through the port";
    EXPECT_EQ(stateOf(camera), kConnected);
    EXPECT_EQ(heldXml(camera), xml);
    int64_t value = 0;
    EXPECT_EQ(Qgc_getIntegerValue(camera, "FileOnly", &value), 0);
    EXPECT_EQ(value, 42);

    // The text ends at the file's first zero byte.
    const auto cut = dir.write("cut.xml", xml + std::string(1, '\0') + "trailing bytes");
    ASSERT_EQ(Qgc_connectCameraWithExternalXml(camera, cut.c_str()), 0);
    EXPECT_EQ(heldXml(camera), xml);

    // Folders separated with '\', as the other file exports take them.
    std::string windowsName = file.string();
    std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
    ASSERT_EQ(Qgc_connectCameraWithExternalXml(camera, windowsName.c_str()), 0) << windowsName;
    EXPECT_EQ(heldXml(camera), xml);

    // Refused files leave the connected camera as it was.
    const std::string empty = dir.write("empty.xml", "").string();
    const std::string missing = (dir.path() / "missing.xml").string();
    const std::string folder = dir.str();
    const struct Case {
        const char* name;
        int32_t code;
    } cases[] = {
        {nullptr, -1003}, {"", -1002}, {missing.c_str(), -1002}, {folder.c_str(), -1003}, {empty.c_str(), -1008},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Qgc_connectCameraWithExternalXml(camera, c.name), c.code) << (c.name ? c.name : "(null)");
        EXPECT_EQ(stateOf(camera), kConnected);
    }

    // A description the GenICam parser refuses: -1010 and the camera is bare,
    // its earlier node map gone.
    const auto broken = dir.write("broken.xml", "<RegisterDescription><Integer Name=");
    EXPECT_EQ(Qgc_connectCameraWithExternalXml(camera, broken.c_str()), -1010);
    EXPECT_EQ(stateOf(camera), kBare);
}

TEST(CameraConnection, ApplicationDescriptionReplacesTheHeldOne)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    ASSERT_NE(camera, nullptr) << "no camera (the board did not open)";
    std::string xml = simCameraXml();
    xml.insert(xml.find("  <Port Name=\"Device\""), "  <Integer Name=\"Given\"><Value>7</Value></Integer>\n");

    ASSERT_EQ(Qgc_setGenICamXML(camera, xml.c_str(), 0), 0);
    EXPECT_EQ(stateOf(camera), kDescribed);
    EXPECT_EQ(heldXml(camera), xml);
    const uint64_t before = rig.packets();
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    EXPECT_EQ(rig.packets(), before) << "the held text is used without a fetch";
    int64_t value = 0;
    EXPECT_EQ(Qgc_getIntegerValue(camera, "Given", &value), 0);
    EXPECT_EQ(value, 7);

    // While connected a new text waits for the next connect.
    ASSERT_EQ(Qgc_setGenICamXML(camera, simCameraXml().c_str(), 0), 0);
    EXPECT_EQ(stateOf(camera), kConnected);
    EXPECT_EQ(Qgc_getIntegerValue(camera, "Given", &value), 0);
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    EXPECT_EQ(Qgc_getIntegerValue(camera, "Given", &value), -1102);

    // A text the parser refuses fails the connect and leaves the camera bare.
    ASSERT_EQ(Qgc_setGenICamXML(camera, "not a description", 0), 0);
    EXPECT_EQ(Qgc_connectCamera(camera), -1010);
    EXPECT_EQ(stateOf(camera), kBare);
}

// A text handed over with its byte count, as read from a file, has no NUL
// behind it: a non-zero length bounds the text (a NUL within it ends it
// earlier), 0 lets it run to its NUL. Each text lies in a heap block of
// exactly its bytes, so a read past it is caught by the address sanitizer;
// the trace writes the same text.
TEST(CameraConnection, StatedLengthBoundsTheGivenText)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    ASSERT_NE(camera, nullptr) << "no camera (the board did not open)";
    struct Row {
        const char* what;
        std::string bytes;  // the whole heap block
        uint32_t length;
        std::string held;
    };
    const Row rows[] = {
        {"exactly its length, no NUL", "<x/>abc", 7, "<x/>abc"},
        {"a shorter length cuts it", "<x/>abc", 4, "<x/>"},
        {"one byte", "<", 1, "<"},
        {"a NUL within the length ends it", std::string("<x/>\0junk", 9), 9, "<x/>"},
        {"a length past the NUL", std::string("<y/>\0", 5), 5, "<y/>"},
        {"0: up to the NUL", std::string("<z/>\0", 5), 0, "<z/>"},
    };
    for (const Row& r : rows) {
        auto block = std::make_unique<char[]>(r.bytes.size());
        std::memcpy(block.get(), r.bytes.data(), r.bytes.size());
        LogCapture capture("quon.genicam.lib=1,*=7");
        EXPECT_EQ(Qgc_setGenICamXML(camera, block.get(), r.length), 0) << r.what;
        EXPECT_EQ(heldXml(camera), r.held) << r.what;
        const auto texts = capture.texts();
        ASSERT_FALSE(texts.empty()) << r.what;
        EXPECT_EQ(texts[0].substr(texts[0].find('|') + 1), "Entering Qgc_setGenICamXML; Xml: " + r.held) << r.what;
    }
}

TEST(CameraConnection, LoadedDescriptionHasItsFirstEmptyToolTipBlanked)
{
    CxpCameraBoard rig(kToolTipCamera);
    QgcCameraHandle* camera = rig.camera();
    ASSERT_NE(camera, nullptr) << "no camera (the board did not open)";
    const std::string served = toolTipCameraXml();
    const size_t first = served.find(kEmptyToolTip);
    ASSERT_NE(first, std::string::npos);

    // Connecting alone takes the text as the camera serves it, which the
    // parser refuses.
    EXPECT_EQ(Qgc_connectCamera(camera), -1010);
    EXPECT_EQ(stateOf(camera), kBare);

    ASSERT_EQ(Qgc_loadCameraXml(camera), 0);
    EXPECT_EQ(stateOf(camera), kDescribed);
    std::string expected = served;
    expected.replace(first, std::strlen(kEmptyToolTip), std::strlen(kEmptyToolTip), ' ');
    const std::string held = heldXml(camera);
    EXPECT_EQ(held, expected);
    EXPECT_NE(held.find(kEmptyToolTip), std::string::npos) << "the second one stays";

    // The second one is still there, so this description cannot connect
    // either; the camera falls back to bare.
    EXPECT_EQ(Qgc_connectCamera(camera), -1010);
    EXPECT_EQ(stateOf(camera), kBare);

    // Loading while connected keeps the node map.
    CxpCameraBoard plain;
    ASSERT_EQ(Qgc_connectCamera(plain.camera()), 0);
    ASSERT_EQ(Qgc_loadCameraXml(plain.camera()), 0);
    EXPECT_EQ(stateOf(plain.camera()), kConnected);
}

TEST(CameraConnection, ReleasedLinkKeepsTheNodeMapUntilTheNextConnect)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    ASSERT_NE(camera, nullptr) << "no camera (the board did not open)";
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    ASSERT_EQ(Qgc_LinkDisconnect(camera), 0);
    EXPECT_EQ(stateOf(camera), kLinkReleased);
    uint32_t flag = 7;
    int32_t type = QGC_PROPERTY_INT32;
    ASSERT_EQ(Qgc_getCameraPropertyWithType(camera, "ISGENICAMCONNECTED", &flag, &type, nullptr), 0);
    EXPECT_EQ(flag, 0u);

    const uint64_t before = rig.packets();
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    EXPECT_EQ(rig.packets(), before) << "built again from the held text";
    EXPECT_EQ(stateOf(camera), kConnected);
    ASSERT_EQ(Qgc_getCameraPropertyWithType(camera, "ISGENICAMCONNECTED", &flag, &type, nullptr), 0);
    EXPECT_EQ(flag, 1u);
}

// A fetch that the camera refuses returns the port's code and leaves the
// camera as it was.
TEST(CameraConnection, FailedFetchChangesNothing)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    ASSERT_NE(camera, nullptr) << "no camera (the board did not open)";
    const auto refuseNext = [&] { ASSERT_EQ(quonSimCxpErrorAck(rig.index(), 0, 0x40, UINT32_MAX), 0); };
    const auto acceptAgain = [&] { ASSERT_EQ(quonSimCxpErrorAck(rig.index(), 0, 0x40, 0), 0); };

    refuseNext();
    const int32_t code = Qgc_connectCamera(camera);
    acceptAgain();
    EXPECT_LT(code, 0);
    EXPECT_NE(code, -1010) << "the port's own code";
    EXPECT_EQ(stateOf(camera), kBare);

    const std::string given = simCameraXml();
    ASSERT_EQ(Qgc_setGenICamXML(camera, given.c_str(), 0), 0);
    refuseNext();
    EXPECT_EQ(Qgc_loadCameraXml(camera), code);
    acceptAgain();
    EXPECT_EQ(stateOf(camera), kDescribed);
    EXPECT_EQ(heldXml(camera), given);
}

TEST(CameraConnection, LinkDownRefusesConnectAndLoad)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    ASSERT_NE(camera, nullptr) << "no camera (the board did not open)";
    ASSERT_EQ(quonSimSetCameraPresent(rig.index(), 0, false), 0);
    ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return Qgc_isCameraAvailable(rig.board(), 0) == 0; }));
    quon::testing::TempDir dir;
    const auto file = dir.write("camera.xml", simCameraXml());
    EXPECT_EQ(Qgc_connectCamera(camera), -1211);
    EXPECT_EQ(Qgc_connectCameraWithExternalXml(camera, file.c_str()), -1211);
    EXPECT_EQ(Qgc_loadCameraXml(camera), -1211);
    EXPECT_EQ(stateOf(camera), kBare);
}

// Features used on one thread while another reconnects the camera: every
// access finds the node map either in place or gone, never half freed.
TEST(CameraConnection, FeatureAccessWhileAnotherThreadReconnects)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    ASSERT_NE(camera, nullptr) << "no camera (the board did not open)";
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> unexpected{0};
    std::thread reader([&] {
        while (!stop) {
            int64_t width = 0;
            const char* format = nullptr;
            const int32_t a = Qgc_getIntegerValue(camera, "Width", &width);
            const int32_t b = Qgc_getEnumerationValueAsString(camera, "PixelFormat", &format);
            if ((a != 0 && a != -1100) || (b != 0 && b != -1100) || (a == 0 && width != 1024))
                ++unexpected;
            ++reads;
        }
    });
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(Qgc_disconnectCamera(camera), 0);
        EXPECT_EQ(Qgc_connectCamera(camera), 0);
        std::string xml = heldXml(camera);
        EXPECT_EQ(Qgc_setGenICamXML(camera, xml.c_str(), 0), 0);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_GT(reads, 0);
}

TEST(CameraConnection, TraceDetails)
{
    CxpCameraBoard rig;
    LogCapture capture("quon.genicam.lib=1,*=7");
    uint32_t length = 0;
    EXPECT_EQ(Qgc_getGenICamXML(rig.camera(), nullptr, &length), 0);
    EXPECT_EQ(Qgc_setGenICamXML(rig.camera(), "<x/>", 4), 0);
    EXPECT_EQ(Qgc_connectCameraWithExternalXml(rig.camera(), nullptr), -1003);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 7u);
    const auto after = [](const std::string& text) { return text.substr(text.find('|') + 1); };
    EXPECT_EQ(after(texts[0]), "Entering Qgc_getGenICamXML; Xml: ");
    EXPECT_EQ(after(texts[1]), "Leaving Qgc_getGenICamXML");
    EXPECT_EQ(after(texts[2]), "Entering Qgc_setGenICamXML; Xml: <x/>");
    EXPECT_EQ(after(texts[4]), "Entering Qgc_connectCameraWithExternalXml; File: (null)");
    EXPECT_EQ(after(texts[5]), "Invalid file name");
    EXPECT_NE(texts[6].find(",return=-1003,handle=(struct QgcCameraHandle *)"), std::string::npos) << texts[6];
}

TEST(CameraConnection, RefusedArgumentsAndTheirRecords)
{
    CxpCameraBoard rig;
    LogCapture capture;
    uint32_t length = 0;
    char buffer[8];
    struct Case {
        const char* what;
        int32_t result;
        int32_t code;
        const char* message;
    } cases[] = {
        {"connect", Qgc_connectCamera(nullptr), -1000, "Invalid camera handle"},
        {"connect with file", Qgc_connectCameraWithExternalXml(nullptr, "x.xml"), -1000, "Invalid camera handle"},
        {"file name", Qgc_connectCameraWithExternalXml(rig.camera(), nullptr), -1003, "Invalid file name"},
        {"missing file", Qgc_connectCameraWithExternalXml(rig.camera(), "/nonexistent/x.xml"), -1002,
         "File not found"},
        {"disconnect", Qgc_disconnectCamera(nullptr), -1000, "Invalid camera handle"},
        {"load", Qgc_loadCameraXml(nullptr), -1000, "Invalid camera handle"},
        {"get, length first", Qgc_getGenICamXML(nullptr, buffer, nullptr), -1991, "Invalid value pointer"},
        {"get", Qgc_getGenICamXML(nullptr, buffer, &length), -1000, "Invalid camera handle"},
        {"set, text first", Qgc_setGenICamXML(nullptr, nullptr, 0), -1991, "Invalid value pointer"},
        {"set", Qgc_setGenICamXML(nullptr, "<x/>", 4), -1000, "Invalid camera handle"},
    };
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].result, cases[i].code) << cases[i].what;
        const std::string& record = texts[i];
        EXPECT_EQ(record.substr(record.find('|') + 1), cases[i].message) << cases[i].what;
        EXPECT_NE(record.find(",handle=(struct QgcCameraHandle *)"), std::string::npos) << record;
    }
}

}  // namespace
}  // namespace quon::genicam::testing
