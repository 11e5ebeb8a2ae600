/*
 * quon_hal: the hardware-abstraction library (devices, board information,
 * FPGA configuration, registers, DMA buffers and transfers, data queues,
 * camera-control switches, serial, auxiliary and JTAG ports, partitions and
 * firmware, asynchronous notification).
 *
 * Implemented by the stand-in in sim/ (libquon_hal.so); called through the
 * bindings in Common/templates (QuonHalBinding.h). Plain C, natural x86-64
 * widths. Every entry returns a signed 32-bit code (0 or a positive count for
 * success, negative for failure) unless its comment says otherwise.
 *
 * Conventions the callers rely on:
 * - Register addresses are the positive numbers that the hardware-applet
 *   runtime hands out (HapGetRegisterByName, modrunRegisterIndexByName); one
 *   register file per board, shared with quon_hw.
 * - DMA wait and stop time-outs are in seconds (0: do not wait).
 * - Picture numbers count from 1 per started acquisition; buffer index i of a
 *   memory head holds picture numbers i + 1, i + 1 + n, ... (n buffers).
 * - Texts returned as `const char*` are owned by the library and stay valid
 *   while the device (or design) they came from stays open.
 */
#ifndef QUON_OUTSIDE_QUON_HAL_H
#define QUON_OUTSIDE_QUON_HAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Shared value types ------------------------------------------------- */

/* An open board. Owned by the library; freed with QHalFreeDevice (handles
 * from QHalInitDevice/QHalInitDeviceEx) or given back with QHalPutDevice
 * (handles from QHalGetDevice). */
typedef struct QHalDevice QHalDevice;

/* A DMA memory head: the list of buffers of one acquisition memory. Made by
 * QHalGetVirtualUserBuffer, freed by QHalFreeVirtualUserBuffer (which does
 * not free the buffers). Compared by identity only. */
typedef struct dma_mem dma_mem;

/* A loaded design of the hardware-applet runtime (modrun.h). */
typedef struct HapDesign HapDesign;

/* Number of 32-bit words in the record that QHalGetBufferStatus fills. */
#define QHAL_BUFFER_STATUS_WORDS 5

/* Words of the buffer status record (QHalGetBufferStatus). For buffer -1 the
 * record describes the whole memory; for a buffer index only word 4 is
 * specific to that buffer. */
enum QHalBufferStatusWord {
    QHAL_STATUS_WORD_BUFFERS = 0,     /* number of buffers of the memory */
    QHAL_STATUS_WORD_IN_TRANSFER = 1, /* buffers being filled now (0 or 1) */
    QHAL_STATUS_WORD_LOCKED = 2,      /* filled buffers held until unlocked (blocking mode) */
    QHAL_STATUS_WORD_LOST = 3,        /* frames lost since the start (overflows) */
    QHAL_STATUS_WORD_BUFFER = 4       /* state of the buffer asked for: enum QHalBufferState */
};

/* State of one buffer (word 4 of the status record). */
enum QHalBufferState {
    QHAL_BUFFER_FREE = 0,        /* may be filled */
    QHAL_BUFFER_IN_TRANSFER = 1, /* being filled now */
    QHAL_BUFFER_LOCKED = 2,      /* filled, held until QHalUnlockBuffer (blocking mode) */
    QHAL_BUFFER_FILLED = 3       /* filled, may be overwritten (standard mode) */
};

/* Buffer status ids for QHalSetBufferStatus (the runtime's Zu_setStatusEx
 * selectors of the same values). */
#define QHAL_SET_STATUS_UNLOCK 0x200     /* unlock one buffer (same as QHalUnlockBuffer) */
#define QHAL_SET_STATUS_UNLOCK_ALL 0x220 /* unlock every buffer (buffer index ignored) */
#define QHAL_SET_STATUS_FREE 0x230       /* give the buffer back as free, even if not yet filled; -1: all */

/* Acquisition modes for QHalDmaStart (low 16 bits of its flags). */
#define QHAL_DMA_MODE_STANDARD 1 /* buffers are overwritten in turn */
#define QHAL_DMA_MODE_BLOCKING 2 /* a filled buffer stays locked until unlocked; frames lost while none is free */
#define QHAL_DMA_MODE_PULSE 4    /* one buffer per QuonDmaPulseNextBuffer (quon_hw.h) */

