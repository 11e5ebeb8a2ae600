// The GigE port on a simulated board of type 3650 with a GigE Vision camera
// on port 0 and none on port 1: frames through the transceiver registers and
// the receive queue, link-local addressing, discovery, control channel and
// heartbeat, memory and register access, the error codes, the description,
// and the capture file as tcpdump and tshark read it. Address configuration
// takes the standard's few seconds, so the cases share one started port.
#include "OtherUser.h"
#include "GbePort.h"
#include "Timing.h"
#include "LogCapture.h"
#include "ModrunBinding.h"
#include "OutsideProgram.h"
#include "QuonHalBinding.h"
#include "RuntimeDir.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "quon_sim_control.h"
#include "quon_sim_gige.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quon::genicam {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

uint32_t be(uint32_t v) { return __builtin_bswap32(v); }
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) { return uint32_t{get16(p)} << 16 | get16(p + 2); }

class Rig {
public:
    Rig()
    {
        const auto dir = quon::testing::programRuntimeDir();
        fs::create_directories(dir);
        const auto path = dir / "quon-sim-gige-port-test.json";
        std::ofstream(path) << R"({ "boards": [ { "index": 0, "type": 3650, "gigePorts": 2,
            "cameras": [ { "port": 0, "link": "gige", "userId": "left" } ] } ] })";
        setenv("QUON_SIM_CONFIG", path.c_str(), 1);
        setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
        fs::create_directories(fs::path(templates::platform::privateRuntimeDir()) / "Sniffer");
        quonSimResetBoard(0);
        device_ = QHalInitDevice(0);
        const auto file = quon::testing::sdkDir() / "Hardware Applets" / "MX-CXP-4" / "Acq_GigeVision.hap";
        hap_ = HapLoadHapFileWithType(file.c_str(), 3650, 0);
        port_ = std::make_unique<CGbePort>(0, device_, hap_);
    }
    ~Rig()
    {
        port_.reset();
        HapUnloadHapFile(hap_);
        QHalFreeDevice(device_);
    }
    CGbePort& port() { return *port_; }
    QHalDevice* device() { return device_; }
    HapDesign* hap() { return hap_; }
    std::vector<QuonSimGigeFrame> sent(uint32_t port = 0, uint64_t after = 0)
    {
        std::vector<QuonSimGigeFrame> f(64);
        f.resize(quonSimGigeSentFrames(0, port, after, f.data(), f.size()));
        return f;
    }
    std::vector<QuonSimGvcpRequest> requests()
    {
        std::vector<QuonSimGvcpRequest> r(64);
        r.resize(quonSimGvcpReceived(0, 0, r.data(), r.size()));
        return r;
    }
    static fs::path capturePath(int port) { return fs::path(templates::platform::privateRuntimeDir()) / "Sniffer" / ("Sniffer_0_" + std::to_string(port) + ".pcap"); }

private:
    QHalDevice* device_ = nullptr;
    HapDesign* hap_ = nullptr;
    std::unique_ptr<CGbePort> port_;
};

// What the wire showed while the port's network started: the times of the
// link-local probes and announcements (the port keeps only its last frames,
// so they are collected while they are still there).
struct StartRecord {
    int64_t startMs = 0;
    uint32_t interfaceIp = 0;
    std::vector<uint64_t> probes, announcements;
};

