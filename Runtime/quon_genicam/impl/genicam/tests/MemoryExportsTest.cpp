// Camera memory and register access through the exports, on the simulated
// four-connector CoaXPress board (type 2660, camera-control core) with a
// camera on every connector: the camera's master port and board ports by
// index, byte order, time-outs as the cameras receive them, and the refusals.
#include "BoardEvents.h"
#include "ConcurrentReaders.h"
#include "CxpBringUpRig.h"
#include "WaitFor.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace quon::genicam::testing {
namespace {

using namespace std::chrono;
using Bytes = std::vector<uint8_t>;

// A writable register of every camera (DeviceUserID), and an address whose
// upper half the exports must drop.
constexpr uint32_t kScratch = 0x20C0;
constexpr uint64_t kHighScratch = 0xABCD000000000000ull | kScratch;
constexpr uint32_t kVendorName = 0x2000;
constexpr uint32_t kDescriptionFile = 0x100000;
constexpr uint32_t kUnmapped = 0x3000;
constexpr uint32_t kPorts = 4;
// Power status of a connector that supplies its camera normally.
constexpr uint64_t kPowerGood = 1ull << 31;

constexpr uint32_t kCameraDefaultMs = 2000;
constexpr uint32_t kDirectDefaultMs = 200;

Bytes bytesOf(uint32_t value)
{
    Bytes b(4);
    std::memcpy(b.data(), &value, 4);
    return b;
}

// Level-5 records of the library logger: the text after "thread-id=<id>".
std::vector<std::string> checkRecords(const LogCapture& capture)
{
    std::vector<std::string> out;
    for (const std::string& text : capture.texts())
        if (text.rfind("thread-id=", 0) == 0)
            out.push_back(text.substr(text.find_first_not_of("0123456789", 10)));
    return out;
}

// What the camera on a connector holds, read past the control channel.
Bytes held(uint32_t port, uint32_t address, size_t size)
{
    Bytes b(size);
    EXPECT_EQ(quonSimCxpReadCamera(kQuadC, port, address, b.data(), size), 0);
    return b;
}

void hold(uint32_t port, uint32_t address, const Bytes& b)
{
    ASSERT_EQ(quonSimCxpWriteCamera(kQuadC, port, address, b.data(), b.size()), 0);
}

// The command packets the camera received for [address, address + size)
// since its log was last cleared (other traffic on the link is ignored).
std::vector<QuonSimCxpPacket> received(uint32_t port, uint32_t address, uint32_t size = 4)
{
    std::vector<QuonSimCxpPacket> log(16);
    log.resize(quonSimCxpReceived(kQuadC, port, log.data(), log.size()));
    std::vector<QuonSimCxpPacket> out;
    for (const auto& p : log)
        if (p.address >= address && p.address < address + size)
            out.push_back(p);
    return out;
}

// The board opened on a grabber and scanned: four one-link cameras, camera i
// on connector and applet port i.
struct ScannedBoard {
    void open()
    {
        for (uint32_t i = 0; i < kPorts; ++i)
            QHalCameraCtrlSetPortPowerState(sim.device(), static_cast<int>(i), 2);
        grabber.device = sim.device();
        grabber.hapHandle = sim.hap();
        ASSERT_EQ(Qgc_initBoardEx(&grabber, 0, &board, 0xF, 0), 0);
        ASSERT_EQ(Qgc_scanPorts(board, 0xF, 0, 0), 0);
        ASSERT_EQ(Qgc_getCamera(board, 0, &camera), 0);
        ASSERT_NE(camera, nullptr);
    }
    ~ScannedBoard() { Qgc_freeBoard(board); }

