// quon_hal stand-in: library, devices, board information, designs,
// registers, configuration areas, LEDs, clocks and the management entries.
#include "Logging.h"
#include "HalCommon.h"

#include "BoardConfig.h"
#include "PerProcess.h"

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

using namespace quon::sim;

namespace {

// QHalGetDevice references, one per board, of this process (a fork child
// starts without its parent's).
struct SharedDevices {
    // Held for a whole lookup together with the change that follows it, so a count cannot move or
    // a slot be cleared between finding a device and acting on it.
    std::mutex mutex;
    // Indexed by board index. A null slot means that this process holds no counted device for that
    // board. The 64 entries match the range check in QHalGetDevice and the answer of
    // QHalGetMaxDevices, so the three must change together.
    Device* devices[64] = {};
};

SharedDevices& sharedDevices()
{
    // The static is built on the first call, and get() picks the table that belongs to the calling
    // process.
    static PerProcess<SharedDevices> registry;
    return registry.get();
}

// The boards' description, whose problem this stand-in reports for the
// process (see reportSimConfigProblem).
const SimConfig& boards()
{
    // Reporting comes first on every access, so each entry that goes through boards() also
    // surfaces a configuration problem before it uses the description.
    reportSimConfigProblem();
    return simConfig();
}

// Null with errno EFBIG where the process's file-size limit is too small
// for the board's shared block; errno 0 for any other failure.
Device* openDevice(int boardIndex)
{
    // Called for its reporting alone; the result is dropped. It runs before errno is cleared, so
    // whatever it leaves in errno cannot be taken for the reason of a failed open.
    boards();
    errno = 0;
    // Must precede the cast below: -1 as uint32_t would become 4294967295 and be looked up as a
    // board number. The caller sees null with errno 0.
    if (boardIndex < 0)
        return nullptr;
    // The Device refers to the Board and is a new object on each call, so opening one board twice
    // gives two handles that are freed separately.
    Board* board = Board::open(static_cast<uint32_t>(boardIndex));
    return board ? new Device(*board) : nullptr;
}

// Size exchange shared by text results: *size holds the capacity on entry and the bytes needed,
// terminator included, on return. For "abc" need is 4: a capacity of 3 copies nothing, sets *size
// to 4 and returns -200, and a second call with 4 bytes succeeds. A null buffer takes the same
// path, so it serves to ask for the size.
int copyOut(const std::string& text, char* buffer, size_t* size)
{
    if (!size)
        return QHAL_ERR_INVALID_ARGUMENT;
    const size_t need = text.size() + 1;
    // Compared before *size is overwritten below; the other order would make every non-null buffer
    // seem large enough.
    const bool fits = buffer && *size >= need;
    if (fits)
        std::memcpy(buffer, text.c_str(), need);
    *size = need;
    return fits ? QHAL_OK : -200;
}

}  // namespace

