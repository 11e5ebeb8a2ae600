/*
 * oms: the design-tool runtime of hardware-applet designs (liboms.so in the
 * design's operator folder).
 *
 * The grabber runtime loads it by absolute path when a grabber is opened on a
 * hardware-applet file, enters it through one of the three entry functions
 * below (OM_entryIf first, then OM_entrySlave, then OM_entry) and then binds
 * its applet entry points by name into the handle record, exactly as it binds
 * an applet library. Every Zu_ entry takes the handle record first; its other
 * arguments and its result are those of the runtime export of the same name.
 *
 * Implemented for simulated designs by the stand-in in sim/oms.
 * Plain C entry points; OmsRtInterface is a C++ interface (the runtime's side
 * of the conversation), laid out as seven virtual operations in slot order
 * and no virtual destructor.
 */
#ifndef QUON_OUTSIDE_OMS_H
#define QUON_OUTSIDE_OMS_H

#include "../quon_parameter_info.h"
#include "../tavrik5_handle.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QHalDevice QHalDevice;
typedef struct HapDesign HapDesign;
typedef struct dma_mem dma_mem;

#ifdef __cplusplus
}

/* The runtime's interface object handed to OM_entryIf. It stays valid until
 * the grabber is freed; the design-tool runtime never deletes it. */
class OmsRtInterface {
public:
    /* 1. */
    virtual int32_t getInterfaceVersion() = 0;
    /* The grabber's open device and loaded design. */
    virtual QHalDevice* getDeviceHandle() = 0;
    virtual HapDesign* getHapHandle() = 0;
    /* Named texts ("HAPFile", "SlaveInit", "DRAEnabled", "DOMAEnabled",
     * "CurRtVer", "MinRtVer"): *size in: capacity of buffer, out: length + 1.
     * 0, -2070 null name or size, -2130 unknown name (size untouched), -200
     * buffer null or too small (nothing copied). */
    virtual int32_t getProperty(const char* name, char* buffer, uint32_t* size) = 0;
    /* Reserved slot: always -2130. */
    virtual int32_t unsupportedOperation(uint32_t word1, uint32_t word2) = 0;
    /* The reason of a failing entry: OM_entryIf returning null fails with
     * the last code reported here. */
    virtual void setError(int32_t code, const char* text) = 0;
    /* kind 1..6 (6 most detailed); written only when the runtime's setting
     * "Internal::LogAppletMessages" is on. */
    virtual void logMessage(int32_t kind, int32_t code, const char* text) = 0;

protected:
    /* Never deleted through this interface. */
    ~OmsRtInterface() = default;
};