    Board sim{kQuadC,
              writeDesign("MemoryQueues", 2660,
                          [] {
                              auto r = forPorts({"CxpTransceiverStatus_", "CxpPowerStatus_"}, kPorts);
                              r.push_back("StreamPacketSize");
                              r.push_back("DiscoveryAppletMasterID");
                              r.push_back("DiscoveryAppletExtensionID");
                              return r;
                          }(),
                          // Every connector reports healthy power, so no port
                          // is reset as tripped before the discovery.
                          [] {
                              std::map<std::string, uint64_t> v = {{"StreamPacketSize", 4096},
                                                                   {"DiscoveryAppletMasterID", 0x3210},
                                                                   {"DiscoveryAppletExtensionID", 0}};
                              for (const auto& name : forPorts({"CxpPowerStatus_"}, kPorts))
                                  v[name] = kPowerGood;
                              return v;
                          }()),
              2660};
    Zu_Struct_s grabber{};
    QgcBoardHandle* board = nullptr;
    QgcCameraHandle* camera = nullptr;  // the camera on connector 0
};

// One scanned board for the cases that leave the links as they found them.
class MemoryExports : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        shared_ = new ScannedBoard;
        shared_->open();
    }
    static void TearDownTestSuite()
    {
        delete shared_;
        shared_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(shared_ && shared_->camera);
        for (uint32_t i = 0; i < kPorts; ++i)
            ASSERT_EQ(quonSimCxpClearFaults(kQuadC, i), 0);
        board = shared_->board;
        camera = shared_->camera;
    }

    static inline ScannedBoard* shared_ = nullptr;
    QgcBoardHandle* board = nullptr;
    QgcCameraHandle* camera = nullptr;  // the camera on connector 0
};

// A board of its own for the cases that disturb a link.
class MemoryExportsOnDisturbedLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        scanned.open();
        board = scanned.board;
        camera = scanned.camera;
    }

    BoardEvents events;  // outlives the board: its monitor may call until the board is freed
    ScannedBoard scanned;
    QgcBoardHandle* board = nullptr;
    QgcCameraHandle* camera = nullptr;
};

// Every member reaches the camera: its packet names the low half of the
// address and carries the member's time-out (2000 ms for the camera, 200 ms
// directly, or the caller's).
TEST_F(MemoryExports, EveryMemberReachesTheCameraWithItsTimeOut)
{
    // The direct members go to connector 2 by index; the camera handle is
    // that of connector 0.
    constexpr uint32_t kDirectPort = 2;
    uint8_t four[4] = {1, 2, 3, 4};
    uint32_t value = 0;
    uint32_t length = 4;
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        uint32_t port;
        bool write;
        uint32_t timeoutMs;
    };
    const std::vector<Case> cases = {
        {"memoryRead", [&] { return Qgc_memoryReadFromCamera(camera, four, kHighScratch, 4); }, 0, false,
         kCameraDefaultMs},
        {"memoryReadWithTimeout", [&] { return Qgc_memoryReadFromCameraWithTimeout(camera, four, kHighScratch, 4, 1234); },
         0, false, 1234},
        {"stringRead",
         [&] { return Qgc_stringReadFromCamera(camera, reinterpret_cast<char*>(four), kHighScratch, 4); }, 0, false,
         kCameraDefaultMs},
        {"registerRead", [&] { return Qgc_registerReadFromCamera(camera, &value, kHighScratch); }, 0, false,
         kCameraDefaultMs},
        {"memoryWrite", [&] { return Qgc_memoryWriteToCamera(camera, four, kHighScratch, 4); }, 0, true,
         kCameraDefaultMs},
        // 0 reaches the port, which waits the camera's acknowledge time (500 ms).
        {"memoryWriteWithTimeout zero",
         [&] { return Qgc_memoryWriteToCameraWithTimeout(camera, four, kHighScratch, 4, 0); }, 0, true, 500},
        {"registerWrite", [&] { return Qgc_registerWriteToCamera(camera, 7, kHighScratch); }, 0, true,
         kCameraDefaultMs},
        {"DirectRegisterRead", [&] { return Qgc_DirectRegisterRead(board, kDirectPort, kScratch, &value); },
         kDirectPort, false, kDirectDefaultMs},
        {"DirectRegisterRead64", [&] { return Qgc_DirectRegisterRead64(board, kDirectPort, kHighScratch, &value); },
         kDirectPort, false, kDirectDefaultMs},
        {"DirectRegisterReadMem",
         [&] { return Qgc_DirectRegisterReadMem(board, kDirectPort, kScratch, four, &length); }, kDirectPort, false,
         kDirectDefaultMs},
        {"DirectRegisterReadMem64",
         [&] { return Qgc_DirectRegisterReadMem64(board, kDirectPort, kHighScratch, four, &length); }, kDirectPort,
         false, kDirectDefaultMs},
        {"DirectRegisterReadMemWithTimeOut",
         [&] { return Qgc_DirectRegisterReadMemWithTimeOut(board, kDirectPort, kScratch, four, &length, 777); },
         kDirectPort, false, 777},
        {"DirectRegisterReadMemWithTimeOut64",
         [&] { return Qgc_DirectRegisterReadMemWithTimeOut64(board, kDirectPort, kHighScratch, four, &length, 778); },
         kDirectPort, false, 778},
        {"DirectRegisterWrite", [&] { return Qgc_DirectRegisterWrite(board, kDirectPort, kScratch, 5, 1); },
         kDirectPort, true, kDirectDefaultMs},
        {"DirectRegisterWrite64", [&] { return Qgc_DirectRegisterWrite64(board, kDirectPort, kHighScratch, 5, 0); },
         kDirectPort, true, kDirectDefaultMs},
        {"DirectRegisterWriteMem", [&] { return Qgc_DirectRegisterWriteMem(board, kDirectPort, kScratch, four, 4); },
         kDirectPort, true, kDirectDefaultMs},
        {"DirectRegisterWriteMem64",
         [&] { return Qgc_DirectRegisterWriteMem64(board, kDirectPort, kHighScratch, four, 4); }, kDirectPort, true,
         kDirectDefaultMs},
        {"DirectRegisterWriteMemWithTimeOut",
         [&] { return Qgc_DirectRegisterWriteMemWithTimeOut(board, kDirectPort, kScratch, four, 4, 779); },
         kDirectPort, true, 779},
        {"DirectRegisterWriteMemWithTimeOut64",
         [&] { return Qgc_DirectRegisterWriteMemWithTimeOut64(board, kDirectPort, kHighScratch, four, 4, 780); },
         kDirectPort, true, 780},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(quonSimCxpClearFaults(kQuadC, c.port), 0);
        ASSERT_EQ(c.call(), 0);
        const auto packets = received(c.port, kScratch);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].address, kScratch);
        EXPECT_EQ(packets[0].size, 4u);
        EXPECT_EQ(packets[0].write, c.write ? 1 : 0);
        EXPECT_EQ(packets[0].timeoutMs, c.timeoutMs);
        EXPECT_EQ(packets[0].answer, 0u + c.write);  // 0 with data, 1 for a write
    }
}

