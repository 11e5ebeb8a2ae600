/* Public interface of the tavrik5 frame-grabber runtime (libtavrik5.so).
 *
 * Functions return a signed 32-bit code: 0 or a positive value for success,
 * a negative error code (tavrik5_errors.h) for failure. The last error is kept
 * per grabber handle, and per thread for calls without a handle.
 *
 * The headers need C11 or C++11: they check record layouts with static
 * assertions.
 */
#ifndef TAVRIK5_H
#define TAVRIK5_H

#include "tavrik5_errors.h"
#include "tavrik5_handle.h"
#include "tavrik5_params.h"
#include "quon_event_info.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TAVRIK5_API __attribute__((visibility("default")))
#else
#define TAVRIK5_API
#endif

/* ---- Frame callbacks ------------------------------------------------------
 * Called once for each delivered picture with its number (or, with flag 0x20,
 * a negative error code) and the application's user data. */
typedef int32_t (*Zu_ApcFunc)(int32_t picture, void* userData);

typedef struct ApcControl {
    int32_t version;   /* must be 0 */
    Zu_ApcFunc callback;
    void* userData;
    int32_t timeout;   /* of each wait for the next picture; not 0 */
    int32_t flags;     /* delivery, error and priority bits */
} ApcControl;

/* ---- DMA memory and acquisition -------------------------------------------
 * A dma_mem is a memory head: an ordered set of equal DMA buffers numbered
 * from 0; picture p of an acquisition lands in buffer (p - 1) modulo their
 * count. Sizes are byte counts; one buffer's size must divide by 4. Memory
 * that an acquisition has in use (started, not yet stopped) cannot be freed
 * (-2061): stop the channel first. DMA indices are below 8 (-61 otherwise).
 * Heads of Zu_AllocMemHead are freed with Zu_FreeMemHead, memories of
 * Zu_AllocMemEx with Zu_FreeMemEx, a channel's memory of Zu_AllocMem with
 * Zu_FreeMem (or by Zu_FreeGrabber). */
typedef struct dma_mem dma_mem;

TAVRIK5_API dma_mem* Zu_AllocMemHead(Zu_Struct_s* handle, size_t size, int32_t buffers);
TAVRIK5_API int32_t Zu_AddMem(Zu_Struct_s* handle, void* buffer, size_t size, int32_t index, dma_mem* memory);
TAVRIK5_API int32_t Zu_DelMem(Zu_Struct_s* handle, dma_mem* memory, int32_t index);
TAVRIK5_API int32_t Zu_FreeMemHead(Zu_Struct_s* handle, dma_mem* memory);
TAVRIK5_API dma_mem* Zu_AllocMemEx(Zu_Struct_s* handle, size_t size, int32_t buffers);
TAVRIK5_API int32_t Zu_FreeMemEx(Zu_Struct_s* handle, dma_mem* memory);
/* Returns the address of buffer 0 of the channel's new memory. */
TAVRIK5_API void* Zu_AllocMem(Zu_Struct_s* handle, size_t size, int32_t buffers, uint32_t dmaIndex);
TAVRIK5_API int32_t Zu_FreeMem(Zu_Struct_s* handle, uint32_t dmaIndex);

/* Zero-filled, page-aligned blocks on the board's NUMA node (plain blocks
 * where NUMA placement is off); Zu_NumaPinThread binds the calling thread to
 * the processors the board's driver names (0 and no change without NUMA). */
TAVRIK5_API void* Zu_NumaAllocDmaBuffer(Zu_Struct_s* handle, size_t size);
TAVRIK5_API int32_t Zu_NumaFreeDmaBuffer(Zu_Struct_s* handle, void* buffer);
TAVRIK5_API int32_t Zu_NumaPinThread(Zu_Struct_s* handle);

/* Start flags: the mode in bits 0-15, and no automatic stop after the
 * requested frames. Frames: a positive count stops the channel after that
 * many pictures, ZU_FRAMES_ALL_BUFFERS one per buffer, 0 no limit. */
