// The Camera Link HS port on the simulated board, on both designs (one
// transceiver status register per connector, one for both): GenCP over the
// command registers, link detection, resets, identity and description. The
// simulated camera answers; its test interface makes it silent, pend, answer
// with an error status or a wrong id, garble the receive side or jam the
// transmitter, and tells what it received.
#include "ClhsPort.h"
#include "ClhsRig.h"
#include "LogCapture.h"
#include "quon_sim_control.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace quon::genicam {
namespace {

using namespace std::chrono;
using testing::be;
using testing::ClhsRig;
using testing::Design;

// Board 0: the camera's master link on board port 1, its extension on port 0.
class ClhsPortChannel : public ::testing::TestWithParam<Design> {
protected:
    // The rig comes first because both ports are built from its device and applet handles. Port 1
    // is the master and port 0 the extension, the same order as the linkPorts entry of board 0 in
    // the rig's configuration.
    void SetUp() override
    {
        rig_ = std::make_unique<ClhsRig>(0, GetParam());
        master_ = std::make_unique<CClhsPort>(1, kind(), rig_->device(), rig_->hap());
        extension_ = std::make_unique<CClhsPort>(0, kind(), rig_->device(), rig_->hap());
    }
    // Keeps the port's view of the transceiver status registers in step with the applet file the
    // rig loaded for the same test parameter.
    int32_t kind() const
    {
        return GetParam() == Design::OwnGtxStatus ? CClhsPort::KindOwnGtxStatus : CClhsPort::KindSharedGtxStatus;
    }
    // Reads one register in a single exchange with a 200 ms wait. The camera sends its registers
    // big-endian, so the word is swapped before it is returned. v starts at 0, and a caller that
    // cares about failure has to pass status, since the returned number alone does not show it.
    uint32_t read32(CClhsPort& port, uint32_t address, int32_t* status = nullptr)
    {
        uint32_t v = 0;
        const int32_t s = port.ReadPacket(address, &v, 4, 200);
        if (status)
            *status = s;
        return be(v);
    }
    // Declared before the ports so that it is destroyed after them: members go in reverse order,
    // and the ports were given the rig's device and applet handles.
    std::unique_ptr<ClhsRig> rig_;
    std::unique_ptr<CClhsPort> master_, extension_;
};

// One exchange carries at most 992 (0x3E0) data bytes, so 2000 splits into 992 + 992 + 16 and the
// addresses step from 0x1000 to 0x13E0 to 0x17C0. Each exchange takes a request id of its own.
TEST_P(ClhsPortChannel, ReadOf2000BytesIsThreeExchangesAtTheChunkAddresses)
{
    std::vector<uint8_t> got(2000);
    const uint16_t id = master_->GetRequestId();
    ASSERT_EQ(master_->ReadPacket(0x1000, got.data(), 2000, 200), 0);
    EXPECT_EQ(got, rig_->cameraMemory(1, 0x1000, 2000));
    const auto log = rig_->received(1);
    ASSERT_EQ(log.size(), 3u);
    const uint32_t addresses[] = {0x1000, 0x13E0, 0x17C0}, sizes[] = {992, 992, 16};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].command, 0x0800);
        EXPECT_EQ(log[i].flags, 0x4000);
        // A read command carries 12 bytes: an 8-byte address, 2 reserved bytes and a 2-byte count.
        // Those are 3 of the 7 words counted below; the other 4 surround the command data.
        EXPECT_EQ(log[i].length, 12);
        EXPECT_EQ(log[i].address, addresses[i]) << i;
        EXPECT_EQ(log[i].size, sizes[i]) << i;
        // The cast keeps the comparison right when the 16-bit id wraps: id 0xFFFF is followed by
        // 0, while id + 1 as an int would be 65536.
        EXPECT_EQ(log[i].requestId, static_cast<uint16_t>(id + i)) << i;
        EXPECT_EQ(log[i].wordCount, 7u);
    }
    EXPECT_EQ(master_->GetRequestId(), static_cast<uint16_t>(id + 3));
    EXPECT_TRUE(rig_->received(0).empty());  // the other link saw nothing
}

