/* genicam: the camera-control library of the Quon frame grabbers.
 *
 * An application opens a board handle on an open tavrik5 grabber
 * (Qgc_initBoardEx), scans the board's ports for cameras (Qgc_scanPorts),
 * looks the cameras up and works with their GenICam features, memory and
 * registers. Every function returns 0 for success or a negative code;
 * Qgc_getErrorDescription gives the text of a code.
 *
 * Lifetimes: a board handle lives from Qgc_initBoardEx to Qgc_freeBoard, and
 * the grabber it was opened on must stay open as long. A camera handle lives
 * until the next successful scan of its board or Qgc_freeBoard: look cameras
 * up again after every scan.
 */
#ifndef GENICAM_H
#define GENICAM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QGC_API __attribute__((visibility("default")))
#else
#define QGC_API
#endif

struct Zu_Struct_s; /* a grabber handle of tavrik5 (tavrik5_handle.h) */

/* Handles; board and camera handles are opaque. */
typedef struct QgcBoardHandle QgcBoardHandle;
typedef struct QgcCameraHandle QgcCameraHandle;
typedef struct QgcConnectionProfile QgcConnectionProfile;

/* A camera's identity as its link reports it; a field is never null once
 * filled (empty when the link does not provide the value). The record belongs
 * to the camera and is refreshed by every Qgc_getCameraInfo. */
typedef struct QgcCameraInfo {
    const char* vendorName;
    const char* modelName;
    const char* familyName;
    const char* deviceVersion;
    const char* firmwareVersion;
    const char* manufacturerInfo;
    const char* serialNumber;
    const char* userId;
} QgcCameraInfo;

/* A connection profile (Qgc_LoadConnectionProfile): a board opened on a
 * grabber, checked against a board configuration file, with its cameras
 * connected. The profile owns the board handle; everything in it belongs to
 * the library and is released by Qgc_UnloadConnectionProfile. The grabber
 * must stay open as long as the profile. */
struct QgcConnectionProfile {
    QgcBoardHandle* board;
    int32_t cameraCount;
    QgcCameraHandle** cameras;   /* camera i, null when there is none */
    QgcCameraInfo** cameraInfos; /* identity of camera i, null when not fetched */
    int32_t* cameraStates;       /* QGC_PROFILE_CAMERA_... of camera i */
};

/* States of a profile's cameras. */
#define QGC_PROFILE_CAMERA_NONE 0         /* no camera at that index */
#define QGC_PROFILE_CAMERA_NO_LINK 1      /* its link is not up */
#define QGC_PROFILE_CAMERA_NO_GENICAM 2   /* link up, the GenICam connection failed */
#define QGC_PROFILE_CAMERA_CONNECTED 3    /* link up and GenICam connection made */

/* Board event codes. */
#define QGC_EVENT_LINKS_UP 101
#define QGC_EVENT_LINKS_LOST 200

/* A board event, valid only during the callback. */
#pragma pack(push, 1)
typedef struct QgcBoardEvent {
    uint16_t eventCode; /* QGC_EVENT_LINKS_UP or QGC_EVENT_LINKS_LOST */
    uint32_t portMask;  /* bit i: board port i */
} QgcBoardEvent;
#pragma pack(pop)

/* Called on the board's link-monitor thread; the second argument is always 0
 * and the result is not used. Do not free the board from inside it. */
typedef int32_t (*QgcEventCallback)(QgcBoardHandle* board, int32_t reserved, QgcBoardEvent* event, void* context);

/* Property type codes. */
#define QGC_PROPERTY_INT32 1
#define QGC_PROPERTY_DOUBLE 2
#define QGC_PROPERTY_TEXT 3

/* Library and board lifecycle. */
QGC_API void GenICamInit(void);
QGC_API void GenICamDeinit(void);
QGC_API int32_t Qgc_initBoard(struct Zu_Struct_s* grabber, uint32_t flags, QgcBoardHandle** board);
QGC_API int32_t Qgc_initBoardEx(struct Zu_Struct_s* grabber, uint32_t flags, QgcBoardHandle** board,
                                uint32_t portMask, uint32_t reserved);
/* Qgc_freeBoard waits for a running board event callback and calls none
 * after it. It cannot free the board from inside that board's own event
 * callback: there it does nothing and records -1015. */
QGC_API void Qgc_freeBoard(QgcBoardHandle* board);

/* Port scanning and camera lookup. speed in Mbit/s, 0 detects it. */
QGC_API int32_t Qgc_scanPorts(QgcBoardHandle* board, uint32_t portMask, int32_t reserved, int32_t speed);
QGC_API int32_t Qgc_scanPortsEx(QgcBoardHandle* board, uint32_t portMask, int32_t reserved, int32_t speed,
                                uint32_t flags);
