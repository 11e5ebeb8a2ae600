// Bring-up of a CoaXPress camera through its port on the simulated board:
// link lock at a speed, link health, identification and negotiation, and
// the description download, on the camera-control core (16) and on a
// register core (10).
#include "CxpBringUpRig.h"
#include "CxpPort.h"

#include <gtest/gtest.h>
#include <memory>

namespace quon::genicam {
namespace {

using namespace testing;

enum class Core { Queues, Registers };

// Board kSingle with its camera powered and the port's control core ready.
class SinglePort {
public:
    explicit SinglePort(Core core)
        : board_(kSingle, core == Core::Queues ? zarnexDesign() : registerCoreDesign(), 2915)
    {
        if (core == Core::Queues) {
            QHalCameraCtrlReset(board_.device());
            QHalCameraCtrlSetPortPowerState(board_.device(), 0, 2);
        } else {
            QHalRegisterWrite(board_.device(), QUON_SIM_CXP_REG_POWER_ENABLE_W, 1);
        }
        port_ = std::make_unique<CCxpPort>(0, core == Core::Queues ? kCxpDataQueueCore : 10, board_.device(),
                                           board_.hap());
    }
    ~SinglePort() { port_.reset(); }
    CCxpPort& port() { return *port_; }
    Board& board() { return board_; }

private:
    Board board_;
    std::unique_ptr<CCxpPort> port_;
};

class CxpLinkLock : public ::testing::TestWithParam<Core> {
protected:
    void SetUp() override { rig_ = std::make_unique<SinglePort>(GetParam()); }
    void TearDown() override { rig_.reset(); }
    std::unique_ptr<SinglePort> rig_;
};

TEST_P(CxpLinkLock, LocksOnlyAtTheCamerasRateAndProvesTheLinkByTheMagicNumber)
{
    CCxpPort& port = rig_->port();
    EXPECT_FALSE(port.IsConnected());
    EXPECT_EQ(port.GetLinkSpeed(), -1);
    EXPECT_EQ(port.LockLinksAtSpeed(3125), -1020);
    EXPECT_FALSE(port.IsConnected());
    // Ten attempts failed: the control core stays held.
    EXPECT_EQ(port.GetControlCoreReset(), 6);

    LogCapture capture("quon.genicam.CxpController=1");
    ASSERT_EQ(port.LockLinksAtSpeed(1250), 0);
    EXPECT_TRUE(port.IsConnected());
    EXPECT_EQ(port.GetLinkSpeed(), 1250);
    EXPECT_EQ(static_cast<uint32_t>(port.GetMagicValue()), 0xC0A79AE5u);
    EXPECT_EQ(port.GetControlCoreReset(), 0);
    // The steps in their order: core held, bit rate, core partly released,
    // lock found, synchronisation done, the wait, the magic check.
    const auto texts = records(capture);
    const std::vector<std::string> steps = {
        "[CXP::LockLinksAtSpeed] ... CXP control core reset.",
        "[CXP::LockLinksAtSpeed] ... Downlink transceiver bitrate set.",
        "[CXP::LockLinksAtSpeed] ... CXP control core reset.",
        "Port 0: link lock found after",
        "[CXP::LockLinksAtSpeed] ... Waiting for link synchronisation done.0",
        "Waiting 0 milliseconds",
        "[CXP::nMagicValue] ... Check magic value:" + std::to_string(static_cast<int32_t>(0xC0A79AE5u)),
    };
    size_t at = 0;
    for (const auto& t : texts)
        if (at < steps.size() && t.rfind(steps[at], 0) == 0)
            ++at;
    EXPECT_EQ(at, steps.size()) << "missing step: " << (at < steps.size() ? steps[at] : "");

    // A failed relock leaves the port without a link, not at its old speed.
    EXPECT_EQ(port.LockLinksAtSpeed(6250), -1020);
    EXPECT_FALSE(port.IsConnected());
}

TEST_P(CxpLinkLock, WrongOrMissingAnswerRefusesTheLink)
{
    CCxpPort& port = rig_->port();
    const uint32_t zero = 0;
    ASSERT_EQ(quonSimCxpWriteCamera(kSingle, 0, 0x0000, &zero, 4), 0);
    LogCapture capture("quon.genicam.CxpController=1");
    EXPECT_EQ(port.LockLinksAtSpeed(1250), -1200);
    EXPECT_FALSE(port.IsConnected());
    EXPECT_TRUE(hasRecord(records(capture), "Link 0 up but received wrong magic value 0x0."));

    // With the register check off the lock alone counts: no packet is sent.
    ASSERT_EQ(quonSimCxpClearFaults(kSingle, 0), 0);
    port.SetSkipRegisterCheck(true);
    EXPECT_EQ(port.LockLinksAtSpeed(1250), 0);
    EXPECT_EQ(quonSimCxpReceivedCount(kSingle, 0), 0u);
    EXPECT_EQ(port.GetLinkSpeed(), 1250);
    port.SetSkipRegisterCheck(false);

    const uint32_t magic = be(0xC0A79AE5u);
    ASSERT_EQ(quonSimCxpWriteCamera(kSingle, 0, 0x0000, &magic, 4), 0);
    ASSERT_EQ(quonSimCxpSilent(kSingle, 0, UINT32_MAX), 0);
    EXPECT_EQ(port.LockLinksAtSpeed(1250), -1200);
    EXPECT_TRUE(hasRecord(records(capture), "Link 0 up but register communication failed"));
    EXPECT_FALSE(port.IsConnected());
}

TEST_P(CxpLinkLock, HealthJudgesTheGrowthOfTheErrorCounter)
{
    CCxpPort& port = rig_->port();
    ASSERT_EQ(port.LockLinksAtSpeed(1250), 0);
    LogCapture capture("quon.genicam.CxpController=1");
    // A counter that stands still is healthy, whatever it stands at.
    ASSERT_EQ(quonSimCxpLinkErrors(kSingle, 0, 7, 0), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(port.IsTransceiverLocked()) << i;  // the first poll sees 7 - 0 > tolerance
    EXPECT_TRUE(hasRecord(records(capture), "Reseting Number of critical NIT polling intervals from: 1 to zero, "
                                            "total NIT errors: 7"));
    // Five new errors per poll (the tolerance): 30 polls are tolerated, the 31st is not.
    ASSERT_EQ(quonSimCxpLinkErrors(kSingle, 0, 7, 5), 0);
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(port.IsTransceiverLocked()) << i;
    EXPECT_FALSE(port.IsTransceiverLocked());
    EXPECT_FALSE(port.IsTransceiverLocked());
    // Fewer than five: healthy again at once.
    ASSERT_EQ(quonSimCxpLinkErrors(kSingle, 0, 500, 4), 0);
    port.IsTransceiverLocked();  // the jump to 500 is one more critical interval
    EXPECT_TRUE(port.IsTransceiverLocked());
    EXPECT_TRUE(hasRecord(records(capture), "Reseting Number of critical NIT polling intervals from: 33 to zero, "
                                            "total NIT errors: 508"));
    // Across the wrap of the 24-bit counter.
    ASSERT_EQ(quonSimCxpLinkErrors(kSingle, 0, (1u << 24) - 5, 3), 0);
    port.IsTransceiverLocked();  // reads 2^24 - 2
    EXPECT_TRUE(port.IsTransceiverLocked());  // reads 1
    EXPECT_TRUE(hasRecord(records(capture), "Reseting Number of critical NIT polling intervals from: 1 to zero, "
                                            "total NIT errors: 1"));
}

INSTANTIATE_TEST_SUITE_P(Cores, CxpLinkLock, ::testing::Values(Core::Queues, Core::Registers),
                         [](const auto& info) { return info.param == Core::Queues ? "DataQueues" : "Registers"; });

TEST(CxpLinkState, PortWithoutErrorRegisterAndTheLinkConfigurationRegisters)
{
    Board board(kSingle, registerCoreDesign(), 2915);
    CCxpPort port(0, 0, board.device(), board.hap());
    LogCapture capture("quon.genicam.CxpController=1");
    EXPECT_EQ(port.ReadLinkErrorRegister(), 0xFFFFFFFFull);
    EXPECT_TRUE(hasRecord(records(capture), "Failed to check transceiver lock: Invalid GTX interface"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(port.IsTransceiverLocked());
    EXPECT_EQ(port.WaitForLinkLock(), -1020);

    const std::pair<uint64_t, bool> addresses[] = {{0x4000, true}, {0x4004, true}, {0x4008, true},
                                                   {0x400C, true}, {0x4010, true}, {0x4014, true},
                                                   {0x4018, false}, {0x4002, false}, {0x6000, false},
                                                   {0x100004014ull, false}};
    for (const auto& [address, expected] : addresses)
        EXPECT_EQ(port.IsLinkConfigRegister(address), expected) << std::hex << address;

    port.SetLinkRole(LinkRoleExtension, 0x30001);
    port.SetAppletLinkId(0x20001);
    port.SetAppletPort(3);
    EXPECT_EQ(port.GetLinkRole(), LinkRoleExtension);
    EXPECT_EQ(port.GetCameraLinkId(), 0x30001u);
    EXPECT_EQ(port.GetAppletLinkId(), 0x20001u);
    EXPECT_EQ(port.GetAppletPort(), 3);
    port.ResetPortState();
    EXPECT_EQ(port.GetLinkRole(), LinkRoleNotConnected);
    EXPECT_EQ(port.GetCameraLinkId(), kNoLinkId);
    EXPECT_EQ(port.GetAppletLinkId(), kNoLinkId);
    EXPECT_EQ(port.GetAppletPort(), 0);
}

// ---- Identification and negotiation (board kQuadC, camera-control core) ------------------

class QuadCameras {
public:
    QuadCameras()
        : board_(kQuadC,
                 writeDesign("QuadQueues", 2660,
                             [] {
                                 auto r = forPorts({"CxpTransceiverStatus_", "CxpPowerStatus_"}, 4);
                                 r.push_back("StreamPacketSize");
                                 return r;
                             }(),
                             {{"StreamPacketSize", 4096}}),
                 2660)
    {
        QHalCameraCtrlReset(board_.device());
        for (int i = 0; i < 4; ++i)
            QHalCameraCtrlSetPortPowerState(board_.device(), i, 2);
    }
    // A port with its link locked at the cameras' rate.
    std::unique_ptr<CCxpPort> lockedPort(int32_t index)
    {
        auto port = std::make_unique<CCxpPort>(index, kCxpDataQueueCore, board_.device(), board_.hap());
        EXPECT_EQ(port->LockLinksAtSpeed(1250), 0) << index;
        return port;
    }
    Board& board() { return board_; }

private:
    Board board_;
};

uint32_t cameraRegister(uint32_t port, uint32_t address)
{
    uint32_t raw = 0;
    quonSimCxpReadCamera(kQuadC, port, address, &raw, 4);
    return be(raw);
}

struct Negotiation {
    uint32_t port;
    bool extensions;
    int32_t versionsSupported;
    int32_t versionUsed;
    uint32_t firmwareTold;  // standard version the board was set to (0: none)
    bool tags;
};

TEST(CxpIdentification, VersionsAndTagsAreNegotiatedWithCameraAndFirmware)
{
    const Negotiation cases[] = {
        {0, true, 0, 0, 0, false},            // CoaXPress 1.1: nothing negotiated
        {1, true, 6, 0x20000, 3, true},       // 2.0 with the extensions
        {1, false, 6, 0x10001, 2, false},     // 2.0 without them: 1.1
        {2, false, 4, 0, 0, false},           // 2.0 only, extensions off: no common version
        {2, true, 4, 0x20000, 3, true},
        {3, true, 6, 0x20000, 3, false},      // a camera that ignores tagged packets
    };
    for (const auto& c : cases) {
        QuadCameras rig;
        if (!c.extensions)
            setenv("QUON_CXP_ENABLE_CXP2_EXTENSIONS", "Off", 1);
        auto port = rig.lockedPort(static_cast<int32_t>(c.port));
        unsetenv("QUON_CXP_ENABLE_CXP2_EXTENSIONS");
        LogCapture capture("quon.genicam.CxpController=1");
        port->ReadCameraInfo();
        auto* info = static_cast<CCameraInfo*>(port->GetCameraInfo());
        const std::string where = "port " + std::to_string(c.port) + (c.extensions ? " with" : " without");
        EXPECT_EQ(info->GetVersionsSupported(), c.versionsSupported) << where;
        EXPECT_EQ(info->GetVersionUsed(), c.versionUsed) << where;
        EXPECT_EQ(rig.board().link(c.port).standardVersion, c.firmwareTold) << where;
        EXPECT_EQ(port->GetTagMode(), c.tags) << where;
        if (c.versionUsed) {
            EXPECT_EQ(cameraRegister(c.port, 0x4048), static_cast<uint32_t>(c.versionUsed)) << where;
        }
        const auto texts = records(capture);
        if (c.port == 2 && !c.extensions) {
            EXPECT_TRUE(hasRecord(texts, "Version Supported does not include either CXP 1.1 or CXP 2.0"));
        }
        if (c.port == 3) {
            EXPECT_TRUE(hasRecord(texts, "Camera failed to respond to packet with tags, reverting to communication "
                                         "without tags"));
        }
        // Whatever the tags, the port goes on talking to its camera.
        uint32_t raw = 0;
        EXPECT_EQ(port->ReadPacket(0x0000, &raw, 4, 200), 0) << where;
        EXPECT_EQ(be(raw), 0xC0A79AE5u) << where;
    }
}

TEST(CxpIdentification, IdentityTextsAndPacketSizes)
{
    QuadCameras rig;
    auto old = rig.lockedPort(0);
    old->ReadCameraInfo();
    const CCameraInfo& v11 = *static_cast<CCameraInfo*>(old->GetCameraInfo());
    EXPECT_EQ(v11.GetRevision(), 0x10001);
    EXPECT_STREQ(v11.GetFirmwareVersion(), "fw 1.1");  // a 1.x register only
    EXPECT_STREQ(v11.GetVendorName(), "Quon Simulation");
    EXPECT_STREQ(v11.GetSerialNumber(), "SIM1-0");

    auto port = rig.lockedPort(1);
    port->ReadCameraInfo();
    const CCameraInfo& info = *static_cast<CCameraInfo*>(port->GetCameraInfo());
    EXPECT_EQ(info.GetRevision(), 0x20000);
    EXPECT_STREQ(info.GetModelName(), "SimCam CXP");
    EXPECT_STREQ(info.GetManufacturerInfo(), "0123456789abcdefghijklmnopqrstuv");  // the first 32 bytes
    EXPECT_STREQ(info.GetDeviceVersion(), "1.0");
    EXPECT_STREQ(info.GetFirmwareVersion(), "");
    EXPECT_EQ(info.GetControlPacketSizeMax(), 1024);
    EXPECT_EQ(port->GetControlPacketSize(), 512);  // the setting is smaller
    // The applet's stream packet size went to the camera.
    EXPECT_EQ(cameraRegister(1, 0x4010), 4096u);

    // A camera with smaller packets lowers the size; a later one never raises it.
    auto small = rig.lockedPort(3);
    small->ReadCameraInfo();
    EXPECT_EQ(small->GetControlPacketSize(), 256);
    const uint32_t larger = be(1024);
    ASSERT_EQ(quonSimCxpWriteCamera(kQuadC, 3, 0x400C, &larger, 4), 0);
    small->ReadCameraInfo();
    EXPECT_EQ(small->GetControlPacketSize(), 256);
    EXPECT_STREQ(static_cast<CCameraInfo*>(small->GetCameraInfo())->GetUserId(), "left");
    // Nor does a camera that announces a size without room for data.
    const uint32_t tiny = be(16);
    ASSERT_EQ(quonSimCxpWriteCamera(kQuadC, 3, 0x400C, &tiny, 4), 0);
    small->ReadCameraInfo();
    EXPECT_EQ(small->GetControlPacketSize(), 256);
}

// ---- Description download and user id ----------------------------------------------------

TEST(CxpDescription, PlainAndZippedDescriptionsAreTheCamerasFile)
{
    QuadCameras rig;
    const std::string source = cameraDescription();
    for (uint32_t index : {0u, 3u}) {  // plain first on port 0, zipped first on port 3
        auto port = rig.lockedPort(static_cast<int32_t>(index));
        port->ReadCameraInfo();  // the packet size of the camera
        for (uint32_t entry : {0u, 1u}) {
            std::string xml;
            ASSERT_EQ(port->LoadXML(xml, entry), 0) << index << " " << entry;
            EXPECT_EQ(xml, source) << index << " " << entry;
        }
        // Past the manifest: refused after reading its size only.
        ASSERT_EQ(quonSimCxpClearFaults(kQuadC, index), 0);
        std::string untouched = "kept";
        EXPECT_EQ(port->LoadXML(untouched, 2), -32771);
        EXPECT_EQ(untouched, "kept");
        EXPECT_EQ(quonSimCxpReceivedCount(kQuadC, index), 1u);
    }
}

TEST(CxpDescription, LocationTextAndBadUrls)
{
    QuadCameras rig;
    auto port = rig.lockedPort(3);
    port->ReadCameraInfo();
    EXPECT_EQ(port->GetXmlManifestCount(), -1);
    EXPECT_EQ(port->GetXmlLocation(), "");
    ASSERT_EQ(port->ReadXmlLocation(), 0);
    EXPECT_EQ(port->GetXmlManifestCount(), 2);
    char url[257] = {};
    ASSERT_EQ(quonSimCxpReadCamera(kQuadC, 3, 0x8000, url, 256), 0);
    EXPECT_EQ(port->GetXmlLocation(), "10000;10100;" + std::string(url));
    EXPECT_EQ(std::string(url).rfind("Local:bringup.zip;100000;", 0), 0u) << url;

    const char* bad[] = {
        "Local:cam.xml;100000;",          // no length
        "Local:cam.xml;100000",           // no second separator
        "Local:cam.xml;0x100000;40",      // a prefix is no hexadecimal number
        "Local:cam.xml;10000g;40",
        "http://example.com/cam.xml;100000;40",
        "Local:cam.xml;100000;ffffffff",  // larger than any description
    };
    for (const char* text : bad) {
        char entry[256] = {};
        std::snprintf(entry, sizeof entry, "%s", text);
        ASSERT_EQ(quonSimCxpWriteCamera(kQuadC, 3, 0x8000, entry, sizeof entry), 0);
        std::string xml = "kept";
        EXPECT_EQ(port->LoadXML(xml, 0), -1998) << text;
        EXPECT_EQ(xml, "kept") << text;
    }
    // The start of the zip archive alone (22 bytes) holds no usable entry.
    char entry[256] = {};
    std::snprintf(entry, sizeof entry, "Local:cut.zip;100000;16");
    ASSERT_EQ(quonSimCxpWriteCamera(kQuadC, 3, 0x8000, entry, sizeof entry), 0);
    std::string xml = "kept";
    EXPECT_EQ(port->LoadXML(xml, 0), -1998);
    EXPECT_EQ(xml, "kept");
}

TEST(CxpDescription, UserIdRefreshes)
{
    QuadCameras rig;
    auto port = rig.lockedPort(3);
    port->ReadCameraInfo();
    auto* info = port->GetCameraInfo();
    EXPECT_STREQ(info->GetUserId(), "left");
    char renamed[16] = "right side";
    ASSERT_EQ(quonSimCxpWriteCamera(kQuadC, 3, 0x20C0, renamed, sizeof renamed), 0);
    port->ReadUserId();
    EXPECT_STREQ(info->GetUserId(), "right side");
    // A failed read keeps the name.
    ASSERT_EQ(quonSimCxpSilent(kQuadC, 3, UINT32_MAX), 0);
    port->ReadUserId();
    EXPECT_STREQ(info->GetUserId(), "right side");
}

}  // namespace
}  // namespace quon::genicam