StartRecord startNetwork(Rig& rig)
{
    StartRecord record;
    // Before the network runs a frame is captured but reaches no stack.
    EXPECT_EQ(rig.port().GetLinkRole(), LinkRoleNotConnected);
    // Only this start's frames (a port started again sends the same probes).
    const auto before = rig.sent();
    const uint64_t last = before.empty() ? 0 : before.back().sequence;
    const auto t0 = steady_clock::now();
    rig.port().StartNetwork();
    record.startMs = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    record.interfaceIp = rig.port().GetSnapshot().interfaceIp;
    // Probes: ARP requests from 0.0.0.0 for the address; then announcements
    // with the address as sender and target. Wait for the second one.
    const auto until = steady_clock::now() + seconds(5);
    do {
        record.probes.clear();
        record.announcements.clear();
        for (const auto& f : rig.sent(0, last)) {
            if (get16(f.bytes + 12) != 0x0806 || get16(f.bytes + 20) != 1)
                continue;
            EXPECT_EQ(f.length, 60u) << "an ARP frame padded to the Ethernet minimum";
            EXPECT_EQ(std::memcmp(f.bytes, "\xff\xff\xff\xff\xff\xff", 6), 0);
            if (get32(f.bytes + 28) == 0 && get32(f.bytes + 38) == record.interfaceIp)
                record.probes.push_back(f.timeNs);
            if (get32(f.bytes + 28) == record.interfaceIp && get32(f.bytes + 38) == record.interfaceIp)
                record.announcements.push_back(f.timeNs);
        }
        if (record.announcements.size() >= 2)
            break;
        std::this_thread::sleep_for(milliseconds(100));
    } while (steady_clock::now() < until);
    return record;
}

// One rig for the suite: the address configuration takes the standard's few
// seconds. A case that stops the network says so, and the next case gets a
// rig started afresh, so that the cases pass in any order.
class GbePortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start(); }
    static void TearDownTestSuite()
    {
        delete rig_;
        rig_ = nullptr;
    }
    static void start()
    {
        delete rig_;
        rig_ = new Rig;
        start_ = startNetwork(*rig_);
        stopped_ = false;
    }
    void SetUp() override
    {
        if (stopped_)
            start();
        ASSERT_EQ(quonSimGvcpClearFaults(0, 0), 0);
    }
    uint32_t read32(uint32_t address, int32_t* status = nullptr)
    {
        uint32_t v = 0;
        const int32_t s = rig_->port().ReadPacket(address, &v, 4, 1000);
        if (status)
            *status = s;
        return be(v);
    }
    int32_t write32(uint32_t address, uint32_t value)
    {
        const uint32_t v = be(value);
        return rig_->port().WritePacket(address, &v, 4, 1000);
    }
    static Rig* rig_;
    static StartRecord start_;
    static bool stopped_;
};
Rig* GbePortTest::rig_ = nullptr;
StartRecord GbePortTest::start_;
bool GbePortTest::stopped_ = false;