#define ZU_ACQ_STANDARD 0x1        /* buffers are overwritten in turn */
#define ZU_ACQ_BLOCKING 0x2        /* a filled buffer stays locked until unlocked */
#define ZU_ACQ_PULSE 0x4           /* one buffer per pulse */
#define ZU_ACQ_NO_AUTO_STOP 0x10000
#define ZU_FRAMES_ALL_BUFFERS (-2)
/* Stop flags: synchronous stop (within ZU_STOP_TIMEOUT), fall back to an
 * asynchronous stop when the board refuses it, and wait until the channel's
 * frame-callback thread is idle (at most ZU_APC_STOP_TIMEOUT milliseconds). */
#define ZU_STOP_SYNCHRONOUS ((int32_t)0x80000000u)
#define ZU_STOP_ASYNC_FALLBACK 0x40000000
#define ZU_STOP_WAIT_CALLBACK 0x4

/* Flags without a mode (bits 0-15 zero) reach the applet as mode 0: the simulated design runs it as
 * ZU_ACQ_STANDARD, but Zu_getImageEx treats the channel as not in standard mode; pass the mode.
 * A start on a running channel is not refused: the applet decides; the simulated board starts the
 * channel again with the new values, picture numbers from 1. */
TAVRIK5_API int32_t Zu_AcquireEx(Zu_Struct_s* handle, uint32_t dmaIndex, int32_t frames, int32_t flags,
                                 dma_mem* memory);
/* On the channel's memory of Zu_AllocMem, mode ZU_ACQ_STANDARD. */
TAVRIK5_API int32_t Zu_Acquire(Zu_Struct_s* handle, uint32_t dmaIndex, int32_t frames);
/* Stopping a stopped channel succeeds (0) without touching board or applet; with ZU_STOP_WAIT_CALLBACK it
 * still waits for a busy frame callback. */
TAVRIK5_API int32_t Zu_stopAcquireEx(Zu_Struct_s* handle, uint32_t dmaIndex, dma_mem* memory, int32_t flags);
/* Stops the acquisition started last on the channel (synchronous, with fall-back). */
TAVRIK5_API int32_t Zu_stopAcquire(Zu_Struct_s* handle, uint32_t dmaIndex);

/* Frame-callback flags (ApcControl.flags). */
#define ZU_APC_NEWEST_ONLY 0x1     /* deliver only the newest picture after each wait */
#define ZU_APC_QUIET_TIMEOUTS 0x2  /* time-outs are not logged; wait again while running */
#define ZU_APC_IGNORE_RESULT 0x4   /* a non-zero callback result does not end the thread */
#define ZU_APC_SURVIVE_STOP 0x8    /* after a stop, wait for the next start */
#define ZU_APC_TIME_CRITICAL 0x10  /* real-time priority (needs the right to it) */
#define ZU_APC_REPORT_ERRORS 0x20  /* failed waits call the callback with the error code */

/* ---- Frame numbers, image access and buffer status -------------------------
 * Picture numbers count from 1 per started acquisition; picture p lies in
 * buffer (p - 1) modulo the buffer count of the memory. Each Ex function names
 * the DMA memory; its twin without Ex uses the channel's memory of
 * Zu_AllocMem. Time-outs are in seconds, handed unchanged to the applet and
 * the board library: on the simulated board 0 and negative ones do not wait
 * at all (there is no "wait forever"). */

/* Selectors of Zu_getImageEx. */
#define ZU_IMAGE_OLDEST_LOCKED 200 /* blocking mode: oldest picture still locked; standard mode: newest buffer */
#define ZU_IMAGE_LAST_SEEN 210     /* newest picture number the runtime has seen */
#define ZU_IMAGE_NEWEST 220        /* blocking mode: newest filled picture; standard mode: newest buffer */
#define ZU_IMAGE_PICTURE 230       /* time-out 0: newest picture; else wait for the picture given */
#define ZU_IMAGE_NEXT 240          /* wait for the picture after the newest one */

