// Camera memory and register access, through the master port and directly
// through a board port.
//
// Register values travel as big-endian words: the register exports swap
// after a read and before a write (the direct write only on request); the
// block exports move bytes as they are. Addresses reach the port as their
// low 32 bits.
#include "ApiFrame.h"

#include "ModelCodes.h"

using namespace quon::genicam;
using namespace quon::genicam::api;

namespace {

// The camera's own time-out and that of a direct access.
constexpr uint32_t kCameraTimeoutMs = 2000;
constexpr uint32_t kDirectTimeoutMs = 200;

constexpr int32_t kTransceiverNotLocked = -1202;
constexpr int32_t kNoValue = -1014;
constexpr int32_t kNoLinkConnection = -1211;

// The record of -1202: its own words first, as the system has always spelt
// them (they are searched for), then what they mean here.
constexpr const char* kLinkNotLocked =
    "Tranceiver not sysncronized: the link of the camera's master port is down (unplugged or switched off, or not "
    "yet started); plug it in and scan again (Qgc_scanPorts)";

uint32_t low32(uint64_t address) { return static_cast<uint32_t>(address); }
uint32_t swapped(uint32_t value) { return __builtin_bswap32(value); }

std::string addressText(uint64_t address) { return "Address: " + std::to_string(address); }

// The camera's master port, once the handle and the link have passed their
// checks; null with the check's code in `code` otherwise.
IPortInterface* lockedMasterPort(ApiTrace& trace, QgcCameraHandle* camera, int32_t& code)
{
    if (const int32_t refused = refusedCamera(trace, camera)) {
        code = refused;
        return nullptr;
    }
    CCameraInterface* object = cameraOf(camera);
    // IsTransceiverLocked is false without a master port as well.
    if (!object->IsTransceiverLocked()) {
        code = trace.fail(kTransceiverNotLocked, kLinkNotLocked);
        return nullptr;
    }
    return object->GetMasterPort();
}

// A transfer that failed on a link gone down before the link monitor noticed
// failed for the lost link, whatever the link type's transfer said: the code
// of a lost link, as the checks before a transfer give it.
int32_t cameraTransfer(ApiTrace& trace, IPortInterface* port, int32_t code)
{
    if (code == kOk || port->HasLinkSignal())
        return code;
    return trace.fail(kTransceiverNotLocked, kLinkNotLocked);
}

int32_t portTransfer(ApiTrace& trace, QgcBoardHandle* board, uint32_t port, int32_t code)
{
    if (code == kOk || code == kNullValue || driverOf(board)->PortHasLinkSignal(port))
        return code;
    return trace.fail(kNoLinkConnection, ("No physical layer connection: the link of port " + std::to_string(port) +
                                          " is down (unplugged or switched off)")
                                             .c_str());
}

// The checks of a block transfer with the camera, in their order: the data
// before the handle and the link.
IPortInterface* checkedBlockPort(ApiTrace& trace, QgcCameraHandle* camera, const void* buffer, uint32_t length,
                                 int32_t& code)
{
    if (!buffer) {
        code = trace.failBare(kOutOfRange, "Invalid data");
        return nullptr;
    }
    if (length == 0) {
        code = trace.failBare(kOutOfRange, "Invalid length");
        return nullptr;
    }
    return lockedMasterPort(trace, camera, code);
}

// A write to a board port: the port logs it for the node map of the camera
// it leads to. Any camera of the board may stand behind it (an extension
// link), so each camera's master port logs it too.
void logOnEveryCamera(CDriver* board, uint32_t address, uint32_t length)
{
    for (uint32_t i = 0, n = board->GetCameraCount(); i < n; ++i)
        if (CCameraInterface* camera = board->GetCameraByIndex(i); camera && camera->GetMasterPort())
            camera->GetMasterPort()->GetWriteLog()->Record(address, length);
}

// The buffer reads of the camera: default time-out unless one is given.
int32_t readFromCamera(QgcCameraHandle* camera, void* buffer, uint64_t address, uint32_t length, bool useTimeout,
                       uint32_t timeoutMs)
{
    QGC_TRACE("__impl_Qgc_memoryReadFromCameraWithOrWithoutTimeout", [&] { return argCamera(camera); },
              [&] { return addressText(address); });
    return guarded(trace, [&]() -> int32_t {
        int32_t code = kOk;
        IPortInterface* port = checkedBlockPort(trace, camera, buffer, length, code);
        if (!port)
            return code;
        return cameraTransfer(trace, port,
                              port->ReadPacket(low32(address), buffer, length, useTimeout ? timeoutMs : kCameraTimeoutMs));
    });
}

// The block reads of a board port.
int32_t directReadMem(ApiTrace& trace, QgcBoardHandle* board, uint32_t port, uint32_t address, void* buffer,
                      const uint32_t* length, uint32_t timeoutMs)
{
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedBoard(trace, board))
            return refused;
        if (!length)
            return trace.failBare(kOutOfRange, "Invalid buffer length");
        if (!buffer)
            return trace.failBare(kOutOfRange, "Invalid data");
        return portTransfer(trace, board, port, driverOf(board)->ReadPort(port, address, buffer, *length, timeoutMs));
    });
}