/* Stop modes for QHalDmaStopMode. */
#define QHAL_DMA_STOP_ASYNC 0 /* QHalDmaStop returns at once */
#define QHAL_DMA_STOP_SYNC 1  /* QHalDmaStop waits until the current frame is written, up to the time-out (then -2120) */

/* Selectors for QHalDmaWaitForBufferExtended. */
#define QHAL_FIND_OLDEST_LOCKED 200 /* oldest filled, still-locked picture with number >= the one given */
#define QHAL_FIND_NEWEST 220        /* newest filled picture with number >= the one given */

/* DMA parameter codes for QHalGetDmaParam/QHalSetDmaParam. */
#define QHAL_DMA_PARAM_PICTURE 1 /* the channel's current (newest) picture number */
#define QHAL_DMA_PARAM_OPAQUE 2  /* a value the library keeps per channel and hands back */

/* Tag of the board's user data area (QHalReadConfig/QHalWriteConfig). */
#define QHAL_CONFIG_TAG_USER 0x55534552u /* "USER" */

/* Flags of QHalInitDeviceEx (bit 0 and 1 also choose master/slave in the
 * runtime; the library only opens the device). */
#define QHAL_INIT_DEVICE_DEFAULT 0

/* Well-known results of the library. */
#define QHAL_OK 0
#define QHAL_ERR_TIMEOUT (-2120)         /* a wait timed out */
#define QHAL_ERR_NOT_ACTIVE (-3010)      /* a wait on a run that has ended: its picture will not come */
#define QHAL_ERR_NOT_IMPLEMENTED (-2130) /* the board cannot do that */
#define QHAL_ERR_INVALID_ARGUMENT (-2070)
#define QHAL_ERR_INVALID_HANDLE (-6)
#define QHAL_ERR_IN_USE (-28)           /* a data queue, port or running DMA channel held by another device handle */
#define QHAL_ERR_BOARD_LOCKED (-27)     /* a design change while a DMA channel runs for another device handle */
/* A call that returns a pointer or a count answers a board held by a stopped
 * process (a signal, a debugger) with its failure value and errno EBUSY; one
 * that returns a code answers QHAL_ERR_BOARD_LOCKED. Such a call answers any
 * refusal with errno set, and "none" (a null text, no such board) with errno
 * 0. */
#define QHAL_ERR_WRONG_PARTITION (-9000) /* reconfiguration came up with another partition */

/* Board-information keys. Integer keys (QHalGetBoardInfoInt: negative is an
 * error code, -1 when the board has no such value): */
#define QHAL_INFO_BOARD_TYPE "board/type"
#define QHAL_INFO_BOARD_INDEX "board/index"
#define QHAL_INFO_BOARD_SERIAL "board/serial"
#define QHAL_INFO_BOARD_PHYSINDEX "board/physindex"
#define QHAL_INFO_BOARD_STATUS "board/status"
#define QHAL_INFO_BOARD_NODENUMBER "board/nodenumber"
#define QHAL_INFO_BOARD_RECONFIGURABLE "board/reconfigurable" /* 1: reconfigurable */
#define QHAL_INFO_PARTITIONS_COUNT "board/partitions/count"
#define QHAL_INFO_PARTITIONS_COLDBOOT "board/partitions/coldboot"
#define QHAL_INFO_PARTITIONS_WARMBOOT "board/partitions/warmboot"
#define QHAL_INFO_PARTITION_VERSION_PREFIX "board/partitions/version/"   /* + partition index */
#define QHAL_INFO_PARTITION_REVISION_PREFIX "board/partitions/revision/" /* + index; -1: none */
#define QHAL_INFO_FIXED_MAJOR "fixed/major"
#define QHAL_INFO_FIXED_MINOR "fixed/minor"
#define QHAL_INFO_FIRMWARE_MAJOR "firmware/major"
#define QHAL_INFO_FIRMWARE_MINOR "firmware/minor"
#define QHAL_INFO_FIRMWARE_STATIC "firmware/static"
#define QHAL_INFO_FIRMWARE_PCIE "firmware/pcie"
#define QHAL_INFO_POCL "pocl"
#define QHAL_INFO_EXPB "expb"
#define QHAL_INFO_PCIE_DSNLOW "pcie/dsnlow"
#define QHAL_INFO_PCIE_WIDTH "board/pcieWidth"
#define QHAL_INFO_PCIE_PAYLOAD_MODE "board/pciePlMode"
#define QHAL_INFO_PCIE_SPEED "board/pcieSpeed"
#define QHAL_INFO_PCIE_EXPECTED_WIDTH "board/pcieExpWidth"
#define QHAL_INFO_PCIE_EXPECTED_SPEED "board/pcieExpSpeed"
#define QHAL_INFO_PCIE_NATIVE_SPEED "board/pcieNatSpeed"
#define QHAL_INFO_PCIE_REQUEST_MODE "board/pcieRqMode"
#define QHAL_INFO_PCIE_INVALID_8B10B "board/pcie8b10bInvCd"
#define QHAL_INFO_PCIE_DISPARITY_8B10B "board/pcie8b10bDisp"
#define QHAL_INFO_DRIVER_GROUPAFFINITY "driver/groupaffinity"
#define QHAL_INFO_DRIVER_AFFINITYLOW "driver/affinitylow"
#define QHAL_INFO_DRIVER_AFFINITYHIGH "driver/affinityhigh"
#define QHAL_INFO_PORTS_GIGE "ports/gige"
/* The process id that a running DMA channel belongs to (the process that
 * refuses a design change with -27 and a start on its channel with -28), 0
 * while none runs: of the first running channel, or of channel n with
 * "dma/holder/<n>" (-1: no such channel). */