/* Selectors of Zu_getStatusEx (value: the picture or buffer asked about). */
#define ZU_STATUS_NEWEST_PICTURE 10     /* newest picture number of the channel (also 50) */
#define ZU_STATUS_LOST_FRAMES 20        /* frames lost since the start (also 30) */
#define ZU_STATUS_BUSY_BUFFERS 40       /* buffers being filled or still locked */
#define ZU_STATUS_LAST_PICTURE 60       /* newest picture number the runtime has seen */
#define ZU_STATUS_NEXT_PICTURE 70       /* that number + 1 */
#define ZU_STATUS_BUFFERS_IN_TRANSFER 80
#define ZU_STATUS_BUFFER_STATE 90       /* state of buffer `value` (>= 1) */
#define ZU_STATUS_APPLET 100            /* the applet's own status of picture `value` */

/* Selectors of Zu_setStatusEx. */
#define ZU_STATUS_UNLOCK 0x200     /* blocking mode: give the picture's buffer back */
#define ZU_STATUS_UNLOCK_ALL 0x220 /* ... every buffer of the memory */
#define ZU_STATUS_FREE 0x230       /* mark the picture's buffer free */

/* Newest picture number of the channel (0: none yet), or an error code. */
TAVRIK5_API int32_t Zu_getLastPicNumberEx(Zu_Struct_s* handle, uint32_t dmaIndex, dma_mem* memory);
TAVRIK5_API int32_t Zu_getLastPicNumber(Zu_Struct_s* handle, uint32_t dmaIndex);
/* Waits until `picture` has arrived and returns the newest picture number
 * (>= picture); -2120 after the time-out, -3010 as soon as the run has ended
 * without it (its requested frames taken, or stopped). */
TAVRIK5_API int32_t Zu_getLastPicNumberBlockingEx(Zu_Struct_s* handle, int32_t picture, uint32_t dmaIndex,
                                                  int32_t timeout, dma_mem* memory);
TAVRIK5_API int32_t Zu_getLastPicNumberBlocking(Zu_Struct_s* handle, int32_t picture, uint32_t dmaIndex,
                                                int32_t timeout);
TAVRIK5_API int32_t Zu_getImageEx(Zu_Struct_s* handle, int32_t selector, int32_t picture, uint32_t dmaIndex,
                                  int32_t timeout, dma_mem* memory);
TAVRIK5_API int32_t Zu_getImage(Zu_Struct_s* handle, int32_t selector, int32_t picture, uint32_t dmaIndex,
                                int32_t timeout);
/* Address of the buffer that holds `picture`; null on failure (the code is
 * the handle's last error). */
TAVRIK5_API void* Zu_getImagePtrEx(Zu_Struct_s* handle, int32_t picture, uint32_t dmaIndex, dma_mem* memory);
TAVRIK5_API void* Zu_getImagePtr(Zu_Struct_s* handle, int32_t picture, uint32_t dmaIndex);
TAVRIK5_API int32_t Zu_getStatusEx(Zu_Struct_s* handle, int32_t selector, int32_t value, uint32_t dmaIndex,
                                   dma_mem* memory);
TAVRIK5_API int32_t Zu_getStatus(Zu_Struct_s* handle, int32_t selector, int32_t value, uint32_t dmaIndex);
TAVRIK5_API int32_t Zu_setStatusEx(Zu_Struct_s* handle, int32_t selector, int32_t picture, uint32_t dmaIndex,
                                   dma_mem* memory);
TAVRIK5_API int32_t Zu_setStatus(Zu_Struct_s* handle, int32_t selector, int32_t picture, uint32_t dmaIndex);
/* Has the applet send pictures of a memory (applets that can). */
TAVRIK5_API int32_t Zu_sendImageEx(Zu_Struct_s* handle, int32_t firstPicture, int32_t pictures, int32_t flags,
                                   uint32_t dmaIndex, dma_mem* memory);
TAVRIK5_API int32_t Zu_sendImage(Zu_Struct_s* handle, int32_t firstPicture, int32_t pictures, int32_t flags,
                                 uint32_t dmaIndex);
/* Registers the channel's frame callback (a copy of *control is kept); a null
 * control removes it. flags must be 0. */
TAVRIK5_API int32_t Zu_registerApcHandler(Zu_Struct_s* handle, uint32_t dmaIndex, ApcControl* control,
                                          int32_t flags);
/* Bits of one pixel of an output format (ZU_GRAY, ZU_COL24, ...), or -2070. */
TAVRIK5_API int32_t Zu_getBitsPerPixel(int32_t format);