TEST_F(GbePortTest, LinkLocalProbesAndAnnouncementsOnTheWire)
{
    const auto snap = rig_->port().GetSnapshot();
    EXPECT_EQ(snap.interfaceIp, start_.interfaceIp);
    EXPECT_EQ(snap.interfaceIp >> 16, 0xA9FEu);
    EXPECT_GE(snap.interfaceIp & 0xFFFF, 0x0100u);
    EXPECT_LT(snap.interfaceIp & 0xFFFF, 0xFF00u);
    EXPECT_EQ(snap.interfaceMask, 0xFFFF0000u);
    const auto& probes = start_.probes;
    const auto& announcements = start_.announcements;
    ASSERT_EQ(probes.size(), 3u);
    ASSERT_EQ(announcements.size(), 2u);
    for (size_t i = 1; i < probes.size(); ++i) {
        EXPECT_GE(probes[i] - probes[i - 1], 900'000'000u) << "probes 1 to 2 s apart";
        EXPECT_LE(probes[i] - probes[i - 1], 3'500'000'000u) << "2 s and the stack's timer, on a loaded machine";
    }
    EXPECT_GE(announcements[0] - probes[2], 1'900'000'000u) << "announcing after the wait";
    EXPECT_GE(announcements[1] - announcements[0], 1'900'000'000u);
}

TEST_F(GbePortTest, DiscoveryFindsTheCameraAndOpensTheControlChannel)
{
    CGbePort& port = rig_->port();
    EXPECT_LT(start_.startMs, 25000);
    EXPECT_EQ(port.GetLinkRole(), LinkRoleMaster);
    EXPECT_TRUE(port.IsConnected());
    EXPECT_TRUE(port.IsTransceiverLocked());
    EXPECT_EQ(port.GetAppletPort(), 0);
    EXPECT_EQ(port.GetCameraLinkId(), 0u);
    EXPECT_STREQ(port.GetCameraInfo()->GetVendorName(), "Quon Simulation");
    EXPECT_STREQ(port.GetCameraInfo()->GetModelName(), "SimCam GigE");
    EXPECT_STREQ(port.GetCameraInfo()->GetSerialNumber(), "SIMGEV0-0");
    EXPECT_STREQ(port.GetCameraInfo()->GetUserId(), "left");
    uint32_t ip = 0;
    uint8_t mac[6] = {};
    ASSERT_EQ(quonSimGvcpCameraAddress(0, 0, &ip, mac), 0);
    const auto snap = port.GetSnapshot();
    EXPECT_EQ(snap.cameraIp, ip);
    EXPECT_EQ(snap.cameraMask, 0xFFFF0000u);
    EXPECT_EQ(std::memcmp(snap.cameraMac, mac, 6), 0);
    EXPECT_EQ(snap.gvcpVersion, 0x20000);
    EXPECT_EQ(snap.ipConfigCurrent, static_cast<int32_t>(0x80000004));
    EXPECT_EQ(snap.networkInterfaces, 1);
    EXPECT_EQ(snap.streamChannels, 1);
    EXPECT_EQ(snap.messageChannels, 0);
    EXPECT_EQ(snap.descriptionUrl.rfind("Local:", 0), 0u);
    EXPECT_GT(snap.descriptionSize, 1000u);
    // The camera holds the control channel for us, with our heartbeat time-out.
    uint32_t reg = 0;
    ASSERT_EQ(quonSimGvcpReadCamera(0, 0, 0x0A00, &reg, 4), 0);
    EXPECT_EQ(be(reg), 2u);
    ASSERT_EQ(quonSimGvcpReadCamera(0, 0, 0x0938, &reg, 4), 0);
    EXPECT_EQ(be(reg), 5000u);
    // After discovery IPv4 goes to the camera's MAC, no longer broadcast.
    const auto frames = rig_->sent();
    ASSERT_FALSE(frames.empty());
    bool unicast = false;
    for (const auto& f : frames)
        if (get16(f.bytes + 12) == 0x0800 && std::memcmp(f.bytes, mac, 6) == 0)
            unicast = true;
    EXPECT_TRUE(unicast);
}

TEST_F(GbePortTest, HeartbeatReadsThePrivilegeAboutEveryThreeTicks)
{
    // The port's timer ticks every 100 ms. A thread of this process that
    // sleeps 100 ms at a time is the yardstick: on a loaded machine both are
    // woken late alike, so a gap between beats is judged in the yardstick's
    // ticks, not in seconds. Five beats: the median of four gaps.
    std::vector<uint64_t> ticks;
    std::mutex ticksMutex;
    std::atomic<bool> done{false};
    std::thread yardstick([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(milliseconds(100));
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::lock_guard<std::mutex> hold(ticksMutex);
            ticks.push_back(uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec));
        }
    });
    std::vector<uint64_t> beats;
    const auto until = steady_clock::now() + seconds(30);
    do {
        std::this_thread::sleep_for(milliseconds(100));
        beats.clear();
        for (const auto& r : rig_->requests())
            if (r.command == 0x0084 && r.address == 0x0A00)
                beats.push_back(r.timeNs);
    } while (beats.size() < 5 && steady_clock::now() < until);
    done = true;
    yardstick.join();
    ASSERT_GE(beats.size(), 5u);
    std::vector<size_t> gapsInTicks;
    for (size_t i = 1; i < beats.size(); ++i) {
        EXPECT_GE(beats[i] - beats[i - 1], 250'000'000u) << "three ticks of 100 ms";
        gapsInTicks.push_back(size_t(std::count_if(ticks.begin(), ticks.end(), [&](uint64_t t) {
            return t > beats[i - 1] && t <= beats[i];
        })));
    }
    std::sort(gapsInTicks.begin(), gapsInTicks.end());
    EXPECT_LE(gapsInTicks[gapsInTicks.size() / 2], 5u)
        << "about three ticks of a 100 ms sleeper woken beside the port's timer";
}

TEST_F(GbePortTest, LongReadGoesInPiecesOf512)
{
    std::vector<uint8_t> got(1030, 0xEE), want(1030);
    ASSERT_EQ(rig_->port().ReadPacket(0x100000, got.data(), 1030, 1000), 0);
    ASSERT_EQ(quonSimGvcpReadCamera(0, 0, 0x100000, want.data(), want.size()), 0);
    EXPECT_EQ(got, want);
    std::vector<QuonSimGvcpRequest> reads;
    for (const auto& r : rig_->requests())
        if (r.command == 0x0084 && r.address >= 0x100000)
            reads.push_back(r);
    ASSERT_EQ(reads.size(), 3u);
    const uint32_t sizes[] = {512, 512, 8};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reads[i].length, sizes[i]);
        EXPECT_EQ(reads[i].address, 0x100000 + 512 * i);
        EXPECT_EQ(reads[i].flags, 0x01);
    }
}

