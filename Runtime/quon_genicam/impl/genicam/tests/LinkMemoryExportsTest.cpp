// Camera memory and register access through the exports on the simulated
// Camera Link, Camera Link HS and GigE boards, as on CoaXPress: one table over
// the links and the calls (every call with and without time-out, camera
// handle and direct port access), the refused arguments, and two threads on
// one port's memory exports at once. The cameras of every link share the
// feature registers of the simulated camera model (Width at 0x6000, Height at
// 0x6004, big-endian words), read past the link through the simulator.
#include "ConcurrentReaders.h"
#include "LibraryInitController.h"
#include "LinkBoardRig.h"
#include "TempDir.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quon::genicam::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 0x6000;
constexpr uint32_t kHeight = 0x6004;   // writable: 1 to the sensor's height
constexpr uint32_t kUnmapped = 0x7000;

Bytes bigEndian(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// One board per link for the whole program (the GigE board's address
// configuration takes seconds); no case disturbs a link, so they run in any
// order.
class LinkMemoryExports : public ::testing::TestWithParam<Link> {
protected:
    static void TearDownTestSuite()
    {
        boards_.clear();
        while (templates::patterns::LibraryInitController::useCount() > 0)
            GenICamDeinit();
    }
    void SetUp() override
    {
        auto& board = boards_[GetParam()];
        if (!board)
            board = std::make_unique<LinkBoard>(GetParam());
        rig = board.get();
        ASSERT_NE(rig->camera(), nullptr);
        board_ = rig->board();
        camera_ = rig->camera();
        port_ = rig->port();
    }

    static inline std::map<Link, std::unique_ptr<LinkBoard>> boards_;
    LinkBoard* rig = nullptr;
    QgcBoardHandle* board_ = nullptr;
    QgcCameraHandle* camera_ = nullptr;
    uint32_t port_ = 0;
};

// Every write reaches the camera's register, every read brings back what the
// camera holds: the register calls in host order, the block calls as the
// camera's bytes, the direct write swapped on request.
TEST_P(LinkMemoryExports, EveryCallReachesTheCamera)
{
    struct Write {
        const char* name;
        std::function<int32_t(uint32_t)> call;  // writes this height
    };
    const std::vector<Write> writes = {
        {"registerWrite", [&](uint32_t v) { return Qgc_registerWriteToCamera(camera_, v, kHeight); }},
        {"memoryWrite",
         [&](uint32_t v) { return Qgc_memoryWriteToCamera(camera_, bigEndian(v).data(), kHeight, 4); }},
        {"memoryWriteWithTimeout",
         [&](uint32_t v) { return Qgc_memoryWriteToCameraWithTimeout(camera_, bigEndian(v).data(), kHeight, 4, 1500); }},
        {"DirectRegisterWrite swapped", [&](uint32_t v) { return Qgc_DirectRegisterWrite(board_, port_, kHeight, v, 1); }},
        {"DirectRegisterWrite in camera order",
         [&](uint32_t v) { return Qgc_DirectRegisterWrite(board_, port_, kHeight, __builtin_bswap32(v), 0); }},
        {"DirectRegisterWrite64", [&](uint32_t v) { return Qgc_DirectRegisterWrite64(board_, port_, kHeight, v, 1); }},
        {"DirectRegisterWriteMem",
         [&](uint32_t v) { return Qgc_DirectRegisterWriteMem(board_, port_, kHeight, bigEndian(v).data(), 4); }},
        {"DirectRegisterWriteMem64",
         [&](uint32_t v) { return Qgc_DirectRegisterWriteMem64(board_, port_, kHeight, bigEndian(v).data(), 4); }},
        {"DirectRegisterWriteMemWithTimeOut",
         [&](uint32_t v) {
             return Qgc_DirectRegisterWriteMemWithTimeOut(board_, port_, kHeight, bigEndian(v).data(), 4, 1500);
         }},
        {"DirectRegisterWriteMemWithTimeOut64",
         [&](uint32_t v) {
             return Qgc_DirectRegisterWriteMemWithTimeOut64(board_, port_, kHeight, bigEndian(v).data(), 4, 1500);
         }},
    };
    uint32_t height = 100;
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        ++height;
        ASSERT_EQ(w.call(height), 0);
        EXPECT_EQ(rig->held32(kHeight), height);
    }

    struct Read {
        const char* name;
        std::function<int32_t(Bytes&)> call;  // the four bytes as the caller sees them
        bool registerValue;                   // host order, else the camera's bytes
    };
    const auto value = [](Bytes& out, uint32_t v) { std::memcpy(out.data(), &v, 4); };
    const std::vector<Read> reads = {
        {"registerRead",
         [&](Bytes& out) {
             uint32_t v = 0;
             const int32_t r = Qgc_registerReadFromCamera(camera_, &v, kHeight);
             value(out, v);
             return r;
         },
         true},
        {"memoryRead", [&](Bytes& out) { return Qgc_memoryReadFromCamera(camera_, out.data(), kHeight, 4); }, false},
        {"memoryReadWithTimeout",
         [&](Bytes& out) { return Qgc_memoryReadFromCameraWithTimeout(camera_, out.data(), kHeight, 4, 1500); }, false},
        {"stringRead",
         [&](Bytes& out) {
             return Qgc_stringReadFromCamera(camera_, reinterpret_cast<char*>(out.data()), kHeight, 4);
         },
         false},
        {"DirectRegisterRead",
         [&](Bytes& out) {
             uint32_t v = 0;
             const int32_t r = Qgc_DirectRegisterRead(board_, port_, kHeight, &v);
             value(out, v);
             return r;
         },
         true},
        {"DirectRegisterRead64",
         [&](Bytes& out) {
             uint32_t v = 0;
             const int32_t r = Qgc_DirectRegisterRead64(board_, port_, kHeight, &v);
             value(out, v);
             return r;
         },
         true},
        {"DirectRegisterReadMem",
         [&](Bytes& out) {
             uint32_t length = 4;
             return Qgc_DirectRegisterReadMem(board_, port_, kHeight, out.data(), &length);
         },
         false},
        {"DirectRegisterReadMem64",
         [&](Bytes& out) {
             uint32_t length = 4;
             return Qgc_DirectRegisterReadMem64(board_, port_, kHeight, out.data(), &length);
         },
         false},
        {"DirectRegisterReadMemWithTimeOut",
         [&](Bytes& out) {
             uint32_t length = 4;
             return Qgc_DirectRegisterReadMemWithTimeOut(board_, port_, kHeight, out.data(), &length, 1500);
         },
         false},
        {"DirectRegisterReadMemWithTimeOut64",
         [&](Bytes& out) {
             uint32_t length = 4;
             return Qgc_DirectRegisterReadMemWithTimeOut64(board_, port_, kHeight, out.data(), &length, 1500);
         },
         false},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        ++height;
        ASSERT_EQ(Qgc_registerWriteToCamera(camera_, height, kHeight), 0);
        Bytes out(4, 0xEE);
        ASSERT_EQ(r.call(out), 0);
        Bytes expected = bigEndian(height);
        if (r.registerValue)
            value(expected, height);
        EXPECT_EQ(out, expected);
    }
}