/* ---- Errors ---------------------------------------------------------------
 * The texts are constant, or (for -99, an exception inside an applet entry)
 * the calling thread's own description of its last caught exception, valid
 * while the thread lives. Never free or change a returned text. */

/* Text of an error code; "Unknown error" for a code without a text. */
TAVRIK5_API const char* getErrorDescription(int32_t code);
/* Last error of the calling thread (calls without a grabber handle). */
TAVRIK5_API int32_t getLastErrorNumber(void);
/* As getErrorDescription; the handle is not used. */
TAVRIK5_API const char* Zu_getErrorDescription(Zu_Struct_s* handle, int32_t code);
/* Last error of the handle; of the calling thread for a null handle. */
TAVRIK5_API int32_t Zu_getLastErrorNumber(Zu_Struct_s* handle);
/* Text of Zu_getLastErrorNumber(handle). */
TAVRIK5_API const char* Zu_getLastErrorDescription(Zu_Struct_s* handle);

/* ---- Library initialisation ----------------------------------------------
 * Zu_InitLibrariesEx flags: 0x1 master, 0x2 slave, 0x4 wait for the generic
 * service, 0x8 sequential start-up (master: expected slaves in bits 22-27;
 * slave: its number in bits 12-17, 0 = first free), 0x10 release the next
 * process at the end of each successful grabber opening. Processes that share
 * a board pass the same sharing id. The time-out is in milliseconds
 * (0xFFFFFFFF: no limit). Each successful call is ended by Zu_FreeLibraries. */
#define ZU_INIT_MASTER 0x1u
#define ZU_INIT_SLAVE 0x2u
#define ZU_INIT_WAIT_FOR_SERVICE 0x4u
#define ZU_INIT_SEQUENTIAL 0x8u
#define ZU_INIT_AUTO_START_NEXT 0x10u
#define ZU_INIT_SLAVE_NUMBER(n) (((uint32_t)(n) & 0x3Fu) << 12)
#define ZU_INIT_EXPECTED_SLAVES(n) (((uint32_t)(n) & 0x3Fu) << 22)

TAVRIK5_API int32_t Zu_InitLibraries(const char* installDir);
TAVRIK5_API int32_t Zu_InitLibrariesEx(const char* installDir, uint32_t flags, const char* sharingId,
                                       uint32_t timeoutMs);
/* Ends every start-up wait of the process (now and later) with -2091. */
TAVRIK5_API void Zu_AbortInitLibraries(void);
/* Lets the next process of the start-up order go on (start-up without 0x10). */
TAVRIK5_API void Zu_InitLibrariesStartNextSlave(void);
TAVRIK5_API void Zu_FreeLibraries(void);

/* ---- Grabber open and release ----------------------------------------------
 * Each opening returns a handle, or null with the code in getLastErrorNumber().
 * applet: an applet library's name or path, or a hardware-applet file (.hap).
 * flags: 0x1 slave (no master-side server), 0x2 with 0x1: forward to the
 * master; 0x4 passed to the device. Zu_InitHandle(SlaveAware) wrap a device
 * and a design the caller keeps (an applet's lower handle); Zu_InitTrampoline
 * opens a board on the design already running on it. Every handle is ended by
 * Zu_FreeGrabber. */
TAVRIK5_API Zu_Struct_s* Zu_Init(const char* applet, int32_t boardIndex);
TAVRIK5_API Zu_Struct_s* Zu_InitEx(const char* applet, int32_t boardIndex, uint32_t flags);
TAVRIK5_API Zu_Struct_s* Zu_InitConfig(const char* configFile, int32_t boardIndex);
TAVRIK5_API Zu_Struct_s* Zu_InitConfigEx(const char* configFile, int32_t boardIndex, uint32_t flags);
TAVRIK5_API Zu_Struct_s* Zu_InitHandle(const char* hapName, struct QHalDevice* device, struct HapDesign* design);
TAVRIK5_API Zu_Struct_s* Zu_InitHandleSlaveAware(const char* hapName, struct QHalDevice* device,
                                                 struct HapDesign* design, uint32_t flags);