TEST_F(GbePortTest, WriteOfTwoWordsIsOneRequestWithTwoPairs)
{
    const uint32_t values[2] = {be(640), be(480)};
    ASSERT_EQ(rig_->port().WritePacket(0x6000, values, 8, 1000), 0);
    std::vector<QuonSimGvcpRequest> writes;
    for (const auto& r : rig_->requests())
        if (r.command == 0x0082)
            writes.push_back(r);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address, 0x6000u);
    EXPECT_EQ(writes[0].length, 8u);
    EXPECT_EQ(read32(0x6000), 640u);
    EXPECT_EQ(read32(0x6004), 480u);
    // The node map's access: a refusal does not pass as success.
    const uint32_t bad = be(17);
    EXPECT_THROW(rig_->port().Write(&bad, 0x6000, 4), GenICam::GenericException);
}

TEST_F(GbePortTest, ErrorCodes)
{
    ASSERT_EQ(write32(0x6004, 480), 0);
    ASSERT_EQ(quonSimGvcpClearFaults(0, 0), 0);
    int32_t status = 0;
    ASSERT_EQ(quonSimGvcpErrorStatus(0, 0, 0x8006, 1), 0);
    read32(0x6000, &status);
    EXPECT_EQ(status, -1013);
    ASSERT_EQ(quonSimGvcpWrongAnswer(0, 0, 0x0085, 1), 0);
    EXPECT_EQ(write32(0x6008, 0), -1603);
    read32(0x7000, &status);
    EXPECT_EQ(status, -1013) << "an address the camera does not have";
    EXPECT_EQ(write32(0x0000, 1), -1013) << "a read-only register";
    ASSERT_EQ(quonSimGvcpSilent(0, 0, 1), 0);
    const auto t0 = steady_clock::now();
    read32(0x6000, &status);
    const auto waited = steady_clock::now() - t0;
    EXPECT_EQ(status, -1998);
    EXPECT_GE(waited, milliseconds(900));
    EXPECT_LT(waited, milliseconds(5000)) << "the request's 1000 ms time-out";
    EXPECT_EQ(read32(0x6004, &status), 480u) << "a late answer is not taken for the next request";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rig_->port().ReadPacket(0x6000, nullptr, 4, 100), -1017);
    EXPECT_EQ(rig_->port().GvcpTransaction(0x0086, 0, &status, 4, nullptr, 1, 100), -1008);
}

