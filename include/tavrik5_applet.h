/* The contract between the tavrik5 runtime and an applet library: the three
 * mandatory exports and the Info codes the runtime asks.
 *
 * Every optional entry takes the handle record first, then the arguments of
 * the runtime export of the same name. Texts and data blocks that Info hands
 * out through `text` stay the applet's; the runtime copies what it keeps.
 */
#ifndef TAVRIK5_APPLET_H
#define TAVRIK5_APPLET_H

#include "tavrik5_handle.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Info(code, index, selector, value, text): index and selector are 0. */
typedef int32_t (*ZuAppletInfoFn)(int32_t code, int32_t index, int32_t selector, int32_t* value, const char** text);
/* Std_entry(device, error preset to 0, flags): the applet object or null.
 * flags bit 0: opened as a slave, leave the design's parameters alone. */
typedef void* (*ZuAppletStdEntryFn)(struct QHalDevice* device, int32_t* error, uint32_t flags);
/* Zu_FreeGrabber(record): frees the applet object, clears appletObject. */
typedef int32_t (*ZuAppletFreeGrabberFn)(Zu_Struct_s* handle);

enum ZuAppletInfoCode {
    ZU_APPLET_INFO_BOARD_TYPE = 0x880,   /* result: board type id the applet was built for */
    ZU_APPLET_INFO_BITSTREAM_ID = 0x414, /* result 0, *text = bitstream id; non-zero: none */
    /* value: really a `struct HapDesign**` (the record's hapHandle) that
     * receives the design the applet loaded, or stays 0; text: really a
     * `void**` holding the applet object that Std_entry returned. The answer
     * is that object's design (0 once it is freed); without text, the design
     * of the applet's most recently opened grabber that is still open. */
    ZU_APPLET_INFO_HAP_HANDLE = 0x1040,
    /* As 0x1040 for the board: value is really a `struct QHalDevice**`. */
    ZU_APPLET_INFO_BOARD_HANDLE = 0x1030,
    ZU_APPLET_INFO_DMA_COUNT = 0x700,    /* result: number of DMA channels */
    ZU_APPLET_INFO_ICON = 0x411,
    ZU_APPLET_INFO_DESIGN_IMAGE = 0x412,
    ZU_APPLET_INFO_DESIGN_ID = 0x413,
    ZU_APPLET_INFO_DESCRIPTION = 0x1000,
    ZU_APPLET_INFO_CATEGORY = 0x1010,
    ZU_APPLET_INFO_CAPABILITY_TAGS = 0x1020,
    ZU_APPLET_INFO_NAME = 0x1050,
    ZU_APPLET_INFO_VERSION_TEXT = 0x1060,
    ZU_APPLET_INFO_VERSION_NUMBER = 0x800,
    ZU_APPLET_INFO_RUNTIME_VERSION = 0x1270
};
/* Codes an applet does not know are answered with -2130. */

#ifdef __cplusplus
}
#endif

#endif /* TAVRIK5_APPLET_H */