TAVRIK5_API Zu_Struct_s* Zu_InitTrampoline(int32_t boardIndex);
TAVRIK5_API int32_t Zu_FreeGrabber(Zu_Struct_s* handle);

/* ---- Identity -------------------------------------------------------------- */
/* The applet's identifier (its entry's answer, also recorded as last error). */
TAVRIK5_API int32_t Zu_getAppletId(Zu_Struct_s* handle, int32_t value);
/* Always the empty text: no applet reports a version (last error -2130). */
TAVRIK5_API const char* Zu_getAppletVersion(Zu_Struct_s* handle, int32_t appletId);
TAVRIK5_API uint32_t Zu_getSerialNumber(Zu_Struct_s* handle);
/* Board type at a board index (positive), or a negative code. */
TAVRIK5_API int32_t Zu_getBoardType(int32_t boardIndex);
/* Short (shortName != 0) or full name of a board type; null for an unknown type. */
TAVRIK5_API const char* Zu_getBoardNameByType(int32_t boardType, int32_t shortName);
TAVRIK5_API const char* Zu_getSWVersion(void);

/* ---- Events ------------------------------------------------------------------
 * Bit k of a mask is event k of the design. Zu_eventWait waits up to
 * timeoutSeconds and returns the events that delivered a record (0 after a
 * time-out); flags 1 keeps only the oldest record of each event. Callbacks
 * run on a thread of the registration; a non-zero result ends it. */
TAVRIK5_API int32_t Zu_activateEvents(Zu_Struct_s* handle, uint64_t mask, uint32_t enable);
TAVRIK5_API int32_t Zu_clearEvents(Zu_Struct_s* handle, uint64_t mask);
TAVRIK5_API uint64_t Zu_eventWait(Zu_Struct_s* handle, uint64_t mask, uint32_t timeoutSeconds, uint32_t flags,
                                  EventInfoBlock* info);
TAVRIK5_API int32_t Zu_getEventCount(Zu_Struct_s* handle);
TAVRIK5_API uint64_t Zu_getEventMask(Zu_Struct_s* handle, const char* name);
TAVRIK5_API const char* Zu_getEventName(Zu_Struct_s* handle, uint64_t mask);
TAVRIK5_API int32_t Zu_getEventPayload(Zu_Struct_s* handle, uint64_t mask);
TAVRIK5_API int32_t Zu_registerEventCallback(Zu_Struct_s* handle, uint64_t mask, Zu_EventCallback callback,
                                             void* userData, uint32_t flags, EventInfoBlock* info);

/* Asynchronous notification of the board (or, without a handle, of the
 * library as a whole). A registration without a handle keeps the library in
 * use until it is removed. */
typedef int (*Zu_AsyncNotifyCallback)(uint32_t notification, uint32_t param1, uint32_t param2, void* context);
TAVRIK5_API int32_t Zu_registerAsyncNotifyCallback(Zu_Struct_s* handle, Zu_AsyncNotifyCallback callback,
                                                   void* context);
TAVRIK5_API int32_t Zu_unregisterAsyncNotifyCallback(Zu_Struct_s* handle, Zu_AsyncNotifyCallback callback,
                                                     void* context);
TAVRIK5_API int32_t Zu_setAsyncNotify(Zu_Struct_s* handle, uint32_t notification, uint32_t param1, uint32_t param2);
TAVRIK5_API int32_t Zu_resetAsyncNotify(Zu_Struct_s* handle, uint32_t notification, uint32_t param1,
                                        uint32_t param2);

/* ---- System information ----------------------------------------------------
 * selector: an INFO_ id; property: 0 value, 1 type code, 2 description,
 * 3 name. *bufferLength is the buffer's size on entry and the needed size on
 * return; a buffer that is too small receives nothing. Without a handle,
 * auxParameter names the board. For INFO_APPLET_DESIGN_ID and
 * INFO_APPLET_BITSTREAM_ID the buffer holds the applet file's path on entry,
 * terminated within *bufferLength bytes (else it names no file: -2075); only
 * property 0 opens the file. */
