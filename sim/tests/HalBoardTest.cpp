// Board information, designs, registers, configuration area, LEDs,
// reconfiguration, data queues and notifications through plain quon_hal and
// quon_hw calls.
#include "SimHal.h"
#include "quon_sim_board.h"
#include "quon_sim_control.h"
#include "quon_sim_design.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Opens a device on board 0 for each test. Board 1 is reset as well, because some tests open it
// themselves and must not meet what an earlier one left there.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quon::sim::testing::halLibrary();
        ASSERT_EQ(quonSimResetBoard(0), 0);
        ASSERT_EQ(quonSimResetBoard(1), 0);
        device_ = HAL(QHalInitDevice)(0);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override
    {
        // An injected failure may still be armed when a test ends. It is taken back first, so that
        // it reaches neither the call below nor the next test.
        quonSimClearFailures();
        EXPECT_EQ(HAL(QHalFreeDevice)(device_), 0);
    }
    QHalDevice* device_ = nullptr;
};

struct IntKey {
    const char* key;
    int32_t value;
};

TEST_F(BoardTest, BuiltInBoardAnswersTheIntegerKeys)
{
    // Keys with one exact answer on this board. The last one shows that an unknown key answers -1.
    const IntKey keys[] = {
        {"board/type", 2915}, {"board/index", 0}, {"board/reconfigurable", 0}, {"board/nodenumber", 0},
        {"board/partitions/count", 0}, {"driver/groupaffinity", 0}, {"fixed/major", 2}, {"pocl", 1},
        {"board/pcieWidth", 4}, {"no/such/key", -1},
    };
    for (const auto& k : keys)
        EXPECT_EQ(HAL(QHalGetBoardInfoInt)(device_, k.key), k.value) << k.key;
    EXPECT_GT(HAL(QHalGetBoardInfoInt)(device_, "board/serial"), 0);
    // For these keys the value itself is left open. Since an unknown key answers -1, zero or more
    // shows that the board knows the key.
    for (const char* key : {"firmware/major", "firmware/minor", "firmware/static", "firmware/pcie", "pcie/dsnlow",
                            "board/physindex", "board/status", "expb", "driver/affinityhigh", "board/pciePlMode",
                            "board/pcieSpeed", "board/pcieExpWidth", "board/pcieExpSpeed", "board/pcieNatSpeed",
                            "board/pcieRqMode", "board/pcie8b10bInvCd", "board/pcie8b10bDisp"})
        EXPECT_GE(HAL(QHalGetBoardInfoInt)(device_, key), 0) << key;
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(nullptr, "board/type"), QHAL_ERR_INVALID_HANDLE);
    EXPECT_EQ(HAL(QHalGetDeviceCount)(), 2);
    EXPECT_EQ(HAL(QHalGetBoardIndex)(device_, 0), 0);
    // A board number without a board gives a null device, not an error code.
    EXPECT_EQ(HAL(QHalInitDevice)(5), nullptr);
}

// A key that exists without a value gives an empty text, an unknown key gives null. The texts are
// not freed here because the library owns them, and each check after a change asks again instead
// of using a pointer fetched before it.
TEST_F(BoardTest, TextKeysAreLibraryOwnedAndAppletUuidIsSettable)
{
    for (const char* key : {"board/name", "board/layout", "board/caminterface", "driver/version",
                            "driver/architecture", "driver/fullversion", "board/fpga0"})
        EXPECT_NE(HAL(QHalGetBoardInfoString)(device_, key), nullptr) << key;
    EXPECT_STREQ(HAL(QHalGetBoardInfoString)(device_, "board/name"), "TB12-QL-1A");
    EXPECT_EQ(HAL(QHalGetBoardInfoString)(device_, "no/such/key"), nullptr);
    const char* uuid = HAL(QHalGetBoardInfoString)(device_, "applet/uuid");
    ASSERT_NE(uuid, nullptr);
    EXPECT_STREQ(uuid, "");
    // The value belongs to the board and not to the device it was set through, as the second
    // device below shows.
    ASSERT_EQ(HAL(QHalSetBoardParamString)(device_, "applet/uuid", "{1234-abcd}"), 0);
    // Another device of the board sees it too.
    QHalDevice* other = HAL(QHalInitDeviceEx)(0, 1);
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(HAL(QHalGetBoardInfoString)(other, "applet/uuid"), "{1234-abcd}");
    EXPECT_EQ(HAL(QHalFreeDevice)(other), 0);
    EXPECT_EQ(HAL(QHalSetBoardParamString)(device_, "board/name", "x"), QHAL_ERR_INVALID_ARGUMENT);
    // The key can be set, so it is the length of 200 characters that is refused.
    EXPECT_EQ(HAL(QHalSetBoardParamString)(device_, "applet/uuid", std::string(200, 'x').c_str()),
              QHAL_ERR_INVALID_ARGUMENT);
}