TEST_F(GbePortTest, DescriptionComesFromTheFirstUrl)
{
    std::string xml;
    ASSERT_EQ(rig_->port().LoadXML(xml, 0), 0);
    EXPECT_NE(xml.find("<RegisterDescription"), std::string::npos);
    EXPECT_NE(xml.find("</RegisterDescription>"), std::string::npos);
    // Kept: the second call reads nothing from the camera.
    const uint64_t before = quonSimGvcpReceivedCount(0, 0);
    std::string again;
    ASSERT_EQ(rig_->port().LoadXML(again, 0), 0);
    EXPECT_EQ(again, xml);
    EXPECT_LE(quonSimGvcpReceivedCount(0, 0), before + 1);  // a heartbeat at most
}

TEST_F(GbePortTest, FramesArePaddedAndTheLongestIsKept)
{
    std::vector<uint8_t> frame(1519, 0);
    std::memset(frame.data(), 0xFF, 6);
    frame[12] = 0x88;
    frame[13] = 0xB5;  // local experimental EtherType: no camera takes it
    const uint64_t last = rig_->sent().back().sequence;
    EXPECT_EQ(rig_->port().TransmitFrame(frame.data(), 1519), -1014);
    EXPECT_EQ(rig_->port().TransmitFrame(nullptr, 60), -1017);
    EXPECT_EQ(rig_->port().TransmitFrame(frame.data(), 1518), 0);
    EXPECT_EQ(rig_->port().TransmitFrame(frame.data(), 42), 0);
    EXPECT_EQ(rig_->port().TransmitFrame(frame.data(), 61), 0);
    std::vector<uint32_t> lengths;
    for (const auto& f : rig_->sent(0, last))
        if (get16(f.bytes + 12) == 0x88B5)
            lengths.push_back(f.length);
    EXPECT_EQ(lengths, (std::vector<uint32_t>{1518, 60, 62}));
}

