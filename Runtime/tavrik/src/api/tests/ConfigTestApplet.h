/* The configuration test applet: the plain test applet plus parameters (field
 * parameters of 32-bit, 64-bit and double elements, a read-only field, a
 * plain value, the software-trigger and strobe ids), their description tree,
 * and ".mcf" save and load entries that can be told to fail. */
#ifndef CONFIG_TEST_APPLET_H
#define CONFIG_TEST_APPLET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CONFIG_TEST_LUT32 = 500,    /* field of 8 uint32, writable */
    CONFIG_TEST_LUT64 = 501,    /* field of 4 uint64, writable */
    CONFIG_TEST_GAINS = 502,    /* field of 3 doubles, writable */
    CONFIG_TEST_HISTOGRAM = 503, /* field of 2 uint32, read only */
    CONFIG_TEST_WIDTH = 504,    /* uint32, saved in the applet's own section */
    CONFIG_TEST_LUT = 505       /* field of 2 uint32; its name lies inside ZU_LUT32's */
};

/* The last value written to an id (any DMA index), the DMA index and type of
 * that write, and how many writes it got. */
typedef struct ConfigTestWrite {
    int32_t count;
    int32_t value;
    uint32_t dma;
    int32_t type;
} ConfigTestWrite;
typedef ConfigTestWrite (*ConfigTestApplet_WriteOfFn)(int32_t id);

/* Values of a field (element i of the field at a DMA index), as 64 bits
 * (doubles as their bits). */
typedef uint64_t (*ConfigTestApplet_GetElementFn)(int32_t id, uint32_t dma, uint32_t index);
typedef void (*ConfigTestApplet_SetElementFn)(int32_t id, uint32_t dma, uint32_t index, uint64_t value);
/* Plain values. */
typedef uint32_t (*ConfigTestApplet_GetWidthFn)(void);
typedef void (*ConfigTestApplet_SetWidthFn)(uint32_t width);
/* Processes and cameras the applet reports; ids the applet does not know. */
typedef void (*ConfigTestApplet_SetProcessesFn)(uint32_t processes, uint32_t camsPerProcess);
/* The next n loadConfig calls fail with code; returns how many calls came. */
typedef void (*ConfigTestApplet_FailLoadsFn)(int32_t n, int32_t code);
typedef int32_t (*ConfigTestApplet_LoadCallsFn)(void);
/* The reads of the field id's values answer code (an id of 0: none do). */
typedef void (*ConfigTestApplet_FailReadsFn)(int32_t id, int32_t code);
/* Back to the start values. */
typedef void (*ConfigTestApplet_ResetFn)(void);

#ifdef __cplusplus
}
#endif

#endif