// 1500 bytes go out as 992 + 508. The fill pattern repeats every 256 bytes, and 992 is no multiple
// of that, so a second chunk that repeated the first would show: data[0] is 5 and data[992] is
// 101.
TEST_P(ClhsPortChannel, WritesInChunksAndReadsOddLengths)
{
    std::vector<uint8_t> data(1500);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + 5);
    ASSERT_EQ(master_->WritePacket(0x1100, data.data(), 1500, 200), 0);
    EXPECT_EQ(rig_->cameraMemory(1, 0x1100, 1500), data);
    auto log = rig_->received(1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].command, 0x0802);
    EXPECT_EQ(log[0].size, 992u);
    // A write carries the 8-byte address and the data, 8 + 992 = 1000 bytes. In words that is 2 +
    // 248, and with the same 4 surrounding words as a read it makes 254.
    EXPECT_EQ(log[0].length, 1000);
    EXPECT_EQ(log[0].wordCount, 6u + 248u);
    EXPECT_EQ(log[1].address, 0x1100u + 992u);
    EXPECT_EQ(log[1].size, 508u);

    // Six bytes: the request names six, two words come back, six reach the caller.
    uint8_t six[8] = {0, 0, 0, 0, 0, 0, 0xEE, 0xEE};
    ASSERT_EQ(master_->ReadPacket(0x1100, six, 6, 200), 0);
    EXPECT_EQ(std::vector<uint8_t>(six, six + 6), std::vector<uint8_t>(data.begin(), data.begin() + 6));
    // The 0xEE bytes are guards: the second word that comes back holds two bytes beyond the
    // request, and they must not spill into the caller's buffer.
    EXPECT_EQ(six[6], 0xEE);
    EXPECT_EQ(rig_->received(1).back().size, 6u);

    // Nothing to move: no exchange.
    const size_t before = rig_->received(1).size();
    EXPECT_EQ(master_->ReadPacket(0x1000, nullptr, 0, 200), 0);
    EXPECT_EQ(master_->WritePacket(0x1000, nullptr, 0, 200), 0);
    EXPECT_EQ(rig_->received(1).size(), before);
}

// Read and Write are the node map's way in and report failure by exception, where ReadPacket and
// WritePacket return a code. A camera that refuses gives RuntimeException and one that never
// answers gives TimeoutException. The silence is set last because it covers the requests that
// follow it.
TEST_P(ClhsPortChannel, NodeMapAccessThrowsOnFailure)
{
    const uint32_t value = be(0x12345678);
    master_->Write(&value, 0x1200, 4);
    uint32_t back = 0;
    master_->Read(&back, 0x1200, 4);
    EXPECT_EQ(be(back), 0x12345678u);
    // The GenCP version register is read-only: write-protect status.
    EXPECT_THROW(master_->Write(&value, 0x0000, 4), GenICam::RuntimeException);
    ASSERT_EQ(quonSimClhsSilent(0, 1, UINT32_MAX), 0);
    EXPECT_THROW(master_->Read(&back, 0x1200, 4), GenICam::TimeoutException);
}

// Three attempts of 50 ms each give the lower bound of 150 ms. No answer ever arrived, so the
// request id does not move on, unlike an exchange that was answered with an error.
TEST_P(ClhsPortChannel, SilentCameraGetsThreeSendsWithTheSameId)
{
    ASSERT_EQ(quonSimClhsSilent(0, 1, UINT32_MAX), 0);
    const uint16_t id = master_->GetRequestId();
    const auto start = steady_clock::now();
    uint32_t v = 0;
    EXPECT_EQ(master_->ReadPacket(0x1000, &v, 4, 50), kErrClhsRetriesFailed);
    const auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(ms, 150);
    EXPECT_EQ(master_->GetRequestId(), id);
    const auto log = rig_->received(1);
    ASSERT_EQ(log.size(), 3u);
    // 0x8000 is added to the flags from the second send on. Together with the unchanged id it lets
    // the camera tell a repeat from a new request.
    const uint16_t flags[] = {0x4000, 0xC000, 0xC000};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].requestId, id) << i;
        EXPECT_EQ(log[i].flags, flags[i]) << i;
    }
}