TEST_F(GbePortTest, AnswersArpForItsAddress)
{
    const auto snap = rig_->port().GetSnapshot();
    const uint8_t asker[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::vector<uint8_t> f(42, 0);
    std::memset(f.data(), 0xFF, 6);
    std::memcpy(f.data() + 6, asker, 6);
    const uint8_t head[10] = {0x08, 0x06, 0, 1, 8, 0, 6, 4, 0, 1};
    std::memcpy(f.data() + 12, head, 10);
    std::memcpy(f.data() + 22, asker, 6);
    const uint32_t askerIp = be(0xA9FE7777);
    std::memcpy(f.data() + 28, &askerIp, 4);
    const uint32_t target = be(snap.interfaceIp);
    std::memcpy(f.data() + 38, &target, 4);
    const uint64_t last = rig_->sent().back().sequence;
    ASSERT_EQ(quonSimGigeInjectFrame(0, 0, f.data(), f.size()), 0);
    bool replied = false;
    const auto until = steady_clock::now() + seconds(5);
    while (!replied && steady_clock::now() < until) {
        for (const auto& s : rig_->sent(0, last))
            // From a link-local address the reply goes out as a broadcast
            // (RFC 3927), addressed to the asker inside.
            if (get16(s.bytes + 12) == 0x0806 && get16(s.bytes + 20) == 2 && std::memcmp(s.bytes + 32, asker, 6) == 0
                && get32(s.bytes + 28) == snap.interfaceIp && std::memcmp(s.bytes + 22, snap.interfaceMac, 6) == 0)
                replied = true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(replied);
}

TEST_F(GbePortTest, CaptureFileReadsInTcpdumpAndTshark)
{
    const auto path = Rig::capturePath(0);
    ASSERT_TRUE(fs::exists(path));
    QUON_SKIP_WITHOUT_PROGRAM("tshark");
    QUON_SKIP_WITHOUT_PROGRAM("tcpdump");
    // In this process's own folder: test runs of other builds may read their captures at the same time.
    const std::string lengths = (fs::path(templates::platform::privateRuntimeDir()) / "gige-capture-lengths.txt").string();
    const std::string cmd = "tshark -r '" + path.string() + "' -T fields -e frame.len -e eth.type -e ip.len -e udp.srcport > '"
                            + lengths + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(lengths);
    int records = 0, arp = 0, fromCamera = 0, toCamera = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++records;
        unsigned len = 0, ipLen = 0, srcPort = 0;
        char type[16] = {};
        const int n = std::sscanf(line.c_str(), "%u %15s %u %u", &len, type, &ipLen, &srcPort);
        if (std::string(type) == "0x0806" || std::string(type) == "0x00000806") {
            EXPECT_EQ(len, 60u);
            ++arp;
        } else if (n == 4 && srcPort == 3956) {
            EXPECT_EQ(len, std::max(14 + ipLen + 4, 64u)) << "received: IP length + header + check sequence";
            ++fromCamera;
        } else if (n == 4) {
            EXPECT_EQ(len, std::max(14 + ipLen, 60u)) << "sent: IP length + header";
            ++toCamera;
        }
    }
    EXPECT_GT(records, 10);
    EXPECT_GE(arp, 5);
    EXPECT_GT(fromCamera, 5);
    EXPECT_GT(toCamera, 5);
    // tcpdump run by root gives up root for its own user, which the uid 0 of
    // a user namespace (`unshare -r`) can not become: it reads nothing there.
    if (::geteuid() == 0 && !quon::testing::canActAsOtherUsers())
        std::printf("[ SKIPPED  ] tcpdump: uid 0 of a user namespace, where it can not give up root\n");
    else
        EXPECT_EQ(std::system(("tcpdump -r '" + path.string() + "' -c 5 >/dev/null 2>&1").c_str()), 0);
}

TEST_F(GbePortTest, CrcErrorsAreNoticed)
{
    ASSERT_EQ(write32(0x6004, 480), 0);
    testing::LogCapture capture("quon.genicam.GbePort=4,*=7");
    ASSERT_EQ(quonSimGigeAddCrcErrors(0, 0, 3), 0);
    // The receive thread records the new errors once, then takes the new
    // count as its baseline.
    const auto records = [&] {
        std::vector<std::string> crc;
        for (const auto& text : capture.texts("quon.genicam.GbePort"))
            if (text.find("CRC") != std::string::npos)
                crc.push_back(text);
        return crc;
    };
    ASSERT_TRUE(testing::within(seconds(5), [&] { return !records().empty(); }));
    // The port still talks, and the errors are not counted again.
    EXPECT_EQ(read32(0x6004), 480u);
    const auto crc = records();
    ASSERT_EQ(crc.size(), 1u);
    EXPECT_NE(crc[0].find("PHY Id '0': Detected 3 new CRC packet errors"), std::string::npos) << crc[0];
}

TEST_F(GbePortTest, DiscoveryGivesUpWhenNobodyAnswers)
{
    // The interface keeps its address; only the discovery runs again.
    CGbePort& port = rig_->port();
    // Auto-IP comes back on however the case ends: the other cases' network
    // start uses it.
    struct AutoIpBack {
        CGbePort& port;
        ~AutoIpBack() { port.SetAutoIp(true); }
    } autoIpBack{port};
    port.SetAutoIp(false);
    ASSERT_EQ(quonSimGvcpSilent(0, 0, UINT32_MAX), 0);
    const auto t0 = steady_clock::now();
    EXPECT_EQ(port.ConfigureIp(), -1998);
    const auto took = steady_clock::now() - t0;
    EXPECT_LT(took, milliseconds(CGbePort::kDiscoveryAttempts * 1000 + 1500));
    EXPECT_GE(took, milliseconds(CGbePort::kDiscoveryAttempts * 900));
    EXPECT_EQ(port.GetLinkRole(), LinkRoleNotConnected);
    EXPECT_FALSE(port.IsConnected());
    EXPECT_FALSE(port.IsTransceiverLocked());
    int discoveries = 0;
    for (const auto& r : rig_->requests())
        if (r.command == 0x0002) {
            EXPECT_EQ(r.flags, 0x11);
            ++discoveries;
        }
    EXPECT_EQ(discoveries, CGbePort::kDiscoveryAttempts);
    // The camera answers again: the next configuration finds it.
    ASSERT_EQ(quonSimGvcpClearFaults(0, 0), 0);
    EXPECT_EQ(port.ConfigureIp(), 0);
    EXPECT_TRUE(port.IsConnected());
    EXPECT_EQ(port.GetLinkRole(), LinkRoleMaster);
}

// A time-out of 0 is the link's own time-out: a write the camera applied is
// reported as done, a refused one as refused.
TEST_F(GbePortTest, WriteWithTimeOutZeroAgreesWithTheRegister)
{
    CGbePort& port = rig_->port();
    uint32_t held = 0;
    for (const uint32_t width : {800u, 1024u}) {
        const uint32_t v = be(width);
        EXPECT_EQ(port.WritePacket(0x6000, &v, 4, 0), 0);
        ASSERT_EQ(quonSimGvcpReadCamera(0, 0, 0x6000, &held, 4), 0);
        EXPECT_EQ(be(held), width);
    }
    const uint32_t bad = be(17);
    EXPECT_EQ(port.WritePacket(0x6000, &bad, 4, 0), -1013);
    ASSERT_EQ(quonSimGvcpReadCamera(0, 0, 0x6000, &held, 4), 0);
    EXPECT_EQ(be(held), 1024u);
    uint32_t read = 0;
    EXPECT_EQ(port.ReadPacket(0x6000, &read, 4, 0), 0);
    EXPECT_EQ(be(read), 1024u);
}

// The heartbeat tick holds the board-wide ready lock: it must not wait there
// for a port that is busy with a transfer.
TEST_F(GbePortTest, HeartbeatTickDoesNotWaitForABusyPort)
{
    CGbePort& port = rig_->port();
    // Silent for less than the camera's heartbeat time-out, so it keeps the
    // control channel.
    ASSERT_EQ(quonSimGvcpSilent(0, 0, UINT32_MAX), 0);
    std::thread busy([&] {
        uint32_t v = 0;
        port.ReadPacket(0x6004, &v, 4, 3000);
    });
    const auto asked = [&] {
        const auto r = rig_->requests();
        return std::any_of(r.begin(), r.end(), [](const QuonSimGvcpRequest& q) { return q.address == 0x6004; });
    };
    const auto until = steady_clock::now() + seconds(10);
    while (!asked() && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(1));
    EXPECT_TRUE(asked());
    // Each tick meets the port busy (the read waits up to 3 s).
    EXPECT_TRUE(quon::testing::endsWithin(milliseconds(600), [&] { port.HeartbeatTick(); }));
    busy.join();
    ASSERT_EQ(quonSimGvcpClearFaults(0, 0), 0);
}

TEST_F(GbePortTest, StopForgetsTheCamera)
{
    CGbePort& port = rig_->port();
    stopped_ = true;
    port.StopNetwork();
    EXPECT_FALSE(port.IsConnected());
    EXPECT_FALSE(port.IsTransceiverLocked());
    EXPECT_EQ(port.GetLinkRole(), LinkRoleNotConnected);
    EXPECT_EQ(port.GetCameraLinkId(), kNoLinkId);
    EXPECT_STREQ(port.GetCameraInfo()->GetVendorName(), "");
    EXPECT_EQ(port.GetSnapshot().cameraIp, 0xFFFFFFFFu);
    std::string xml;
    EXPECT_NE(port.LoadXML(xml, 0), 0);
}

}  // namespace
}  // namespace quon::genicam
