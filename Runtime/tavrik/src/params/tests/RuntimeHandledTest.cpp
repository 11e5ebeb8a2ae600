// The ids the runtime answers itself, against what the simulated board
// holds: LEDs, board information and the payload-size encodings, the picture
// counter, DMA parameter 2, the timestamp frequency and the values of one
// transferred picture.
#include "ParamsTestSupport.h"
#include "TempDir.h"
#include "params/UserLeds.h"

#include <outside/modrun.h>

#include <cstring>
#include <fstream>
#include <thread>

using namespace paramtest;

namespace {

// Compares the answers of the parameter exports with what the board calls report, so many expected
// values are read from the board instead of being written down. A test chooses its board by index,
// which fixes the board type and with it the behaviour expected. For several ids the value
// variable carries a selector or picture number in and the answer out, so it has to be filled
// again before each call. The picture tests run a transfer directly on the board and then give its
// memory to channel 0 of the grabber object.
constexpr int32_t ZU_BOARD_INFO = 42042;
constexpr int32_t ZU_DMA_PARAM_2 = 22040;

uint16_t ledWord(QHalDevice* device)
{
    uint16_t first = 0, second = 0;
    EXPECT_EQ(QHalGetLEDs(device, &first, &second), 0);
    // A LED is lit while its bit is clear. Joining the two words with a bitwise and keeps a bit
    // set only if both have it, so a LED lit in either word shows up as lit.
    return static_cast<uint16_t>(first & second);
}

struct LedCase {
    int board;
    uint32_t port;
    int32_t value;
    int32_t code;
    uint16_t clearedBits;  // LED-word bits the write clears (from all ones)
    int32_t readBack;
};

class UserLedTest : public ParamsTest, public ::testing::WithParamInterface<LedCase> {};

TEST_P(UserLedTest, WriteDrivesTheBoardsLayoutAndReadLooksAtBitsEightAndTwelve)
{
    const LedCase& c = GetParam();
    openBoard(c.board);
    // All ones means all LEDs off, so a bit found clear afterwards was cleared by the write under
    // test.
    ASSERT_EQ(QHalSetLEDs(fg->device, 0xFFFF), 0);
    EXPECT_EQ(Zu_setParameterWithType(fg, ZU_USER_LEDS, &c.value, c.port, 1), c.code);
    if (c.code == 0)
        EXPECT_EQ(ledWord(fg->device), static_cast<uint16_t>(0xFFFF & ~c.clearedBits));
    else
        EXPECT_EQ(ledWord(fg->device), 0xFFFF) << "nothing written";
    // The read is made after refused writes too: it succeeds even for port 4 and for boards
    // without LED support, and reports 0 because the word is still all ones.
    int32_t read = -1;
    EXPECT_EQ(Zu_getParameter(fg, ZU_USER_LEDS, &read, c.port), 0);
    EXPECT_EQ(read, c.readBack);
}

// On type 2897 bit 0 of the value drives LED bit 8 - port and bit 1 drives bit 12 - port: port 2
// with value 1 clears bit 6, port 3 with value 2 clears bit 9. Port 4 and value 4 are the first
// ones out of range. Boards 2 and 3 refuse the write because of their type.
INSTANTIATE_TEST_SUITE_P(Params, UserLedTest,
                         ::testing::Values(LedCase{0, 0, 3, 0, (1u << 8) | (1u << 12), 3},
                                           LedCase{0, 2, 1, 0, 1u << 6, 1},
                                           LedCase{0, 3, 2, 0, 1u << 9, 2},
                                           // 2913: other positions; the read does not see them.
                                           LedCase{1, 0, 3, 0, (1u << 1) | (1u << 5), 0},
                                           LedCase{0, 4, 1, ZU_ERR_INVALID_PORT, 0, 0},
                                           LedCase{0, 0, 4, ZU_ERR_INVALID_VALUE, 0, 0},
                                           LedCase{2, 0, 1, ZU_ERR_NOT_IMPLEMENTED, 0, 0},
                                           LedCase{3, 0, 1, ZU_ERR_NOT_IMPLEMENTED, 0, 0}));

TEST_F(ParamsTest, LedWriteKeepsOtherPortsAndSetsBitZero)
{
    openBoard(0);
    ASSERT_EQ(QHalSetLEDs(fg->device, 0x0000), 0);  // everything lit, bit 0 clear
    const int32_t off = 0;
    ASSERT_EQ(Zu_setParameterWithType(fg, ZU_USER_LEDS, &off, 1, 2), 0);
    // Switching port 1 off sets bits 8 - 1 = 7 and 12 - 1 = 11 and leaves the clear bits of the
    // other ports alone. With bit 0, which the write sets as well, the word is 0x0881.
    EXPECT_EQ(ledWord(fg->device), (1u << 7) | (1u << 11) | 1u);
    uint16_t word = 0;
    // Lighting both LEDs on a word that is already zero changes neither of their bits, so bit 0 is
    // the only one set.
    EXPECT_EQ(quon::runtime::ledWordFor(2898, 0, 0, 3, word), 0);
    EXPECT_EQ(word, 1u);
    // For port 9 the second LED is bit 12 - 9 = 3, which is clear and so lit; this gives value 2.
    EXPECT_EQ(quon::runtime::ledValueOf(0x0000, 9), 2) << "bit 8 - 9 is outside the word: off";
}

TEST_F(ParamsTest, BoardInformationSelectors)
{
    openBoard(0);
    uint32_t answer = 0;
    uint32_t selector = 0;
    answer = selector;
    ASSERT_EQ(Zu_getParameterWithType(fg, ZU_BOARD_INFO, &answer, 0, 2), 0);
    EXPECT_EQ(answer, 2897u);
    uint64_t wide = 2;  // payload size; no design: 0
    ASSERT_EQ(Zu_getParameterWithType(fg, ZU_BOARD_INFO, &wide, 0, 4), 0);
    EXPECT_EQ(wide, 0u);
    captureFrom(5);
    // The three refusals below share one error code, so only the recorded text tells them apart:
    // an unknown selector, a type that is not allowed, and a double that cannot be read as a
    // selector.
    answer = 3;
    EXPECT_EQ(Zu_getParameterWithType(fg, ZU_BOARD_INFO, &answer, 0, 2), ZU_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(anyRecordContains(
        "|Failed to get parameter with type: Could not get board info, requested feature is invalid", 5));
    answer = 0;
    EXPECT_EQ(Zu_getParameterWithType(fg, ZU_BOARD_INFO, &answer, 0, 7), ZU_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(anyRecordContains("Could not get board info, parameter type is invalid", 5));
    double d = 0;
    EXPECT_EQ(Zu_getParameterWithType(fg, ZU_BOARD_INFO, &d, 0, 5), ZU_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(anyRecordContains(
        "Could not get board info, Invalid parameter type, failed to cast from parameter value", 5));
}

// A design file with the payload registers the runtime looks up by name.
std::string writeDesign(const quon::testing::TempDir& dir, bool withConfigured)
{
    const auto path = dir.path() / (withConfigured ? "payload.hap" : "payload-max-only.hap");
    std::ofstream out(path);
    // The register list is left open after the first entry, so that the second one, with its
    // leading comma, can be added before the closing brackets.
    out << R"({"format": "quon-sim-design/1", "designId": "{11}", "bitstreamId": "{22}", "name": "Payload",
      "registers": [ {"name": "PcieMaxPayloadSize", "number": 100, "direction": "r"})";
    if (withConfigured)
        out << R"(, {"name": "PCIeConfiguredPayloadSize", "number": 101, "direction": "r"})";
    out << "]}";
    return path.string();
}

TEST_F(ParamsTest, PayloadSizeEncodings)
{
    openBoard(0);
    quon::testing::TempDir dir;
    fg->hapHandle = HapLoadHapFileWithType(writeDesign(dir, true).c_str(), 0, 0);
    ASSERT_NE(fg->hapHandle, nullptr);
    // The register is addressed by what the loaded design returns for its name, not by the number
    // written in the file.
    const int address = HapGetRegisterByName(fg->hapHandle, "PCIeConfiguredPayloadSize");
    ASSERT_NE(address, 0);
    const uint64_t expected[8] = {128, 256, 512, 1024, 2048, 4096, 0, 0};
    for (uint64_t e = 0; e < 8; ++e) {
        // Only the low three bits hold the encoding; the 0xF8 fills the bits above to show that
        // they are ignored. For e = 2 the register holds 0xFA and the answer is 128 << 2 = 512,
        // while the encodings 6 and 7 give 0.
        ASSERT_EQ(QHalRegisterWrite(fg->device, address, 0xF8 | e), 0);
        // The 2 selects the payload size and is overwritten by the answer, so it is set anew on
        // each turn.
        uint64_t answer = 2;
        ASSERT_EQ(Zu_getParameterWithType(fg, ZU_BOARD_INFO, &answer, 0, 3), 0) << e;
        EXPECT_EQ(answer, expected[e]) << "encoding " << e;
    }
    // The first design must be unloaded before the next line overwrites the only pointer to it.
    HapUnloadHapFile(fg->hapHandle);
    fg->hapHandle = HapLoadHapFileWithType(writeDesign(dir, false).c_str(), 0, 0);
    ASSERT_NE(fg->hapHandle, nullptr);
    uint32_t answer = 2;
    ASSERT_EQ(Zu_getParameterWithType(fg, ZU_BOARD_INFO, &answer, 0, 1), 0);
    EXPECT_EQ(answer, 128u) << "no configured-size register";
}

TEST_F(ParamsTest, DmaParametersAndTimestampFrequency)
{
    openBoard(2);
    // The value needs more than 32 bits; cut to 32 it would come back as 0x23456789.
    const int64_t param = 0x123456789ll;
    ASSERT_EQ(Zu_setParameter(fg, ZU_DMA_PARAM_2, &param, 0), 0);
    uint64_t raw = 0;
    ASSERT_EQ(QHalGetDmaParam(fg->device, 0, 2, &raw), 0);
    EXPECT_EQ(raw, 0x123456789ull);
    uint64_t frequency = 0;
    ASSERT_EQ(Zu_getParameter(fg, ZU_TIMESTAMP_LONG_FREQUENCY, &frequency, 0), 0);
    uint64_t board = 0;
    ASSERT_EQ(QHalGetDmaTimeStampLongFrequency(fg->device, &board), 0);
    EXPECT_EQ(frequency, board);
    // The picture number belongs to the channel: the board refuses a write.
    EXPECT_LT(Zu_setParameter(fg, ZU_CURRENT_FRAME, &param, 0), 0);
}

// A few pictures on channel 0 of the simulated board through its own calls;
// the grabber object only knows the memory as the channel's acquisition memory.
class PictureValueTest : public ParamsTest {
protected:
    void SetUp() override
    {
        // The base part comes first because it creates the grabber record that openBoard fills in.
        ParamsTest::SetUp();
        openBoard(2);
        memory_ = QHalGetVirtualUserBuffer(fg->device, kSize * kCount, kCount);
        ASSERT_NE(memory_, nullptr);
        for (int i = 0; i < kCount; ++i) {
            // The board is given the address of the vector's storage, so the vector gets its final
            // size first and must not be resized while the memory is in use.
            buffers_[i].resize(kSize);
            ASSERT_EQ(QHalAddUserBuffer(fg->device, memory_, buffers_[i].data(), kSize, i), 0);
        }
        ASSERT_EQ(QHalDmaStart(fg->device, 0, memory_, 3, QHAL_DMA_MODE_STANDARD), 0);
        // Waiting for picture 3 makes sure that pictures 1 to 3 are in place before a test reads
        // their values.
        ASSERT_GE(QHalDmaWaitForBuffer(fg->device, 0, 3, memory_, 5), 3);
        // Only the memory pointer is passed on. The channel's stopped and stopping flags are left
        // as they were, so the runtime does not count this channel as started.
        control_->channels[0].acquireMemory.store(memory_);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after SetUp failed, so either pointer may still be null.
        // The transfer is stopped before its memory is freed, and both happen before the base part
        // destroys the grabber object.
        if (fg->device && memory_) {
            QHalDmaStop(fg->device, 0, memory_, 0);
            QHalFreeVirtualUserBuffer(fg->device, memory_);
        }
        ParamsTest::TearDown();
    }
    static constexpr int kCount = 4;
    static constexpr size_t kSize = 1 << 20;
    dma_mem* memory_ = nullptr;
    std::vector<uint8_t> buffers_[kCount];
};

TEST_F(PictureValueTest, PerPictureValuesAreTheBoardsForThatBuffer)
{
    for (int32_t picture = 1; picture <= 3; ++picture) {
        // Pictures count from 1 and buffers from 0, so picture 3 is compared with buffer 2. The
        // variable takes the picture number in and brings the answer out.
        uint32_t value = static_cast<uint32_t>(picture);
        ASSERT_EQ(Zu_getParameterWithType(fg, ZU_IMAGE_TAG, &value, 0, 2), 0);
        EXPECT_EQ(value, QHalGetDmaTag(fg->device, memory_, picture - 1));
        value = static_cast<uint32_t>(picture);
        ASSERT_EQ(Zu_getParameter(fg, ZU_TRANSFER_LEN, &value, 0), 0);
        EXPECT_EQ(value, QHalGetDmaLength(fg->device, memory_, picture - 1));
        EXPECT_GT(value, 0u);
        value = static_cast<uint32_t>(picture);
        ASSERT_EQ(Zu_getParameterWithType(fg, ZU_TIMESTAMP, &value, 0, 2), 0);
        EXPECT_EQ(value, QHalGetDmaTimeStamp(fg->device, memory_, picture - 1));
        uint64_t wide = static_cast<uint64_t>(picture);
        ASSERT_EQ(Zu_getParameterWithType(fg, ZU_TIMESTAMP_LONG, &wide, 0, 4), 0);
        const uint64_t stamp = QHalGetDmaTimeStampLong(fg->device, memory_, picture - 1);
        EXPECT_EQ(wide, stamp);
        uint32_t narrow = static_cast<uint32_t>(picture);
        ASSERT_EQ(Zu_getParameterWithType(fg, ZU_TIMESTAMP_LONG, &narrow, 0, 2), 0);
        EXPECT_EQ(narrow, static_cast<uint32_t>(stamp)) << "low 32 bits only";
    }
    int64_t current = 0;
    ASSERT_EQ(Zu_getParameter(fg, ZU_CURRENT_FRAME, &current, 0), 0);
    uint64_t raw = 0;
    ASSERT_EQ(QHalGetDmaParam(fg->device, 0, 1, &raw), 0);
    EXPECT_EQ(static_cast<uint64_t>(current), raw);
    EXPECT_GE(current, 3);
}

TEST_F(PictureValueTest, ChannelWithoutAcquisitionMemoryAndZuGetParameterEx)
{
    captureFrom(5);
    uint32_t value = 1;
    // Channel 1 exists but has no acquisition memory, while channel 9 does not exist. Both give
    // the same code; the recorded texts differ only by one more blank after the colon for channel
    // 1.
    EXPECT_EQ(Zu_getParameterWithType(fg, ZU_IMAGE_TAG, &value, 1, 2), ZU_ERR_NO_BUFFER);
    EXPECT_TRUE(anyRecordContains("|Failed to get parameter with type:  Invalid dma index", 5));
    EXPECT_EQ(Zu_getParameterWithType(fg, ZU_TRANSFER_LEN, &value, 9, 2), ZU_ERR_NO_BUFFER);
    EXPECT_TRUE(anyRecordContains("|Failed to get parameter with type: Invalid dma index", 5));

    uint32_t tag = 0;
    // The extended call takes the memory and the picture number as arguments of its own, so the
    // value is output only and the channel's acquisition memory is not needed.
    EXPECT_EQ(Zu_getParameterEx(fg, ZU_IMAGE_TAG, &tag, 0, memory_, 1), 0);
    EXPECT_EQ(tag, QHalGetDmaTag(fg->device, memory_, 0));
    EXPECT_EQ(Zu_getParameterEx(fg, ZU_IMAGE_TAG, &tag, 0, nullptr, 1), ZU_ERR_INVALID_PARAMETER);
    uint64_t frequency = 0;
    // The frequency belongs to the board and not to a picture, so it is answered without a memory.
    // ZU_STOP_TIMEOUT below is refused even with one.
    EXPECT_EQ(Zu_getParameterEx(fg, ZU_TIMESTAMP_LONG_FREQUENCY, &frequency, 0, nullptr, 0), 0);
    EXPECT_EQ(frequency, 1000000000u);
    EXPECT_EQ(Zu_getParameterEx(fg, ZU_STOP_TIMEOUT, &tag, 0, memory_, 1), ZU_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(anyRecordContains("|Failed to get parameter extended: Parametr is invalid", 5));
}

TEST_F(PictureValueTest, DmaStartedFollowsTheChannelFlags)
{
    uint32_t started = 9;
    ASSERT_EQ(Zu_getParameter(fg, ZU_DMA_STARTED, &started, 0), 0);
    EXPECT_EQ(started, 0u);
    // A channel counts as started while it is neither stopped nor stopping. A new channel is
    // stopped, clearing that flag gives 1, and setting stopping brings the answer back to 0.
    control_->channels[0].stopped.store(false);
    ASSERT_EQ(Zu_getParameter(fg, ZU_DMA_STARTED, &started, 0), 0);
    EXPECT_EQ(started, 1u);
    control_->channels[0].stopping.store(true);
    ASSERT_EQ(Zu_getParameter(fg, ZU_DMA_STARTED, &started, 0), 0);
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(Zu_getParameter(fg, ZU_DMA_STARTED, &started, 8), ZU_ERR_INVALID_PORT);
}

}  // namespace