// A block longer than a control packet leaves in several packets, each with
// the transfer's time-out; the bytes arrive whole.
TEST_F(MemoryExports, LongBlocksKeepTheirTimeOutInEveryPacket)
{
    // The camera on connector 3 takes control packets of 256 bytes.
    QgcCameraHandle* small = nullptr;
    ASSERT_EQ(Qgc_getCamera(board, 3, &small), 0);
    ASSERT_NE(small, nullptr);
    constexpr uint32_t kLength = 600;
    const Bytes expected = held(3, kDescriptionFile, kLength);

    Bytes viaCamera(kLength);
    ASSERT_EQ(quonSimCxpClearFaults(kQuadC, 3), 0);
    ASSERT_EQ(Qgc_memoryReadFromCamera(small, viaCamera.data(), kDescriptionFile, kLength), 0);
    EXPECT_EQ(viaCamera, expected);
    auto packets = received(3, kDescriptionFile, kLength);
    ASSERT_GE(packets.size(), 3u);
    for (const auto& p : packets)
        EXPECT_EQ(p.timeoutMs, kCameraDefaultMs);

    Bytes direct(kLength);
    uint32_t length = kLength;
    ASSERT_EQ(quonSimCxpClearFaults(kQuadC, 3), 0);
    ASSERT_EQ(Qgc_DirectRegisterReadMem(board, 3, kDescriptionFile, direct.data(), &length), 0);
    EXPECT_EQ(direct, expected);
    EXPECT_EQ(length, kLength);  // read, never written back
    packets = received(3, kDescriptionFile, kLength);
    ASSERT_GE(packets.size(), 3u);
    for (const auto& p : packets)
        EXPECT_EQ(p.timeoutMs, kDirectDefaultMs);
}

