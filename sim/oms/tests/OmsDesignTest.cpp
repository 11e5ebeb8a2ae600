// The design-tool runtime stand-in behind a grabber opened on a simulated
// design file, set up the way grabber initialisation does it: device open,
// design loaded by modrun, the design-tool runtime found in the design's
// operator folder and entered, its entries bound. Everything below goes
// through the bound entries of the handle record.
#include "ParameterInfoTable.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"
#include "hap/EntryBinding.h"
#include "hap/HapAppletLoader.h"
#include "TempDir.h"

#include <outside/modrun.h>
#include <outside/oms.h>
#include <outside/quon_hal.h>
#include <tavrik5_errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace quon::runtime;

namespace {

// The first two parameters are written and read here as type 2, an unsigned 32-bit number; the
// label is a text, moved as type 6 into the caller's buffer or as type 22 as a handed-out string.
const char* const xLength = "Device1_Process0_Buffer_0_XLength";
const char* const yLength = "Device1_Process0_Buffer_0_YLength";
const char* const label = "Device1_Process0_Statistics_Label";

// The bound entry of a slot, typed as the entry it holds.
#define ENTRY(name) entryAs<decltype(&::name)>(&record(), EntrySlot::name)

// Each test gets a fresh grabber with the design loaded, so values set in one test do not reach
// the next. The control sits behind a pointer so that a test can end the grabber early and look at
// what remains.
class OmsDesignTest : public ::testing::Test {
protected:
    // The steps depend on each other: the design load fills in the applet name that the applet
    // load then takes, and the binding dereferences the applet library. A failed ASSERT here keeps
    // GoogleTest from running the test body, so the tests use the record without checking it
    // again.
    void SetUp() override
    {
        control = std::make_unique<ZuControl>();
        Zu_Struct_s& h = record();
        h.device = QHalInitDevice(0);
        ASSERT_NE(h.device, nullptr);
        h.hapHandle = HapLoadHapFileWithTypeEx("Acq_QuadDmaEvents.hap", &h.appletName, 2915, 1);
        ASSERT_NE(h.hapHandle, nullptr);
        ASSERT_EQ(hap::loadHapApplet(&h, h.appletName, 0, nullptr, {}), 0);
        hap::bindOptionalEntries(h, *control->appletLibrary);
    }

    // The reference reaches into the control and is dead once the control is reset.
    Zu_Struct_s& record() { return control->handle; }

    // An unknown path comes back as a negative error code, not as an id, and is not checked here;
    // setU32 would pass such a code on as the parameter.
    int32_t id(const char* path) { return ENTRY(Zu_getParameterIdByName)(&record(), path); }

    // Returns the entry's own code instead of asserting it, so that tests can also expect a
    // refusal, such as -6000 for a length of 0.
    int32_t setU32(const char* path, uint32_t value)
    {
        return ENTRY(Zu_setParameterWithType)(&record(), id(path), &value, 0, 2);
    }

    uint32_t getU32(int32_t parameter, uint32_t dma = 0)
    {
        // The start value shows up in the caller's comparison if the entry reports success without
        // writing anything.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(ENTRY(Zu_getParameterWithType)(&record(), parameter, &value, dma, 2), 0) << parameter;
        return value;
    }