QGC_API int32_t Qgc_getCamera(QgcBoardHandle* board, uint32_t port, QgcCameraHandle** camera);
QGC_API int32_t Qgc_getCameraByIndex(QgcBoardHandle* board, uint32_t index, QgcCameraHandle** camera);
QGC_API int32_t Qgc_getCameraCount(QgcBoardHandle* board);
QGC_API int32_t Qgc_isCameraAvailable(QgcBoardHandle* board, uint32_t port);
QGC_API int32_t Qgc_isCameraAvailableAtIndex(QgcBoardHandle* board, uint32_t index);
QGC_API QgcCameraInfo* Qgc_getCameraInfo(QgcCameraHandle* camera);
/* 0 when the identity was read again; -2000 on links that read it only when
 * the camera is found (Camera Link HS, GigE). */
QGC_API int32_t Qgc_updateCameraInfos(QgcCameraHandle* camera);
QGC_API int32_t Qgc_RegisterEventCallback(QgcBoardHandle* board, QgcEventCallback callback, void* context);

/* Board and camera properties, power and links.
 *
 * Board property names are mixed case ("NrOfCameras", "NrOfPorts",
 * "TransceiversLockedMask" on every board, and those of the board's link
 * type, which take a pointer to a board port index as extra argument). A
 * read writes one 32-bit integer for QGC_PROPERTY_INT32 and one double for
 * QGC_PROPERTY_DOUBLE, except these properties of more than one value, whose
 * value area must hold the size named here:
 *   "XmlFile" (QGC_PROPERTY_TEXT, every link type): QGC_XMLFILE_BYTES, the
 *     location text of the camera's description file followed by a zero; a
 *     text of QGC_XMLFILE_BYTES bytes or more fills the area, cut at its end,
 *     without a zero;
 *   "GbeIpSource", "GbeIpDest", "GbeIpStatic" (QGC_PROPERTY_INT32, GigE):
 *     QGC_GBE_IP_BYTES, three 32-bit words in host byte order: IPv4 address,
 *     subnet mask, gateway;
 *   "GbeMacSource", "GbeMacDest" (QGC_PROPERTY_INT32, GigE):
 *     QGC_GBE_MAC_BYTES, the six address bytes in wire order, then two zero
 *     bytes.
 * Camera property names are upper case; the per-link ones take a pointer to
 * a link index (0 to 3, 0 the master link). Camera properties are 32-bit
 * integers (QGC_PROPERTY_INT32); Qgc_getCameraPropertyWithType takes its
 * type code through a pointer. A wrong type code gives -1990, an unknown
 * name -2000.
 *
 * Power commands of Qgc_powerSwitchExt: 0 off, 1 on, 2 off, one second, on. */
#define QGC_XMLFILE_BYTES 512
#define QGC_GBE_IP_BYTES 12
#define QGC_GBE_MAC_BYTES 8
#define CAM_PROP_STREAMPACKET_SIZE_S "STREAMPACKETSIZE"
#define CAM_PROP_LINKSPEED_S "LINKSPEED"
#define CAM_PROP_ISCONNECTED_S "CONNECTED"
#define CAM_PROP_MASTERID_S "MASTERID"
#define CAM_PROP_NROFLINKS_S "NROFLINKS"
#define CAM_PROP_MASTERLINK_S "MASTERLINK"
#define CAM_PROP_ZUPORT_S "ZUPORT"
#define CAM_PROP_APPLETPORT_S "APPLETPORT"
QGC_API int32_t Qgc_getBoardPropertyWithType(QgcBoardHandle* board, const char* name, void* value, int32_t type,
                                             void* extra);
QGC_API int32_t Qgc_setBoardPropertyWithType(QgcBoardHandle* board, const char* name, void* value, int32_t type,
                                             void* extra);
QGC_API int32_t Qgc_getCameraPropertyWithType(QgcCameraHandle* camera, const char* name, void* value,
                                              int32_t* type, void* extra);
QGC_API int32_t Qgc_setCameraPropertyWithType(QgcCameraHandle* camera, const char* name, void* value, int32_t type,
                                              void* extra);
QGC_API int32_t Qgc_powerSwitch(QgcBoardHandle* board, uint32_t portMask);
QGC_API int32_t Qgc_powerSwitchExt(QgcBoardHandle* board, uint32_t portMask, uint32_t command);
QGC_API int32_t Qgc_LinkConnect(QgcBoardHandle* board, QgcCameraHandle* camera);
QGC_API int32_t Qgc_LinkDisconnect(QgcCameraHandle* camera);
QGC_API int32_t Qgc_CxpConnect(QgcBoardHandle* board, QgcCameraHandle* camera);
QGC_API int32_t Qgc_CxpDisconnect(QgcCameraHandle* camera);