#define QHAL_INFO_DMA_HOLDER "dma/holder"
#define QHAL_INFO_DMA_HOLDER_PREFIX "dma/holder/" /* + channel index */
/* Text keys (QHalGetBoardInfoString: null when the board has none): */
#define QHAL_INFO_APPLET_UUID "applet/uuid" /* bitstream id of the running design; settable */
#define QHAL_INFO_BOARD_NAME "board/name"
#define QHAL_INFO_BOARD_LAYOUT "board/layout"
#define QHAL_INFO_BOARD_CAMINTERFACE "board/caminterface"
#define QHAL_INFO_BOARD_FPGA0 "board/fpga0"
#define QHAL_INFO_BOARD_FPGA1 "board/fpga1"
#define QHAL_INFO_DRIVER_VERSION "driver/version"
#define QHAL_INFO_DRIVER_ARCHITECTURE "driver/architecture"
#define QHAL_INFO_DRIVER_FULLVERSION "driver/fullversion"
#define QHAL_INFO_PARTITION_UUID_PREFIX "board/partitions/uuid/"       /* + partition index */
#define QHAL_INFO_PARTITION_APPUUID_PREFIX "board/partitions/appuuid/" /* + partition index */
#define QHAL_INFO_PARTITION_DNAME_PREFIX "board/partitions/dname/"     /* + partition index */

/* Asynchronous notification: called on a thread of the library with the
 * values given to QHalSetAsyncNotify and the context given at registration.
 * The result is ignored. */
typedef int (*QHalAsyncNotifyCallback)(uint32_t notification, uint32_t param1, uint32_t param2,
                                       void* context);

/* Progress of long operations (flash writes, CPLD update): percent 0..100. */
typedef void (*QHalProgressCallback)(int percent, void* context);

/* ---- Library and devices ------------------------------------------------ */

int QHalInitLibraries(void);
int QHalFreeLibraries(void);
/* Opens board boardIndex; null when there is no such board. */
QHalDevice* QHalInitDevice(int boardIndex);
/* As QHalInitDevice; flags are the runtime's opening flags (0..7). */
QHalDevice* QHalInitDeviceEx(int boardIndex, int flags);
int QHalFreeDevice(QHalDevice* device);
/* A counted reference to board boardIndex (opened if needed); null if none. */
QHalDevice* QHalGetDevice(int boardIndex);
int QHalPutDevice(QHalDevice* device);
int QHalGetDeviceCount(void);
int QHalGetMaxDevices(void);
/* Index of the board among boards of its own type. */
int QHalGetDeviceSpecificIndex(QHalDevice* device);
/* Board index of an open device; reserved is 0. */
int QHalGetBoardIndex(QHalDevice* device, int reserved);
/* Device status word (bit 0: present and running). */
int QHalGetDeviceStatus(QHalDevice* device);

