/*
 * quon_hw: the register-access library (device-level registers, buffers, DMA
 * and data queues on an open quon_hal device).
 *
 * Implemented by the stand-in in sim/ (libquon_hw.so); called through the
 * bindings in Common/templates (QuonHwBinding.h) and, for the two register
 * entries at the end, directly by the applet library.
 *
 * Every entry takes the quon_hal device handle first and returns a signed
 * 32-bit code: 0 (or a positive count) for success, negative for failure,
 * -6 for a null device. Values that are not codes come back through out
 * parameters. Units and meanings are those of the quon_hal entry of the same
 * name (quon_hal.h); both libraries reach the same board model.
 */
#ifndef QUON_OUTSIDE_QUON_HW_H
#define QUON_OUTSIDE_QUON_HW_H

#include <stddef.h>
#include <stdint.h>

#include "quon_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result for a null device handle. */
#define QUON_HW_ERR_INVALID_HANDLE (-6)

/* ---- FPGA and clocks ---------------------------------------------------- */

int QuonConfigureFpga(QHalDevice* device, HapDesign* design);
int QuonConfigureSlave(QHalDevice* device, HapDesign* design);
int QuonGetInterfaceClk(QHalDevice* device, uint32_t* hertz);
int QuonGetFpgaClk(QHalDevice* device, uint32_t* hertz);
int QuonSetFpgaClk(QHalDevice* device, uint32_t hertz);
int QuonSetInterfaceClk(QHalDevice* device, uint32_t hertz);

/* ---- Registers ---------------------------------------------------------- */

/* A pointer through which the caller may read and write the register file
 * directly (64-bit words indexed by register address); freed with
 * QuonFreeAccessPointer. */
int QuonGetAccessPointer(QHalDevice* device, volatile uint64_t** registers);
int QuonFreeAccessPointer(QHalDevice* device, volatile uint64_t* registers);
int QuonRegisterWrite(QHalDevice* device, int address, uint64_t value);
int QuonRegisterRead(QHalDevice* device, int address, uint64_t* value);

/* ---- DMA memory --------------------------------------------------------- */

int QuonGetVirtualUserBuffer(QHalDevice* device, size_t size, int bufferCount, dma_mem** memory);
int QuonFreeVirtualUserBuffer(QHalDevice* device, dma_mem* memory);
int QuonAddUserBuffer(QHalDevice* device, dma_mem* memory, void* address, size_t size, int index);
int QuonDelUserBuffer(QHalDevice* device, dma_mem* memory, int index);
int QuonUnlockBuffer(QHalDevice* device, dma_mem* memory, int index);
int QuonGetBufferStatus(QHalDevice* device, dma_mem* memory, int reserved, int index,
                        uint32_t* record);
int QuonGetBufferByNumber(QHalDevice* device, dma_mem* memory, int index, void** address);
int QuonGetBufferSize(QHalDevice* device, dma_mem* memory, int index, size_t* size);
/* Number of buffers of the head. */
int QuonGetNrOfSubbuffer(QHalDevice* device, dma_mem* memory);

/* ---- DMA transfers ------------------------------------------------------ */

/* QuonDmaStart is QuonDmaStartRead: the board writes into host memory. */
int QuonDmaStart(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory, int frames, int flags);
int QuonDmaStartRead(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory, int frames,
                     int flags);
/* Host memory to the board (output channels); -2130 where the board has none. */
int QuonDmaStartWrite(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory, int frames,
                      int flags);
int QuonDmaStop(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory, int flags);
/* Pulse mode: releases the next buffer for one frame. */
int QuonDmaPulseNextBuffer(QHalDevice* device, unsigned int dmaIndex);
int QuonDmaWaitForBuffer(QHalDevice* device, unsigned int dmaIndex, int picture, dma_mem* memory,
                         int timeoutSeconds);
int QuonDmaWaitForBufferExtended(QHalDevice* device, int picture, int selector, dma_mem* memory,
                                 int timeoutSeconds);
int QuonDmaTestBuffer(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory);
int QuonGetDmaTag(QHalDevice* device, dma_mem* memory, int index, uint32_t* tag);
int QuonGetDmaTimeStamp(QHalDevice* device, dma_mem* memory, int index, uint32_t* timeStamp);
int QuonGetDmaTimeStampLong(QHalDevice* device, dma_mem* memory, int index, uint64_t* timeStamp);
int QuonGetDmaLength(QHalDevice* device, dma_mem* memory, int index, uint32_t* length);

/* ---- Data queues -------------------------------------------------------- */

int QuonDataQueueReadBuffer(QHalDevice* device, int queue, void* buffer, uint32_t byteCount,
                            int timeoutMs);
int QuonDataQueueReadBufferLong(QHalDevice* device, int queue, void* buffer, uint32_t byteCount,
                                int timeoutMs);
int QuonDataQueueWriteBuffer(QHalDevice* device, int queue, const void* buffer, uint32_t byteCount,
                             int timeoutMs);
int QuonDataQueueGetNrOfWords(QHalDevice* device, int queue);
int QuonDataQueueGetNrOfLostWords(QHalDevice* device, int queue);
int QuonDataQueueGetNrOfTransfers(QHalDevice* device, int queue);
int QuonDataQueueClear(QHalDevice* device, int queue);

/* ---- Board information -------------------------------------------------- */

int QuonGetBoardInfoInt(QHalDevice* device, const char* key, int32_t* value);
int QuonGetBoardInfoString(QHalDevice* device, const char* key, const char** value);
/* Bit 0 of *status: a camera is present on the port. */
int QuonGetCameraStatusExtended(QHalDevice* device, int port, int32_t* status);

/* ---- Register entries of the applet library ----------------------------- */
/* The applet library imports these two directly (their ordinals 13 and 12 on
 * the original platform). Same register file as QuonRegisterRead/Write. */

/* Stores the register's 64-bit value; 0 on success. */
int quonHwReadRegister(QHalDevice* device, int address, uint64_t* value);
/* Writes (high << 32) | low; high is 0 for registers of 32 bits or less. */
int quonHwWriteRegister(QHalDevice* device, int address, uint32_t low, uint32_t high);

#ifdef __cplusplus
}
#endif

/* In the libraries that call it (compiled with QUON_IN_PROCESS_LIBRARY) no
 * result may be dropped: the binding declares each entry [[nodiscard]]. */
#if defined(QUON_IN_PROCESS_LIBRARY) && defined(__cplusplus)
#include "QuonHwBinding.h"
#endif

#endif /* QUON_OUTSIDE_QUON_HW_H */