// Register values are big-endian words in the camera: the register exports
// swap, the direct write only with its flag, the block exports never.
TEST_F(MemoryExports, ByteOrderOfRegistersAndBlocks)
{
    const Bytes stored = {0x01, 0x02, 0x03, 0x04};
    struct Read {
        const char* name;
        std::function<int32_t(Bytes&)> call;
        Bytes seen;  // the caller's four bytes afterwards
    };
    const std::vector<Read> reads = {
        {"registerRead",
         [&](Bytes& out) {
             uint32_t v = 0;
             const int32_t r = Qgc_registerReadFromCamera(camera, &v, kScratch);
             out = bytesOf(v);
             return r;
         },
         bytesOf(0x01020304)},
        {"DirectRegisterRead",
         [&](Bytes& out) {
             uint32_t v = 0;
             const int32_t r = Qgc_DirectRegisterRead(board, 0, kScratch, &v);
             out = bytesOf(v);
             return r;
         },
         bytesOf(0x01020304)},
        {"memoryRead", [&](Bytes& out) { return Qgc_memoryReadFromCamera(camera, out.data(), kScratch, 4); }, stored},
        {"DirectRegisterReadMem",
         [&](Bytes& out) {
             uint32_t length = 4;
             return Qgc_DirectRegisterReadMem(board, 0, kScratch, out.data(), &length);
         },
         stored},
    };
    hold(0, kScratch, stored);
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        Bytes out(4, 0xEE);
        ASSERT_EQ(r.call(out), 0);
        EXPECT_EQ(out, r.seen);
    }

    const Bytes given = {0x11, 0x22, 0x33, 0x44};
    struct Write {
        const char* name;
        std::function<int32_t()> call;
        Bytes landed;  // what the camera then holds
    };
    const std::vector<Write> writes = {
        {"registerWrite", [&] { return Qgc_registerWriteToCamera(camera, 0x11223344, kScratch); }, given},
        {"DirectRegisterWrite swapped", [&] { return Qgc_DirectRegisterWrite(board, 0, kScratch, 0x11223344, 1); },
         given},
        {"DirectRegisterWrite in host order",
         [&] { return Qgc_DirectRegisterWrite(board, 0, kScratch, 0x11223344, 0); }, bytesOf(0x11223344)},
        {"DirectRegisterWrite64 swapped",
         [&] { return Qgc_DirectRegisterWrite64(board, 0, kHighScratch, 0x11223344, 2); }, given},
        {"memoryWrite", [&] { return Qgc_memoryWriteToCamera(camera, given.data(), kScratch, 4); }, given},
        {"DirectRegisterWriteMem", [&] { return Qgc_DirectRegisterWriteMem(board, 0, kScratch, given.data(), 4); },
         given},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        hold(0, kScratch, {0, 0, 0, 0});
        ASSERT_EQ(w.call(), 0);
        EXPECT_EQ(held(0, kScratch, 4), w.landed);
    }
}

// A string read moves exactly the bytes asked for: no terminating zero is
// added, none ends the read early.
TEST_F(MemoryExports, StringReadMovesExactlyTheBytesAsked)
{
    const Bytes vendor = held(0, kVendorName, 32);
    const size_t textLength = std::strlen(reinterpret_cast<const char*>(vendor.data()));
    ASSERT_GT(textLength, 3u);
    ASSERT_LT(textLength, 31u);
    for (uint32_t n : {3u, static_cast<uint32_t>(textLength), 32u}) {
        SCOPED_TRACE(n);
        std::array<char, 40> buffer;
        buffer.fill('#');
        ASSERT_EQ(Qgc_stringReadFromCamera(camera, buffer.data(), kVendorName, n), 0);
        EXPECT_EQ(0, std::memcmp(buffer.data(), vendor.data(), n));
        for (size_t i = n; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '#') << i;
    }
}

// What the camera refuses comes back unchanged, and a failed register read
// leaves the caller's value alone.
TEST_F(MemoryExports, CameraRefusalsPassThroughUnchanged)
{
    uint32_t value = 0x5A5A5A5A;
    EXPECT_EQ(Qgc_registerReadFromCamera(camera, &value, kUnmapped), -64);  // "CXP: Invalid address"
    EXPECT_EQ(value, 0x5A5A5A5Au);
    Bytes buffer(4, 0xEE);
    EXPECT_EQ(Qgc_memoryReadFromCamera(camera, buffer.data(), kUnmapped, 4), -64);
    EXPECT_EQ(buffer, Bytes(4, 0xEE));
    // The sensor size is read-only.
    EXPECT_EQ(Qgc_registerWriteToCamera(camera, 64, 0x6034), -67);
    EXPECT_EQ(Qgc_DirectRegisterWrite(board, 0, 0x6034, 64, 1), -67);
    uint32_t length = 4;
    EXPECT_EQ(Qgc_DirectRegisterReadMem(board, 1, kUnmapped, buffer.data(), &length), -64);
}