// Each QHalGetDevice adds a reference to the same device and each QHalPutDevice drops one. After
// two gets the first put leaves the device usable, the second closes it, and a third finds no
// valid handle.
TEST_F(BoardTest, CountedReferencesShareOneDevice)
{
    QHalDevice* a = HAL(QHalGetDevice)(0);
    QHalDevice* b = HAL(QHalGetDevice)(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(HAL(QHalPutDevice)(a), 0);
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(b, "board/type"), 2915);  // still open
    EXPECT_EQ(HAL(QHalPutDevice)(b), 0);
    EXPECT_EQ(HAL(QHalPutDevice)(b), QHAL_ERR_INVALID_HANDLE);  // gone now
    EXPECT_EQ(HAL(QHalGetDevice)(99), nullptr);
}

// Builds a design for the simulated board to load. It stores the pointers it is given and does not
// copy the arrays, so the types, registers and texts must live as long as the design is in use.
// The fields not set here start at zero.
QuonSimDesign makeDesign(const char* bitstream, const uint32_t* types, uint32_t typeCount,
                         const QuonSimRegister* regs, uint32_t regCount)
{
    QuonSimDesign d{};
    d.magic = QUON_SIM_DESIGN_MAGIC;
    d.layout = QUON_SIM_DESIGN_LAYOUT;
    d.designId = "{design-id}";
    // The identifier that the board shows as "applet/uuid" once the design is on it.
    d.bitstreamId = bitstream;
    d.name = "TestDesign";
    d.boardTypes = types;
    d.boardTypeCount = typeCount;
    d.dmaCount = 1;
    quon::sim::FrameSettings frames;
    frames.width = 320;
    frames.height = 240;
    frames.bitsPerPixel = 12;
    frames.components = 3;
    frames.pattern = 1;
    d.frames[0] = quon::sim::toC(frames);
    d.registers = regs;
    d.registerCount = regCount;
    return d;
}