/* GenICam connection and description. */
QGC_API int32_t Qgc_connectCamera(QgcCameraHandle* camera);
QGC_API int32_t Qgc_connectCameraWithExternalXml(QgcCameraHandle* camera, const char* fileName);
QGC_API int32_t Qgc_disconnectCamera(QgcCameraHandle* camera);
QGC_API int32_t Qgc_loadCameraXml(QgcCameraHandle* camera);
QGC_API int32_t Qgc_getGenICamXML(QgcCameraHandle* camera, char* buffer, uint32_t* length);
/* The camera's description becomes the text. length 0: the text ends at its
 * NUL. Any other length: the text is at most that many bytes (a file's bytes
 * with their count need no NUL behind them) and ends earlier at a NUL within
 * them; nothing past length bytes is read. */
QGC_API int32_t Qgc_setGenICamXML(QgcCameraHandle* camera, const char* text, uint32_t length);

/* GenICam features. */
QGC_API int32_t Qgc_getIntegerValue(QgcCameraHandle* camera, const char* name, int64_t* value);
QGC_API int32_t Qgc_getFloatValue(QgcCameraHandle* camera, const char* name, double* value);
QGC_API int32_t Qgc_getBooleanValue(QgcCameraHandle* camera, const char* name, bool* value);
QGC_API int32_t Qgc_getStringValue(QgcCameraHandle* camera, const char* name, const char** value);
QGC_API int32_t Qgc_getEnumerationValue(QgcCameraHandle* camera, const char* name, int64_t* value);
QGC_API int32_t Qgc_getEnumerationValueAsString(QgcCameraHandle* camera, const char* name, const char** value);
QGC_API int32_t Qgc_setIntegerValue(QgcCameraHandle* camera, const char* name, int64_t value);
QGC_API int32_t Qgc_setFloatValue(QgcCameraHandle* camera, const char* name, double value);
QGC_API int32_t Qgc_setBooleanValue(QgcCameraHandle* camera, const char* name, uint32_t value);
QGC_API int32_t Qgc_setStringValue(QgcCameraHandle* camera, const char* name, const char* value);
QGC_API int32_t Qgc_setEnumerationValue(QgcCameraHandle* camera, const char* name, const char* value);
QGC_API int32_t Qgc_executeCommand(QgcCameraHandle* camera, const char* name);
QGC_API int32_t Qgc_isCommandDone(QgcCameraHandle* camera, const char* name, uint32_t* done);
QGC_API int32_t Qgc_startAcquisition(QgcCameraHandle* camera, uint32_t reserved);
QGC_API int32_t Qgc_stopAcquisition(QgcCameraHandle* camera, uint32_t reserved);

/* Camera memory and registers, through the camera's master link.
 * timeoutMs bounds the wait for each answer of the camera; 0 means the link's
 * own time-out: the camera's acknowledge time on CoaXPress (500 ms unless
 * configured), the camera's response time on Camera Link HS (1000 ms until
 * it is read), 1000 ms on GigE. Camera Link always waits its own 1000 ms.
 * Every transfer ends.
 * A range that runs past the camera's 32-bit address space (address's low
 * 32 bits + length > 2^32) is refused with -1991. */
QGC_API int32_t Qgc_memoryReadFromCamera(QgcCameraHandle* camera, void* buffer, uint64_t address, uint32_t length);
QGC_API int32_t Qgc_memoryReadFromCameraWithTimeout(QgcCameraHandle* camera, void* buffer, uint64_t address,
                                                    uint32_t length, uint32_t timeoutMs);
QGC_API int32_t Qgc_stringReadFromCamera(QgcCameraHandle* camera, char* buffer, uint64_t address, uint32_t length);
QGC_API int32_t Qgc_memoryWriteToCamera(QgcCameraHandle* camera, const void* buffer, uint64_t address,
                                        uint32_t length);
QGC_API int32_t Qgc_memoryWriteToCameraWithTimeout(QgcCameraHandle* camera, const void* buffer, uint64_t address,
                                                   uint32_t length, uint32_t timeoutMs);
QGC_API int32_t Qgc_registerReadFromCamera(QgcCameraHandle* camera, uint32_t* value, uint64_t address);
QGC_API int32_t Qgc_registerWriteToCamera(QgcCameraHandle* camera, uint32_t value, uint64_t address);