// Blocks of other sizes: a single byte, an odd start, a length that is no
// multiple of four, and a block over two registers.
TEST_P(LinkMemoryExports, BlocksOfAnyLengthAndStart)
{
    ASSERT_EQ(Qgc_registerWriteToCamera(camera_, 640, kWidth), 0);
    ASSERT_EQ(Qgc_registerWriteToCamera(camera_, 0x1E0, kHeight), 0);
    struct Block {
        uint32_t address;
        uint32_t length;
    };
    for (const Block& b : {Block{kHeight + 3, 1}, Block{kWidth + 1, 3}, Block{kWidth, 6}, Block{kWidth, 8}}) {
        SCOPED_TRACE(std::to_string(b.address) + "+" + std::to_string(b.length));
        const Bytes expected = rig->held(b.address, b.length);
        Bytes viaCamera(b.length + 2, 0xEE);
        ASSERT_EQ(Qgc_memoryReadFromCamera(camera_, viaCamera.data(), b.address, b.length), 0);
        EXPECT_EQ(Bytes(viaCamera.begin(), viaCamera.begin() + b.length), expected);
        EXPECT_EQ(viaCamera[b.length], 0xEE) << "nothing past the length";
        Bytes direct(b.length + 2, 0xEE);
        uint32_t length = b.length;
        ASSERT_EQ(Qgc_DirectRegisterReadMem(board_, port_, b.address, direct.data(), &length), 0);
        EXPECT_EQ(Bytes(direct.begin(), direct.begin() + b.length), expected);
        EXPECT_EQ(direct[b.length], 0xEE) << "nothing past the length";
    }
}