TEST_F(BoardTest, ConfiguringADesignPutsItOnTheBoard)
{
    const uint32_t types[] = {2915};
    // The second register has a value above 32 bits, so reading it back shows that its upper half
    // arrives too.
    const QuonSimRegister regs[] = {{10, 32, 0x1234}, {11, 64, 0x1122334455667788ull}};
    QuonSimDesign design = makeDesign("{bitstream-A}", types, 1, regs, 2);
    // The HAL takes a design as an opaque HapDesign pointer; in the simulation it points to a
    // QuonSimDesign.
    ASSERT_EQ(HAL(QHalConfigureFpga)(device_, reinterpret_cast<HapDesign*>(&design)), 0);
    EXPECT_STREQ(HAL(QHalGetBoardInfoString)(device_, "applet/uuid"), "{bitstream-A}");
    uint64_t v = 0;
    ASSERT_EQ(HAL(QHalRegisterRead)(device_, 11, &v), 0);
    EXPECT_EQ(v, 0x1122334455667788ull);
    // Configuring writes into the caller's design, so the design is not const and must still exist
    // at this point. The atomic load matches a field that the library changes.
    EXPECT_EQ(__atomic_load_n(&design.configuredBoards, __ATOMIC_ACQUIRE), 1u);
    // The frame settings packed into the design by makeDesign are now those of board 0's channel
    // 0.
    const auto fs = quon::sim::frameSettings(0, 0);
    EXPECT_EQ(fs.width, 320u);
    EXPECT_EQ(fs.bitsPerPixel, 12u);
    EXPECT_EQ(fs.components, 3u);

    // A slave attaches to the same design, not to another.
    QHalDevice* slave = HAL(QHalInitDevice)(0);
    EXPECT_EQ(HAL(QHalConfigureSlave)(slave, reinterpret_cast<HapDesign*>(&design)), 0);
    // Has the same designId and board type as the design on the board, and is still refused.
    QuonSimDesign other = makeDesign("{bitstream-B}", types, 1, nullptr, 0);
    EXPECT_EQ(HAL(QHalConfigureSlave)(slave, reinterpret_cast<HapDesign*>(&other)), QHAL_ERR_INVALID_ARGUMENT);
    // Releasing the slave leaves the design on the board: the identifier is still that of
    // bitstream-A further down.
    EXPECT_EQ(HAL(QHalReleaseFpga)(slave), 0);
    EXPECT_EQ(HAL(QHalFreeDevice)(slave), 0);

    // Designs for another board type, and things that are no design, are refused.
    const uint32_t otherTypes[] = {1234};
    QuonSimDesign foreign = makeDesign("{bitstream-C}", otherTypes, 1, nullptr, 0);
    EXPECT_EQ(HAL(QHalConfigureFpga)(device_, reinterpret_cast<HapDesign*>(&foreign)), QHAL_ERR_INVALID_ARGUMENT);
    // A block of zeros where makeDesign puts the magic number and the layout.
    uint32_t garbage[64] = {};
    EXPECT_EQ(HAL(QHalConfigureFpga)(device_, reinterpret_cast<HapDesign*>(garbage)), QHAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(HAL(QHalConfigureFpga)(device_, nullptr), QHAL_ERR_INVALID_ARGUMENT);
    // None of the refused designs may have displaced the one already loaded.
    EXPECT_STREQ(HAL(QHalGetBoardInfoString)(device_, "applet/uuid"), "{bitstream-A}");

    EXPECT_EQ(HAL(QHalUnloadFpga)(device_), 0);
    EXPECT_STREQ(HAL(QHalGetBoardInfoString)(device_, "applet/uuid"), "");
    // After the unload there is nothing to attach to, so even the design that was just on the
    // board is refused.
    EXPECT_EQ(HAL(QHalConfigureSlave)(device_, reinterpret_cast<HapDesign*>(&design)), QHAL_ERR_INVALID_ARGUMENT);
}

TEST_F(BoardTest, ReconfigurableBoardSwitchesPartitions)
{
    // Board 0 reports "board/reconfigurable" as 0, so the call is not available there; the rest of
    // the test uses board 1.
    EXPECT_EQ(HAL(QHalReconfigureFpga)(device_, 0, 0), QHAL_ERR_NOT_IMPLEMENTED);
    QHalDevice* rec = HAL(QHalInitDevice)(1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(rec, "board/type"), 3650);
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(rec, "board/reconfigurable"), 1);
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(rec, "board/serial"), 4660);
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(rec, "board/partitions/count"), 2);
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(rec, "board/partitions/coldboot"), 0);
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(rec, "board/partitions/warmboot"), 0);
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(rec, "board/partitions/version/1"), 4);
    // This partition gives no revision, and the answer is the same -1 as for an unknown key.
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(rec, "board/partitions/revision/1"), -1);
    EXPECT_STREQ(HAL(QHalGetBoardInfoString)(rec, "board/partitions/uuid/1"), "{part-1}");
    EXPECT_STREQ(HAL(QHalGetBoardInfoString)(rec, "board/partitions/dname/0"), "Bootstrap");
    EXPECT_STREQ(HAL(QHalGetBoardInfoString)(rec, "board/name"), "Reconfigurable test board");

    // Switching to a partition moves "warmboot" to its number and shows its application as
    // "applet/uuid".
    EXPECT_EQ(HAL(QHalReconfigureFpga)(rec, 1, 0), 0);
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(rec, "board/partitions/warmboot"), 1);
    EXPECT_STREQ(HAL(QHalGetBoardInfoString)(rec, "applet/uuid"), "{app-1}");
    // With two partitions the valid numbers are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(HAL(QHalReconfigureFpga)(rec, 2, 0), QHAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(HAL(QHalReconfigureFpga)(rec, -1, 0), QHAL_ERR_INVALID_ARGUMENT);
    // A wrong partition coming up is what a test injects.
    ASSERT_EQ(quonSimInjectFailure("QHalReconfigureFpga", QHAL_ERR_WRONG_PARTITION, 1, 1), 0);
    // The failure was armed for a single call: this one gets the injected code, and the same call
    // right after it succeeds.
    EXPECT_EQ(HAL(QHalReconfigureFpga)(rec, 0, 0), QHAL_ERR_WRONG_PARTITION);
    EXPECT_EQ(HAL(QHalReconfigureFpga)(rec, 0, 0), 0);
    char list[512];
    size_t size = sizeof list;
    ASSERT_EQ(HAL(QHalGetPartitionList)(rec, list, &size), 0);
    EXPECT_NE(std::string(list).find("{app-1} Acquisition"), std::string::npos);
    // The size goes in as the room in the buffer. When that is too small, the call fails and
    // writes back the larger size it needs.
    size = 3;
    EXPECT_EQ(HAL(QHalGetPartitionList)(rec, list, &size), -200);
    EXPECT_GT(size, 3u);
    EXPECT_EQ(HAL(QHalFreeDevice)(rec), 0);
}