/* Camera memory and registers, directly through a board port. */
QGC_API int32_t Qgc_DirectRegisterRead(QgcBoardHandle* board, uint32_t port, uint32_t address, uint32_t* value);
QGC_API int32_t Qgc_DirectRegisterRead64(QgcBoardHandle* board, uint32_t port, uint64_t address, uint32_t* value);
QGC_API int32_t Qgc_DirectRegisterWrite(QgcBoardHandle* board, uint32_t port, uint32_t address, uint32_t value,
                                        uint32_t swap);
QGC_API int32_t Qgc_DirectRegisterWrite64(QgcBoardHandle* board, uint32_t port, uint64_t address, uint32_t value,
                                          uint32_t swap);
QGC_API int32_t Qgc_DirectRegisterReadMem(QgcBoardHandle* board, uint32_t port, uint32_t address, void* buffer,
                                          uint32_t* length);
QGC_API int32_t Qgc_DirectRegisterReadMem64(QgcBoardHandle* board, uint32_t port, uint64_t address, void* buffer,
                                            uint32_t* length);
QGC_API int32_t Qgc_DirectRegisterReadMemWithTimeOut(QgcBoardHandle* board, uint32_t port, uint32_t address,
                                                     void* buffer, uint32_t* length, uint32_t timeoutMs);
QGC_API int32_t Qgc_DirectRegisterReadMemWithTimeOut64(QgcBoardHandle* board, uint32_t port, uint64_t address,
                                                       void* buffer, uint32_t* length, uint32_t timeoutMs);
QGC_API int32_t Qgc_DirectRegisterWriteMem(QgcBoardHandle* board, uint32_t port, uint32_t address,
                                           const void* buffer, uint32_t length);
QGC_API int32_t Qgc_DirectRegisterWriteMem64(QgcBoardHandle* board, uint32_t port, uint64_t address,
                                             const void* buffer, uint32_t length);
QGC_API int32_t Qgc_DirectRegisterWriteMemWithTimeOut(QgcBoardHandle* board, uint32_t port, uint32_t address,
                                                      const void* buffer, uint32_t length, uint32_t timeoutMs);
QGC_API int32_t Qgc_DirectRegisterWriteMemWithTimeOut64(QgcBoardHandle* board, uint32_t port, uint64_t address,
                                                        const void* buffer, uint32_t length, uint32_t timeoutMs);

/* Board configuration, camera parameter and link profile files. File names
 * may separate folders with slashes or backslashes.
 * A board configuration is the link layout of the connected cameras of the
 * last scan (an XML file); loading one only compares it with the cameras
 * found and answers 0 when they match (-1999 at the first difference).
 * Camera parameters are the feature values of a connected camera (text,
 * one "Name=Value" line each); flags bit 0 of the load: stop at the first
 * line that cannot be applied (-1102), else apply every line that can be.
 * Qgc_LoadConnectionProfile opens a board on the grabber, scans it, checks
 * it against a board configuration file and connects every camera;
 * Qgc_UnloadConnectionProfile disconnects them and frees the board. */
QGC_API int32_t Qgc_SaveBoardConfiguration(QgcBoardHandle* board, const char* fileName);
QGC_API int32_t Qgc_LoadBoardConfiguration(QgcBoardHandle* board, const char* fileName);
QGC_API int32_t Qgc_SaveCameraParameters(QgcCameraHandle* camera, const char* fileName);
QGC_API int32_t Qgc_LoadCameraParameters(QgcCameraHandle* camera, const char* fileName, uint32_t flags);
QGC_API int32_t Qgc_StoreLowLevelLinkProfile(QgcBoardHandle* board, const char* fileName);
/* Checks only that the file opens: -1991 ("not applied") when it does. */
QGC_API int32_t Qgc_RestoreLowLevelLinkProfile(QgcBoardHandle* board, const char* fileName);
QGC_API int32_t Qgc_LoadConnectionProfile(struct Zu_Struct_s* grabber, const char* fileName,
                                          QgcConnectionProfile** profile);
QGC_API int32_t Qgc_UnloadConnectionProfile(QgcConnectionProfile* profile);

/* Errors. The text is constant; "Unknown Error." for a code without one. */
QGC_API const char* Qgc_getErrorDescription(int32_t code);

/* Reserved: they read no argument. Qgc_callInternalFunction returns -1, the
 * other two -2000 (use Qgc_RegisterEventCallback). */
QGC_API int32_t Qgc_callInternalFunction(void* reserved1, int32_t reserved2, void* reserved3);
QGC_API int32_t Qgc_registerBoardEventCallback(QgcBoardHandle* board, QgcEventCallback callback, void* context);
QGC_API int32_t Qgc_registerCameraEventCallback(QgcCameraHandle* camera, void* callback, void* context);

#ifdef __cplusplus
}
#endif

#endif /* GENICAM_H */