/* ---- Board information and parameters ------------------------------------ */

int32_t QHalGetBoardInfoInt(QHalDevice* device, const char* key);
const char* QHalGetBoardInfoString(QHalDevice* device, const char* key);
int QHalSetBoardParamInt(QHalDevice* device, const char* key, int32_t value);
int QHalSetBoardParamString(QHalDevice* device, const char* key, const char* value);
/* Copies the board-features XML into buffer; *size in: capacity, out: length
 * with the terminating NUL (-200 when the buffer is too small). */
int QHalGetBoardFeaturesXml(QHalDevice* device, char* buffer, size_t* size);

/* ---- FPGA configuration ------------------------------------------------- */

/* Loads the design into the FPGA. */
int QHalConfigureFpga(QHalDevice* device, HapDesign* design);
/* Attaches to the design already running, without loading the FPGA. */
int QHalConfigureSlave(QHalDevice* device, HapDesign* design);
int QHalUnloadFpga(QHalDevice* device);
int QHalReleaseFpga(QHalDevice* device);
/* Reboots the FPGA from a flash partition; flags 0. -9000: another partition came up. */
int QHalReconfigureFpga(QHalDevice* device, int partition, int flags);
/* The configuration data of the design for this board: *data and *size set. */
int QHalGetHapConfigData(QHalDevice* device, HapDesign* design, const void** data, size_t* size);
int QHalGetInterfaceClk(QHalDevice* device, uint32_t* hertz);
int QHalGetFpgaClk(QHalDevice* device, uint32_t* hertz);
int QHalSetFpgaClk(QHalDevice* device, uint32_t hertz);
int QHalSetInterfaceClk(QHalDevice* device, uint32_t hertz);

/* ---- Registers ---------------------------------------------------------- */

/* 64-bit register access. A caller that writes a 32-bit value passes it
 * zero-extended. */
int QHalRegisterWrite(QHalDevice* device, int address, uint64_t value);
int QHalRegisterRead(QHalDevice* device, int address, uint64_t* value);

/* ---- DMA memory --------------------------------------------------------- */

/* A new, empty head for bufferCount buffers of size / bufferCount bytes; null on failure. */
dma_mem* QHalGetVirtualUserBuffer(QHalDevice* device, size_t size, int bufferCount);
/* Frees the head, not the buffers; a null head is accepted (0). */
int QHalFreeVirtualUserBuffer(QHalDevice* device, dma_mem* memory);
/* Puts the caller's buffer at index into the head; negative on failure. */
int QHalAddUserBuffer(QHalDevice* device, dma_mem* memory, void* address, size_t size, int index);
int QHalDelUserBuffer(QHalDevice* device, dma_mem* memory, int index);
/* Address of the buffer at index; null for a bad index. */
void* QHalGetBufferByNumber(QHalDevice* device, dma_mem* memory, int index);
/* Size in bytes of the buffer at index; 0 for a bad index. */
size_t QHalGetBufferSize(QHalDevice* device, dma_mem* memory, int index);
/* Number of buffers of the head. */
int QHalGetNrOfSubbuffer(QHalDevice* device, dma_mem* memory);
/* Unlocks the buffer at index (blocking mode); -1: every buffer. */
int QHalUnlockBuffer(QHalDevice* device, dma_mem* memory, int index);
/* Fills record[QHAL_BUFFER_STATUS_WORDS] for buffer index (-1: the whole memory); reserved is 0. */
int QHalGetBufferStatus(QHalDevice* device, dma_mem* memory, int reserved, int index,
                        uint32_t* record);
/* Changes the status of the buffer at index (-1: all) by a QHAL_SET_STATUS_ id. */
int QHalSetBufferStatus(QHalDevice* device, dma_mem* memory, int index, int status);

/* Multi-process board sharing: the master associates a slave's memory head
 * (its address as a number, "ref", and the slave's process id) with a head of
 * its own that maps the same shared buffers. */
int QHalSetAssociatedBuffer(QHalDevice* device, uint64_t ref, int32_t processId, size_t size,
                            int bufferCount);
