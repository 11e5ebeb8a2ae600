// The Camera Link port over the simulated board's serial channel: the GenCP
// exchange (splitting, the bytes on the wire, noise, damaged and error
// acknowledges, request ids), identity and description, and the node map's
// access through the port.
#include "CameraInterface.h"
#include "ClPort.h"
#include "ClRig.h"
#include "FeatureAccess.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace quon::genicam {
namespace {

using namespace cltest;
using namespace std::chrono;

// Exercises one port end to end: calls go in through the port's methods, and the results are
// checked against the simulator's request log and its direct view of the camera's memory. That
// direct view bypasses the serial channel, so it adds nothing to the log. The derived class only
// opens up the request id, which lets a test start just below the wrap. The fixture builds the
// port, whose constructor already talks to the camera, and then clears the simulator, so each test
// begins with an empty log but a used request id. Injected faults apply to the exchanges that
// follow them.
class TestPort : public CClPort {
public:
    using CClPort::CClPort;
    using CClPort::SetNextRequestId;
};

// Gives each test a fresh port on board 0. The port uses the device, so it is built after it and
// destroyed before it.
class ClPortExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        useSimulatedBoards("quon-sim-cl-port-test.json");
        quonSimResetBoard(0);
        device_ = QHalInitDevice(0);
        ASSERT_NE(device_, nullptr);
        port_ = std::make_unique<TestPort>(0, device_);
        // Has to follow the port's construction: the probe's requests leave the log here, so the
        // tests can count from zero. The port's own id counter is not touched and goes on from the
        // probe.
        quonSimClClearFaults(0, 0);
    }
    void TearDown() override
    {
        port_.reset();
        QHalFreeDevice(device_);
    }
    // Reads one big-endian register and returns it in host order. A failure shows only in status,
    // so a caller that passes none cannot tell it from a value.
    uint32_t read32(uint32_t address, int32_t* status = nullptr)
    {
        uint32_t v = 0;
        const int32_t s = port_->ReadPacket(address, &v, 4, 200);
        if (status)
            *status = s;
        return be(v);
    }

    QHalDevice* device_ = nullptr;
    std::unique_ptr<TestPort> port_;
};

TEST_F(ClPortExchange, ConstructionFindsTheCameraAtItsRate)
{
    EXPECT_EQ(port_->GetLinkSpeed(), 9600);
    EXPECT_TRUE(port_->IsConnected());
    // 9600, 19200 and 115200: bits 0, 1 and 4.
    EXPECT_EQ(port_->GetSupportedRates(), 0x13u);
    EXPECT_EQ(port_->GetControlPacketSize(), 992);
    EXPECT_FALSE(port_->IsLinkConfigRegister(0x1000));
    int32_t status = -1;
    EXPECT_EQ(read32(0x0000, &status), 0x00010003u);  // GenCP version
    EXPECT_EQ(status, 0);
    // Discovery has not given the port a role yet.
    EXPECT_EQ(port_->GetLinkRole(), LinkRoleNotConnected);
    EXPECT_EQ(port_->GetCameraLinkId(), 0xFFFFFFFFu);
    // With false the port loses its connection but keeps the rates it has learnt; with true those
    // are cleared as well.
    port_->ResetPortState(false);
    EXPECT_FALSE(port_->IsConnected());
    EXPECT_FALSE(port_->IsTransceiverLocked());
    EXPECT_EQ(port_->GetSupportedRates(), 0x13u);
    port_->ResetPortState(true);
    EXPECT_EQ(port_->GetSupportedRates(), 0u);
}