// A pending acknowledge asks the port to go on waiting. Two of them must neither cause a second
// send nor use up a request id; the final answer still belongs to the first request.
TEST_P(ClhsPortChannel, PendingAcknowledgesCompleteOneExchange)
{
    ASSERT_EQ(quonSimClhsPendingAck(0, 1, 2, 1), 0);
    const uint16_t id = master_->GetRequestId();
    int32_t status = -1;
    EXPECT_EQ(read32(*master_, 0x0000, &status), 0x00010000u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(master_->GetRequestId(), static_cast<uint16_t>(id + 1));
    const auto log = rig_->received(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].pending, 2u);
}

// One camera status and what the port must make of it: the code ReadPacket returns and the number
// of requests the camera sees.
struct StatusCase {
    uint16_t status;
    uint32_t requests;  // acknowledges that carry it
    int32_t expected;
    size_t sends;
};

// The first three statuses end the exchange at once and return the negated status, for example
// 0x8001 = 32769 gives -32769. The others are sent again: 0x800E on two acknowledges succeeds with
// the third send, and 0x800F on every acknowledge uses up all three.
TEST_P(ClhsPortChannel, CameraStatusesEndOrRepeatTheExchange)
{
    const StatusCase cases[] = {
        {0x8001, 1, -32769, 1},  {0x8003, 1, -32771, 1},          {0x8007, 1, -32775, 1},
        {0x800B, 1, 0, 2},       {0x800E, 2, 0, 3},               {0x8FFF, 1, 0, 2},
        {0x8008, 1, 0, 2},       {0x800F, UINT32_MAX, kErrClhsRetriesFailed, 3},
    };
    for (const auto& c : cases) {
        // Each case starts without the faults of the one before. The send counts are per case too,
        // so they hold only with a request log that starts empty.
        ASSERT_EQ(quonSimClhsClearFaults(0, 1), 0);
        ASSERT_EQ(quonSimClhsStatus(0, 1, c.status, c.requests), 0);
        const uint16_t id = master_->GetRequestId();
        int32_t status = 0;
        read32(*master_, 0x1000, &status);
        EXPECT_EQ(status, c.expected) << std::hex << c.status;
        const auto log = rig_->received(1);
        EXPECT_EQ(log.size(), c.sends) << std::hex << c.status;
        for (const auto& r : log)
            EXPECT_EQ(r.requestId, id);
        // Every attempt was answered: the id moves on once.
        EXPECT_EQ(master_->GetRequestId(), static_cast<uint16_t>(id + 1)) << std::hex << c.status;
    }
}

// Listed statuses map to their negated value and the rest, such as 0x8010 or 0x0001, to -1610. A
// code that IsGenCpCommandError accepts is final; -32779 (0x800B) is not, which agrees with the
// repeat seen in the exchange test.
TEST(ClhsStatusTable, MapsGenCpStatusesToCodes)
{
    const std::pair<uint16_t, int32_t> table[] = {
        {0x0000, 0},      {0x8001, -32769}, {0x8004, -32772}, {0x8007, -32775}, {0x8008, -1610},
        {0x800B, -32779}, {0x800C, -1610},  {0x800E, -32782}, {0x800F, -32783}, {0x8FFF, -36863},
        {0x8010, -1610},  {0x0001, -1610},
    };
    for (const auto& [status, code] : table)
        EXPECT_EQ(CClhsPort::GenCpStatusToError(status), code) << std::hex << status;
    EXPECT_TRUE(CClhsPort::IsGenCpCommandError(-32769));
    EXPECT_TRUE(CClhsPort::IsGenCpCommandError(-32775));
    EXPECT_FALSE(CClhsPort::IsGenCpCommandError(-32779));
}