int QHalResetAssociatedBuffer(QHalDevice* device, uint64_t ref, int32_t processId);
/* The master's head for that slave memory; null when none. */
dma_mem* QHalGetAssociatedBuffer(QHalDevice* device, uint64_t ref, int32_t processId);

/* ---- DMA transfers ------------------------------------------------------ */

/* Starts channel dmaIndex into memory: frames > 0 stops by itself after that
 * many pictures, 0 or negative runs until stopped; flags low 16 bits: a
 * QHAL_DMA_MODE_ value. Picture numbers start again at 1. */
int QHalDmaStart(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory, int frames, int flags);
/* Stops channel dmaIndex; memory may be null (whatever runs); flags 0. Wakes every waiter. */
int QHalDmaStop(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory, int flags);
/* Chooses how the next QHalDmaStop stops (QHAL_DMA_STOP_), time-out in seconds. */
int QHalDmaStopMode(QHalDevice* device, unsigned int dmaIndex, int mode, int timeoutSeconds);
/* Waits until picture (>= 1) has arrived; returns the newest picture number
 * (>= picture), -2120 after the time-out (seconds), -3010 as soon as the run
 * has ended without it (its frames taken, or stopped), negative on failure. */
int QHalDmaWaitForBuffer(QHalDevice* device, unsigned int dmaIndex, int picture, dma_mem* memory,
                         int timeoutSeconds);
/* Finds a picture by a QHAL_FIND_ selector; returns its number - 1, negative
 * when none: -2120 after the time-out, -3010 when the run filling the memory
 * has ended. */
int QHalDmaWaitForBufferExtended(QHalDevice* device, int picture, int selector, dma_mem* memory,
                                 int timeoutSeconds);
/* Newest picture number of the channel (0: none yet), negative on failure. */
int QHalDmaTestBuffer(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory);
/* Per-buffer values of the last transfer into the buffer at index; no error
 * path (0 for a bad index). The tag is the picture number of that transfer;
 * the long time stamp counts ticks of QHalGetDmaTimeStampLongFrequency from
 * a monotonic origin, the 32-bit one is its low word. */
uint32_t QHalGetDmaTag(QHalDevice* device, dma_mem* memory, int index);
uint32_t QHalGetDmaLength(QHalDevice* device, dma_mem* memory, int index);
uint32_t QHalGetDmaTimeStamp(QHalDevice* device, dma_mem* memory, int index);
uint64_t QHalGetDmaTimeStampLong(QHalDevice* device, dma_mem* memory, int index);
/* Ticks per second of QHalGetDmaTimeStampLong. */
int QHalGetDmaTimeStampLongFrequency(QHalDevice* device, uint64_t* frequency);
int QHalGetDmaParam(QHalDevice* device, unsigned int dmaIndex, int code, uint64_t* value);
int QHalSetDmaParam(QHalDevice* device, unsigned int dmaIndex, int code, uint64_t value);

/* ---- Data queues (32-bit words; queue = group id / queue number) --------- */

/* 0 when the queue is now held for this device; -28 when held elsewhere. */
int QHalDataQueueAcquireLock(QHalDevice* device, int queue);
int QHalDataQueueReleaseLock(QHalDevice* device, int queue);
/* Number of 32-bit words waiting; negative on failure. */
int QHalDataQueueGetNrOfWords(QHalDevice* device, int queue);
int QHalDataQueueGetNrOfLostWords(QHalDevice* device, int queue);
int QHalDataQueueGetNrOfTransfers(QHalDevice* device, int queue);
/* Status word of the queue (bit 0: data waiting, bit 1: words lost). */
int QHalDataQueueGetStatus(QHalDevice* device, int queue);
/* Reads up to byteCount bytes, waiting up to timeoutMs for the first; returns
 * the bytes read, 0 when nothing came, negative on failure. The Long form
 * reads whole words only. */
int QHalDataQueueReadBuffer(QHalDevice* device, int queue, void* buffer, uint32_t byteCount,
                            int timeoutMs);
int QHalDataQueueReadBufferLong(QHalDevice* device, int queue, void* buffer, uint32_t byteCount,
                                int timeoutMs);
/* Writes byteCount bytes; returns the bytes accepted, negative on failure. */
int QHalDataQueueWriteBuffer(QHalDevice* device, int queue, const void* buffer, uint32_t byteCount,
                             int timeoutMs);