// The refused arguments give the same codes on every link, and nothing is
// changed in the camera; an address the camera does not have is refused with
// the caller's buffer left alone.
TEST_P(LinkMemoryExports, RefusedArgumentsAndAddresses)
{
    ASSERT_EQ(Qgc_registerWriteToCamera(camera_, 200, kHeight), 0);
    uint8_t data[4] = {0, 0, 0, 99};
    uint32_t value = 0x5A5A5A5A;
    uint32_t length = 4;
    int32_t ports = 0;
    ASSERT_EQ(Qgc_getBoardPropertyWithType(board_, "NrOfPorts", &ports, QGC_PROPERTY_INT32, nullptr), 0);
    const uint32_t past = static_cast<uint32_t>(ports);
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"read: null buffer", [&] { return Qgc_memoryReadFromCamera(camera_, nullptr, kHeight, 4); }, -1991},
        {"read: length 0", [&] { return Qgc_memoryReadFromCamera(camera_, data, kHeight, 0); }, -1991},
        {"read with time-out: length 0",
         [&] { return Qgc_memoryReadFromCameraWithTimeout(camera_, data, kHeight, 0, 10); }, -1991},
        {"read: no camera", [&] { return Qgc_memoryReadFromCamera(nullptr, data, kHeight, 4); }, -1000},
        {"string: null buffer", [&] { return Qgc_stringReadFromCamera(camera_, nullptr, kHeight, 4); }, -1991},
        {"write: null buffer", [&] { return Qgc_memoryWriteToCamera(camera_, nullptr, kHeight, 4); }, -1991},
        {"write: length 0", [&] { return Qgc_memoryWriteToCameraWithTimeout(camera_, data, kHeight, 0, 5); }, -1991},
        {"write: no camera", [&] { return Qgc_memoryWriteToCamera(nullptr, data, kHeight, 4); }, -1000},
        {"register read: null value", [&] { return Qgc_registerReadFromCamera(camera_, nullptr, kHeight); }, -1991},
        {"register write: no camera", [&] { return Qgc_registerWriteToCamera(nullptr, 1, kHeight); }, -1000},
        {"direct read: no board", [&] { return Qgc_DirectRegisterRead(nullptr, port_, kHeight, &value); }, -1001},
        {"direct read: no value", [&] { return Qgc_DirectRegisterRead(board_, port_, kHeight, nullptr); }, -1014},
        {"direct block read: no length",
         [&] { return Qgc_DirectRegisterReadMem(board_, port_, kHeight, data, nullptr); }, -1991},
        {"direct block read: no buffer",
         [&] { return Qgc_DirectRegisterReadMemWithTimeOut64(board_, port_, kHeight, nullptr, &length, 5); }, -1991},
        {"direct block write: no buffer",
         [&] { return Qgc_DirectRegisterWriteMemWithTimeOut(board_, port_, kHeight, nullptr, 4, 5); }, -1991},
        {"direct write: no board", [&] { return Qgc_DirectRegisterWrite(nullptr, port_, kHeight, 1, 1); }, -1001},
        {"direct read: port past the count", [&] { return Qgc_DirectRegisterRead(board_, past, kHeight, &value); },
         -1017},
        {"direct block write: port past the count",
         [&] { return Qgc_DirectRegisterWriteMem(board_, past, kHeight, data, 4); }, -1017},
        {"direct write: last port index", [&] { return Qgc_DirectRegisterWrite(board_, 0xFFFFFFFF, kHeight, 1, 1); },
         -1017},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.code);
    }
    EXPECT_EQ(rig->held32(kHeight), 200u) << "no refused call reached the camera";
    EXPECT_EQ(value, 0x5A5A5A5Au);

    // The camera refuses an address it does not have, each link with its
    // code for an invalid address (GenCP's status 0x8003 negated; GigE's
    // -1013); a register read leaves the value alone.
    const int32_t invalidAddress = GetParam() == Link::GigE ? -1013 : -0x8003;
    Bytes buffer(4, 0xEE);
    EXPECT_EQ(Qgc_memoryReadFromCamera(camera_, buffer.data(), kUnmapped, 4), invalidAddress);
    EXPECT_EQ(Qgc_registerReadFromCamera(camera_, &value, kUnmapped), invalidAddress);
    EXPECT_EQ(value, 0x5A5A5A5Au);
    length = 4;
    EXPECT_EQ(Qgc_DirectRegisterReadMem(board_, port_, kUnmapped, buffer.data(), &length), invalidAddress);
    EXPECT_EQ(Qgc_registerWriteToCamera(camera_, 1, kUnmapped), invalidAddress);
}

// Two threads on one port at once, one through the camera handle and one
// through the direct calls: each gets the answers to its own requests.
TEST_P(LinkMemoryExports, TwoThreadsOnOnePortGetTheirOwnAnswers)
{
    ASSERT_EQ(Qgc_registerWriteToCamera(camera_, 640, kWidth), 0);
    ASSERT_EQ(Qgc_registerWriteToCamera(camera_, 0x1E0, kHeight), 0);
    const auto width = [&] {
        Bytes out(4, 0);
        return Qgc_memoryReadFromCamera(camera_, out.data(), kWidth, 4) == 0 && out == bigEndian(640);
    };
    const auto height = [&] {
        uint32_t v = 0;
        return Qgc_DirectRegisterRead(board_, port_, kHeight, &v) == 0 && v == 0x1E0;
    };
    EXPECT_EQ(wrongAnswersOfTwoReaders(width, height, 25), (std::array<int, 2>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Links, LinkMemoryExports,
                         ::testing::Values(Link::CameraLink, Link::CameraLinkHS, Link::GigE),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace quon::genicam::testing