TEST_F(ClPortExchange, LongReadGoesInExchangesOf480Bytes)
{
    std::vector<uint8_t> got(1000), want(1000);
    ASSERT_EQ(port_->ReadPacket(0x100000, got.data(), 1000, 0), 0);
    ASSERT_EQ(quonSimClReadCamera(0, 0, 0x100000, want.data(), 1000), 0);
    EXPECT_EQ(got, want);
    const auto log = received(0, 0);
    ASSERT_EQ(log.size(), 3u);
    // 1000 bytes split into 480 + 480 + 40, at offsets 0, 480 and 960. Each read request has the
    // same size whatever it asks for: a 16-byte header plus 12 bytes of address and length make
    // 28.
    const uint32_t sizes[] = {480, 480, 40};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].command, 0x0800) << i;
        EXPECT_EQ(log[i].length, sizes[i]) << i;
        EXPECT_EQ(log[i].address, 0x100000 + 480 * i) << i;
        EXPECT_EQ(log[i].frameBytes, 28u) << i;
        EXPECT_EQ(log[i].scdLength, 12) << i;
    }
    // Nothing to move: no exchange.
    EXPECT_EQ(port_->ReadPacket(0x100000, got.data(), 0, 0), 0);
    EXPECT_EQ(port_->WritePacket(0x0184, got.data(), 0, 0), 0);
    // Still the three requests of the long read, so neither empty call sent anything.
    EXPECT_EQ(quonSimClReceivedCount(0, 0), 3u);
}

TEST_F(ClPortExchange, WriteFrameCarriesExactlyItsBytes)
{
    const uint8_t name[6] = {'c', 'a', 'm', '-', '0', '7'};
    ASSERT_EQ(port_->WritePacket(0x0184, name, 6, 0), 0);
    const auto log = received(0, 0);
    ASSERT_EQ(log.size(), 1u);
    const QuonSimClRequest& r = log[0];
    const uint8_t header[] = {0x01, 0x00};
    // Bytes 2 to 5 hold the two checksums and are left out of the comparison; the fields checked
    // next start at byte 6.
    EXPECT_EQ(std::memcmp(r.bytes, header, 2), 0);
    // Channel 0, acknowledge requested, WRITEMEM, SCD of address and data.
    const uint8_t command[] = {0x00, 0x00, 0x40, 0x00, 0x08, 0x02, 0x00, 14};
    EXPECT_EQ(std::memcmp(r.bytes + 6, command, sizeof command), 0);
    // Request ids count from 1; the probe used 1 and 2.
    EXPECT_EQ(r.bytes[14] << 8 | r.bytes[15], 3);
    const uint8_t address[] = {0, 0, 0, 0, 0, 0, 0x01, 0x84};
    EXPECT_EQ(std::memcmp(r.bytes + 16, address, 8), 0);
    EXPECT_EQ(std::memcmp(r.bytes + 24, name, 6), 0);
    // 16 header bytes, 8 of address and 6 of data: no padding is added, although 6 is not a
    // multiple of 4.
    EXPECT_EQ(r.frameBytes, 30u);
    EXPECT_EQ(r.status, 0);
    char stored[8] = {};
    // Reads one byte more than was written. The seventh has to be zero for the text to match, so a
    // write that ran past its six bytes would show.
    ASSERT_EQ(quonSimClReadCamera(0, 0, 0x0184, stored, 7), 0);
    EXPECT_STREQ(stored, "cam-07");
}

TEST_F(ClPortExchange, NoiseBeforeAnAcknowledgeIsDropped)
{
    // Line noise with a false preamble and a header that does not check.
    const uint8_t noise[] = {0xFF, 0x00, 0x01, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x00,
                             0x08, 0x01, 0x00, 0x40, 0x00, 0x05, 0x7E, 0x01};
    // From its false preamble on, the noise is 16 bytes long, a whole header, so only the check
    // can reject it. It also ends in 0x01, so the true preamble arrives as 01 01 00 and the search
    // must not skip past it. Three rounds show that nothing left over spoils a later exchange.
    ASSERT_EQ(quonSimClNoise(0, 0, noise, sizeof noise, 3), 0);
    for (int i = 0; i < 3; ++i) {
        int32_t status = -1;
        EXPECT_EQ(read32(0x0000, &status), 0x00010003u) << i;
        EXPECT_EQ(status, 0) << i;
    }
}