TEST_F(BoardTest, RegistersAreOneFileForQuonHalAndQuonHw)
{
    QHalDevice* rec = HAL(QHalInitDevice)(1);
    uint64_t v = 0;
    ASSERT_EQ(HAL(QHalRegisterRead)(rec, 7, &v), 0);
    EXPECT_EQ(v, 42u);  // the configured initial value
    EXPECT_EQ(HAL(QHalFreeDevice)(rec), 0);

    // The low half comes first: 0x89ABCDEF and 0x01234567 make 0x0123456789ABCDEF.
    ASSERT_EQ(HW(quonHwWriteRegister)(device_, 20, 0x89ABCDEF, 0x01234567), 0);
    ASSERT_EQ(HAL(QHalRegisterRead)(device_, 20, &v), 0);
    EXPECT_EQ(v, 0x0123456789ABCDEFull);
    ASSERT_EQ(HAL(QHalRegisterWrite)(device_, 21, 99), 0);
    ASSERT_EQ(HW(QuonRegisterRead)(device_, 21, &v), 0);
    EXPECT_EQ(v, 99u);
    // Through this call 1000021 reads the same register as 21, so the 99 written above comes back.
    ASSERT_EQ(HW(quonHwReadRegister)(device_, 1000021, &v), 0);
    EXPECT_EQ(v, 99u);
    volatile uint64_t* file = nullptr;
    // Gives direct access to the registers as an array indexed by register number. The pointer is
    // handed back with QuonFreeAccessPointer.
    ASSERT_EQ(HW(QuonGetAccessPointer)(device_, &file), 0);
    EXPECT_EQ(file[21], 99u);
    EXPECT_EQ(HW(QuonFreeAccessPointer)(device_, file), 0);

    EXPECT_EQ(HAL(QHalRegisterWrite)(device_, 5000, 1), QHAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(HAL(QHalRegisterRead)(device_, -1, &v), QHAL_ERR_INVALID_ARGUMENT);
    // quon_hw has an error code of its own for a missing device, different from quon_hal's.
    EXPECT_EQ(HW(QuonRegisterRead)(nullptr, 1, &v), QUON_HW_ERR_INVALID_HANDLE);
    EXPECT_EQ(HW(QuonDmaStartWrite)(device_, 0, nullptr, 1, 0), QHAL_ERR_NOT_IMPLEMENTED);
    int32_t type = 0;
    // Here the value comes back through the pointer and the return value is just the status,
    // whereas QHalGetBoardInfoInt returns the value itself.
    EXPECT_EQ(HW(QuonGetBoardInfoInt)(device_, "board/type", &type), 0);
    EXPECT_EQ(type, 2915);
    // Failures can be injected into quon_hw functions by name as well. This one may still be armed
    // at the end of the test, and TearDown removes it.
    ASSERT_EQ(quonSimInjectFailure("quonHwReadRegister", -55, 1, -1), 0);
    EXPECT_EQ(HW(quonHwReadRegister)(device_, 21, &v), -55);
}

TEST_F(BoardTest, UserDataAreaKeepsWhatIsWrittenWithinItsRange)
{
    const char text[] = "calibration 17";
    // sizeof counts the closing zero too, so 15 bytes are written from offset 100 and the text
    // read back is terminated.
    ASSERT_EQ(HAL(QHalWriteConfig)(device_, text, sizeof text, QHAL_CONFIG_TAG_USER, 100), 0);
    char back[sizeof text] = {};
    ASSERT_EQ(HAL(QHalReadConfig)(device_, back, sizeof back, QHAL_CONFIG_TAG_USER, 100), 0);
    EXPECT_STREQ(back, text);
    // The area ends at 4096: 8 bytes from 4090 would reach 4098 and are refused, while the same 8
    // bytes from 4088 end exactly at the limit and are accepted below.
    EXPECT_LT(HAL(QHalReadConfig)(device_, back, 8, QHAL_CONFIG_TAG_USER, 4090), 0);
    // Taken as a signed number this offset would be -16 and would slip under the limit, so the
    // range check must treat it as unsigned.
    EXPECT_LT(HAL(QHalWriteConfig)(device_, text, 8, QHAL_CONFIG_TAG_USER, 0xFFFFFFF0u), 0);
    // Offset and length would fit, so it is the unknown tag that is refused.
    EXPECT_LT(HAL(QHalReadConfig)(device_, back, 8, 0x12345678, 0), 0);
    EXPECT_EQ(HAL(QHalReadConfig)(device_, back, 8, QHAL_CONFIG_TAG_USER, 4088), 0);
}

TEST_F(BoardTest, LedsClocksAndCameraPresence)
{
    ASSERT_EQ(HAL(QHalSetLEDs)(device_, 0x5), 0);
    uint16_t a = 0, b = 0;
    ASSERT_EQ(HAL(QHalGetLEDs)(device_, &a, &b), 0);
    // The two results are combined, so a light counts as set when both of them report it: 0x5 asks
    // for bits 0 and 2.
    EXPECT_EQ(a & b, 0x5);
    uint32_t hz = 0;
    ASSERT_EQ(HAL(QHalSetFpgaClk)(device_, 200000000), 0);
    ASSERT_EQ(HAL(QHalGetFpgaClk)(device_, &hz), 0);
    EXPECT_EQ(hz, 200000000u);
    EXPECT_EQ(HAL(QHalGetCameraStatusExtended)(device_, 0), 0);
    ASSERT_EQ(quonSimSetCameraPresent(0, 0, true), 0);
    EXPECT_EQ(HAL(QHalGetCameraStatusExtended)(device_, 0), 1);
    // Starts at -1, a value that neither answer uses, so a call that left it untouched would be
    // noticed.
    int32_t status = -1;
    EXPECT_EQ(HW(QuonGetCameraStatusExtended)(device_, 0, &status), 0);
    EXPECT_EQ(status, 1);
}

// A queue's lock belongs to the device that took it. A second device on the same board plays the
// competitor until the end.
TEST_F(BoardTest, DataQueuesHoldInjectedEventsAndCountLostWords)
{
    ASSERT_EQ(HAL(QHalDataQueueClear)(device_, 3), 0);
    ASSERT_EQ(HAL(QHalDataQueueAcquireLock)(device_, 3), 0);
    QHalDevice* other = HAL(QHalInitDevice)(0);
    EXPECT_EQ(HAL(QHalDataQueueAcquireLock)(other, 3), QHAL_ERR_IN_USE);

    // One bit for each queue to watch. The call overwrites the mask with the queues that have
    // data, so it is set afresh before the next poll.
    uint64_t mask = 1ull << 3;
    EXPECT_EQ(HAL(QHalDataQueuePoll)(device_, &mask, 10), QHAL_ERR_TIMEOUT);
    const uint16_t payload[] = {0xAAAA, 0xBBBB};
    // Seven words: one for the event, two of payload and four of 16 bits each for the timestamp.
    ASSERT_EQ(quonSimInjectEvent(0, 3, 0x4, payload, 2, true, 0x0001000200030004ull, false), 7);
    // Queue 9 is watched too but holds nothing, so its bit must be gone afterwards.
    mask = (1ull << 3) | (1ull << 9);
    ASSERT_EQ(HAL(QHalDataQueuePoll)(device_, &mask, 1000), 0);
    EXPECT_EQ(mask, 1ull << 3);
    ASSERT_EQ(HAL(QHalDataQueueGetNrOfWords)(device_, 3), 7);
    uint32_t words[8] = {};
    ASSERT_EQ(HAL(QHalDataQueueReadBufferLong)(device_, 3, words, 30, 0), 28);  // whole words only
    EXPECT_EQ(words[0], 0x4u);
    EXPECT_EQ(words[1], 0xAAAAu);
    EXPECT_EQ(words[2], 0xBBBBu | 0x40000u);  // the timestamp mark
    // The timestamp 0x0001000200030004 follows with its highest 16 bits first, so word 3 holds 1
    // and word 6 holds 4.
    EXPECT_EQ(words[3], 0x1u);
    EXPECT_EQ(words[6], 0x4u | 0x10000u);      // end bit on the last word
    EXPECT_EQ(HAL(QHalDataQueueReadBufferLong)(device_, 3, words, 28, 0), 0);

    // A full queue counts what it cannot take.
    std::vector<uint32_t> many(5000, 1);
    // The queue holds 4096 words, so 5000 - 4096 = 904 are lost and counted.
    EXPECT_EQ(quonSimInjectQueueWords(0, 3, many.data(), 5000), 4096);
    EXPECT_EQ(HAL(QHalDataQueueGetNrOfLostWords)(device_, 3), 904);
    EXPECT_EQ(HAL(QHalDataQueueGetStatus)(device_, 3), 3);
    EXPECT_EQ(HAL(QHalDataQueueClear)(device_, 3), 0);
    EXPECT_EQ(HAL(QHalDataQueueGetNrOfWords)(device_, 3), 0);

    // A reader waits for words written later.
    std::thread writer([&] {
        // Gives the reader time to start waiting. Should the write come first, the word stays in
        // the queue and the test still passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint32_t w = 0x10007;
        // Writing goes through although device_ holds the queue's lock.
        HAL(QHalDataQueueWriteBuffer)(other, 3, &w, 4, 0);
    });
    EXPECT_EQ(HAL(QHalDataQueueReadBuffer)(device_, 3, words, 4, 5000), 4);
    EXPECT_EQ(words[0], 0x10007u);
    // Joined before the other device is closed, because the thread uses it.
    writer.join();

    EXPECT_EQ(HAL(QHalDataQueueReleaseLock)(other, 3), QHAL_ERR_IN_USE);
    EXPECT_EQ(HAL(QHalDataQueueReleaseLock)(device_, 3), 0);
    EXPECT_EQ(HAL(QHalDataQueueAcquireLock)(other, 3), 0);
    EXPECT_EQ(HAL(QHalFreeDevice)(other), 0);  // closing a device gives its queues back
    EXPECT_EQ(HAL(QHalDataQueueAcquireLock)(device_, 3), 0);
    // Queues are numbered from 0 and a mask has 64 bits, so 64 is the first number outside.
    EXPECT_EQ(HAL(QHalDataQueueGetNrOfWords)(device_, 64), QHAL_ERR_INVALID_ARGUMENT);
}

// What a callback has received, shared between the library's thread and the test. The values lie
// flat, three for each notification.
struct Heard {
    std::mutex mutex;
    std::vector<uint32_t> values;
    std::atomic<pthread_t> thread{};
};

// The context says which Heard to fill, so one function serves both registrations. All three
// values go in under one lock, so a reader never sees part of a notification.
int notifyCallback(uint32_t notification, uint32_t param1, uint32_t param2, void* context)
{
    auto* heard = static_cast<Heard*>(context);
    std::lock_guard<std::mutex> guard(heard->mutex);
    heard->values.insert(heard->values.end(), {notification, param1, param2});
    heard->thread = pthread_self();
    return 0;
}

TEST_F(BoardTest, NotificationsReachRegisteredCallbacksOnAThreadOfTheLibrary)
{
    // The library keeps pointers to both objects while they are registered, so they are
    // unregistered below before they go out of scope.
    Heard onBoard, onAll;
    ASSERT_EQ(HAL(QHalRegisterAsyncNotifyCallback)(device_, notifyCallback, &onBoard), 0);
    // Registered without a device, the callback hears the notifications of the boards in general,
    // not of one device's board.
    ASSERT_EQ(HAL(QHalRegisterAsyncNotifyCallback)(nullptr, notifyCallback, &onAll), 0);
    ASSERT_EQ(HAL(QHalSetAsyncNotify)(device_, 5, 10, 20), 0);
    ASSERT_EQ(quonSimInjectNotification(0, 6, 11, 21), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Takes the lock, because the callback may be adding values at the same moment.
    auto count = [](Heard& h) {
        std::lock_guard<std::mutex> guard(h.mutex);
        return h.values.size();
    };
    // Two notifications of three values make six. The deadline ends the wait if one never comes,
    // and the comparison below then fails instead of hanging.
    while ((count(onBoard) < 6 || count(onAll) < 6) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
        std::lock_guard<std::mutex> guard(onBoard.mutex);
        EXPECT_EQ(onBoard.values, (std::vector<uint32_t>{5, 10, 20, 6, 11, 21}));
        EXPECT_FALSE(pthread_equal(onBoard.thread.load(), pthread_self()));
    }
    uint32_t n = 0, p1 = 0, p2 = 0;
    // Gives the newest pending notification. Once 6 is reset, 5 appears again with its own
    // parameters.
    ASSERT_EQ(HAL(QHalGetAsyncNotify)(device_, &n, &p1, &p2), 0);
    EXPECT_EQ(n, 6u);
    ASSERT_EQ(HAL(QHalResetAsyncNotify)(device_, 6, 0, 0), 0);
    ASSERT_EQ(HAL(QHalGetAsyncNotify)(device_, &n, &p1, &p2), 0);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(p1, 10u);

    EXPECT_EQ(HAL(QHalUnregisterAsyncNotifyCallback)(device_, notifyCallback, &onBoard), 0);
    EXPECT_EQ(HAL(QHalUnregisterAsyncNotifyCallback)(nullptr, notifyCallback, &onAll), 0);
    // The registration is already gone, so removing it a second time is reported as an error.
    EXPECT_NE(HAL(QHalUnregisterAsyncNotifyCallback)(nullptr, notifyCallback, &onAll), 0);
    ASSERT_EQ(HAL(QHalSetAsyncNotify)(device_, 7, 0, 0), 0);
    // Time for a wrongly delivered notification to arrive; without it the check below could pass
    // too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(count(onBoard), 6u);  // no longer called
}

}  // namespace
