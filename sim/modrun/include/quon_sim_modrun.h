/* The parameter store of a design loaded by the modrun stand-in: values by
 * full path, typed, within the design's limits. For the other stand-ins (the
 * design-tool runtime serves the design's parameters through it) and for
 * tests; the system's libraries never call it.
 *
 * Writing a parameter that drives a DMA channel's frame settings passes the
 * new settings to every board the design has been put on.
 *
 * Value types are those of the runtime's parameter interface: 1 int32,
 * 2 uint32, 3 int64, 4 uint64, 5 double, 6 text (zero-terminated; reads
 * need the buffer size). Results: 0 ok, -6 invalid design handle, -2070
 * unknown parameter, -2078 value type the parameter cannot take, -6000 value
 * outside the parameter's limits (or a frame the generator cannot make),
 * -702 write to a read-only parameter, -200 text buffer too small. */
#ifndef QUON_SIM_MODRUN_H
#define QUON_SIM_MODRUN_H

#include "outside/modrun.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUON_SIM_PARAM_READABLE 0x1u
#define QUON_SIM_PARAM_WRITABLE 0x2u
#define QUON_SIM_PARAM_HAS_MIN 0x4u
#define QUON_SIM_PARAM_HAS_MAX 0x8u

typedef struct QuonSimParamInfo {
    const char* fullName; /* owned by the design */
    int32_t type;         /* value type, as above */
    uint32_t flags;       /* QUON_SIM_PARAM_ */
    double minimum;       /* limits when the flags say so (integers converted) */
    double maximum;
} QuonSimParamInfo;

/* Absolute parameter index of a full path (as HapGetParamFullName gives it),
 * or -2070. */
int32_t QuonSimDesignParamIndex(HapDesign* design, const char* fullName);
int32_t QuonSimDesignParamInfo(HapDesign* design, int32_t index, QuonSimParamInfo* info);

int32_t QuonSimDesignSetParam(HapDesign* design, int32_t index, int32_t type, const void* value);
int32_t QuonSimDesignGetParam(HapDesign* design, int32_t index, int32_t type, void* value, size_t size);
/* The design itself updating a value, read-only ones included (status
 * values that the simulated hardware produces). */
int32_t QuonSimDesignUpdateParam(HapDesign* design, int32_t index, int32_t type, const void* value);

/* By full path: the same as the index forms after QuonSimDesignParamIndex. */
int32_t QuonSimDesignSetParamByName(HapDesign* design, const char* fullName, int32_t type, const void* value);
int32_t QuonSimDesignGetParamByName(HapDesign* design, const char* fullName, int32_t type, void* value,
                                    size_t size);

/* The writes made to the design's parameters (not its own updates), oldest
 * first: up to max of the last 65536 since the design was loaded or the log
 * cleared. Returns how many were copied (-6 for a bad handle). */
typedef struct QuonSimParamWrite {
    int32_t index; /* absolute parameter index */
    double value;  /* the value as stored (texts: 0) */
} QuonSimParamWrite;
int32_t QuonSimDesignWrites(HapDesign* design, QuonSimParamWrite* out, size_t max);
int32_t QuonSimDesignClearWrites(HapDesign* design);

/* Whether the design kept the item with this id when it was loaded (filtered
 * loads leave refused items out): 1 kept, 0 not there, -6 bad handle. */
int32_t QuonSimDesignHasItem(HapDesign* design, uint32_t itemId);

#ifdef __cplusplus
}
#endif

#endif /* QUON_SIM_MODRUN_H */
