// libquon_hw.so stand-in: register and DMA access on a quon_hal device. It
// reaches the board through the quon_hal stand-in beside it (the device
// handles are that library's), so both libraries act on one board model.
#include "Logging.h"
#include "Board.h"
#include "Control.h"
#include "LibraryEnd.h"
#include "quon_sim_control.h"
#include "quon_hw.h"

#include <dlfcn.h>
#include <mutex>
#include <string>

// Exports the hardware library's calls as thin wrappers that find the matching QHal entry in
// libquon_hal.so at run time and call it. halModule loads that library, hal looks up a symbol in
// it, and HW_FORWARD or valueOut adds the common checks: injected result first, then null device,
// then missing entry. Several wrappers are written out because the QHal call returns a value or
// pointer where this interface gives a status and an out parameter. The access pointer and the
// software pulse reach the board model directly, once boardIndexOf has turned the handle into a
// board number.
#define QUON_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The quon_hal stand-in from this library's own folder; loaded once, never unloaded.
void* halModule()
{
    // The initializer runs once, on first use, and other threads calling meanwhile wait for it. A
    // null result is kept as well, so a failed load is not tried again.
    static void* module = [] () -> void* {
        Dl_info info{};
        // Looks up the address of a function in this library, which yields the path this library
        // itself was loaded from, whatever the working directory or search path.
        if (!dladdr(reinterpret_cast<void*>(&halModule), &info) || !info.dli_fname)
            return nullptr;
        std::string path = info.dli_fname;
        const auto slash = path.rfind('/');
        // Swaps the file name and keeps the folder: /a/b/libquon_hw.so leads to
        // /a/b/libquon_hal.so. A path without a slash leads to ./libquon_hal.so, because a bare
        // name would make the loader search its library path instead.
        path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/libquon_hal.so";
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached
        // through this handle with dlsym. RTLD_NOW makes unresolved functions fail here and not in
        // a later call.
        return quon::templates::platform::openLibraryUnlessEnded(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
    return module;
}

// F must match the exported function's real signature, since the cast from dlsym's void pointer
// checks nothing. Null means that either the library or the symbol was not found, and callers test
// for it before calling.
template <typename F>
F hal(const char* name)
{
    void* m = halModule();
    return m ? reinterpret_cast<F>(dlsym(m, name)) : nullptr;
}

// Logs the call, applies an injected failure, checks the device, then calls
// the quon_hal entry of the same meaning.
#define HW_FORWARD(hwName, halName, Signature, ...)                                     \
    if (auto injected = quon::sim::enterCall(hwName, -1))                                  \
        return *injected;                                                                  \
    if (!device)                                                                           \
        return QUON_HW_ERR_INVALID_HANDLE;                                                 \
    static const auto fn = hal<Signature>(halName);                                        \
    if (!fn)                                                                               \
        return QHAL_ERR_NOT_IMPLEMENTED;                                                   \
    return fn(__VA_ARGS__)

}  // namespace

QUON_EXPORT int QuonConfigureFpga(QHalDevice* device, HapDesign* design)
{
    // HW_FORWARD returns on every path, so it has to be the last statement, and it relies on a
    // parameter named device. The commas in the signature do not split the macro arguments because
    // they stand inside parentheses. Each use has its own static pointer, looked up on the first
    // call that passes the checks.
    HW_FORWARD("QuonConfigureFpga", "QHalConfigureFpga", int (*)(QHalDevice*, HapDesign*), device, design);
}

QUON_EXPORT int QuonConfigureSlave(QHalDevice* device, HapDesign* design)
{
    HW_FORWARD("QuonConfigureSlave", "QHalConfigureSlave", int (*)(QHalDevice*, HapDesign*), device, design);
}

QUON_EXPORT int QuonGetInterfaceClk(QHalDevice* device, uint32_t* hertz)
{
    HW_FORWARD("QuonGetInterfaceClk", "QHalGetInterfaceClk", int (*)(QHalDevice*, uint32_t*), device, hertz);
}

QUON_EXPORT int QuonGetFpgaClk(QHalDevice* device, uint32_t* hertz)
{
    HW_FORWARD("QuonGetFpgaClk", "QHalGetFpgaClk", int (*)(QHalDevice*, uint32_t*), device, hertz);
}

QUON_EXPORT int QuonSetFpgaClk(QHalDevice* device, uint32_t hertz)
{
    HW_FORWARD("QuonSetFpgaClk", "QHalSetFpgaClk", int (*)(QHalDevice*, uint32_t), device, hertz);
}

QUON_EXPORT int QuonSetInterfaceClk(QHalDevice* device, uint32_t hertz)
{
    HW_FORWARD("QuonSetInterfaceClk", "QHalSetInterfaceClk", int (*)(QHalDevice*, uint32_t), device, hertz);
}

namespace {
// Gives the board number for wrappers that use the board model directly. A negative result is an
// error code, which callers return as it is and must not convert to an unsigned board number.
int boardIndexOf(QHalDevice* device)
{
    static const auto index = hal<int (*)(QHalDevice*, int)>("QHalGetBoardIndex");
    return index ? index(device, 0) : QHAL_ERR_NOT_IMPLEMENTED;
}
}  // namespace

// The board's register file itself, as a mapped board would give it.
QUON_EXPORT int QuonGetAccessPointer(QHalDevice* device, volatile uint64_t** registers)
{
    if (auto injected = quon::sim::enterCall("QuonGetAccessPointer", -1))
        return *injected;
    if (!device)
        return QUON_HW_ERR_INVALID_HANDLE;
    // Checked before the board is looked up. On this and every other error return, *registers is
    // left unwritten.
    if (!registers)
        return QHAL_ERR_INVALID_ARGUMENT;
    const int board = boardIndexOf(device);
    if (board < 0)
        return board;
    // The cast is sound only because negative values have already returned above. The pointer
    // handed out is the board state's own register array, so accesses through it do not pass
    // through QHalRegisterRead or QHalRegisterWrite.
    quon::sim::Board* b = quon::sim::Board::open(static_cast<uint32_t>(board));
    if (!b)
        return QUON_HW_ERR_INVALID_HANDLE;
    *registers = b->state().registers;
    return QHAL_OK;
}

QUON_EXPORT int QuonFreeAccessPointer(QHalDevice* device, volatile uint64_t* registers)
{
    if (auto injected = quon::sim::enterCall("QuonFreeAccessPointer", -1))
        return *injected;
    if (!device)
        return QUON_HW_ERR_INVALID_HANDLE;
    // Nothing is unmapped or released, because QuonGetAccessPointer hands out the board's own
    // registers and allocates nothing. Only the arguments are checked.
    return registers ? QHAL_OK : QHAL_ERR_INVALID_ARGUMENT;
}

QUON_EXPORT int QuonRegisterWrite(QHalDevice* device, int address, uint64_t value)
{
    HW_FORWARD("QuonRegisterWrite", "QHalRegisterWrite", int (*)(QHalDevice*, int, uint64_t), device, address, value);
}

QUON_EXPORT int QuonRegisterRead(QHalDevice* device, int address, uint64_t* value)
{
    HW_FORWARD("QuonRegisterRead", "QHalRegisterRead", int (*)(QHalDevice*, int, uint64_t*), device, address, value);
}

QUON_EXPORT int quonHwReadRegister(QHalDevice* device, int address, uint64_t* value)
{
    // Same target as QuonRegisterRead. Only the name given to enterCall differs, so the two are
    // told apart there.
    HW_FORWARD("quonHwReadRegister", "QHalRegisterRead", int (*)(QHalDevice*, int, uint64_t*), device, address, value);
}

QUON_EXPORT int quonHwWriteRegister(QHalDevice* device, int address, uint32_t low, uint32_t high)
{
    // Joins the halves into the 64-bit value that QHalRegisterWrite takes: high 1 and low 2 give
    // 0x100000002. The cast must come before the shift, as shifting a 32-bit value by 32 is
    // undefined.
    HW_FORWARD("quonHwWriteRegister", "QHalRegisterWrite", int (*)(QHalDevice*, int, uint64_t), device, address,
               (static_cast<uint64_t>(high) << 32) | low);
}

QUON_EXPORT int QuonGetVirtualUserBuffer(QHalDevice* device, size_t size, int bufferCount, dma_mem** memory)
{
    if (auto injected = quon::sim::enterCall("QuonGetVirtualUserBuffer", -1))
        return *injected;
    if (!device)
        return QUON_HW_ERR_INVALID_HANDLE;
    if (!memory)
        return QHAL_ERR_INVALID_ARGUMENT;
    // The QHal call reports failure by a null pointer, so the status is made here. A missing entry
    // also gives null and hence -2020, not QHAL_ERR_NOT_IMPLEMENTED as in the forwarded calls.
    // *memory is overwritten in either case.
    static const auto fn = hal<dma_mem* (*)(QHalDevice*, size_t, int)>("QHalGetVirtualUserBuffer");
    *memory = fn ? fn(device, size, bufferCount) : nullptr;
    return *memory ? QHAL_OK : -2020;
}

QUON_EXPORT int QuonFreeVirtualUserBuffer(QHalDevice* device, dma_mem* memory)
{
    HW_FORWARD("QuonFreeVirtualUserBuffer", "QHalFreeVirtualUserBuffer", int (*)(QHalDevice*, dma_mem*), device,
               memory);
}

QUON_EXPORT int QuonAddUserBuffer(QHalDevice* device, dma_mem* memory, void* address, size_t size, int index)
{
    HW_FORWARD("QuonAddUserBuffer", "QHalAddUserBuffer", int (*)(QHalDevice*, dma_mem*, void*, size_t, int), device,
               memory, address, size, index);
}

QUON_EXPORT int QuonDelUserBuffer(QHalDevice* device, dma_mem* memory, int index)
{
    HW_FORWARD("QuonDelUserBuffer", "QHalDelUserBuffer", int (*)(QHalDevice*, dma_mem*, int), device, memory, index);
}

QUON_EXPORT int QuonUnlockBuffer(QHalDevice* device, dma_mem* memory, int index)
{
    HW_FORWARD("QuonUnlockBuffer", "QHalUnlockBuffer", int (*)(QHalDevice*, dma_mem*, int), device, memory, index);
}

QUON_EXPORT int QuonGetBufferStatus(QHalDevice* device, dma_mem* memory, int reserved, int index, uint32_t* record)
{
    HW_FORWARD("QuonGetBufferStatus", "QHalGetBufferStatus", int (*)(QHalDevice*, dma_mem*, int, int, uint32_t*),
               device, memory, reserved, index, record);
}

QUON_EXPORT int QuonGetBufferByNumber(QHalDevice* device, dma_mem* memory, int index, void** address)
{
    if (auto injected = quon::sim::enterCall("QuonGetBufferByNumber", -1))
        return *injected;
    if (!device)
        return QUON_HW_ERR_INVALID_HANDLE;
    if (!address)
        return QHAL_ERR_INVALID_ARGUMENT;
    // An unknown buffer and a missing entry both end as a null address with -7073; the caller's
    // pointer is set to null then.
    static const auto fn = hal<void* (*)(QHalDevice*, dma_mem*, int)>("QHalGetBufferByNumber");
    *address = fn ? fn(device, memory, index) : nullptr;
    return *address ? QHAL_OK : -7073;
}

QUON_EXPORT int QuonGetBufferSize(QHalDevice* device, dma_mem* memory, int index, size_t* size)
{
    if (auto injected = quon::sim::enterCall("QuonGetBufferSize", -1))
        return *injected;
    if (!device)
        return QUON_HW_ERR_INVALID_HANDLE;
    if (!size)
        return QHAL_ERR_INVALID_ARGUMENT;
    // Size 0 serves as the failure value, so a result of 0 is reported as -7073 and *size is set
    // to 0.
    static const auto fn = hal<size_t (*)(QHalDevice*, dma_mem*, int)>("QHalGetBufferSize");
    *size = fn ? fn(device, memory, index) : 0;
    return *size ? QHAL_OK : -7073;
}

QUON_EXPORT int QuonGetNrOfSubbuffer(QHalDevice* device, dma_mem* memory)
{
    HW_FORWARD("QuonGetNrOfSubbuffer", "QHalGetNrOfSubbuffer", int (*)(QHalDevice*, dma_mem*), device, memory);
}

QUON_EXPORT int QuonDmaStart(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory, int frames, int flags)
{
    HW_FORWARD("QuonDmaStart", "QHalDmaStart", int (*)(QHalDevice*, unsigned, dma_mem*, int, int), device, dmaIndex,
               memory, frames, flags);
}

QUON_EXPORT int QuonDmaStartRead(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory, int frames, int flags)
{
    // Reading is the direction QHalDmaStart already serves, so this is the same call as
    // QuonDmaStart under another name.
    HW_FORWARD("QuonDmaStartRead", "QHalDmaStart", int (*)(QHalDevice*, unsigned, dma_mem*, int, int), device,
               dmaIndex, memory, frames, flags);
}

// The simulated board has no output channels.
QUON_EXPORT int QuonDmaStartWrite(QHalDevice* device, unsigned int, dma_mem*, int, int)
{
    if (auto injected = quon::sim::enterCall("QuonDmaStartWrite", -1))
        return *injected;
    // The handle is still checked, so a null device gets the handle error and any other device
    // gets QHAL_ERR_NOT_IMPLEMENTED.
    return device ? QHAL_ERR_NOT_IMPLEMENTED : QUON_HW_ERR_INVALID_HANDLE;
}

QUON_EXPORT int QuonDmaStop(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory, int flags)
{
    HW_FORWARD("QuonDmaStop", "QHalDmaStop", int (*)(QHalDevice*, unsigned, dma_mem*, int), device, dmaIndex, memory,
               flags);
}

QUON_EXPORT int QuonDmaPulseNextBuffer(QHalDevice* device, unsigned int dmaIndex)
{
    // One software pulse: the same path as a trigger pulse on the board.
    if (auto injected = quon::sim::enterCall("QuonDmaPulseNextBuffer", -1))
        return *injected;
    if (!device)
        return QUON_HW_ERR_INVALID_HANDLE;
    // The trigger entry takes a board number and not a handle, hence the conversion. A negative
    // number must return before the cast below, which would turn -1 into 4294967295.
    const int board = boardIndexOf(device);
    if (board < 0)
        return board;
    return quonSimInjectTrigger(static_cast<uint32_t>(board), dmaIndex, 1);
}

QUON_EXPORT int QuonDmaWaitForBuffer(QHalDevice* device, unsigned int dmaIndex, int picture, dma_mem* memory,
                                     int timeoutSeconds)
{
    // The timeout is passed on in seconds, unlike the data queue calls, which take milliseconds.
    HW_FORWARD("QuonDmaWaitForBuffer", "QHalDmaWaitForBuffer", int (*)(QHalDevice*, unsigned, int, dma_mem*, int),
               device, dmaIndex, picture, memory, timeoutSeconds);
}

QUON_EXPORT int QuonDmaWaitForBufferExtended(QHalDevice* device, int picture, int selector, dma_mem* memory,
                                             int timeoutSeconds)
{
    HW_FORWARD("QuonDmaWaitForBufferExtended", "QHalDmaWaitForBufferExtended",
               int (*)(QHalDevice*, int, int, dma_mem*, int), device, picture, selector, memory, timeoutSeconds);
}

QUON_EXPORT int QuonDmaTestBuffer(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory)
{
    HW_FORWARD("QuonDmaTestBuffer", "QHalDmaTestBuffer", int (*)(QHalDevice*, unsigned, dma_mem*), device, dmaIndex,
               memory);
}

namespace {
// Turns a QHal getter that returns its value directly into a status plus out parameter. T is
// deduced from out and also fixes the return type assumed for the QHal function, so the pointer
// type in each caller must match that function.
template <typename T>
int valueOut(const char* hwName, const char* halName, QHalDevice* device, dma_mem* memory, int index, T* out)
{
    if (auto injected = quon::sim::enterCall(hwName, -1))
        return *injected;
    if (!device)
        return QUON_HW_ERR_INVALID_HANDLE;
    if (!out)
        return QHAL_ERR_INVALID_ARGUMENT;
    // Not static, unlike the other lookups: the tag, time stamp and length wrappers all use the
    // uint32_t instance, and a static pointer would keep the first name looked up and serve it to
    // all three. The module handle is cached, so each call costs one dlsym.
    const auto fn = hal<T (*)(QHalDevice*, dma_mem*, int)>(halName);
    if (!fn)
        return QHAL_ERR_NOT_IMPLEMENTED;
    *out = fn(device, memory, index);
    // Once the entry is found the result is QHAL_OK whatever the value. A getter that signals
    // failure through its value has to be judged by the caller from *out.
    return QHAL_OK;
}
}  // namespace

QUON_EXPORT int QuonGetDmaTag(QHalDevice* device, dma_mem* memory, int index, uint32_t* tag)
{
    return valueOut("QuonGetDmaTag", "QHalGetDmaTag", device, memory, index, tag);
}

QUON_EXPORT int QuonGetDmaTimeStamp(QHalDevice* device, dma_mem* memory, int index, uint32_t* timeStamp)
{
    return valueOut("QuonGetDmaTimeStamp", "QHalGetDmaTimeStamp", device, memory, index, timeStamp);
}

QUON_EXPORT int QuonGetDmaTimeStampLong(QHalDevice* device, dma_mem* memory, int index, uint64_t* timeStamp)
{
    return valueOut("QuonGetDmaTimeStampLong", "QHalGetDmaTimeStampLong", device, memory, index, timeStamp);
}

QUON_EXPORT int QuonGetDmaLength(QHalDevice* device, dma_mem* memory, int index, uint32_t* length)
{
    return valueOut("QuonGetDmaLength", "QHalGetDmaLength", device, memory, index, length);
}

QUON_EXPORT int QuonDataQueueReadBuffer(QHalDevice* device, int queue, void* buffer, uint32_t byteCount, int timeoutMs)
{
    HW_FORWARD("QuonDataQueueReadBuffer", "QHalDataQueueReadBuffer", int (*)(QHalDevice*, int, void*, uint32_t, int),
               device, queue, buffer, byteCount, timeoutMs);
}

QUON_EXPORT int QuonDataQueueReadBufferLong(QHalDevice* device, int queue, void* buffer, uint32_t byteCount,
                                            int timeoutMs)
{
    HW_FORWARD("QuonDataQueueReadBufferLong", "QHalDataQueueReadBufferLong",
               int (*)(QHalDevice*, int, void*, uint32_t, int), device, queue, buffer, byteCount, timeoutMs);
}

QUON_EXPORT int QuonDataQueueWriteBuffer(QHalDevice* device, int queue, const void* buffer, uint32_t byteCount,
                                         int timeoutMs)
{
    // The QHal entry does the conversion to words, so its rules hold here too: 5 bytes to a word
    // queue are sent as 2 zero-padded words, and at most 5 is returned.
    HW_FORWARD("QuonDataQueueWriteBuffer", "QHalDataQueueWriteBuffer",
               int (*)(QHalDevice*, int, const void*, uint32_t, int), device, queue, buffer, byteCount, timeoutMs);
}

QUON_EXPORT int QuonDataQueueGetNrOfWords(QHalDevice* device, int queue)
{
    // The result is the count itself, or a negative error, and for a serial queue it counts bytes
    // instead of words.
    HW_FORWARD("QuonDataQueueGetNrOfWords", "QHalDataQueueGetNrOfWords", int (*)(QHalDevice*, int), device, queue);
}

QUON_EXPORT int QuonDataQueueGetNrOfLostWords(QHalDevice* device, int queue)
{
    HW_FORWARD("QuonDataQueueGetNrOfLostWords", "QHalDataQueueGetNrOfLostWords", int (*)(QHalDevice*, int), device,
               queue);
}

QUON_EXPORT int QuonDataQueueGetNrOfTransfers(QHalDevice* device, int queue)
{
    HW_FORWARD("QuonDataQueueGetNrOfTransfers", "QHalDataQueueGetNrOfTransfers", int (*)(QHalDevice*, int), device,
               queue);
}

QUON_EXPORT int QuonDataQueueClear(QHalDevice* device, int queue)
{
    HW_FORWARD("QuonDataQueueClear", "QHalDataQueueClear", int (*)(QHalDevice*, int), device, queue);
}

QUON_EXPORT int QuonGetBoardInfoInt(QHalDevice* device, const char* key, int32_t* value)
{
    if (auto injected = quon::sim::enterCall("QuonGetBoardInfoInt", -1))
        return *injected;
    if (!device)
        return QUON_HW_ERR_INVALID_HANDLE;
    if (!value || !key)
        return QHAL_ERR_INVALID_ARGUMENT;
    // The null test is separate because 0 is a valid value here and could not mark a missing
    // entry.
    static const auto fn = hal<int32_t (*)(QHalDevice*, const char*)>("QHalGetBoardInfoInt");
    if (!fn)
        return QHAL_ERR_NOT_IMPLEMENTED;
    *value = fn(device, key);
    // A negative value doubles as the error code: if the getter returns -5, *value becomes -5 and
    // -5 is returned. Zero and above give QHAL_OK.
    return *value < 0 ? *value : QHAL_OK;
}

QUON_EXPORT int QuonGetBoardInfoString(QHalDevice* device, const char* key, const char** value)
{
    if (auto injected = quon::sim::enterCall("QuonGetBoardInfoString", -1))
        return *injected;
    if (!device)
        return QUON_HW_ERR_INVALID_HANDLE;
    if (!value || !key)
        return QHAL_ERR_INVALID_ARGUMENT;
    // Null stands for an unknown key as well as a missing entry; both store null in *value and
    // return -1.
    static const auto fn = hal<const char* (*)(QHalDevice*, const char*)>("QHalGetBoardInfoString");
    *value = fn ? fn(device, key) : nullptr;
    return *value ? QHAL_OK : -1;
}

QUON_EXPORT int QuonGetCameraStatusExtended(QHalDevice* device, int port, int32_t* status)
{
    if (auto injected = quon::sim::enterCall("QuonGetCameraStatusExtended", -1))
        return *injected;
    if (!device)
        return QUON_HW_ERR_INVALID_HANDLE;
    if (!status)
        return QHAL_ERR_INVALID_ARGUMENT;
    static const auto fn = hal<int (*)(QHalDevice*, int)>("QHalGetCameraStatusExtended");
    if (!fn)
        return QHAL_ERR_NOT_IMPLEMENTED;
    // Status and error share one int. A result of 5 is stored in *status and QHAL_OK is returned,
    // while a negative one is returned and leaves *status untouched, unlike QuonGetBoardInfoInt,
    // which stores it.
    const int r = fn(device, port);
    if (r < 0)
        return r;
    *status = r;
    return QHAL_OK;
}

// Called only from another library's exports (the hardware library's stand-in: the runtime and the applets answer).
QUON_LOGGING_BELOW_ANOTHER_LIBRARY