// Checks in their order, each with its code and record; none sends anything.
TEST_F(MemoryExports, RefusedArgumentsWithTheirCodesAndRecords)
{
    LogCapture capture;
    uint8_t data[4] = {};
    uint32_t value = 0;
    uint32_t length = 4;
    const std::string cameraArgs = ",handle=(struct QgcCameraHandle *)0000000000000000";
    const std::string boardArgs = ",handle=(struct QgcBoardHandle *)0000000000000000";
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
        std::string record;  // argument text (if any), "|", message
    };
    const std::vector<Case> cases = {
        // Data before the handle.
        {"read: null buffer and camera", [&] { return Qgc_memoryReadFromCamera(nullptr, nullptr, 0, 4); }, -1991,
         "|Invalid data"},
        {"read: length 0 and no camera", [&] { return Qgc_memoryReadFromCamera(nullptr, data, 0, 0); }, -1991,
         "|Invalid length"},
        {"read with time-out: length 0",
         [&] { return Qgc_memoryReadFromCameraWithTimeout(camera, data, kScratch, 0, 10); }, -1991, "|Invalid length"},
        {"string: null buffer", [&] { return Qgc_stringReadFromCamera(camera, nullptr, kScratch, 4); }, -1991,
         "|Invalid data"},
        {"read: no camera", [&] { return Qgc_memoryReadFromCamera(nullptr, data, 0, 4); }, -1000,
         cameraArgs + "|Invalid camera handle"},
        {"write: null buffer", [&] { return Qgc_memoryWriteToCamera(camera, nullptr, kScratch, 4); }, -1991,
         "|Invalid data"},
        {"write: length 0", [&] { return Qgc_memoryWriteToCameraWithTimeout(nullptr, data, kScratch, 0, 5); }, -1991,
         "|Invalid length"},
        {"write: no camera", [&] { return Qgc_memoryWriteToCamera(nullptr, data, kScratch, 4); }, -1000,
         cameraArgs + "|Invalid camera handle"},
        {"register read: null value", [&] { return Qgc_registerReadFromCamera(nullptr, nullptr, kScratch); }, -1991,
         "|Invalid data"},
        {"register read: no camera", [&] { return Qgc_registerReadFromCamera(nullptr, &value, kScratch); }, -1000,
         cameraArgs + "|Invalid camera handle"},
        {"register write: no camera", [&] { return Qgc_registerWriteToCamera(nullptr, 1, kScratch); }, -1000,
         cameraArgs + "|Invalid camera handle"},
        // The board before the data.
        {"direct read: no board, no value", [&] { return Qgc_DirectRegisterRead(nullptr, 0, kScratch, nullptr); },
         -1001, boardArgs + "|Invalid board handle"},
        {"direct read: no value", [&] { return Qgc_DirectRegisterRead(board, 0, kScratch, nullptr); }, -1014,
         "|Invalid data"},
        {"direct read 64: no value", [&] { return Qgc_DirectRegisterRead64(board, 0, kScratch, nullptr); }, -1014,
         "|Invalid data"},
        {"direct block read: no length, no buffer",
         [&] { return Qgc_DirectRegisterReadMem(board, 0, kScratch, nullptr, nullptr); }, -1991,
         "|Invalid buffer length"},
        {"direct block read: no buffer",
         [&] { return Qgc_DirectRegisterReadMemWithTimeOut64(board, 0, kScratch, nullptr, &length, 5); }, -1991,
         "|Invalid data"},
        {"direct block read: no board",
         [&] { return Qgc_DirectRegisterReadMem64(nullptr, 0, kScratch, nullptr, nullptr); }, -1001,
         boardArgs + "|Invalid board handle"},
        {"direct block write: no buffer",
         [&] { return Qgc_DirectRegisterWriteMemWithTimeOut(board, 0, kScratch, nullptr, 4, 5); }, -1991,
         "|Invalid data"},
        {"direct block write: no board", [&] { return Qgc_DirectRegisterWriteMem(nullptr, 0, kScratch, data, 4); },
         -1001, boardArgs + "|Invalid board handle"},
        {"direct write: no board", [&] { return Qgc_DirectRegisterWrite(nullptr, 0, kScratch, 1, 1); }, -1001,
         boardArgs + "|Invalid board handle"},
    };
    const uint64_t before = quonSimCxpReceivedCount(kQuadC, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t records = checkRecords(capture).size();
        EXPECT_EQ(c.call(), c.code);
        const auto now = checkRecords(capture);
        ASSERT_EQ(now.size(), records + 1);
        EXPECT_EQ(now.back(), c.record);
    }
    EXPECT_EQ(quonSimCxpReceivedCount(kQuadC, 0), before);
}