// The block writes of a board port.
int32_t directWriteMem(ApiTrace& trace, QgcBoardHandle* board, uint32_t port, uint32_t address, const void* buffer,
                       uint32_t length, uint32_t timeoutMs)
{
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedBoard(trace, board))
            return refused;
        if (!buffer)
            return trace.failBare(kOutOfRange, "Invalid data");
        const int32_t code =
            portTransfer(trace, board, port, driverOf(board)->WritePort(port, address, buffer, length, timeoutMs));
        logOnEveryCamera(driverOf(board), address, length);
        return code;
    });
}

}  // namespace

extern "C" {

// ---- Camera family: the camera's master port ------------------------------------------

int32_t Qgc_memoryReadFromCamera(QgcCameraHandle* camera, void* buffer, uint64_t address, uint32_t length)
{
    return readFromCamera(camera, buffer, address, length, false, 0);
}

int32_t Qgc_memoryReadFromCameraWithTimeout(QgcCameraHandle* camera, void* buffer, uint64_t address,
                                            uint32_t length, uint32_t timeoutMs)
{
    return readFromCamera(camera, buffer, address, length, true, timeoutMs);
}

// Exactly length bytes, as the camera holds them: no terminating zero is
// added and none ends the read.
int32_t Qgc_stringReadFromCamera(QgcCameraHandle* camera, char* buffer, uint64_t address, uint32_t length)
{
    return readFromCamera(camera, buffer, address, length, false, 0);
}

int32_t Qgc_memoryWriteToCameraWithTimeout(QgcCameraHandle* camera, const void* buffer, uint64_t address,
                                           uint32_t length, uint32_t timeoutMs)
{
    QGC_TRACE("Qgc_memoryWriteToCameraWithTimeout", [&] { return argCamera(camera); },
              [&] { return addressText(address); });
    return guarded(trace, [&]() -> int32_t {
        int32_t code = kOk;
        IPortInterface* port = checkedBlockPort(trace, camera, buffer, length, code);
        if (!port)
            return code;
        // The caller's time-out as given, 0 included.
        // The port logs the write for the node map.
        return cameraTransfer(trace, port, port->WritePacket(low32(address), buffer, length, timeoutMs));
    });
}

int32_t Qgc_memoryWriteToCamera(QgcCameraHandle* camera, const void* buffer, uint64_t address, uint32_t length)
{
    return Qgc_memoryWriteToCameraWithTimeout(camera, buffer, address, length, kCameraTimeoutMs);
}

int32_t Qgc_registerReadFromCamera(QgcCameraHandle* camera, uint32_t* value, uint64_t address)
{
    QGC_TRACE("Qgc_registerReadFromCamera", [&] { return argCamera(camera); }, [&] { return addressText(address); });
    return guarded(trace, [&]() -> int32_t {
        if (!value)
            return trace.failBare(kOutOfRange, "Invalid data");
        int32_t code = kOk;
        IPortInterface* port = lockedMasterPort(trace, camera, code);
        if (!port)
            return code;
        uint32_t word = 0;
        code = cameraTransfer(trace, port, port->ReadPacket(low32(address), &word, sizeof word, kCameraTimeoutMs));
        // The caller's value changes only with a complete read.
        if (code == kOk)
            *value = swapped(word);
        return code;
    });
}

int32_t Qgc_registerWriteToCamera(QgcCameraHandle* camera, uint32_t value, uint64_t address)
{
    QGC_TRACE("Qgc_registerWriteToCamera", [&] { return argCamera(camera); }, [&] { return addressText(address); });
    return guarded(trace, [&]() -> int32_t {
        int32_t code = kOk;
        IPortInterface* port = lockedMasterPort(trace, camera, code);
        if (!port)
            return code;
        const uint32_t word = swapped(value);
        return cameraTransfer(trace, port, port->WritePacket(low32(address), &word, sizeof word, kCameraTimeoutMs));
    });
}

// ---- Direct family: a board port by index ----------------------------------------------

int32_t Qgc_DirectRegisterRead(QgcBoardHandle* board, uint32_t port, uint32_t address, uint32_t* value)
{
    QGC_TRACE("Qgc_DirectRegisterRead", [&] { return argBoard(board); });
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedBoard(trace, board))
            return refused;
        if (!value)
            return trace.failBare(kNoValue, "Invalid data");
        const int32_t code = portTransfer(trace, board, port,
                                          driverOf(board)->ReadPort(port, address, value, sizeof *value, kDirectTimeoutMs));
        if (code == kOk)
            *value = swapped(*value);
        return code;
    });
}