// An acknowledge with a foreign id is an answer, so the port neither repeats the request nor keeps
// the id. Moving on by one is what lets the following read match its own acknowledge.
TEST_P(ClhsPortChannel, WrongIdEndsTheExchangeWithoutRetry)
{
    ASSERT_EQ(quonSimClhsWrongId(0, 1, 1), 0);
    const uint16_t id = master_->GetRequestId();
    int32_t status = 0;
    read32(*master_, 0x1000, &status);
    EXPECT_EQ(status, kErrClhsWrongRequestId);
    EXPECT_EQ(rig_->received(1).size(), 1u);
    EXPECT_EQ(master_->GetRequestId(), static_cast<uint16_t>(id + 1));
    // The next exchange is in step again.
    EXPECT_EQ(read32(*master_, 0x0000, &status), 0x00010000u);
    EXPECT_EQ(status, 0);
}

// A garbled acknowledge counts as a failed attempt, so the request goes out again with the repeat
// flag and the second answer is taken. If every answer is garbled, the read ends with the code for
// used-up retries and not with that of the last attempt.
TEST_P(ClhsPortChannel, ReceiveErrorIsSentAgain)
{
    ASSERT_EQ(quonSimClhsReceiveError(0, 1, 1), 0);
    int32_t status = -1;
    EXPECT_EQ(read32(*master_, 0x0000, &status), 0x00010000u);
    EXPECT_EQ(status, 0);
    const auto log = rig_->received(1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].flags, 0xC000);
    ASSERT_EQ(quonSimClhsReceiveError(0, 1, UINT32_MAX), 0);
    std::vector<uint32_t> words;
    // Called without a request before it, so there is no acknowledge to collect and the 10 ms wait
    // runs out.
    EXPECT_EQ(master_->GetAckPacket(words, 10), kErrClhsAckTimeout);
    read32(*master_, 0x0000, &status);
    EXPECT_EQ(status, kErrClhsRetriesFailed);
}

// SendPacket tries to free a full transmit buffer by itself, with two clears and one command port
// reset, before it gives up with kErrClhsTxBufferFull. A transmitter that merely stays busy ends
// in kErrClhsTxTimeout instead.
TEST_P(ClhsPortChannel, StuckTransmitterIsClearedThenResetThenGivenUp)
{
    // The channel of board port 1 is channel 1 until the controller maps the ports.
    ASSERT_EQ(quonSimClhsTransmitStuck(0, 1, 4), 0);
    const uint32_t request[7] = {0x5040, 0x100};
    EXPECT_EQ(master_->SendPacket(request, 7, 1000), kErrClhsTxBufferFull);
    auto link = rig_->link(1);
    EXPECT_EQ(link.transmitClears, 2u);
    EXPECT_EQ(link.commandPortResets, 1u);
    EXPECT_EQ(link.controlCoreReset, 0u);  // the reset pulse ended
    uint32_t v = 0;
    // A request that cannot be sent uses up an attempt just like one that is not answered, so the
    // caller sees the retry code although the camera received nothing.
    EXPECT_EQ(master_->ReadPacket(0x0000, &v, 4, 50), kErrClhsRetriesFailed);
    EXPECT_TRUE(rig_->received(1).empty());
    // Busy for ever: the port's command time-out ends each attempt.
    ASSERT_EQ(quonSimClhsTransmitStuck(0, 1, 1), 0);
    master_->SetCommandTimeout(20);
    const auto start = steady_clock::now();
    EXPECT_EQ(master_->SendPacket(request, 7, 20), kErrClhsTxTimeout);
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 20);
    EXPECT_EQ(master_->SendPacket(nullptr, 0, 20), -1017);
    ASSERT_EQ(quonSimClhsTransmitStuck(0, 1, 0), 0);
    // Once the transmitter moves again the port works without any further reset: the failed sends
    // must leave no state behind that blocks the next exchange.
    int32_t status = -1;
    EXPECT_EQ(read32(*master_, 0x0000, &status), 0x00010000u);
    EXPECT_EQ(status, 0);
}