TEST_F(ClPortExchange, DamagedOrMissingAcknowledgeFailsAndTheNextExchangeWorks)
{
    ASSERT_EQ(quonSimClCorrupt(0, 0, 1), 0);
    int32_t status = 0;
    read32(0x0000, &status);
    // A damaged acknowledge is reported like a missing one. The read after it shows that no bytes
    // of the bad frame stay behind to be taken for the next answer.
    EXPECT_EQ(status, -1603);
    EXPECT_EQ(read32(0x0000, &status), 0x00010003u);
    EXPECT_EQ(status, 0);

    ASSERT_EQ(quonSimClSilent(0, 0, 1), 0);
    const auto start = steady_clock::now();
    read32(0x0000, &status);
    EXPECT_EQ(status, -1603);
    // read32 passes 200 as its last argument, yet a silent camera still holds the call for at
    // least 1000 ms.
    EXPECT_GE(steady_clock::now() - start, milliseconds(1000));
    EXPECT_EQ(read32(0x0000, &status), 0x00010003u);
    EXPECT_EQ(status, 0);
}

TEST_F(ClPortExchange, GenCpStatusComesBackNegated)
{
    ASSERT_EQ(quonSimClErrorStatus(0, 0, 0x8007, 1), 0);  // busy
    int32_t status = 0;
    read32(0x0000, &status);
    // 0x8007 is 32775, returned as its negative. In the same way -32771 below is 0x8003 and -32772
    // is 0x8004.
    EXPECT_EQ(status, -32775);
    // The camera's own refusals: an address it lacks, a read-only register.
    read32(0x3000, &status);
    EXPECT_EQ(status, -32771);
    const uint32_t v = be(1);
    EXPECT_EQ(port_->WritePacket(0x0000, &v, 4, 0), -32772);
    // A chunked read stops at the failing chunk; the rest reads as zero.
    std::vector<uint8_t> bytes(600, 0xEE), want(480);
    // 600 bytes go as 480 + 120, and the second chunk, at address 0x1E0, is refused. The 0xEE fill
    // proves that the last 120 bytes are actively zeroed, not just left alone.
    EXPECT_EQ(port_->ReadPacket(0x0000, bytes.data(), 600, 0), -32771);
    ASSERT_EQ(quonSimClReadCamera(0, 0, 0x0000, want.data(), 480), 0);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.begin()));
    EXPECT_TRUE(std::all_of(bytes.begin() + 480, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ClPortExchange, RequestIdWrapsFrom65535ToZero)
{
    port_->SetNextRequestId(65534);
    for (int i = 0; i < 3; ++i)
        read32(0x0000);
    const auto log = received(0, 0);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].requestId, 65534);
    EXPECT_EQ(log[1].requestId, 65535);
    EXPECT_EQ(log[2].requestId, 0);
    // Failed exchanges use up their id too.
    ASSERT_EQ(quonSimClSilent(0, 0, 1), 0);
    read32(0x0000);
    read32(0x0000);
    const auto after = received(0, 0);
    // The silent exchange took id 1, so the one after it carries 2.
    EXPECT_EQ(after.back().requestId, 2);
}