// A port index at or past the board's port count: -1017 from every direct
// member, without a check record; the leaving record carries the code.
TEST_F(MemoryExports, PortPastTheCountGivesMinus1017)
{
    LogCapture capture("quon.genicam.lib=1,*=7");
    uint8_t data[4] = {};
    uint32_t value = 0;
    uint32_t length = 4;
    for (uint32_t port : {kPorts, kPorts + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(port);
        const std::vector<std::function<int32_t()>> calls = {
            [&] { return Qgc_DirectRegisterRead(board, port, kScratch, &value); },
            [&] { return Qgc_DirectRegisterRead64(board, port, kScratch, &value); },
            [&] { return Qgc_DirectRegisterWrite(board, port, kScratch, 1, 1); },
            [&] { return Qgc_DirectRegisterWrite64(board, port, kScratch, 1, 0); },
            [&] { return Qgc_DirectRegisterReadMem(board, port, kScratch, data, &length); },
            [&] { return Qgc_DirectRegisterReadMem64(board, port, kScratch, data, &length); },
            [&] { return Qgc_DirectRegisterReadMemWithTimeOut(board, port, kScratch, data, &length, 10); },
            [&] { return Qgc_DirectRegisterReadMemWithTimeOut64(board, port, kScratch, data, &length, 10); },
            [&] { return Qgc_DirectRegisterWriteMem(board, port, kScratch, data, 4); },
            [&] { return Qgc_DirectRegisterWriteMem64(board, port, kScratch, data, 4); },
            [&] { return Qgc_DirectRegisterWriteMemWithTimeOut(board, port, kScratch, data, 4, 10); },
            [&] { return Qgc_DirectRegisterWriteMemWithTimeOut64(board, port, kScratch, data, 4, 10); },
        };
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i](), -1017) << i;
    }
    const auto texts = capture.texts();
    size_t leaving = 0;
    for (const auto& t : texts) {
        EXPECT_EQ(t.rfind("thread-id=", 0), std::string::npos) << t;  // no check record
        if (t.find("|Leaving ") != std::string::npos) {
            ++leaving;
            EXPECT_NE(t.find(",return=-1017,"), std::string::npos) << t;
        }
    }
    // Twelve members, of which the 64-bit write traces twice (around the
    // 32-bit one) and the 64-bit register read only as the 32-bit one.
    EXPECT_EQ(leaving, 3u * 13u);
}

// The traces: the three buffer reads under one name with the whole 64-bit
// address, the 64-bit register read under the 32-bit one, the 64-bit write
// around the 32-bit one, and a refused 64-bit write without the inner trace.
TEST_F(MemoryExports, TraceNames)
{
    LogCapture capture("quon.genicam.lib=1,*=7");
    uint8_t data[4] = {};
    uint32_t value = 0;
    ASSERT_EQ(Qgc_stringReadFromCamera(camera, reinterpret_cast<char*>(data), kHighScratch, 4), 0);
    ASSERT_EQ(Qgc_memoryWriteToCamera(camera, data, kScratch, 4), 0);
    ASSERT_EQ(Qgc_DirectRegisterRead64(board, 0, kHighScratch, &value), 0);
    ASSERT_EQ(Qgc_DirectRegisterWrite64(board, 0, kScratch, value, 1), 0);
    EXPECT_EQ(Qgc_DirectRegisterWrite64(nullptr, 0, kScratch, value, 1), -1001);
    std::vector<std::string> seen;
    for (const auto& t : capture.texts())
        if (t.rfind("source-file=", 0) == 0)
            seen.push_back(t.substr(t.find('|') + 1));
    const std::string address = "; Address: " + std::to_string(kHighScratch);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Entering __impl_Qgc_memoryReadFromCameraWithOrWithoutTimeout" + address,
                        "Leaving __impl_Qgc_memoryReadFromCameraWithOrWithoutTimeout",
                        "Entering Qgc_memoryWriteToCameraWithTimeout; Address: " + std::to_string(kScratch),
                        "Leaving Qgc_memoryWriteToCameraWithTimeout",
                        "Entering Qgc_DirectRegisterRead",
                        "Leaving Qgc_DirectRegisterRead",
                        "Entering Qgc_DirectRegisterWrite64",
                        "Entering Qgc_DirectRegisterWrite",
                        "Leaving Qgc_DirectRegisterWrite",
                        "Leaving Qgc_DirectRegisterWrite64",
                        "Entering Qgc_DirectRegisterWrite64",
                        "Leaving Qgc_DirectRegisterWrite64",
                    }));
}