// CheckForReceiveLinkSignal looks at the link now, while IsConnected keeps its state until
// ResetPortState. After a replug the first look still says no, because the packet counter differs
// from the one remembered, and the second says yes. Callers must therefore not take a single false
// for a missing camera.
TEST_P(ClhsPortChannel, LinkSignalFollowsThePlugAndThePacketCounter)
{
    EXPECT_TRUE(master_->CheckForReceiveLinkSignal());
    EXPECT_TRUE(master_->IsConnected());
    EXPECT_EQ(master_->GetLinkSpeed(), 10000);
    ASSERT_EQ(quonSimSetCameraPresent(0, 1, false), 0);
    EXPECT_FALSE(master_->CheckForReceiveLinkSignal());
    EXPECT_TRUE(master_->IsConnected());  // only a state reset clears it
    EXPECT_TRUE(extension_->CheckForReceiveLinkSignal());
    ASSERT_EQ(quonSimSetCameraPresent(0, 1, true), 0);
    // The counter moved while the link was away: one more look.
    EXPECT_FALSE(master_->CheckForReceiveLinkSignal());
    EXPECT_TRUE(master_->CheckForReceiveLinkSignal());
    // Takes the port back to its unassigned state: no role, no camera link id, and -1 as applet
    // port.
    master_->ResetPortState();
    EXPECT_FALSE(master_->IsConnected());
    EXPECT_EQ(master_->GetLinkRole(), LinkRoleNotConnected);
    EXPECT_EQ(master_->GetCameraLinkId(), kNoLinkId);
    EXPECT_EQ(master_->GetAppletPort(), -1);
}

// The outcome of DoCoreReset is judged by the log, so the capture has to start before the reset; a
// wait that ran out would show as a text with "Failed".
TEST_P(ClhsPortChannel, ResetsAndGtxWaitsPass)
{
    auto records = std::make_unique<testing::LogCapture>("quon.genicam.ClhsController=2,*=7");
    master_->DoCoreReset();
    EXPECT_TRUE(master_->PhyConnect());
    for (const auto& text : records->texts("quon.genicam.ClhsController"))
        EXPECT_EQ(text.find("Failed"), std::string::npos) << text;
    // Zero means the reset was released again and the core is not left held in it.
    EXPECT_EQ(rig_->link(1).controlCoreReset, 0u);
    EXPECT_EQ(master_->SetLedMode(8), 0);
    EXPECT_EQ(rig_->link(1).ledMode, 8u);
    master_->ResetCtrlCore(0x32);
    EXPECT_EQ(master_->GetResetReg(), 0x32u);
}

// The register list has gaps, such as 0x1000C between 0x10008 and 0x10010. The address 0x100010000
// has the same low 32 bits as 0x10000, so the check must compare all 64 bits.
TEST_P(ClhsPortChannel, AnswersFixedValues)
{
    EXPECT_EQ(master_->GetControlPacketSize(), 992);
    EXPECT_EQ(master_->GetMaxPacketSize(), 992);
    EXPECT_EQ(master_->GetPortIndex(), 1);
    EXPECT_EQ(master_->GetAccessMode(), GenApi::RW);
    for (uint64_t a : {0x10000ull, 0x10004ull, 0x10008ull, 0x10010ull, 0x1001Cull, 0x10128ull, 0x10174ull})
        EXPECT_TRUE(master_->IsLinkConfigRegister(a)) << std::hex << a;
    for (uint64_t a : {0x1000Cull, 0x0ull, 0x100010000ull})
        EXPECT_FALSE(master_->IsLinkConfigRegister(a)) << std::hex << a;
    master_->SetLinkRole(LinkRoleMaster, 0x10000);
    master_->SetAppletPort(0);
    master_->SetAppletLinkId(0x10000);
    EXPECT_EQ(master_->GetLinkRole(), LinkRoleMaster);
    EXPECT_EQ(master_->GetCameraLinkId(), 0x10000u);
    EXPECT_EQ(master_->GetAppletPort(), 0);
    EXPECT_EQ(master_->GetAppletLinkId(), 0x10000u);
}