int QHalDataQueueWriteBufferLong(QHalDevice* device, int queue, const void* buffer,
                                 uint32_t byteCount, int timeoutMs);
int QHalDataQueueClear(QHalDevice* device, int queue);
int QHalDataQueueFlush(QHalDevice* device, int queue);
/* Waits until one queue of *mask (bit = queue) holds data: 0 and *mask
 * rewritten to those queues; non-zero (-2120) after timeoutMs. */
int QHalDataQueuePoll(QHalDevice* device, uint64_t* mask, int timeoutMs);

/* ---- Camera ports, Camera Link serial ----------------------------------- */

/* Bit 0: a camera is present on the port. */
int QHalGetCameraStatusExtended(QHalDevice* device, int port);
/* Opens the serial channel of a Camera Link port; hands out its data queues. */
int QHalClSerInit(QHalDevice* device, int port, int baudrate, int* receiveQueue, int* transmitQueue);
int QHalClSerSetBaudrate(QHalDevice* device, int port, int baudrate);
int QHalClSerSetConfig(QHalDevice* device, int port, int dataBits, int parity, int stopBits);
int QHalClSerSetParity(QHalDevice* device, int port, int parity);
int QHalClSerSetFlowControlMode(QHalDevice* device, int port, int mode);
int QHalClSerSetFIFODepth(QHalDevice* device, int port, int depth);
int QHalClSerPortChange(QHalDevice* device, int port);

/* Camera-control core (ports served through data queues). */
/* 0 when the board has the camera-control core. */
int QHalCameraCtrlIsAvailable(QHalDevice* device);
int QHalCameraCtrlReset(QHalDevice* device);
int QHalCameraCtrlSetPortMap(QHalDevice* device, uint64_t portMap);
/* state 2: power on, 1: power off. */
int QHalCameraCtrlSetPortPowerState(QHalDevice* device, int port, int state);
int QHalCameraCtrlSetPortDataPathState(QHalDevice* device, int port, int state);
int QHalCameraCtrlSetPortDataPathSpeed(QHalDevice* device, int port, uint32_t megabitsPerSecond);
/* version 3: CoaXPress 2.0, 2: CoaXPress 1.1. */
int QHalCameraCtrlSetPortCxpStandardVersion(QHalDevice* device, int port, int version);
int QHalCameraCtrlSetPortCxpLedState(QHalDevice* device, int port, int state);
int QHalCameraCtrlSetPortAcquisitionState(QHalDevice* device, int port, int state);

/* ---- Flash, firmware and partitions ------------------------------------- */

int QHalInvalidatePartition(QHalDevice* device, int partition);
int QHalUpdateFirmware(QHalDevice* device, int partition, const void* image, size_t size);
/* Reads size bytes of the flash from offset. Older libraries name it QHalTs4ReadSPI. */
int QHalReadFirmware(QHalDevice* device, uint32_t offset, void* buffer, size_t size);
int QHalTs4ReadSPI(QHalDevice* device, uint32_t offset, void* buffer, size_t size);
int QHalTs4WriteSPI(QHalDevice* device, uint32_t offset, const void* data, size_t size);
int QHalTs4WriteSPIEx(QHalDevice* device, uint32_t offset, const void* data, size_t size, int flags);
int QHalTs4RegisterWriteSPICallback(QHalDevice* device, QHalProgressCallback callback, void* context);
/* Lists as text, one entry a line; *size in: capacity, out: length with NUL. */
int QHalGetPartitionList(QHalDevice* device, char* buffer, size_t* size);
int QHalGetPeripheralList(QHalDevice* device, char* buffer, size_t* size);
int QHalUpdateCpld(QHalDevice* device, const void* image, size_t size);
int QHalRegisterProgressCallback(QHalDevice* device, QHalProgressCallback callback, void* context);
/* Base addresses of older board generations; 0 when the board has none. */
uint64_t QHalTs3GetRombase(QHalDevice* device);
uint64_t QHalTs4GetRuntimeBase(QHalDevice* device);
void* QHalTs4MapFpgaBase(QHalDevice* device);
int QHalTs4UnmapFpgaBase(QHalDevice* device, void* base);

/* User data area and other configuration areas, named by tag: copies size
 * bytes between buffer and the area from offset; negative when out of range. */