int32_t Qgc_DirectRegisterRead64(QgcBoardHandle* board, uint32_t port, uint64_t address, uint32_t* value)
{
    return Qgc_DirectRegisterRead(board, port, low32(address), value);
}

int32_t Qgc_DirectRegisterWrite(QgcBoardHandle* board, uint32_t port, uint32_t address, uint32_t value,
                                uint32_t swap)
{
    QGC_TRACE("Qgc_DirectRegisterWrite", [&] { return argBoard(board); });
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedBoard(trace, board))
            return refused;
        // Without the swap flag the value goes out in the host's byte order.
        const uint32_t word = swap ? swapped(value) : value;
        const int32_t code = portTransfer(trace, board, port,
                                          driverOf(board)->WritePort(port, address, &word, sizeof word, kDirectTimeoutMs));
        logOnEveryCamera(driverOf(board), address, sizeof word);
        return code;
    });
}

int32_t Qgc_DirectRegisterWrite64(QgcBoardHandle* board, uint32_t port, uint64_t address, uint32_t value,
                                  uint32_t swap)
{
    QGC_TRACE("Qgc_DirectRegisterWrite64", [&] { return argBoard(board); });
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedBoard(trace, board))
            return refused;
        return Qgc_DirectRegisterWrite(board, port, low32(address), value, swap);
    });
}

int32_t Qgc_DirectRegisterReadMem(QgcBoardHandle* board, uint32_t port, uint32_t address, void* buffer,
                                  uint32_t* length)
{
    QGC_TRACE("Qgc_DirectRegisterReadMem", [&] { return argBoard(board); });
    return directReadMem(trace, board, port, address, buffer, length, kDirectTimeoutMs);
}

int32_t Qgc_DirectRegisterReadMem64(QgcBoardHandle* board, uint32_t port, uint64_t address, void* buffer,
                                    uint32_t* length)
{
    QGC_TRACE("Qgc_DirectRegisterReadMem64", [&] { return argBoard(board); });
    return directReadMem(trace, board, port, low32(address), buffer, length, kDirectTimeoutMs);
}

int32_t Qgc_DirectRegisterReadMemWithTimeOut(QgcBoardHandle* board, uint32_t port, uint32_t address, void* buffer,
                                             uint32_t* length, uint32_t timeoutMs)
{
    QGC_TRACE("Qgc_DirectRegisterReadMemWithTimeOut", [&] { return argBoard(board); });
    return directReadMem(trace, board, port, address, buffer, length, timeoutMs);
}

int32_t Qgc_DirectRegisterReadMemWithTimeOut64(QgcBoardHandle* board, uint32_t port, uint64_t address,
                                               void* buffer, uint32_t* length, uint32_t timeoutMs)
{
    QGC_TRACE("Qgc_DirectRegisterReadMemWithTimeOut64", [&] { return argBoard(board); });
    return directReadMem(trace, board, port, low32(address), buffer, length, timeoutMs);
}

int32_t Qgc_DirectRegisterWriteMem(QgcBoardHandle* board, uint32_t port, uint32_t address, const void* buffer,
                                   uint32_t length)
{
    QGC_TRACE("Qgc_DirectRegisterWriteMem", [&] { return argBoard(board); });
    return directWriteMem(trace, board, port, address, buffer, length, kDirectTimeoutMs);
}

int32_t Qgc_DirectRegisterWriteMem64(QgcBoardHandle* board, uint32_t port, uint64_t address, const void* buffer,
                                     uint32_t length)
{
    QGC_TRACE("Qgc_DirectRegisterWriteMem64", [&] { return argBoard(board); });
    return directWriteMem(trace, board, port, low32(address), buffer, length, kDirectTimeoutMs);
}

int32_t Qgc_DirectRegisterWriteMemWithTimeOut(QgcBoardHandle* board, uint32_t port, uint32_t address,
                                              const void* buffer, uint32_t length, uint32_t timeoutMs)
{
    QGC_TRACE("Qgc_DirectRegisterWriteMemWithTimeOut", [&] { return argBoard(board); });
    return directWriteMem(trace, board, port, address, buffer, length, timeoutMs);
}

int32_t Qgc_DirectRegisterWriteMemWithTimeOut64(QgcBoardHandle* board, uint32_t port, uint64_t address,
                                                const void* buffer, uint32_t length, uint32_t timeoutMs)
{
    QGC_TRACE("Qgc_DirectRegisterWriteMemWithTimeOut64", [&] { return argBoard(board); });
    return directWriteMem(trace, board, port, low32(address), buffer, length, timeoutMs);
}

}  // extern "C"