    std::unique_ptr<ZuControl> control;
};

TEST_F(OmsDesignTest, EntriesComeFromTheDesignToolRuntime)
{
    for (EntrySlot slot : {EntrySlot::Zu_AcquireEx, EntrySlot::Zu_stopAcquireEx,
                           EntrySlot::Zu_getLastPicNumberBlockingEx, EntrySlot::Zu_getLastPicNumberEx,
                           EntrySlot::Zu_getStatusEx, EntrySlot::Zu_getImagePtrEx, EntrySlot::Zu_getParameterIdByName,
                           EntrySlot::Zu_getParameterWithType, EntrySlot::Zu_setParameterWithType,
                           EntrySlot::Zu_freeParameterStringWithType, EntrySlot::Zu_getParameterInfo,
                           EntrySlot::Zu_saveConfig, EntrySlot::Zu_loadConfig, EntrySlot::Zu_getLastErrorNumber,
                           EntrySlot::Zu_getAppletId, EntrySlot::Zu_getEventMask, EntrySlot::Zu_getEventName})
        EXPECT_NE(entryAddress(&record(), slot), nullptr) << static_cast<int>(slot);
    EXPECT_EQ(entryAddress(&record(), EntrySlot::Zu_AllocMemHead), nullptr) << "memory falls back to quon_hal";
    EXPECT_NE(record().appletObject, nullptr);
    EXPECT_EQ(record().dmaCount, 1);
    EXPECT_NE(record().omsInterface, nullptr) << "entered through OM_entryIf";
}

// Runs ten counted pictures through a ring of four buffers and checks the state before, during and
// after the run, then the refusals.
TEST_F(OmsDesignTest, AcquisitionOnTheSimulatedDma)
{
    // The geometry has to stand before the start: 64 x 16 at one byte per pixel gives the 1024
    // bytes that each buffer holds and that the DMA length is compared with below.
    ASSERT_EQ(setU32(xLength, 64), 0);
    ASSERT_EQ(setU32(yLength, 16), 0);
    constexpr int buffers = 4;
    constexpr size_t frameBytes = 64 * 16;
    // The vectors are sized once and not touched again, since the DMA list keeps working with
    // their addresses and the picture pointers are compared with them.
    std::vector<std::vector<uint8_t>> memory(buffers, std::vector<uint8_t>(frameBytes));
    dma_mem* head = QHalGetVirtualUserBuffer(record().device, frameBytes * buffers, buffers);
    ASSERT_NE(head, nullptr);
    for (int i = 0; i < buffers; ++i)
        ASSERT_GE(QHalAddUserBuffer(record().device, head, memory[i].data(), frameBytes, i), 0);

    const int32_t status = id("ZU_DMASTATUS");
    EXPECT_EQ(status, OMS_ID_DMA_STATUS);
    EXPECT_EQ(getU32(status), 0u);
    // Ten pictures on DMA 0. The status then reads 1 and goes back to 0 after the stop below.
    ASSERT_EQ(ENTRY(Zu_AcquireEx)(&record(), 0, 10, 1, head), 0);
    EXPECT_EQ(getU32(status), 1u);
    EXPECT_EQ(ENTRY(Zu_getLastPicNumberBlockingEx)(&record(), 10, 0, 5, head), 10);
    EXPECT_EQ(ENTRY(Zu_getLastPicNumberEx)(&record(), 0, head), 10);
    // With four buffers only the last four of the ten pictures are still in memory. Picture n lies
    // in buffer (n - 1) % 4, so 7, 8, 9 and 10 are in buffers 2, 3, 0 and 1.
    for (int32_t picture = 7; picture <= 10; ++picture) {
        const int index = (picture - 1) % buffers;
        EXPECT_EQ(ENTRY(Zu_getImagePtrEx)(&record(), picture, 0, head), memory[index].data()) << picture;
        EXPECT_EQ(QHalGetDmaLength(record().device, head, index), frameBytes) << "the design's frame geometry";
        EXPECT_GE(ENTRY(Zu_getStatusEx)(&record(), 100, picture, 0, head), 0);
    }
    // Picture 11 can't come after a run of ten, so the wait ends with the code for an inactive
    // channel, and the last error repeats that code.
    EXPECT_EQ(ENTRY(Zu_getLastPicNumberBlockingEx)(&record(), 11, 0, 1, head), QHAL_ERR_NOT_ACTIVE)
        << "a counted acquisition stops by itself";
    EXPECT_EQ(ENTRY(Zu_getLastErrorNumber)(&record()), QHAL_ERR_NOT_ACTIVE);
    EXPECT_EQ(ENTRY(Zu_stopAcquireEx)(&record(), 0, head, 0), 0);
    EXPECT_EQ(getU32(status), 0u);

    // DMA index 16 is refused with -61, and the status query 99 as an invalid parameter, while
    // query 100 was answered in the loop above.
    EXPECT_EQ(ENTRY(Zu_AcquireEx)(&record(), 16, 1, 1, head), -61);
    EXPECT_EQ(ENTRY(Zu_getStatusEx)(&record(), 99, 1, 0, head), ZU_ERR_INVALID_PARAMETER);
    // The list goes back after the stop, when the DMA no longer writes to its buffers.
    EXPECT_EQ(QHalFreeVirtualUserBuffer(record().device, head), 0);
}

TEST_F(OmsDesignTest, ParametersByDesignPath)
{
    // Ids of design parameters start at OMS_ID_DESIGN_BASE; a path the design does not know yields
    // an error code that is also kept as the last error.
    const int32_t width = id(xLength);
    EXPECT_GE(width, OMS_ID_DESIGN_BASE);
    EXPECT_EQ(id("Device1_Process0_Buffer_0_NoSuch"), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(ENTRY(Zu_getLastErrorNumber)(&record()), ZU_ERR_INVALID_PARAMETER);

    EXPECT_EQ(setU32(xLength, 320), 0);
    EXPECT_EQ(getU32(width), 320u);
    // The caller's type decides the width written: type 5 converts the 32-bit length to a double,
    // type 3 to a signed 64-bit number.
    double asDouble = 0;
    EXPECT_EQ(ENTRY(Zu_getParameterWithType)(&record(), width, &asDouble, 0, 5), 0);
    EXPECT_EQ(asDouble, 320.0);
    int64_t asInt64 = 0;
    EXPECT_EQ(ENTRY(Zu_getParameterWithType)(&record(), width, &asInt64, 0, 3), 0);
    EXPECT_EQ(asInt64, 320);

    // The parameter's range starts at 1, so 0 is the nearest value that must fail. The read
    // afterwards proves that the 320 is still in place.
    EXPECT_EQ(setU32(xLength, 0), -6000) << "below the design's limit";
    EXPECT_EQ(ENTRY(Zu_getLastErrorNumber)(&record()), -6000);
    EXPECT_EQ(getU32(width), 320u) << "a refused write changes nothing";
    uint64_t frames = 5;
    EXPECT_EQ(ENTRY(Zu_setParameterWithType)(&record(), id("Device1_Process0_Statistics_FrameCount"), &frames, 0, 4),
              -702)
        << "read-only";

    // The untyped entry takes no type code and writes the parameter's own type, here four bytes.
    uint32_t untyped = 0;
    EXPECT_EQ(ENTRY(Zu_getParameter)(&record(), width, &untyped, 0), 0);
    EXPECT_EQ(untyped, 320u);

    // Walks the list by index, 0 to count - 1. The id found by index must equal the id found by
    // name, and the index just past the end gives a null name instead of an error text.
    const int32_t count = ENTRY(Zu_getNrOfParameter)(&record());
    ASSERT_GT(count, 0);
    bool listed = false;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = ENTRY(Zu_getParameterName)(&record(), i);
        ASSERT_NE(name, nullptr) << i;
        EXPECT_EQ(ENTRY(Zu_getParameterId)(&record(), i), id(name)) << name;
        listed |= std::strcmp(name, xLength) == 0;
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(ENTRY(Zu_getParameterName)(&record(), count), nullptr);
}

// Type 6 copies a text into a buffer the caller owns, type 22 hands out a string that the caller
// gives back through the free entry.
TEST_F(OmsDesignTest, TextsInTheCallersBufferAndHandedOut)
{
    const int32_t text = id(label);
    char buffer[OMS_TEXT_LIMIT];
    ASSERT_EQ(ENTRY(Zu_getParameterWithType)(&record(), text, buffer, 0, 6), 0);
    EXPECT_STREQ(buffer, "quad");

    const char* newText = "left-camera";
    ASSERT_EQ(ENTRY(Zu_setParameterWithType)(&record(), text, newText, 0, 6), 0);
    char* handed = nullptr;
    ASSERT_EQ(ENTRY(Zu_getParameterWithType)(&record(), text, &handed, 0, 22), 0);
    ASSERT_NE(handed, nullptr);
    EXPECT_STREQ(handed, "left-camera");
    // The refused free with type 6 leaves the string handed out, which is why the same pointer can
    // still go back with type 22. After that it is unknown and the third call fails.
    EXPECT_EQ(ENTRY(Zu_freeParameterStringWithType)(&record(), text, handed, 0, 6), -2078) << "only type 22";
    EXPECT_EQ(ENTRY(Zu_freeParameterStringWithType)(&record(), text, handed, 0, 22), 0);
    EXPECT_EQ(ENTRY(Zu_freeParameterStringWithType)(&record(), text, handed, 0, 22), ZU_ERR_INVALID_PARAMETER)
        << "a string goes back once";

    // Texts too long for the largest buffer a caller passes are refused, not cut.
    const std::string longText(OMS_TEXT_LIMIT, 'x');
    // OMS_TEXT_LIMIT characters plus the terminating zero need one byte more than the buffer has.
    // The write is accepted; it is the type 6 read that fails, while type 22 still hands out the
    // full text.
    ASSERT_EQ(ENTRY(Zu_setParameterWithType)(&record(), text, longText.c_str(), 0, 6), 0);
    EXPECT_EQ(ENTRY(Zu_getParameterWithType)(&record(), text, buffer, 0, 6), ZU_ERR_SIZE);
    // Strings still handed out when the grabber goes are the runtime's to free.
    ASSERT_EQ(ENTRY(Zu_getParameterWithType)(&record(), text, &handed, 0, 22), 0);
    // This string is deliberately not given back, so the fixture's teardown runs with it
    // outstanding.
    EXPECT_EQ(std::string(handed), longText);
}

// The runtime passes type -1 (the parameter's own type) to the typed entries
// for every untyped read and write; each kind must answer in its own width.
TEST_F(OmsDesignTest, OwnTypeThroughTheTypedEntries)
{
    constexpr int32_t ownType = -1;
    ASSERT_EQ(setU32(xLength, 320), 0);
    struct Row {
        int32_t parameter;
        std::size_t width;  // bytes the parameter's own type fills
        uint64_t expected;  // those bytes, little-endian
    };
    // The design's temperature reads 45.5. Its bit pattern is copied into an integer so that all
    // rows can be compared the same way.
    const double celsius = 45.5;
    uint64_t celsiusBits = 0;
    std::memcpy(&celsiusBits, &celsius, sizeof celsius);
    for (const Row& row : {Row{id(xLength), 4, 320}, Row{id("Device1_Process0_Statistics_Temperature"), 8, celsiusBits},
                           Row{OMS_ID_NR_OF_DMAS, 4, 4}}) {
        // The buffer is wider than any of the values and filled with 0xA5, so the byte right after
        // the value shows an entry that writes too much. For the length 320 the first four bytes
        // become 40 01 00 00 and value[4] must still be A5.
        unsigned char value[16];
        std::memset(value, 0xA5, sizeof value);
        ASSERT_EQ(ENTRY(Zu_getParameterWithType)(&record(), row.parameter, value, 0, ownType), 0) << row.parameter;
        // Starts at zero because only the low bytes are copied in: four for the 32-bit rows, eight
        // for the double.
        uint64_t read = 0;
        std::memcpy(&read, value, row.width);
        EXPECT_EQ(read, row.expected) << row.parameter;
        EXPECT_EQ(value[row.width], 0xA5) << row.parameter << ": nothing beyond the own type";
    }
    char text[OMS_TEXT_LIMIT] = {};
    ASSERT_EQ(ENTRY(Zu_getParameterWithType)(&record(), id(label), text, 0, ownType), 0);
    EXPECT_STREQ(text, "quad");

    // Writes take the own type as well: the entry reads four bytes for the length and a
    // zero-terminated text for the label. Both are read back with explicit types.
    const uint32_t width = 512;
    ASSERT_EQ(ENTRY(Zu_setParameterWithType)(&record(), id(xLength), &width, 0, ownType), 0);
    EXPECT_EQ(getU32(id(xLength)), 512u);
    ASSERT_EQ(ENTRY(Zu_setParameterWithType)(&record(), id(label), "own-type", 0, ownType), 0);
    ASSERT_EQ(ENTRY(Zu_getParameterWithType)(&record(), id(label), text, 0, 6), 0);
    EXPECT_STREQ(text, "own-type");

    // An id the design does not have: refused with its code, nothing written.
    uint32_t untouched = 0xDEADBEEF;
    // Far above the design's first id. With type -1 the entry has to look up the parameter to know
    // its type, so an unknown id must fail before anything is written.
    const int32_t unknown = OMS_ID_DESIGN_BASE + 99999;
    EXPECT_LT(ENTRY(Zu_getParameterWithType)(&record(), unknown, &untouched, 0, ownType), 0);
    EXPECT_EQ(untouched, 0xDEADBEEF);
    EXPECT_LT(ENTRY(Zu_getLastErrorNumber)(&record()), 0);
    EXPECT_LT(ENTRY(Zu_setParameterWithType)(&record(), unknown, &width, 0, ownType), 0);
}

TEST_F(OmsDesignTest, IdsTheRuntimeAnswersItself)
{
    struct Row {
        int32_t parameter;
        uint32_t dma;
        uint32_t value;
    };
    // The two port ids answer with the DMA index they are asked for, 2 and 3 here; the other three
    // rows are asked at DMA 0.
    for (const Row& row : {Row{OMS_ID_NR_OF_DMAS, 0, 4}, Row{OMS_ID_NR_OF_CAMS, 0, 1}, Row{OMS_ID_DMA_PORT, 2, 2},
                           Row{OMS_ID_CAM_PORT, 3, 3}, Row{OMS_ID_TIMEOUT, 0, 5}})
        EXPECT_EQ(getU32(row.parameter, row.dma), row.value) << row.parameter;
    // The timeout starts at 5 and can be written, unlike the number of DMAs, which refuses with
    // -702 as read-only design parameters do.
    uint32_t seconds = 12;
    EXPECT_EQ(ENTRY(Zu_setParameterWithType)(&record(), OMS_ID_TIMEOUT, &seconds, 0, 2), 0);
    EXPECT_EQ(getU32(OMS_ID_TIMEOUT), 12u);
    EXPECT_EQ(ENTRY(Zu_setParameterWithType)(&record(), OMS_ID_NR_OF_DMAS, &seconds, 0, 2), -702);
    // A signed -1 must be refused and not turn into a huge unsigned timeout.
    int32_t negative = -1;
    EXPECT_EQ(ENTRY(Zu_setParameterWithType)(&record(), OMS_ID_TIMEOUT, &negative, 0, 1), ZU_ERR_INVALID_PARAMETER);
    uint32_t value = 0;
    // There are four DMAs, so index 4 is the first one out of range.
    EXPECT_EQ(ENTRY(Zu_getParameterWithType)(&record(), OMS_ID_NR_OF_DMAS, &value, 4, 2), -61);
}

TEST_F(OmsDesignTest, ParameterTreeInTheSharedLayout)
{
    // The tree is asked for with 1 as its second argument; the same call with 4 at the end gives
    // null.
    const ParameterInfoNode* root = ENTRY(Zu_getParameterInfo)(&record(), 1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->recordSize, sizeof(ParameterInfoNode));
    EXPECT_EQ(root->kind, static_cast<uint32_t>(ParameterInfoKind_Category));
    // The lookup is the shared pattern code's, not the runtime's, so it finds the node only if
    // both sides agree on the record layout.
    const ParameterInfoNode* width = quon::templates::patterns::findParameterByName(root, xLength);
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->id, id(xLength));
    EXPECT_EQ(width->kind, static_cast<uint32_t>(ParameterInfoKind_UInt32));
    // These are the limits behind the refused writes: a length of 0 lies below the minimum of 1.
    EXPECT_EQ(width->value.u32.minimum, 1u);
    EXPECT_EQ(width->value.u32.maximum, 16384u);
    EXPECT_EQ(width->access, PARAMETER_INFO_READ | PARAMETER_INFO_WRITE);
    EXPECT_EQ(width->port, 1);
    const ParameterInfoNode* temperature =
        quon::templates::patterns::findParameterByName(root, "Device1_Process0_Statistics_Temperature");
    ASSERT_NE(temperature, nullptr);
    EXPECT_EQ(temperature->kind, static_cast<uint32_t>(ParameterInfoKind_Double));
    EXPECT_EQ(temperature->access, PARAMETER_INFO_READ);
    // The same pointer on the second call means that nodes a caller holds are not replaced by
    // asking again.
    EXPECT_EQ(ENTRY(Zu_getParameterInfo)(&record(), 1), root) << "built once";
    EXPECT_EQ(ENTRY(Zu_getParameterInfo)(&record(), 4), nullptr);
}

TEST_F(OmsDesignTest, ConfigurationRoundTrip)
{
    quon::testing::TempDir dir;
    const std::string file = (dir.path() / "design.cfg").string();
    ASSERT_EQ(setU32(xLength, 200), 0);
    ASSERT_EQ(ENTRY(Zu_setParameterWithType)(&record(), id(label), "saved label", 0, 6), 0);
    ASSERT_EQ(ENTRY(Zu_saveConfig)(&record(), file.c_str()), 0);
    {
        std::ifstream in(file);
        // The search from position 0 backwards can match only at the very start, so this checks
        // the header and leaves the settings after it open.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // What the runtime's opening reads: the design of the installation by its name.
        EXPECT_EQ(text.rfind("[Acq_QuadDmaEvents]\nHersteller='Tarvex GmbH';\nVersion='2.1';\n"
                             "HapName='Acq_QuadDmaEvents.hap';\n",
                             0),
                  0u)
            << text;
    }
    // The temporary stream is closed at the end of the statement, so the section is on disk before
    // the load. Its FileName line must be skipped, or the load would report it as a bad setting.
    std::ofstream(file, std::ios::app) << "\n[tavrik5]\nFileName='Acq';\n";  // the runtime's section
    // Both values are changed after the save; otherwise a load that does nothing would pass.
    ASSERT_EQ(setU32(xLength, 300), 0);
    ASSERT_EQ(ENTRY(Zu_setParameterWithType)(&record(), id(label), "changed", 0, 6), 0);
    ASSERT_EQ(ENTRY(Zu_loadConfig)(&record(), file.c_str()), 0);
    EXPECT_EQ(getU32(id(xLength)), 200u);
    char buffer[OMS_TEXT_LIMIT];
    ASSERT_EQ(ENTRY(Zu_getParameterWithType)(&record(), id(label), buffer, 0, 6), 0);
    EXPECT_STREQ(buffer, "saved label");

    // A bad line is reported; the good ones still count.
    std::ofstream(file) << "[x]\n" << xLength << "=77\n" << yLength << "=abc\nnot a line\n";
    // The length in the first line is applied although "abc" and the line without '=' make the
    // whole load fail, so an error does not mean that nothing changed.
    EXPECT_EQ(ENTRY(Zu_loadConfig)(&record(), file.c_str()), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(getU32(id(xLength)), 77u);
    // A file that can't be opened gives -101 for reading and for writing alike.
    EXPECT_EQ(ENTRY(Zu_loadConfig)(&record(), (dir.path() / "missing.cfg").c_str()), -101);
    EXPECT_EQ(ENTRY(Zu_saveConfig)(&record(), (dir.path() / "no-dir" / "x.cfg").c_str()), -101);

    // A file without one setting sets nothing: it is no configuration of the design.
    for (const char* text : {"", "[Acq_QuadDmaEvents]\nHersteller='Tarvex GmbH';\n# nothing else\n",
                             "[tavrik5]\nFileName='Acq';\n"}) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_EQ(ENTRY(Zu_loadConfig)(&record(), file.c_str()), ZU_ERR_BAD_CONFIG_FILE) << text;
        // Still the 77 from the partly bad file above, so none of these loads touched the
        // parameter.
        EXPECT_EQ(getU32(id(xLength)), 77u);
    }
}

TEST_F(OmsDesignTest, EventsOfTheDesign)
{
    // Each event has one bit: FrameStart is bit 0 and Histogram bit 3. An unknown name gives an
    // empty mask, not an error code.
    EXPECT_EQ(ENTRY(Zu_getEventMask)(&record(), "FrameStart"), 1u);
    EXPECT_EQ(ENTRY(Zu_getEventMask)(&record(), "Histogram"), 8u);
    EXPECT_EQ(ENTRY(Zu_getEventMask)(&record(), "DesignHousekeeping"), 0u) << "internal events are not offered";
    EXPECT_EQ(ENTRY(Zu_getEventMask)(&record(), "NoSuchEvent"), 0u);
    // The value 2 is bit 1 and names FrameEnd; 3 has two bits set and names no single event.
    EXPECT_STREQ(ENTRY(Zu_getEventName)(&record(), 2), "FrameEnd");
    EXPECT_EQ(ENTRY(Zu_getEventName)(&record(), 3), nullptr);
}

TEST_F(OmsDesignTest, FreeingTheGrabberStopsWhatTheAppletStarted)
{
    constexpr size_t frameBytes = 640 * 480;
    // One block holds both frames; the second buffer starts at frameBytes.
    std::vector<uint8_t> buffer(frameBytes * 2);
    dma_mem* head = QHalGetVirtualUserBuffer(record().device, buffer.size(), 2);
    ASSERT_NE(head, nullptr);
    ASSERT_GE(QHalAddUserBuffer(record().device, head, buffer.data(), frameBytes, 0), 0);
    ASSERT_GE(QHalAddUserBuffer(record().device, head, buffer.data() + frameBytes, frameBytes, 1), 0);
    // A picture count of 0 sets no end, so the acquisition is still running when the grabber goes.
    ASSERT_EQ(ENTRY(Zu_AcquireEx)(&record(), 0, 0, 1, head), 0);
    EXPECT_GE(ENTRY(Zu_getLastPicNumberBlockingEx)(&record(), 1, 0, 5, head), 1);
    // Copied now because record() can't be used once the control is gone.
    QHalDevice* device = record().device;
    // With this mark the control leaves the device open, so the test has to free it itself at the
    // end.
    record().deviceNotOwned = 1;  // kept to look at the channel afterwards
    control.reset();              // the buffers must be free of the DMA from here on
    // If the DMA were still running, the buffer number could move on within the 20 ms.
    const int newest = QHalDmaTestBuffer(device, 0, head);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(QHalDmaTestBuffer(device, 0, head), newest);
    // The buffer list belongs to the device and therefore goes first.
    QHalFreeVirtualUserBuffer(device, head);
    QHalFreeDevice(device);
}

}  // namespace

// The last error the runtime takes after an entry failed is that call's own:
// another thread's call on the same applet that fails otherwise in between
// (the order made certain by joining it there) does not lend it its code.
TEST_F(OmsDesignTest, TheLastErrorAfterAFailedEntryIsTheFailingThreadsOwn)
{
    EXPECT_EQ(id("Device1_Process0_Buffer_0_NoSuch"), ZU_ERR_INVALID_PARAMETER);
    int32_t otherSees = 0;
    // The thread is joined in the same statement, so its failure lies certainly between the main
    // thread's failure and its query, and otherSees can be read without a lock.
    std::thread([&] {
        EXPECT_EQ(setU32(xLength, 0), -6000);
        otherSees = ENTRY(Zu_getLastErrorNumber)(&record());
    }).join();
    EXPECT_EQ(otherSees, -6000);
    // The main thread still gets the code of its own failed lookup, not the -6000 of the other
    // thread, so the last error is kept per thread.
    EXPECT_EQ(ENTRY(Zu_getLastErrorNumber)(&record()), ZU_ERR_INVALID_PARAMETER);
}