// A failed field does not stop the reading of the others, and a second ReadCameraInfo fills it in.
// The info pointer is taken once and must stay good across that second call.
TEST_P(ClhsPortChannel, ReadsIdentityAndDescription)
{
    // The first read (family name) fails; the others fill their fields.
    ASSERT_EQ(quonSimClhsStatus(0, 1, 0x8003, 1), 0);
    master_->ReadCameraInfo();
    ICameraInfo* info = master_->GetCameraInfo();
    EXPECT_STREQ(info->GetFamilyName(), "");
    EXPECT_STREQ(info->GetVendorName(), "Quon Simulation");
    EXPECT_STREQ(info->GetModelName(), "SimCam CLHS");
    EXPECT_STREQ(info->GetSerialNumber(), "CLHS-0001");
    EXPECT_STREQ(info->GetUserId(), "");
    master_->ReadCameraInfo();
    EXPECT_STREQ(info->GetFamilyName(), "SimCam CLHS");

    // All ones marks the value as not yet read. ReadXmlManifest stores the word as it came from
    // the camera, big-endian, hence the swap in the check after it.
    EXPECT_EQ(master_->GetMagicValue(), 0xFFFFFFFFu);
    ASSERT_EQ(master_->ReadXmlManifest(), 0);
    EXPECT_EQ(be(master_->GetMagicValue()), 0x00010000u);
    // Entry 0 of the manifest table at 0x200: the zipped description.
    const auto entry = rig_->cameraMemory(1, 0x208, 64);
    // Joins eight bytes, highest first. In the entry the file's address is at offset 8 and its
    // size at offset 16.
    auto be64 = [&](size_t at) {
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i)
            v = v << 8 | entry[at + i];
        return v;
    };
    char url[128];
    // The expected text is built from the entry itself: major and minor version are one byte each,
    // the subminor is two bytes (0x01, 0x02 gives 258), and address and size are in hex without a
    // prefix.
    std::snprintf(url, sizeof url, "0;0;Local:ManifestXmlFile_%u.%u.%u.zip;%llx;%llx", entry[0], entry[1],
                  entry[2] << 8 | entry[3], static_cast<unsigned long long>(be64(8)),
                  static_cast<unsigned long long>(be64(16)));
    EXPECT_EQ(master_->GetXmlFile(), url);
    EXPECT_EQ(master_->GetXmlSize(), static_cast<uint32_t>(be64(16)));

    std::string zipped, plain = "untouched";
    // Entry 0 is zipped and entry 1 plain. Equal results show that LoadXML unpacks before it hands
    // the text over.
    ASSERT_EQ(master_->LoadXML(zipped, 0), 0);
    ASSERT_EQ(master_->LoadXML(plain, 1), 0);
    EXPECT_EQ(zipped, plain);
    EXPECT_NE(plain.find("<RegisterDescription"), std::string::npos);
    std::string kept = "kept";
    // There is no entry 2: the camera's status 0x8003 comes back as -32771, and the caller's
    // string must stay as it was.
    EXPECT_EQ(master_->LoadXML(kept, 2), -32771);
    EXPECT_EQ(kept, "kept");
    // The same camera through its extension link.
    std::string viaExtension;
    // ReadXmlManifest was not called on this port, so LoadXML has to find the table entry on its
    // own.
    ASSERT_EQ(extension_->LoadXML(viaExtension, 1), 0);
    EXPECT_EQ(viaExtension, plain);
}