int QHalReadConfig(QHalDevice* device, void* buffer, uint32_t size, uint32_t tag, uint32_t offset);
int QHalWriteConfig(QHalDevice* device, const void* buffer, uint32_t size, uint32_t tag,
                    uint32_t offset);
int QHalEraseConfig(QHalDevice* device, uint32_t tag);

/* ---- LEDs --------------------------------------------------------------- */

int QHalGetLEDs(QHalDevice* device, uint16_t* first, uint16_t* second);
int QHalSetLEDs(QHalDevice* device, uint16_t word);

/* ---- Auxiliary, JTAG and UIQ ports -------------------------------------- */

/* *count in: capacity of ports, out: number of ports written. */
int QHalAuxPortEnumeratePorts(QHalDevice* device, uint32_t* ports, uint32_t* count);
int QHalAuxPortAcquireLock(QHalDevice* device, uint32_t port);
int QHalAuxPortReleaseLock(QHalDevice* device, uint32_t port);
int QHalAuxPortGetFrequency(QHalDevice* device, uint32_t port, uint32_t* hertz);
int QHalAuxPortSetFrequency(QHalDevice* device, uint32_t port, uint32_t hertz);
int QHalAuxPortStartTransferBlock(QHalDevice* device, uint32_t port);
int QHalAuxPortStopTransferBlock(QHalDevice* device, uint32_t port);
/* Bytes written or read, negative on failure. */
int QHalAuxPortWriteData(QHalDevice* device, uint32_t port, const void* data, uint32_t size);
int QHalAuxPortReadData(QHalDevice* device, uint32_t port, void* data, uint32_t size);
int QHalAuxPortFlushData(QHalDevice* device, uint32_t port);
int QHalJTAGPortSetState(QHalDevice* device, uint32_t port, int state);
int QHalUiqPortSetTransmissionMode(QHalDevice* device, uint32_t port, int mode);
int QHalUiqPortSetSpiMode(QHalDevice* device, uint32_t port, int mode);
int QHalUiqPortGetTransmissionMode(QHalDevice* device, uint32_t port, int* mode);
int QHalUiqPortGetSpiMode(QHalDevice* device, uint32_t port, int* mode);
int QHalUiqPortGetNrOfWords(QHalDevice* device, uint32_t port);

/* ---- Asynchronous notification ------------------------------------------ */

/* device may be null: the callback then hears every board. */
int QHalRegisterAsyncNotifyCallback(QHalDevice* device, QHalAsyncNotifyCallback callback,
                                    void* context);
int QHalUnregisterAsyncNotifyCallback(QHalDevice* device, QHalAsyncNotifyCallback callback,
                                      void* context);
/* The notification pending on the device, if any (0 when none). */
int QHalGetAsyncNotify(QHalDevice* device, uint32_t* notification, uint32_t* param1,
                       uint32_t* param2);
int QHalSetAsyncNotify(QHalDevice* device, uint32_t notification, uint32_t param1, uint32_t param2);
int QHalResetAsyncNotify(QHalDevice* device, uint32_t notification, uint32_t param1,
                         uint32_t param2);

/* ---- Device management (board order, service) --------------------------- */

/* Reads a board-order file; 0 on failure. */
int QHalDevMgmReadSortfile(const char* path);
int QHalDevMgmSortBoardMap(void);
int QHalDevMgmSortBoardMapEx(int flags);
/* A list of the device ids the service manages; *count set. Freed with
 * QHalDevMgmFreeDeviceIdList. Null when none. */
uint32_t* QHalDevMgmGetDeviceIdListForService(int* count);
int QHalDevMgmFreeDeviceIdList(uint32_t* list);
/* PCI address text ("bus:device.function") of a device id; -1 when unknown. */
int QHalDevMgmGetPCIAddressForDeviceId(uint32_t deviceId, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

/* In the libraries that call it (compiled with QUON_IN_PROCESS_LIBRARY) no
 * result may be dropped: the binding declares each entry [[nodiscard]]. */
#if defined(QUON_IN_PROCESS_LIBRARY) && defined(__cplusplus)
#include "QuonHalBinding.h"
#endif

#endif /* QUON_OUTSIDE_QUON_HAL_H */
