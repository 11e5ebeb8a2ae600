// quon_hal stand-in: camera-control switches, serial, auxiliary, JTAG and UIQ
// ports, flash and firmware. The simulated board has a camera-control core,
// the serial channels of its Camera Link connectors, no auxiliary ports, and
// a read-only flash.
#include "ClSerial.h"
#include "CxpCore.h"
#include "HalCommon.h"

#include <cstring>
#include <string>

using namespace quon::sim;

namespace {
// 16 shifted left by 20 is 16777216 bytes, or 16 MiB. Both read entries are limited by it through
// readFlash.
constexpr uint64_t kFlashSize = 16u << 20;
}

// Entries that the simulated board answers with "not available".
#define HAL_NOT_AVAILABLE(name, params)                 \
    QUON_EXPORT int name params                         \
    {                                                   \
        HAL_ENTRY_CODE(#name);                          \
        return QHAL_ERR_NOT_IMPLEMENTED;                \
    }

// Switches the camera-control core accepts.
#define HAL_ACCEPTED(name, params)                      \
    QUON_EXPORT int name params                         \
    {                                                   \
        HAL_ENTRY_CODE(#name);                          \
        return QHAL_OK;                                 \
    }

// The serial channels of the Camera Link connectors.
QUON_EXPORT int QHalClSerInit(QHalDevice* device, int port, int baudRate, int* receiveQueue, int* transmitQueue)
try {
    HAL_ENTRY_CODE("QHalClSerInit");
    // The port, the rate and both queue pointers go through unchecked, so their rules are those of
    // cl::serialInit. The entry itself only settles the device handle and hands over its board.
    return cl::serialInit(d->board(), port, baudRate, receiveQueue, transmitQueue);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalClSerSetBaudrate(QHalDevice* device, int port, int baudRate)
try {
    HAL_ENTRY_CODE("QHalClSerSetBaudrate");
    // Addresses the port by the same number as QHalClSerInit, on the board behind the handle.
    return cl::setBaudRate(d->board(), port, baudRate);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

HAL_NOT_AVAILABLE(QHalClSerSetConfig, (QHalDevice* device, int, int, int, int))
HAL_NOT_AVAILABLE(QHalClSerSetParity, (QHalDevice* device, int, int))
HAL_NOT_AVAILABLE(QHalClSerSetFlowControlMode, (QHalDevice* device, int, int))
HAL_NOT_AVAILABLE(QHalClSerSetFIFODepth, (QHalDevice* device, int, int))
HAL_NOT_AVAILABLE(QHalClSerPortChange, (QHalDevice* device, int))

// The camera-control core of the board's CoaXPress connectors.
#define HAL_CXP(name, params, call)                     \
    QUON_EXPORT int name params                         \
    {                                                   \
        HAL_ENTRY_CODE(#name);                          \
        return call;                                    \
    }

HAL_CXP(QHalCameraCtrlIsAvailable, (QHalDevice* device), cxp::controlCoreAvailable(d->board()))
HAL_CXP(QHalCameraCtrlReset, (QHalDevice* device), cxp::controlCoreReset(d->board()))
HAL_CXP(QHalCameraCtrlSetPortMap, (QHalDevice* device, uint64_t map), cxp::setPortMap(d->board(), map))
HAL_CXP(QHalCameraCtrlSetPortPowerState, (QHalDevice* device, int port, int state),
        cxp::setPortPower(d->board(), port, state))
HAL_CXP(QHalCameraCtrlSetPortDataPathState, (QHalDevice* device, int port, int state),
        cxp::setDataPathState(d->board(), port, state))
HAL_CXP(QHalCameraCtrlSetPortDataPathSpeed, (QHalDevice* device, int port, uint32_t rate),
        cxp::setDataPathSpeed(d->board(), port, rate))
HAL_CXP(QHalCameraCtrlSetPortCxpStandardVersion, (QHalDevice* device, int port, int version),
        cxp::setStandardVersion(d->board(), port, version))
HAL_CXP(QHalCameraCtrlSetPortCxpLedState, (QHalDevice* device, int port, int state),
        cxp::setLedState(d->board(), port, state))
HAL_ACCEPTED(QHalCameraCtrlSetPortAcquisitionState, (QHalDevice* device, int, int))

HAL_NOT_AVAILABLE(QHalInvalidatePartition, (QHalDevice* device, int))
HAL_NOT_AVAILABLE(QHalUpdateFirmware, (QHalDevice* device, int, const void*, size_t))
HAL_NOT_AVAILABLE(QHalTs4WriteSPI, (QHalDevice* device, uint32_t, const void*, size_t))
HAL_NOT_AVAILABLE(QHalTs4WriteSPIEx, (QHalDevice* device, uint32_t, const void*, size_t, int))
HAL_NOT_AVAILABLE(QHalUpdateCpld, (QHalDevice* device, const void*, size_t))
HAL_ACCEPTED(QHalTs4RegisterWriteSPICallback, (QHalDevice* device, QHalProgressCallback, void*))
HAL_ACCEPTED(QHalRegisterProgressCallback, (QHalDevice* device, QHalProgressCallback, void*))

HAL_NOT_AVAILABLE(QHalAuxPortAcquireLock, (QHalDevice* device, uint32_t))
HAL_NOT_AVAILABLE(QHalAuxPortReleaseLock, (QHalDevice* device, uint32_t))
HAL_NOT_AVAILABLE(QHalAuxPortGetFrequency, (QHalDevice* device, uint32_t, uint32_t*))
HAL_NOT_AVAILABLE(QHalAuxPortSetFrequency, (QHalDevice* device, uint32_t, uint32_t))
HAL_NOT_AVAILABLE(QHalAuxPortStartTransferBlock, (QHalDevice* device, uint32_t))
HAL_NOT_AVAILABLE(QHalAuxPortStopTransferBlock, (QHalDevice* device, uint32_t))
HAL_NOT_AVAILABLE(QHalAuxPortWriteData, (QHalDevice* device, uint32_t, const void*, uint32_t))
HAL_NOT_AVAILABLE(QHalAuxPortReadData, (QHalDevice* device, uint32_t, void*, uint32_t))
HAL_NOT_AVAILABLE(QHalAuxPortFlushData, (QHalDevice* device, uint32_t))
HAL_NOT_AVAILABLE(QHalJTAGPortSetState, (QHalDevice* device, uint32_t, int))
HAL_NOT_AVAILABLE(QHalUiqPortSetTransmissionMode, (QHalDevice* device, uint32_t, int))
HAL_NOT_AVAILABLE(QHalUiqPortSetSpiMode, (QHalDevice* device, uint32_t, int))
HAL_NOT_AVAILABLE(QHalUiqPortGetTransmissionMode, (QHalDevice* device, uint32_t, int*))
HAL_NOT_AVAILABLE(QHalUiqPortGetSpiMode, (QHalDevice* device, uint32_t, int*))
HAL_NOT_AVAILABLE(QHalUiqPortGetNrOfWords, (QHalDevice* device, uint32_t))

QUON_EXPORT int QHalAuxPortEnumeratePorts(QHalDevice* device, uint32_t*, uint32_t* count)
try {
    HAL_ENTRY_CODE("QHalAuxPortEnumeratePorts");
    // Only the count is required. The unnamed list parameter is never written, so it may be null.
    // Reporting no ports as a success lets a caller's loop end normally, in line with the other
    // auxiliary port entries, which answer QHAL_ERR_NOT_IMPLEMENTED.
    if (!count)
        return QHAL_ERR_INVALID_ARGUMENT;
    *count = 0;
    return QHAL_OK;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

namespace {
// The erased flash reads as 0xFF.
int readFlash(uint32_t offset, void* buffer, size_t size)
{
    // A null buffer is refused once bytes are asked for. The end of the range may touch the flash
    // size but not pass it: offset 16777200 with 16 bytes ends at exactly 16777216 and is
    // accepted, while 17 bytes are refused. Nothing is copied in part.
    if ((!buffer && size) || uint64_t{offset} + size > kFlashSize)
        return QHAL_ERR_INVALID_ARGUMENT;
    // The content does not depend on the offset, as no entry here writes to the flash.
    std::memset(buffer, 0xFF, size);
    return QHAL_OK;
}

// Same size exchange as copyOut in HalDevice.cpp: *size is the capacity on entry and the bytes
// needed on return, and -200 says that nothing was copied. A change to the protocol has to be made
// in both, or the text entries will behave differently from each other.
int copyList(const std::string& text, char* buffer, size_t* size)
{
    if (!size)
        return QHAL_ERR_INVALID_ARGUMENT;
    // One more than the text for the terminator, which c_str() provides and the copy includes. A
    // text of 20 characters needs 21 bytes, and a capacity of 20 is refused.
    const size_t need = text.size() + 1;
    // Must be worked out before *size is replaced by the need, since it depends on the caller's
    // capacity.
    const bool fits = buffer && *size >= need;
    if (fits)
        std::memcpy(buffer, text.c_str(), need);
    *size = need;
    return fits ? QHAL_OK : -200;
}
}  // namespace

QUON_EXPORT int QHalReadFirmware(QHalDevice* device, uint32_t offset, void* buffer, size_t size)
try {
    HAL_ENTRY_CODE("QHalReadFirmware");
    // Firmware and SPI reads share one flash, so this entry and QHalTs4ReadSPI give the same bytes
    // and the same errors for the same range.
    return readFlash(offset, buffer, size);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalTs4ReadSPI(QHalDevice* device, uint32_t offset, void* buffer, size_t size)
try {
    HAL_ENTRY_CODE("QHalTs4ReadSPI");
    return readFlash(offset, buffer, size);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

// One line per partition: index, version, revision, uuid, application uuid, design name.
QUON_EXPORT int QHalGetPartitionList(QHalDevice* device, char* buffer, size_t* size)
try {
    HAL_ENTRY_CODE("QHalGetPartitionList");
    std::string text;
    // The partitions come from the board's configuration, so the list can be built without taking
    // the board lock.
    const auto& parts = d->board().config().partitions;
    // The loop position serves as the partition index, so the order in the configuration decides
    // the numbers. The fields are separated by single spaces without quoting; the design name
    // stands last, so a space inside it does not shift the fields before it.
    for (size_t i = 0; i < parts.size(); ++i)
        text += std::to_string(i) + " " + std::to_string(parts[i].version) + " " + std::to_string(parts[i].revision)
            + " " + parts[i].uuid + " " + parts[i].appUuid + " " + parts[i].designName + "\n";
    // The text is built anew on each call, so a caller that first asks for the size and then
    // fetches the list pays for it twice but needs no handle to release.
    return copyList(text, buffer, size);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetPeripheralList(QHalDevice* device, char* buffer, size_t* size)
try {
    HAL_ENTRY_CODE("QHalGetPeripheralList");
    // Goes through the same size exchange as the partition list, so a caller can treat both in the
    // same way, including a first call with a null buffer.
    return copyList("", buffer, size);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT uint64_t QHalTs3GetRombase(QHalDevice* device)
try {
    HAL_ENTRY_VALUE("QHalTs3GetRombase", 0u);
    // The same value that a refused handle gives, so callers cannot tell the two cases apart from
    // the result.
    return 0;
}
HAL_STOPPED_HOLDER(0)

QUON_EXPORT uint64_t QHalTs4GetRuntimeBase(QHalDevice* device)
try {
    HAL_ENTRY_VALUE("QHalTs4GetRuntimeBase", 0u);
    return 0;
}
HAL_STOPPED_HOLDER(0)

QUON_EXPORT void* QHalTs4MapFpgaBase(QHalDevice* device)
try {
    HAL_ENTRY_VALUE("QHalTs4MapFpgaBase", nullptr);
    // No mapping is ever handed out, and QHalTs4UnmapFpgaBase relies on that.
    return nullptr;
}
HAL_STOPPED_HOLDER(nullptr)

QUON_EXPORT int QHalTs4UnmapFpgaBase(QHalDevice* device, void* base)
try {
    HAL_ENTRY_CODE("QHalTs4UnmapFpgaBase");
    // Since mapping gives null, null is the only base that can come back from it, and undoing it
    // succeeds. Any other pointer did not come from QHalTs4MapFpgaBase and is refused.
    return base ? QHAL_ERR_INVALID_ARGUMENT : QHAL_OK;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)