#define INFO_APPLET_CAPABILITY_TAGS 1
#define INFO_TIMESTAMP_FREQUENCY 100
#define INFO_OWN_BOARDINDEX 101
#define INFO_NR_OF_BOARDS 1000
#define INFO_MAX_NR_OF_BOARDS 1001
#define INFO_BOARDNAME 1010
#define INFO_BOARDTYPE 1011
#define INFO_BOARDSERIALNO 1012
#define INFO_FIRMWAREVERSION 1015
#define INFO_DRIVERVERSION 1100
#define INFO_DRIVERAFFINITYMASK 1105
#define INFO_DESIGN_ID 1200
#define INFO_BITSTREAM_ID 1201
#define INFO_APPLET_DESIGN_ID 1202
#define INFO_APPLET_BITSTREAM_ID 1203
#define INFO_FPGA_BITSTREAM_ID 1204
#define INFO_APPLET_FULL_PATH 1300
#define INFO_APPLET_FILE_NAME 1301
#define INFO_APPLET_TYPE 1302
#define INFO_STATUS_PCI_PAYLOAD_SIZE 2004
#define INFO_SERVICE_ISRUNNING 3001
TAVRIK5_API int32_t Zu_getSystemInformation(Zu_Struct_s* handle, int32_t selector, int32_t property,
                                            int32_t auxParameter, char* buffer, uint32_t* bufferLength);

/* ---- Board user data area ---------------------------------------------------
 * By grabber handle (boardIndex -1 or the handle's board) or, with a null
 * handle, by board index. */
TAVRIK5_API int32_t Zu_readUserDataArea(Zu_Struct_s* handle, int32_t boardIndex, uint32_t offset, uint32_t size,
                                        void* buffer);
TAVRIK5_API int32_t Zu_writeUserDataArea(Zu_Struct_s* handle, int32_t boardIndex, uint32_t offset, uint32_t size,
                                         const void* buffer);


/* ---- Parameters --------------------------------------------------------------
 * Values are read and written by id in a ZU_PARAM_TYPE_ type (tavrik5_params.h)
 * or, without a type, in the parameter's own type. A read id with any of its
 * top three bits set (ZU_PARAM_PROPERTY_*) asks the access or a limit of the
 * parameter its low 29 bits name. Type 6 writes the text into the caller's
 * buffer, which must hold the whole text (its size is not passed: ask property
 * 4 first). Type 22 hands out a text that the caller returns with
 * Zu_freeParameterStringWithType. */
struct dma_mem;
TAVRIK5_API int32_t Zu_getParameterWithType(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex,
                                            int32_t type);
TAVRIK5_API int32_t Zu_setParameterWithType(Zu_Struct_s* handle, int32_t id, const void* value, uint32_t dmaIndex,
                                            int32_t type);
TAVRIK5_API int32_t Zu_getParameter(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex);
TAVRIK5_API int32_t Zu_setParameter(Zu_Struct_s* handle, int32_t id, const void* value, uint32_t dmaIndex);
/* Values of one transferred picture (ZU_IMAGE_TAG, ZU_TRANSFER_LEN, ZU_TIMESTAMP,
 * ZU_TIMESTAMP_LONG) of a memory; ZU_TIMESTAMP_LONG_FREQUENCY needs no memory. */
TAVRIK5_API int32_t Zu_getParameterEx(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex,
                                      struct dma_mem* memory, int32_t picture);
TAVRIK5_API int32_t Zu_freeParameterStringWithType(Zu_Struct_s* handle, int32_t id, char* text, uint32_t dmaIndex,
                                                   int32_t type);

/* The parameter directory. The positional functions list the applet's
 * parameters; the runtime's own are found by id or name. Texts stay valid
 * while the handle is open. */
