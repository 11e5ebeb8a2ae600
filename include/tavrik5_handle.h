/* The grabber handle record of the tavrik5 runtime.
 *
 * An application receives a pointer to a Zu_Struct_s from the grabber-opening
 * functions and passes it to every runtime function; every applet entry point
 * receives the same pointer first. The field order, widths and natural x86-64
 * alignment are a contract between libraries: the camera-control library
 * reads `device` and `hapHandle` straight out of a handle, and an applet
 * library reads and clears `appletObject`. Never reorder or resize a field.
 */
#ifndef TAVRIK5_HANDLE_H
#define TAVRIK5_HANDLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ZuControl;  /* the runtime's grabber object; opaque outside the runtime */
struct QHalDevice; /* a device of the hardware-abstraction library */
struct HapDesign;  /* a design image of the hardware-applet runtime */

#define ZU_ENTRY_SLOT_COUNT 48

typedef struct Zu_Struct_s {
    /* The applet's own object (what its Std_entry returned); the applet
     * frees it and clears the field in its Zu_FreeGrabber. */
    void* appletObject;
    /* Back pointer to the owning grabber object. */
    struct ZuControl* control;
    uint32_t reserved;
    /* Bound applet entry points, one slot per entry name; null when absent. */
    void* entries[ZU_ENTRY_SLOT_COUNT];
    /* The board's open device (hardware-abstraction library). */
    struct QHalDevice* device;
    /* The loaded design image (handle of the hardware-applet runtime). */
    struct HapDesign* hapHandle;
    uint8_t deviceNotOwned;    /* 1: the caller owns the device */
    uint8_t hapNotOwned;       /* 1: someone else unloads the design image */
    uint8_t ownerMode;         /* 1: opened by grabber initialisation, not as a slave */
    uint8_t appletInitialised; /* 1: Std_entry and its Info queries succeeded */
    uint8_t logRecursive;      /* 1: nested runtime calls on this handle keep logging */
    int32_t boardIndex;
    int32_t numaNode;
    int32_t dmaCount;
    /* Path of the applet library or name of the design; C heap, runtime-owned. */
    char* appletName;
    /* Interface object handed to the design-tool runtime; runtime-owned. */
    void* omsInterface;
    /* Master/slave synchronisation object; runtime-owned, null when none. */
    void* syncApi;
} Zu_Struct_s;

#ifdef __cplusplus
}
#define TAVRIK5_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TAVRIK5_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Positions other libraries rely on (x86-64). */
TAVRIK5_STATIC_ASSERT(offsetof(Zu_Struct_s, appletObject) == 0, "appletObject moved");
TAVRIK5_STATIC_ASSERT(offsetof(Zu_Struct_s, control) == 8, "control moved");
TAVRIK5_STATIC_ASSERT(offsetof(Zu_Struct_s, entries) == 24, "entries moved");
TAVRIK5_STATIC_ASSERT(offsetof(Zu_Struct_s, device) == 408, "device moved: genicam reads it");
TAVRIK5_STATIC_ASSERT(offsetof(Zu_Struct_s, hapHandle) == 416, "hapHandle moved: genicam reads it");
TAVRIK5_STATIC_ASSERT(offsetof(Zu_Struct_s, deviceNotOwned) == 424, "flags moved");
TAVRIK5_STATIC_ASSERT(offsetof(Zu_Struct_s, boardIndex) == 432, "boardIndex moved");
TAVRIK5_STATIC_ASSERT(offsetof(Zu_Struct_s, appletName) == 448, "appletName moved");
TAVRIK5_STATIC_ASSERT(offsetof(Zu_Struct_s, syncApi) == 464, "syncApi moved");
TAVRIK5_STATIC_ASSERT(sizeof(Zu_Struct_s) == 472, "Zu_Struct_s changed size");

#endif /* TAVRIK5_HANDLE_H */