// Register 0x10004 answers with the index of the link it is read through, 0 on the master and 1 on
// the extension. The device id at 0x10000 belongs to the camera as a whole: written through one
// link, it reads back through the other.
TEST_P(ClhsPortChannel, LinkRegistersNameTheLink)
{
    int32_t status = -1;
    EXPECT_EQ(read32(*master_, 0x10004, &status), 0u);
    EXPECT_EQ(read32(*extension_, 0x10004, &status), 1u);
    const uint32_t id = be(0x0001);
    ASSERT_EQ(master_->WritePacket(0x10000, &id, 4, 200), 0);
    EXPECT_EQ(read32(*extension_, 0x10000, &status), 1u);
    EXPECT_EQ(status, 0);
}

// Each TEST_P above runs once per design. The function gives the runs readable names in place of
// the index that googletest would append.
INSTANTIATE_TEST_SUITE_P(Designs, ClhsPortChannel, ::testing::Values(Design::OwnGtxStatus, Design::SharedGtxStatus),
                         [](const auto& info) { return info.param == Design::OwnGtxStatus ? "Own" : "Shared"; });

// The master mask from the environment, as the transmit revision shows it.
struct MaskCase {
    const char* value;  // null: not set
    // The mask the port ends up with, also when the text was refused; then it is the default 1.
    uint32_t mask;
    bool refused;
};

// The text is read as a decimal number: leading blanks are skipped and reading stops at the first
// other character, so "0x3" gives 0 and is no error. Text without a number is refused and leaves
// the default.
TEST(ClhsMasterMask, EnvironmentSetsTheMasterChannels)
{
    const MaskCase cases[] = {{nullptr, 1, false}, {"3", 3, false}, {"  2", 2, false}, {"abc", 1, true},
                              {"0x3", 0, false},   {"", 1, true}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("QUON_CLHS_PORT_MASTER_MASK_0", c.value, 1);
        else
            unsetenv("QUON_CLHS_PORT_MASTER_MASK_0");
        // The variable is set before the rig and the ports exist, since a port has its mask from
        // construction on. The capture is new for each case, so a message from an earlier case
        // cannot satisfy the search below.
        ClhsRig rig(0);
        testing::LogCapture records("quon.genicam.ClhsController=3,*=7");
        for (int32_t channel = 0; channel < 2; ++channel) {
            CClhsPort port(channel, CClhsPort::KindOwnGtxStatus, rig.device(), rig.hap());
            EXPECT_EQ(port.GetMasterMask(), c.mask) << (c.value ? c.value : "unset");
            port.DoCoreReset();
            // Bit n of the mask makes channel n a master, which adds 0x80000 to the transmit
            // revision. Mask 2 gives 0x30014 on channel 0 and 0xB0014 on channel 1.
            const bool master = (c.mask >> channel) & 1;
            EXPECT_EQ(rig.link(static_cast<uint32_t>(channel)).txRevision, master ? 0xB0014u : 0x30014u)
                << (c.value ? c.value : "unset") << " channel " << channel;
        }
        const auto texts = records.texts("quon.genicam.ClhsController");
        char using_[80];
        // The mask in use is logged in every case, also for an unset or refused variable, where it
        // reads 0x1.
        std::snprintf(using_, sizeof using_, "|Using QUON_CLHS_PORT_MASTER_MASK_0 = 0x%x", c.mask);
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                [&](const std::string& t) { return t.find(using_) != std::string::npos; }))
            << using_;
        const bool refused = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.find("|Failed to set CLHS port master mask from environment variable "
                          "QUON_CLHS_PORT_MASTER_MASK_0: Invalid value ")
                != std::string::npos;
        });
        EXPECT_EQ(refused, c.refused) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole process, so a value left here would reach the ports of
    // later tests.
    unsetenv("QUON_CLHS_PORT_MASTER_MASK_0");
}

}  // namespace
}  // namespace quon::genicam