TAVRIK5_API int32_t Zu_getNrOfParameter(Zu_Struct_s* handle);
TAVRIK5_API int32_t Zu_getParameterId(Zu_Struct_s* handle, int32_t index);
TAVRIK5_API const char* Zu_getParameterName(Zu_Struct_s* handle, int32_t index);
TAVRIK5_API int32_t Zu_getParameterType(Zu_Struct_s* handle, int32_t index);
TAVRIK5_API int32_t Zu_getParameterIdByName(Zu_Struct_s* handle, const char* name);
TAVRIK5_API const char* Zu_getParameterNameById(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex);
TAVRIK5_API int32_t Zu_getParameterTypeById(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex);
/* Properties 0 to 15 of a parameter as text: 0 value, 1 value type, 2 display
 * name, 3 name, 4 size of the value's text, 9 access (bit 1: writable), 10
 * minimum, 11 maximum, 12 step, 13 size of 14, 14 the binary list of an
 * enumeration's values and names, 15 a field's element count (the same
 * limits as numbers: Zu_getParameterWithType with ZU_PARAM_PROPERTY_MIN,
 * _MAX or _STEP on the id). *bufferLength is the buffer's size on
 * entry and the needed size on return; with a null buffer or size 0 only the
 * size comes back, and a buffer that is too small receives nothing. */
TAVRIK5_API int32_t Zu_getParameterPropertyEx(Zu_Struct_s* handle, int32_t id, int32_t property, uint32_t dmaIndex,
                                              void* buffer, int32_t* bufferLength);
TAVRIK5_API int32_t Zu_getParameterProperty(Zu_Struct_s* handle, int32_t id, int32_t property, void* buffer,
                                            int32_t* bufferLength);

/* The applet's parameter description of a DMA channel: the first node of its
 * tree (quon_parameter_info.h; the applet's, valid while the handle is open),
 * and the GenICam register description as text (the applet's size protocol:
 * a null buffer asks the size, a buffer that is too small is an error). */
struct ParameterInfoNode;
TAVRIK5_API const struct ParameterInfoNode* Zu_getParameterInfo(Zu_Struct_s* handle, uint32_t dmaIndex);
TAVRIK5_API int32_t Zu_getParameterInfoXML(Zu_Struct_s* handle, int32_t dmaIndex, char* buffer,
                                           uint32_t* bufferLength);
/* ---- Shading -----------------------------------------------------------------
 * Forwarded to the applet's entries of the same name; the shading object is
 * the applet's. -2130 when the applet has no shading. */
TAVRIK5_API void* Zu_AllocShading(Zu_Struct_s* handle, int32_t setNumber, uint32_t dmaIndex);
TAVRIK5_API int32_t Zu_FreeShading(Zu_Struct_s* handle, void* shading);
TAVRIK5_API int32_t Shad_GetAccess(Zu_Struct_s* handle, void* shading);
TAVRIK5_API int32_t Shad_FreeAccess(Zu_Struct_s* handle, void* shading);
TAVRIK5_API int32_t Shad_GetMaxLine(Zu_Struct_s* handle, void* shading);
TAVRIK5_API int32_t Shad_SetSubValueLine(Zu_Struct_s* handle, void* shading, int32_t x, int32_t channel, float sub);
TAVRIK5_API int32_t Shad_SetMultValueLine(Zu_Struct_s* handle, void* shading, int32_t x, int32_t channel, float mult);
TAVRIK5_API int32_t Shad_SetFixedPatternNoiseLine(Zu_Struct_s* handle, void* shading, int32_t x, int32_t channel,
                                                  int32_t on);
TAVRIK5_API int32_t Shad_WriteActLine(Zu_Struct_s* handle, void* shading, int32_t line);
/* ---- Applet discovery --------------------------------------------------------
 * The applets of a board before a grabber is opened. An iterator lists the
 * board's flash partitions (source 0), the installed applet libraries and
 * hardware-applet files of the board's type (source 1), or those and the
 * bootstrap designs (source 2); flags keeps only items whose status holds
 * every bit of it (0: all). Items and the texts read from them belong to the
 * iterator and stay valid until Zu_freeAppletIterator. Failures are the
 * calling thread's last error; property readers set it to 0 on success. */
typedef struct AppletIterator AppletIterator;
typedef struct AppletRecord AppletRecord;

