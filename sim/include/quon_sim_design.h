/* The design handle that the modrun stand-in hands out and that the quon_hal
 * stand-in receives in its FPGA configure calls. Plain C, so that both
 * stand-ins (and only they) share one layout. The modrun stand-in owns and
 * fills it; quon_hal reads it to put the design on a board (board info
 * "applet/uuid", registers, frame settings of the DMA channels). */
#ifndef QUON_SIM_DESIGN_H
#define QUON_SIM_DESIGN_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* "QSDG": a handle whose first word differs is not a simulated design. */
#define QUON_SIM_DESIGN_MAGIC 0x51534447u
#define QUON_SIM_DESIGN_LAYOUT 4u
#define QUON_SIM_MAX_DMA 16u

/* What the frame generator of one DMA channel produces. */
typedef struct QuonSimFrameSettings {
    uint32_t width;        /* pixels per line */
    uint32_t height;       /* lines per frame */
    uint32_t bitsPerPixel; /* per component: 8, 10, 12, 14 or 16; above 8 each component takes 2 bytes, little-endian */
    uint32_t components;   /* 1 gray, 3 RGB (interleaved) */
    uint32_t pattern;      /* 0 moving ramp, 1 frame-numbered */
    double frameRateHz;    /* 0: as fast as the DMA can go */
    bool triggered;        /* frames only on software or injected pulses */
    /* The design's camera simulator as the source (simulator = 1): a pattern
     * cropped and put out through the design's output format (quon_sim_board.h
     * gives the formula); frameRateHz then comes from the simulator's timing.
     * All zero: the plain pattern above. */
    uint32_t simulator;
    uint32_t xOffset;       /* crop origin: samples into the line ... */
    uint32_t yOffset;       /* ... and lines into the frame */
    uint32_t outputBits;    /* bits of a delivered sample (8 ... 16); 0: bitsPerPixel */
    uint32_t shift;         /* right shift from the 16-bit data path to the output sample */
    uint32_t patternFlags;  /* QUON_SIM_PATTERN_ bits */
    uint32_t patternOffset; /* added to every pattern value */
    /* 0: the channel's frames are the pattern above. k + 1: the design's
     * camera port k feeds the channel (unless the simulator is the source):
     * the camera on the connector behind that port sends the frames, cropped
     * to the region of width x height at (xOffset, yOffset) and put out
     * through the output format (quon_sim_board.h, cameraSample); a port
     * without a camera carries the plain pattern. */
    uint32_t cameraPort;
} QuonSimFrameSettings;

#define QUON_SIM_PATTERN_ALONG_X 0x1u /* the ramp runs along the line */
#define QUON_SIM_PATTERN_ALONG_Y 0x2u /* ... down the frame */
#define QUON_SIM_PATTERN_ROLLS 0x4u   /* ... and on from frame to frame */

/* A named register of the design on the board's register file. */
typedef struct QuonSimRegister {
    uint32_t number;        /* index into the board's register file */
    uint32_t width;         /* bits; above 32 the register is 64 bits wide */
    uint64_t initialValue;  /* written when the design is put on a board */
} QuonSimRegister;

/* An event source of the design: what a record of its data queue carries. */
typedef struct QuonSimEvent {
    const char* name;
    uint8_t group;        /* data queue 0..63 */
    uint8_t member;       /* 0..15; 255: the group's sole member, records without a header word */
    uint8_t payloadWords; /* 0 none, 255 variable length */
    uint8_t kind;         /* 1 user, 2 internal */
    uint32_t enableRegister; /* written with 1 once the event is switched on */
} QuonSimEvent;

typedef struct QuonSimDesign {
    uint32_t magic;               /* QUON_SIM_DESIGN_MAGIC */
    uint32_t layout;              /* QUON_SIM_DESIGN_LAYOUT */
    const char* designId;         /* "__HAP_ID__" */
    const char* bitstreamId;      /* ":0HAP_MULTI_DATA_ID__"; becomes the board's "applet/uuid" */
    const char* name;             /* "DESIGN_NAME" */
    const char* document;         /* the design's JSON document ... */
    size_t documentLength;        /* ... and its length in bytes */
    const uint32_t* boardTypes;   /* board types the design has a configuration for */
    uint32_t boardTypeCount;
    uint32_t dmaCount;            /* DMA channels with frame settings below */
    QuonSimFrameSettings frames[QUON_SIM_MAX_DMA]; /* frame settings per DMA channel when the design is put on a board */
    const QuonSimRegister* registers;
    uint32_t registerCount;
    uint32_t reserved;
    /* Bit n set: the design was put on board n (n < 64). Written by quon_hal
     * with __atomic builtins; the modrun stand-in reads it the same way to
     * pass parameter changes on to those boards (quon::sim::setFrameSettings). */
    uint64_t configuredBoards;
    /* The design's events, which the board keeps while the design is on it. */
    const QuonSimEvent* events;
    uint32_t eventCount;
} QuonSimDesign;

#ifdef __cplusplus
}
static_assert(offsetof(QuonSimDesign, magic) == 0, "magic word first");
static_assert(offsetof(QuonSimDesign, designId) == 8, "layout shared by two libraries");
static_assert(sizeof(QuonSimFrameSettings) == 72, "layout shared by two libraries");
#endif

#endif