// An entry whose body is a function try block, as are the others here. A call that enterCall
// answers itself returns that code before any work is done.
QUON_EXPORT int QHalInitLibraries(void)
try {
    if (auto injected = enterCall("QHalInitLibraries", -1))
        return *injected;
    // Only the reporting matters here. The entry still returns QHAL_OK after a problem has been
    // reported, so callers cannot detect one from this result.
    boards();
    return QHAL_OK;
}
// Supplies the handler that the function try block requires. Its argument has to suit the entry's
// return type: an error code for int entries, nullptr for those that return a pointer.
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalFreeLibraries(void)
try {
    if (auto injected = enterCall("QHalFreeLibraries", -1))
        return *injected;
    return QHAL_OK;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT QHalDevice* QHalInitDevice(int boardIndex)
try {
    // A pointer result cannot carry the injected code, so it is dropped and the failure shows as
    // null with errno EIO. That stays distinct from the errno 0 or EFBIG of openDevice.
    if (enterCall("QHalInitDevice", boardIndex)) {
        errno = EIO;
        return nullptr;
    }
    return reinterpret_cast<QHalDevice*>(openDevice(boardIndex));
}
HAL_STOPPED_HOLDER(nullptr)

QUON_EXPORT QHalDevice* QHalInitDeviceEx(int boardIndex, int flags)
try {
    if (enterCall("QHalInitDeviceEx", boardIndex)) {
        errno = EIO;
        return nullptr;
    }
    // The flags are only checked for the range 0 to 7. They are not passed on, so each accepted
    // value opens the device just as QHalInitDevice does.
    if (flags < 0 || flags > 7) {
        errno = EINVAL;
        return nullptr;
    }
    return reinterpret_cast<QHalDevice*>(openDevice(boardIndex));
}
HAL_STOPPED_HOLDER(nullptr)

QUON_EXPORT int QHalFreeDevice(QHalDevice* device)
try {
    HAL_ENTRY_CODE("QHalFreeDevice");
    {
        // Deleting a device that is still in the table would leave a dangling pointer for the next
        // QHalGetDevice to hand out, so such a handle is refused. The inner block releases the
        // mutex before the delete, which needs no lock because the device is in no slot.
        SharedDevices& shared = sharedDevices();
        std::lock_guard<std::mutex> guard(shared.mutex);
        for (auto* s : shared.devices)
            if (s == d)
                return QHAL_ERR_INVALID_HANDLE;  // a counted reference goes back with QHalPutDevice
    }
    delete d;
    return QHAL_OK;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT QHalDevice* QHalGetDevice(int boardIndex)
try {
    if (enterCall("QHalGetDevice", boardIndex)) {
        errno = EIO;
        return nullptr;
    }
    // Cleared here as well as in openDevice, because the range check below returns without
    // reaching openDevice and would otherwise leave an old errno value to be read as the reason.
    errno = 0;
    if (boardIndex < 0 || boardIndex >= 64)
        return nullptr;
    SharedDevices& shared = sharedDevices();
    // Stays locked through openDevice, so two threads asking for the same board cannot both find
    // the slot empty and create two devices.
    std::lock_guard<std::mutex> guard(shared.mutex);
    // A reference to the slot, so the assignment below stores the new device in the table. If
    // opening fails the slot stays null and a later call tries again. Repeated calls for one board
    // return the same handle and only raise its count.
    Device*& d = shared.devices[boardIndex];
    if (d)
        ++d->references;
    else
        d = openDevice(boardIndex);
    return reinterpret_cast<QHalDevice*>(d);
}
HAL_STOPPED_HOLDER(nullptr)

QUON_EXPORT int QHalPutDevice(QHalDevice* device)
try {
    HAL_ENTRY_CODE("QHalPutDevice");
    SharedDevices& shared = sharedDevices();
    std::lock_guard<std::mutex> guard(shared.mutex);
    // Taken by reference because the slot itself is cleared below. The search compares pointers,
    // so a handle from QHalInitDevice matches no slot and is refused.
    for (auto& s : shared.devices) {
        if (s != d)
            continue;
        // The slot is emptied along with the last reference, under the mutex, so QHalGetDevice
        // sees either a live device or an empty slot. With a count of 2, the first call leaves 1
        // and keeps the device; the second reaches 0 and deletes it.
        if (--d->references == 0) {
            s = nullptr;
            delete d;
        }
        return QHAL_OK;
    }
    return QHAL_ERR_INVALID_HANDLE;  // not a reference from QHalGetDevice
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetDeviceCount(void)
try {
    if (auto injected = enterCall("QHalGetDeviceCount", -1))
        return *injected;
    return static_cast<int>(boards().boards.size());
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetMaxDevices(void)
try {
    if (auto injected = enterCall("QHalGetMaxDevices", -1))
        return *injected;
    // The capacity of the shared device table, not the number of boards present, which
    // QHalGetDeviceCount gives.
    return 64;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetDeviceSpecificIndex(QHalDevice* device)
try {
    HAL_ENTRY_CODE("QHalGetDeviceSpecificIndex");
    // Counts the boards of the same type that are listed before this one. With types A, B, A the
    // third board gets 1, since only the first A precedes it. The index test comes before the type
    // test so that the board does not count itself.
    int n = 0;
    for (const auto& b : boards().boards) {
        if (b.index == d->board().index())
            return n;
        if (b.type == d->board().config().type)
            ++n;
    }
    return n;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetBoardIndex(QHalDevice* device, int)
try {
    HAL_ENTRY_CODE("QHalGetBoardIndex");
    return static_cast<int>(d->board().index());
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetDeviceStatus(QHalDevice* device)
try {
    HAL_ENTRY_CODE("QHalGetDeviceStatus");
    // Constant for any handle that passes the entry check; no board state is consulted.
    return 1;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int32_t QHalGetBoardInfoInt(QHalDevice* device, const char* key)
try {
    HAL_ENTRY_CODE("QHalGetBoardInfoInt");
    return d->infoInt(key);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT const char* QHalGetBoardInfoString(QHalDevice* device, const char* key)
try {
    HAL_ENTRY_VALUE("QHalGetBoardInfoString", nullptr);
    return d->infoString(key);
}
HAL_STOPPED_HOLDER(nullptr)

QUON_EXPORT int QHalSetBoardParamInt(QHalDevice* device, const char* key, int32_t value)
try {
    HAL_ENTRY_CODE("QHalSetBoardParamInt");
    return d->setParamInt(key, value);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalSetBoardParamString(QHalDevice* device, const char* key, const char* value)
try {
    HAL_ENTRY_CODE("QHalSetBoardParamString");
    return d->setParamString(key, value);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetBoardFeaturesXml(QHalDevice* device, char* buffer, size_t* size)
try {
    HAL_ENTRY_CODE("QHalGetBoardFeaturesXml");
    const BoardConfig& c = d->board().config();
    // The values are numbers and a 0 or 1 flag, so nothing needs XML escaping. A text attribute
    // added here would.
    const std::string xml = "<?xml version=\"1.0\"?>\n<BoardFeatures type=\"" + std::to_string(c.type)
        + "\" dmaChannels=\"" + std::to_string(c.dmaChannels) + "\" reconfigurable=\""
        + (c.reconfigurable ? "1" : "0") + "\"/>\n";
    return copyOut(xml, buffer, size);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

// ---- FPGA configuration ---------------------------------------------------------

QUON_EXPORT int QHalConfigureFpga(QHalDevice* device, HapDesign* design)
try {
    HAL_ENTRY_CODE("QHalConfigureFpga");
    // The flag is the only difference from QHalConfigureSlave, which passes true; both otherwise
    // share the path through Device::configure.
    return d->configure(design, false);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalConfigureSlave(QHalDevice* device, HapDesign* design)
try {
    HAL_ENTRY_CODE("QHalConfigureSlave");
    return d->configure(design, true);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalUnloadFpga(QHalDevice* device)
try {
    HAL_ENTRY_CODE("QHalUnloadFpga");
    return d->unload();
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalReleaseFpga(QHalDevice* device)
try {
    HAL_ENTRY_CODE("QHalReleaseFpga");
    return d->release();
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalReconfigureFpga(QHalDevice* device, int partition, int flags)
try {
    HAL_ENTRY_CODE("QHalReconfigureFpga");
    // No flag is supported, and a non-zero value is refused before the device is touched, so a
    // caller does not take it as honoured.
    if (flags != 0)
        return QHAL_ERR_INVALID_ARGUMENT;
    return d->reconfigure(partition);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetHapConfigData(QHalDevice* device, HapDesign* design, const void** data, size_t* size)
try {
    HAL_ENTRY_CODE("QHalGetHapConfigData");
    // The handle is really a QuonSimDesign. Null is tested before the magic is read. On success
    // the caller gets a pointer to the document held by the design, not a copy, so it must not be
    // freed or used after the design is gone.
    auto* sd = reinterpret_cast<const QuonSimDesign*>(design);
    if (!sd || sd->magic != QUON_SIM_DESIGN_MAGIC || !data || !size)
        return QHAL_ERR_INVALID_ARGUMENT;
    *data = sd->document;
    *size = sd->documentLength;
    return QHAL_OK;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

namespace {
// The member pointer selects which clock to read, so both clocks share one routine. A stored 0
// means not set yet and reads as the fallback: an fpgaClockHz of 0 is reported as 125000000.
int clockGet(Device* d, uint32_t BoardState::*field, uint32_t fallback, uint32_t* hertz)
{
    if (!hertz)
        return QHAL_ERR_INVALID_ARGUMENT;
    Board::Lock lock(d->board());
    const uint32_t v = d->board().state().*field;
    *hertz = v ? v : fallback;
    return QHAL_OK;
}
int clockSet(Device* d, uint32_t BoardState::*field, uint32_t hertz)
{
    // Zero is the mark for a clock that was never set, so storing it would make clockGet report
    // the fallback instead of the requested value.
    if (hertz == 0)
        return QHAL_ERR_INVALID_ARGUMENT;
    Board::Lock lock(d->board());
    d->board().state().*field = hertz;
    return QHAL_OK;
}
}  // namespace

QUON_EXPORT int QHalGetInterfaceClk(QHalDevice* device, uint32_t* hertz)
try {
    HAL_ENTRY_CODE("QHalGetInterfaceClk");
    return clockGet(d, &BoardState::interfaceClockHz, 250000000, hertz);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetFpgaClk(QHalDevice* device, uint32_t* hertz)
try {
    HAL_ENTRY_CODE("QHalGetFpgaClk");
    return clockGet(d, &BoardState::fpgaClockHz, 125000000, hertz);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalSetFpgaClk(QHalDevice* device, uint32_t hertz)
try {
    HAL_ENTRY_CODE("QHalSetFpgaClk");
    return clockSet(d, &BoardState::fpgaClockHz, hertz);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalSetInterfaceClk(QHalDevice* device, uint32_t hertz)
try {
    HAL_ENTRY_CODE("QHalSetInterfaceClk");
    return clockSet(d, &BoardState::interfaceClockHz, hertz);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

// ---- Registers, configuration areas, LEDs -----------------------------------------

QUON_EXPORT int QHalRegisterWrite(QHalDevice* device, int address, uint64_t value)
try {
    HAL_ENTRY_CODE("QHalRegisterWrite");
    return d->registerWrite(address, value);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalRegisterRead(QHalDevice* device, int address, uint64_t* value)
try {
    HAL_ENTRY_CODE("QHalRegisterRead");
    return d->registerRead(address, value);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalReadConfig(QHalDevice* device, void* buffer, uint32_t size, uint32_t tag, uint32_t offset)
try {
    HAL_ENTRY_CODE("QHalReadConfig");
    return d->readConfig(buffer, size, tag, offset);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalWriteConfig(QHalDevice* device, const void* buffer, uint32_t size, uint32_t tag,
                                uint32_t offset)
try {
    HAL_ENTRY_CODE("QHalWriteConfig");
    return d->writeConfig(buffer, size, tag, offset);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalEraseConfig(QHalDevice* device, uint32_t tag)
try {
    HAL_ENTRY_CODE("QHalEraseConfig");
    return d->eraseConfig(tag);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetLEDs(QHalDevice* device, uint16_t* first, uint16_t* second)
try {
    HAL_ENTRY_CODE("QHalGetLEDs");
    if (!first || !second)
        return QHAL_ERR_INVALID_ARGUMENT;
    // One lock covers both reads, so the pair cannot mix words from before and after a concurrent
    // QHalSetLEDs.
    Board::Lock lock(d->board());
    *first = d->board().state().leds[0];
    *second = d->board().state().leds[1];
    return QHAL_OK;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalSetLEDs(QHalDevice* device, uint16_t word)
try {
    HAL_ENTRY_CODE("QHalSetLEDs");
    Board::Lock lock(d->board());
    // Both words receive the same value; QHalGetLEDs then returns it twice.
    d->board().state().leds[0] = word;
    d->board().state().leds[1] = word;
    return QHAL_OK;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetCameraStatusExtended(QHalDevice* device, int port)
try {
    HAL_ENTRY_CODE("QHalGetCameraStatusExtended");
    // Keeps the shift below within 0 to 31. With cameraPresent at binary 101, port 2 gives 1 and
    // port 1 gives 0.
    if (port < 0 || port >= 32)
        return QHAL_ERR_INVALID_ARGUMENT;
    Board::Lock lock(d->board());
    return (d->board().state().cameraPresent >> port) & 1;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

// ---- Device management ------------------------------------------------------------

QUON_EXPORT int QHalDevMgmReadSortfile(const char* path)
try {
    // The management entries around here report 1 for success and 0 for failure, unlike the
    // QHAL_OK convention of the device entries. An injected failure therefore becomes 0 and its
    // code is lost.
    if (enterCall("QHalDevMgmReadSortfile", -1) || !path)
        return 0;
    struct stat st {};
    // Only the existence of a regular file is tested; its content is not read. A directory or a
    // missing path gives 0.
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDevMgmSortBoardMap(void)
try {
    return enterCall("QHalDevMgmSortBoardMap", -1) ? 0 : 1;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDevMgmSortBoardMapEx(int)
try {
    return enterCall("QHalDevMgmSortBoardMapEx", -1) ? 0 : 1;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT uint32_t* QHalDevMgmGetDeviceIdListForService(int* count)
try {
    // Zeroed before anything can fail, so a caller that ignores the null result still loops over
    // no entries.
    if (count)
        *count = 0;
    if (enterCall("QHalDevMgmGetDeviceIdListForService", -1) || !count)
        return nullptr;
    const auto& described = boards().boards;
    // The caller owns the array and returns it through QHalDevMgmFreeDeviceIdList, whose delete[]
    // matches this new[]. With no boards described the result is still non-null with a count of 0,
    // which tells it apart from a failure.
    auto* list = new uint32_t[described.size()];
    for (size_t i = 0; i < described.size(); ++i)
        list[i] = described[i].index;
    *count = static_cast<int>(described.size());
    return list;
}
HAL_STOPPED_HOLDER(nullptr)

QUON_EXPORT int QHalDevMgmFreeDeviceIdList(uint32_t* list)
try {
    // An injected failure returns before the delete, so the list still belongs to the caller.
    if (enterCall("QHalDevMgmFreeDeviceIdList", -1))
        return 0;
    delete[] list;
    return 1;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDevMgmGetPCIAddressForDeviceId(uint32_t deviceId, char* buffer, size_t size)
try {
    if (auto injected = enterCall("QHalDevMgmGetPCIAddressForDeviceId", static_cast<int32_t>(deviceId)))
        return *injected;
    if (!boards().board(deviceId) || !buffer || size == 0)
        return -1;
    // The bus number is made from the index: board 0 gives 0000:10:00.0 and board 3 gives
    // 0000:13:00.0. These are 12 characters, so the buffer needs 13 bytes.
    const int n = std::snprintf(buffer, size, "0000:%02x:00.0", 0x10 + deviceId);
    // snprintf returns the length it wanted to write, so a value of size or more means the text
    // was cut short, and that counts as failure.
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

// Called only from another library's exports (the driver's stand-in: tavrik answers its callers).
QUON_LOGGING_BELOW_ANOTHER_LIBRARY