#define ZU_APPLET_INT_STATUS 0
#define ZU_APPLET_INT_CAPABILITIES 1
#define ZU_APPLET_INT_PARTITION 2
#define ZU_APPLET_INT_DMA_COUNT 3
#define ZU_APPLET_INT_PORT_COUNT 4
#define ZU_APPLET_INT_FIRMWARE_MAJOR 7
#define ZU_APPLET_INT_FIRMWARE_MINOR 8
#define ZU_APPLET_INT_ICON_SIZE 9
#define ZU_APPLET_INT_LINK_AGGREGATION 10
#define ZU_APPLET_INT_DESIGN_VERSION 11
#define ZU_APPLET_INT_DESIGN_REVISION 12
#define ZU_APPLET_INT_INFO_810 13
#define ZU_APPLET_INT_NEEDS_FIRMWARE 14

#define ZU_APPLET_STRING_DESIGN_ID 0
#define ZU_APPLET_STRING_BITSTREAM_ID 1
#define ZU_APPLET_STRING_NAME 3
#define ZU_APPLET_STRING_TYPE 4
#define ZU_APPLET_STRING_CATEGORY 5
#define ZU_APPLET_STRING_PATH 6
#define ZU_APPLET_STRING_ICON 7 /* icon bytes, ZU_APPLET_INT_ICON_SIZE long; null without icon */
#define ZU_APPLET_STRING_PLATFORM 8
#define ZU_APPLET_STRING_TAGS 9
#define ZU_APPLET_STRING_VERSION 10
#define ZU_APPLET_STRING_FILE_NAME 11
#define ZU_APPLET_STRING_RUNTIME_VERSION 12

/* Number of items, the iterator stored in *iterator; or a negative code. */
TAVRIK5_API int32_t Zu_getAppletIterator(int32_t boardIndex, int32_t source, AppletIterator** iterator, int32_t flags);
TAVRIK5_API int32_t Zu_freeAppletIterator(AppletIterator* iterator);
TAVRIK5_API AppletRecord* Zu_getAppletIteratorItem(AppletIterator* iterator, int32_t index);
/* By bare file name with extension, bare name without extension, or full path. */
TAVRIK5_API AppletRecord* Zu_findAppletIteratorItem(AppletIterator* iterator, const char* path);
/* Adds a hardware-applet file (or finds it there); *count gets the item count. */
TAVRIK5_API AppletRecord* Zu_addAppletIteratorItem(AppletIterator* iterator, const char* path, int32_t* count);
/* The value, or a negative code (tell them apart by the last error). */
TAVRIK5_API int64_t Zu_getAppletIntProperty(AppletRecord* item, int32_t property);
TAVRIK5_API const char* Zu_getAppletStringProperty(AppletRecord* item, int32_t property);
/* Full path of the installed applet that the board runs now, into path. */
TAVRIK5_API int32_t Zu_findApplet(int32_t boardIndex, char* path, uint32_t size);

/* ---- Configuration and field-parameter files; camera signals ----------------
 * Zu_saveConfig writes the applet's sections and the runtime's "[tavrik5]"
 * section to an ".mcf" file and every writable field parameter to the ".mfs"
 * file of the same name; Zu_loadConfig restores both. The field-parameter
 * functions save and load one field parameter of one DMA index. */
TAVRIK5_API int32_t Zu_saveConfig(Zu_Struct_s* handle, const char* fileName);
TAVRIK5_API int32_t Zu_loadConfig(Zu_Struct_s* handle, const char* fileName);
TAVRIK5_API int32_t Zu_saveFieldParameterToFile(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex,
                                                const char* fileName);
TAVRIK5_API int32_t Zu_loadFieldParameterFromFile(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex,
                                                  const char* fileName);
/* Writes of ZU_SENDSOFTWARETRIGGER (8800), ZU_EXSYNC_SIGNAL (8300) and
 * ZU_STROBE_SIGNAL (8600) as 32-bit signed values. */
TAVRIK5_API int32_t Zu_sendSoftwareTrigger(Zu_Struct_s* handle, uint32_t dmaIndex);
TAVRIK5_API int32_t Zu_sendSoftwareTriggerEx(Zu_Struct_s* handle, uint32_t dmaIndex, int32_t count);
TAVRIK5_API int32_t Zu_setExsync(Zu_Struct_s* handle, int32_t flags, uint32_t dmaIndex);
TAVRIK5_API int32_t Zu_setFlash(Zu_Struct_s* handle, int32_t flags, uint32_t dmaIndex);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIK5_H */