TEST_F(ClPortExchange, IdentityAndDescriptionFromTheBootstrapRegisters)
{
    port_->ReadCameraInfo();
    ICameraInfo* info = port_->GetCameraInfo();
    EXPECT_STREQ(info->GetVendorName(), "Quon Optics");
    EXPECT_STREQ(info->GetModelName(), "LineCam 2K");
    EXPECT_STREQ(info->GetFamilyName(), "SimCam");
    EXPECT_STREQ(info->GetDeviceVersion(), "2.1");
    EXPECT_STREQ(info->GetManufacturerInfo(), "simulated Camera Link camera");
    EXPECT_STREQ(info->GetSerialNumber(), "CL-0001");
    EXPECT_STREQ(info->GetUserId(), "left");
    EXPECT_STREQ(info->GetFirmwareVersion(), "");

    // The array is zero after the text and is written at its full 64 bytes, so no tail of an
    // earlier, longer name can remain.
    const char renamed[64] = "station 3";
    ASSERT_EQ(port_->WritePacket(0x0184, renamed, sizeof renamed, 0), 0);
    // Refreshes the user id in the same info object: the pointer taken earlier shows the new name,
    // and the vendor name is kept.
    port_->ReadUserId();
    EXPECT_STREQ(info->GetUserId(), "station 3");
    EXPECT_STREQ(info->GetVendorName(), "Quon Optics");

    ASSERT_EQ(port_->GetXmlInfo(), 0);
    const std::string url = port_->GetXmlFile();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(url.rfind("0;0;Local:ManifestXmlFile_1.2.0.xml;100000;", 0), 0u) << url;
    EXPECT_EQ(url.substr(url.rfind(';') + 1), [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", port_->GetXmlSize());
        return std::string(hex);
    }());
    std::string xml;
    ASSERT_EQ(port_->LoadXML(xml, 0), 0);
    EXPECT_EQ(xml.size(), port_->GetXmlSize());
    EXPECT_NE(xml.find("<RegisterDescription"), std::string::npos);
    // Entry 1 is the zipped form of the same description.
    std::string unzipped;
    ASSERT_EQ(port_->LoadXML(unzipped, 1), 0);
    EXPECT_EQ(unzipped, xml);
    // The manifest has entries 0 and 1, so 2 is the first index past its end.
    EXPECT_EQ(port_->LoadXML(unzipped, 2), -32771);
}

TEST_F(ClPortExchange, EmptyManifestHasNoDescription)
{
    const uint64_t none = 0;
    // Clears the first 8 bytes of the manifest directly in the simulated camera, without using the
    // port.
    ASSERT_EQ(quonSimClWriteCamera(0, 0, QUON_SIM_CL_MANIFEST_ADDRESS, &none, 8), 0);
    EXPECT_EQ(port_->GetXmlInfo(), -32771);
    EXPECT_EQ(port_->GetXmlFile(), "");
    std::string xml = "kept";
    EXPECT_EQ(port_->LoadXML(xml, 0), -32771);
    // A failed load leaves the caller's string as it was, so old text there is no sign of success.
    EXPECT_EQ(xml, "kept");
}

TEST_F(ClPortExchange, NodeMapReadsAndWritesFeaturesThroughThePort)
{
    // The camera works through the port without owning it. It is local to the test, so it is gone
    // before TearDown destroys the port.
    CCameraInterface camera(port_.get(), nullptr);
    ASSERT_EQ(camera.Connect(), 0);
    const auto none = [] { return std::string(); };
    int64_t width = 0;
    ASSERT_EQ(GetIntegerFeature(&camera, "Width", &width, none), 0);
    EXPECT_EQ(width, 1024);
    ASSERT_EQ(SetIntegerFeature(&camera, "Width", 640, none), 0);
    uint32_t raw = 0;
    // Looks into the camera's memory past the port, so the new width is shown to have reached the
    // register. The raw value is big-endian.
    ASSERT_EQ(quonSimClReadCamera(0, 0, 0x6000, &raw, 4), 0);
    EXPECT_EQ(be(raw), 640u);
    // A camera that does not answer: the feature access fails, it does not
    // read zeros as a value.
    ASSERT_EQ(quonSimClSilent(0, 0, UINT32_MAX), 0);
    EXPECT_EQ(GetIntegerFeature(&camera, "Height", &width, none), -1999);
    uint8_t buffer[4] = {1, 2, 3, 4};
    // Called directly, the port reports the missing answer by throwing, while the feature
    // functions turn it into a code such as -1999.
    EXPECT_THROW(port_->Read(buffer, 0x6004, 4), GenICam::TimeoutException);
    EXPECT_THROW(port_->Write(buffer, 0x6004, 4), GenICam::GenericException);
    // Ends the silence before the camera object and the port are destroyed.
    quonSimClSilent(0, 0, 0);
}

}  // namespace
}  // namespace quon::genicam