extern "C" {
#endif

/* ---- Entry functions ----------------------------------------------------
 * Each returns the applet handle (stored in the record's appletObject) or
 * null on failure. */

/* The preferred entry: the runtime's interface object. On failure the reason
 * is what the runtime received through OmsRtInterface::setError. */
#ifdef __cplusplus
void* OM_entryIf(OmsRtInterface* runtime);
#else
void* OM_entryIf(void* runtime);
#endif
/* *error is 0 on entry; on failure it receives the code (or stays 0). slave 1:
 * another process drives the board; the design is not written. */
void* OM_entrySlave(QHalDevice* device, int32_t* error, const char* hapFile, HapDesign* design, int32_t slave);
void* OM_entry(QHalDevice* device, int32_t* error, const char* hapFile, HapDesign* design);

/* Closes the applet handle of the record and clears appletObject. The device
 * and the design stay open (the runtime frees them). Required. */
int32_t Zu_FreeGrabber(Zu_Struct_s* handle);

/* ---- Applet entry points (handle record first) --------------------------
 * Results: 0 or a count/value for success, a negative code of the runtime's
 * error table on failure; after a failure Zu_getLastErrorNumber gives it. */

int32_t Zu_getAppletId(Zu_Struct_s* handle, int32_t value);
int32_t Zu_getLastErrorNumber(Zu_Struct_s* handle);

/* Acquisition on DMA channel dma into memory. frames > 0 stops by itself;
 * flags: the runtime's acquisition mode (low 16 bits). */
int32_t Zu_AcquireEx(Zu_Struct_s* handle, uint32_t dma, int32_t frames, int32_t flags, dma_mem* memory);
int32_t Zu_stopAcquireEx(Zu_Struct_s* handle, uint32_t dma, dma_mem* memory, int32_t flags);
/* Newest picture number >= picture, waiting up to timeout seconds (-2120);
 * -3010 once the run has ended without it. */
int32_t Zu_getLastPicNumberBlockingEx(Zu_Struct_s* handle, int32_t picture, uint32_t dma, int32_t timeout,
                                      dma_mem* memory);
/* Newest picture number (0: none yet). */
int32_t Zu_getLastPicNumberEx(Zu_Struct_s* handle, uint32_t dma, dma_mem* memory);
/* Status selector param of picture frame: 100 is the buffer status word of the
 * picture's buffer. */
int32_t Zu_getStatusEx(Zu_Struct_s* handle, int32_t param, int32_t frame, uint32_t dma, dma_mem* memory);
/* Address of the buffer that holds picture (null with the last error set). */
void* Zu_getImagePtrEx(Zu_Struct_s* handle, int32_t picture, uint32_t dma, dma_mem* memory);

/* Design parameters: id of a full design path (> 0), or a negative code. */
int32_t Zu_getParameterIdByName(Zu_Struct_s* handle, const char* path);
int32_t Zu_getNrOfParameter(Zu_Struct_s* handle);
int32_t Zu_getParameterId(Zu_Struct_s* handle, int32_t index);
const char* Zu_getParameterName(Zu_Struct_s* handle, int32_t index);
/* Value types: -1 the parameter's own type (as the untyped entries), 1 int32,
 * 2 uint32, 3 int64, 4 uint64, 5 double, 6 text into
 * the caller's buffer (no size is passed: at most OMS_TEXT_LIMIT bytes with
 * the terminating zero are written), 22 a char* handed out through value
 * that stays the design-tool runtime's until it is returned through
 * Zu_freeParameterStringWithType (type 22) or the grabber is freed. */
#define OMS_TEXT_LIMIT 260
int32_t Zu_getParameterWithType(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dma, int32_t type);
int32_t Zu_setParameterWithType(Zu_Struct_s* handle, int32_t id, const void* value, uint32_t dma, int32_t type);
int32_t Zu_freeParameterStringWithType(Zu_Struct_s* handle, int32_t id, char* text, uint32_t dma, int32_t type);
/* Untyped access in the parameter's own type (texts: into the caller's
 * buffer, at most OMS_TEXT_LIMIT bytes). */
int32_t Zu_getParameter(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dma);
int32_t Zu_setParameter(Zu_Struct_s* handle, int32_t id, const void* value, uint32_t dma);
/* The design's parameter tree of port dma; owned by the runtime until
 * Zu_FreeGrabber. */
const ParameterInfoNode* Zu_getParameterInfo(Zu_Struct_s* handle, uint32_t dma);
int32_t Zu_saveConfig(Zu_Struct_s* handle, const char* path);
int32_t Zu_loadConfig(Zu_Struct_s* handle, const char* path);

/* Events of the design: the bit of a name (0: none) and the name of a bit. */
uint64_t Zu_getEventMask(Zu_Struct_s* handle, const char* name);
const char* Zu_getEventName(Zu_Struct_s* handle, uint64_t mask);

/* Parameter ids the design-tool runtime answers itself. */
#define OMS_ID_TIMEOUT 600       /* ZU_TIMEOUT, uint32 seconds of the frame waits */
#define OMS_ID_NR_OF_DMAS 3050   /* ZU_NR_OF_DMAS, uint32, read-only */
#define OMS_ID_NR_OF_CAMS 3060   /* ZU_NR_OF_CAMS, uint32, read-only */
#define OMS_ID_DMA_PORT 3080     /* ZU_DMA_PORT, uint32, read-only */
#define OMS_ID_CAM_PORT 3090     /* ZU_CAM_PORT, uint32, read-only */
#define OMS_ID_DMA_STATUS 24092  /* ZU_DMASTATUS, uint32: 0 stopped, 1 started */
/* Design parameter ids: OMS_ID_DESIGN_BASE + the parameter's index in the
 * design. */
#define OMS_ID_DESIGN_BASE 100000

#ifdef __cplusplus
}
#endif

#endif /* QUON_OUTSIDE_OMS_H */