// Two threads on one port at once, one through the camera handle and one
// through the direct calls: each gets the answers to its own requests.
TEST_F(MemoryExports, TwoThreadsOnOnePortGetTheirOwnAnswers)
{
    const Bytes vendor = held(0, kVendorName, 4);
    hold(0, kScratch, {0x12, 0x34, 0x56, 0x78});
    const auto vendorName = [&] {
        Bytes out(4, 0);
        return Qgc_memoryReadFromCamera(camera, out.data(), kVendorName, 4) == 0 && out == vendor;
    };
    const auto scratch = [&] {
        uint32_t v = 0;
        return Qgc_DirectRegisterRead(board, 0, kScratch, &v) == 0 && v == 0x12345678;
    };
    EXPECT_EQ(wrongAnswersOfTwoReaders(vendorName, scratch, 25), (std::array<int, 2>{0, 0}));
}

// The caller's time-out governs the wait for the acknowledge: a camera that
// answers after a second is waited for with the camera's 2000 ms, not with
// the 200 ms of a direct access.
TEST_F(MemoryExportsOnDisturbedLinks, TimeOutsGovernTheWait)
{
    ASSERT_EQ(quonSimCxpAckDelay(kQuadC, 0, 1000), 0);
    uint32_t value = 0;
    EXPECT_EQ(Qgc_registerReadFromCamera(camera, &value, 0), 0);
    EXPECT_EQ(value, 0xC0A79AE5u);
    // Last: its acknowledge arrives after the board has given up on it.
    EXPECT_EQ(Qgc_DirectRegisterRead(board, 0, 0, &value), -1997);
}

// A camera whose link has lost its lock is refused by every camera member
// before any traffic; a direct access checks no link state and goes out,
// and its failure is that of the lost link.
TEST_F(MemoryExportsOnDisturbedLinks, UnlockedLinkIsRefused)
{
    ASSERT_EQ(Qgc_RegisterEventCallback(board, &BoardEvents::Record, &events), 0);
    ASSERT_EQ(quonSimSetCameraPresent(kQuadC, 0, false), 0);
    // The board's monitor found the lock gone (and it stays gone while the
    // camera is away).
    ASSERT_TRUE(events.WaitFor(1, seconds(5)));
    ASSERT_EQ(events.Seen().front(), (BoardEvents::Event{200, 1}));

    uint8_t data[4] = {};
    uint32_t value = 0x5A5A5A5A;
    uint32_t length = 4;
    EXPECT_EQ(Qgc_memoryReadFromCamera(camera, data, kScratch, 4), -1202);
    EXPECT_EQ(Qgc_memoryReadFromCameraWithTimeout(camera, data, kScratch, 4, 10), -1202);
    EXPECT_EQ(Qgc_stringReadFromCamera(camera, reinterpret_cast<char*>(data), kScratch, 4), -1202);
    EXPECT_EQ(Qgc_memoryWriteToCamera(camera, data, kScratch, 4), -1202);
    EXPECT_EQ(Qgc_memoryWriteToCameraWithTimeout(camera, data, kScratch, 4, 10), -1202);
    EXPECT_EQ(Qgc_registerReadFromCamera(camera, &value, kScratch), -1202);
    EXPECT_EQ(Qgc_registerWriteToCamera(camera, 1, kScratch), -1202);
    EXPECT_EQ(value, 0x5A5A5A5Au);
    // Nobody answers on the connector: the port waits, gives up and finds the link gone.
    EXPECT_EQ(Qgc_DirectRegisterReadMemWithTimeOut(board, 0, kScratch, data, &length, 10), -1211);
}

}  // namespace
}  // namespace quon::genicam::testing
