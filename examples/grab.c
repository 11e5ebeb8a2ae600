/* grab: acquires frames from board 0 into a ring of DMA buffers, waits for
 * each one, checks its picture number, reports the rates and the frames the
 * board lost, and stores the last frame as a TIFF file.
 *
 *     grab [-n frames] [-b board] [-a applet] [-r buffers] [-x width] [-y height] [-o file.tif]
 *
 * -x and -y set the applet's frame size (ZU_WIDTH, ZU_HEIGHT) and the buffers
 * are sized from what the applet then holds: a buffer holds one frame of
 * width x height 8-bit pixels. A design without these parameters makes its
 * frames in its own size, which -x and -y must then name; every frame's
 * transferred length is checked against it.
 *
 * The acquisition runs in blocking mode: every filled buffer stays locked
 * until the program gives it back, so no frame is overwritten before it was
 * looked at; when the program is too slow the board counts lost frames
 * instead. */
/* clock_gettime and getopt are POSIX: say so, whatever the compiler's
 * default C dialect. */
#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 200809L
#endif

#include <imgstore.h>
#include <tavrik5.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define DMA_INDEX 0u
#define WAIT_TIMEOUT_SECONDS 5


typedef struct Options {
    int frames;
    int board;
    const char* applet;
    int buffers;
    int width;  /* 0: the applet's own */
    int height;
    const char* output;
} Options;

/* A failure answers only a code; the libraries' error records say why. */
static void hintAtRecords(void)
{
    if (!getenv("QUON_LOG"))
        fputs("grab: for the reason, run again with QUON_LOG='*=5' (error records on standard error)\n", stderr);
}

static double seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static int usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [-n frames] [-b board] [-a applet] [-r buffers] [-x width] [-y height] [-o file.tif]\n"
            "  -a: the applet library Zarnex_A1 (the default) runs on boards of type TB12-QL-1A (board 0 of the\n"
            "      simulated boards); another board needs a design of its own type, such as -b 1 -a\n"
            "      Acq_QuadCxpArea.hap (the designs of a board: Hardware Applets/<board folder>/)\n"
            "  -x, -y: the frame's width and height in pixels, set as the applet's ZU_WIDTH and ZU_HEIGHT (without\n"
            "      them, the applet's: 1024 x 1024 for Zarnex_A1); a design without these parameters keeps its own\n"
            "      frame size, which they must then name (default 1024 x 1024)\n",
            program);
    return 2;
}

#define NUMBER_LIMIT (1 << 20)

/* A whole number from least to 2^20 and nothing else: "x", "3x" and "" are
 * refused, not taken as 0 or 3, and the refusal says what the option takes. */
static int number(char option, const char* text, long least, int* out)
{
    char* end = NULL;
    long value = strtol(text, &end, 10);
    if (!*text || *end || value < least || value > NUMBER_LIMIT) {
        fprintf(stderr, "grab: -%c '%s': a whole number from %ld to %d\n", option, text, least, NUMBER_LIMIT);
        return 0;
    }
    *out = (int)value;
    return 1;
}

static int parseOptions(int argc, char** argv, Options* o)
{
    int c;
    o->frames = 1000;
    o->board = 0;
    /* The applet library of the board, by name; "-a Zarnex_A1.hap" opens the
     * same design as a hardware-applet file instead. */
    o->applet = "Zarnex_A1";
    o->buffers = 8;
    o->width = 0;
    o->height = 0;
    o->output = "grab-last-frame.tif";
    while ((c = getopt(argc, argv, "n:b:a:r:x:y:o:")) != -1) {
        switch (c) {
        case 'n': if (!number('n', optarg, 1, &o->frames)) return 0; break;
        case 'b': if (!number('b', optarg, 0, &o->board)) return 0; break;
        case 'a': o->applet = optarg; break;
        case 'r': if (!number('r', optarg, 1, &o->buffers)) return 0; break;
        case 'x': if (!number('x', optarg, 1, &o->width)) return 0; break;
        case 'y': if (!number('y', optarg, 1, &o->height)) return 0; break;
        case 'o': o->output = optarg; break;
        default: return 0;
        }
    }
    if (optind != argc) {
        fprintf(stderr, "grab: '%s' is not an option\n", argv[optind]);
        return 0;
    }
    return 1;
}

/* Prints the failing call with the handle's last error (the thread's without a handle). */
static int fail(Zu_Struct_s* fg, const char* what)
{
    int32_t code = Zu_getLastErrorNumber(fg);
    fprintf(stderr, "grab: %s failed: %d (%s)\n", what, code, Zu_getLastErrorDescription(fg));
    hintAtRecords();
    return 1;
}

/* Status bits of an applet (docs/applet-discovery.md): usable now; and what
 * a design held in a partition needs besides reconfiguration. */
#define APPLET_USABLE 0x10
#define APPLET_RUNS_NOW 0x8
#define APPLET_IN_PARTITION_READY 0x387 /* read, platform, installed, in a partition, runtime, firmware */

/* After a failed open: what the board is and which applets it can open now;
 * then the ones it could open with reconfiguration on, which is off. */
static void suggestApplets(int board)
{
    AppletIterator* applets = NULL;
    const int32_t type = Zu_getBoardType(board);
    const char* name = type > 0 ? Zu_getBoardNameByType(type, 1) : NULL;
    const int32_t count = type > 0 ? Zu_getAppletIterator(board, 1, &applets, 0) : -1;
    int32_t i, usable = 0, waiting = 0;
    if (!name || count < 0)
        return;
    fprintf(stderr, "grab: board %d (%s) opens (-a):", board, name);
    for (i = 0; i < count; ++i) {
        AppletRecord* item = Zu_getAppletIteratorItem(applets, i);
        const char* file = Zu_getAppletStringProperty(item, ZU_APPLET_STRING_FILE_NAME);
        const int64_t status = Zu_getAppletIntProperty(item, ZU_APPLET_INT_STATUS);
        if (file && status >= 0 && (status & APPLET_USABLE)) {
            fprintf(stderr, " %s", file);
            ++usable;
        } else if (file && status >= 0 && (status & APPLET_IN_PARTITION_READY) == APPLET_IN_PARTITION_READY &&
                   !(status & APPLET_RUNS_NOW)) {
            ++waiting;
        }
    }
    fputs(usable ? "\n" : count ? " none now\n" : " nothing installed\n", stderr);
    if (waiting) {
        fputs("grab: with reconfiguration on (QUON_ENABLE_RECONFIGURATION=On, or Global::EnableReconfig), also:", stderr);
        for (i = 0; i < count; ++i) {
            AppletRecord* item = Zu_getAppletIteratorItem(applets, i);
            const char* file = Zu_getAppletStringProperty(item, ZU_APPLET_STRING_FILE_NAME);
            const int64_t status = Zu_getAppletIntProperty(item, ZU_APPLET_INT_STATUS);
            if (file && status >= 0 && !(status & APPLET_USABLE) &&
                (status & APPLET_IN_PARTITION_READY) == APPLET_IN_PARTITION_READY && !(status & APPLET_RUNS_NOW))
                fprintf(stderr, " %s", file);
        }
        fputs("\n", stderr);
    }
    Zu_freeAppletIterator(applets);
}

/* One frame as the board makes it: width x height 8-bit pixels of the
 * applet, or a design's bytes a line x lines. */
typedef struct Frame {
    int32_t width;
    int32_t height;
    size_t bytes;
    int designSize; /* no ZU_WIDTH and ZU_HEIGHT: the size -x and -y name */
} Frame;

/* The frame's size in the unit it was given in: the applet's ZU_WIDTH and
 * ZU_HEIGHT count 8-bit pixels; a design's size counts bytes a line and
 * lines, whatever its pixels are (colour, 10 bits in two bytes). */
static const char* sizeText(const Frame* frame, char* text, size_t size)
{
    snprintf(text, size, frame->designSize ? "%d bytes x %d lines" : "%d x %d 8-bit pixels", frame->width,
             frame->height);
    return text;
}

/* A limit of an applet parameter (ZU_PARAM_PROPERTY_MIN, _MAX, _STEP); 1 when the applet gives it. */
static int limitOf(Zu_Struct_s* fg, int32_t id, uint32_t property, int32_t* value)
{
    return Zu_getParameterWithType(fg, (int32_t)((uint32_t)id | property), value, DMA_INDEX, ZU_PARAM_TYPE_INT32_T)
           == 0;
}

/* Sets ZU_WIDTH or ZU_HEIGHT; a value the applet refuses ends the run with
 * the applet's code and text, and the values it takes. */
static int setSize(Zu_Struct_s* fg, int32_t id, const char* name, int32_t value)
{
    int32_t code, least = 0, most = 0, step = 0;
    if (Zu_setParameterWithType(fg, id, &value, DMA_INDEX, ZU_PARAM_TYPE_INT32_T) == 0)
        return 0;
    code = Zu_getLastErrorNumber(fg);
    fprintf(stderr, "grab: the applet refused %s %d: %d (%s)", name, value, code, Zu_getErrorDescription(fg, code));
    if (limitOf(fg, id, ZU_PARAM_PROPERTY_MIN, &least) && limitOf(fg, id, ZU_PARAM_PROPERTY_MAX, &most) &&
        limitOf(fg, id, ZU_PARAM_PROPERTY_STEP, &step))
        fprintf(stderr, "; it takes %d to %d in steps of %d", least, most, step);
    fputc('\n', stderr);
    hintAtRecords();
    return 1;
}

/* The id of the applet's parameter of that name; -1 when it has none. The
 * applet's list is searched: Zu_getParameterIdByName would fail for a name
 * the applet does not have, and write an error record of a run that goes well. */
static int32_t parameterId(Zu_Struct_s* fg, const char* name)
{
    const int32_t count = Zu_getNrOfParameter(fg);
    int32_t i;
    for (i = 0; i < count; ++i) {
        const char* each = Zu_getParameterName(fg, i);
        if (each && strcmp(each, name) == 0)
            return Zu_getParameterId(fg, i);
    }
    return -1;
}

/* The frame the board will make. An applet with ZU_WIDTH and ZU_HEIGHT makes
 * its frames in the size -x and -y set there, and tells what it holds; a
 * design without them makes frames of its own size, which -x and -y name. */
static int frameSize(Zu_Struct_s* fg, const Options* o, Frame* frame)
{
    const int32_t widthId = parameterId(fg, "ZU_WIDTH");
    const int32_t heightId = parameterId(fg, "ZU_HEIGHT");
    frame->width = o->width ? o->width : 1024;
    frame->height = o->height ? o->height : 1024;
    frame->designSize = widthId < 0 || heightId < 0;
    if (!frame->designSize) {
        if ((o->width && setSize(fg, widthId, "ZU_WIDTH", o->width)) ||
            (o->height && setSize(fg, heightId, "ZU_HEIGHT", o->height)))
            return 1;
        if (Zu_getParameterWithType(fg, widthId, &frame->width, DMA_INDEX, ZU_PARAM_TYPE_INT32_T) != 0 ||
            Zu_getParameterWithType(fg, heightId, &frame->height, DMA_INDEX, ZU_PARAM_TYPE_INT32_T) != 0)
            return fail(fg, "Zu_getParameterWithType");
    }
    frame->bytes = (size_t)frame->width * (size_t)frame->height;
    return 0;
}

/* A picture must hold exactly one frame. A frame larger than its buffer is
 * cut at the buffer's end without an error: each buffer has a spare word
 * beyond the frame, so that such a frame shows by its length. */
static int checkLength(Zu_Struct_s* fg, dma_mem* memory, int32_t picture, const Frame* frame)
{
    uint32_t length = 0;
    char size[64];
    if (Zu_getParameterEx(fg, ZU_TRANSFER_LEN, &length, DMA_INDEX, memory, picture) != 0)
        return fail(fg, "Zu_getParameterEx(ZU_TRANSFER_LEN)");
    if (length == frame->bytes)
        return 0;
    if (length > frame->bytes)
        fprintf(stderr, "grab: picture %d is larger than %s (%zu bytes): the board cut it at its buffer's end\n",
                picture, sizeText(frame, size, sizeof size), frame->bytes);
    else
        fprintf(stderr, "grab: picture %d has %u bytes, not %s (%zu bytes)\n", picture, length,
                sizeText(frame, size, sizeof size), frame->bytes);
    if (frame->designSize)
        fputs("grab: the design makes its frames in a size of its own (it has no ZU_WIDTH and ZU_HEIGHT): give that "
              "size with -x and -y (bytes a line, lines; the README's First run lists those of the simulated boards' "
              "designs)\n", stderr);
    return 1;
}

static int acquire(Zu_Struct_s* fg, const Options* o)
{
    Frame frame;
    if (frameSize(fg, o, &frame))
        return 1;
    const size_t frameBytes = frame.bytes;
    /* Whole words, and one spare word (see checkLength). */
    const size_t bufferBytes = (frameBytes + 3) / 4 * 4 + 4;
    dma_mem* memory = Zu_AllocMemEx(fg, bufferBytes * (size_t)o->buffers, o->buffers);
    if (!memory)
        return fail(fg, "Zu_AllocMemEx");

    int status = 0;
    int32_t newest = 0; /* newest picture number the board reported */
    int32_t picture;
    double start, elapsed;

    if (Zu_AcquireEx(fg, DMA_INDEX, o->frames, ZU_ACQ_BLOCKING, memory) != 0) {
        fail(fg, "Zu_AcquireEx");
        Zu_FreeMemEx(fg, memory);
        return 1;
    }
    start = seconds();
    for (picture = 1; picture <= o->frames; ++picture) {
        const uint8_t* image;
        /* Wait only for pictures not yet reported: after the last requested
         * picture has arrived the channel has stopped by itself. */
        if (picture > newest) {
            int32_t reached = Zu_getLastPicNumberBlockingEx(fg, picture, DMA_INDEX, WAIT_TIMEOUT_SECONDS, memory);
            if (reached < 0) {
                status = fail(fg, "Zu_getLastPicNumberBlockingEx");
                break;
            }
            if (reached < picture) {
                fprintf(stderr, "grab: waited for picture %d, the board reported %d\n", picture, reached);
                status = 1;
                break;
            }
            newest = reached;
        }
        image = (const uint8_t*)Zu_getImagePtrEx(fg, picture, DMA_INDEX, memory);
        if (!image) {
            status = fail(fg, "Zu_getImagePtrEx");
            break;
        }
        if (checkLength(fg, memory, picture, &frame)) {
            status = 1;
            break;
        }
        if (picture == o->frames) {
            const int written = IoWriteTiff(o->output, image, frame.width, frame.height, 8, 1);
            if (written < 0) {
                fprintf(stderr, "grab: could not write %s: IoWriteTiff answered %d\n", o->output, written);
                hintAtRecords();
                status = 1;
            }
        }
        /* Give the buffer back so that the board can fill it again. */
        if (Zu_setStatusEx(fg, ZU_STATUS_UNLOCK, picture, DMA_INDEX, memory) != 0) {
            status = fail(fg, "Zu_setStatusEx");
            break;
        }
    }
    elapsed = seconds() - start;

    {
        const int32_t received = picture - 1;
        const int32_t lost = Zu_getStatusEx(fg, ZU_STATUS_LOST_FRAMES, 0, DMA_INDEX, memory);
        const double rate = elapsed > 0 ? received / elapsed : 0;
        /* A run that received nothing has no rates to tell: its message said why. */
        if (received > 0) {
            char size[64];
            printf("acquired %d of %d frames of %s (%zu bytes) into %d buffers\n", received, o->frames,
                   sizeText(&frame, size, sizeof size), frameBytes, o->buffers);
            /* Lost frames are those the board dropped, beside the ones received,
             * because no buffer was free for them. */
            printf("%.1f frames per second, %.1f MB per second; besides these, the board lost %d frame%s for want "
                   "of a free buffer\n",
                   rate, rate * (double)frameBytes / 1e6, lost < 0 ? 0 : lost, lost == 1 ? "" : "s");
        }
        if (lost < 0)
            status = fail(fg, "Zu_getStatusEx");
        if (status == 0 && received == o->frames) {
            char where[4096];
            if (o->output[0] == '/' || !getcwd(where, sizeof where))
                printf("stored picture %d in %s\n", received, o->output);
            else
                printf("stored picture %d in %s/%s\n", received, where, o->output);
        }
    }
    /* The channel stopped by itself after the requested frames; a stop of a
     * stopped channel is harmless and ends an acquisition cut short. */
    if (Zu_stopAcquireEx(fg, DMA_INDEX, memory, 0) != 0)
        status = fail(fg, "Zu_stopAcquireEx");
    if (Zu_FreeMemEx(fg, memory) != 0)
        status = fail(fg, "Zu_FreeMemEx");
    return status;
}

int main(int argc, char** argv)
{
    Options options;
    Zu_Struct_s* fg;
    int status;

    if (!parseOptions(argc, argv, &options))
        return usage(argv[0]);
    if (Zu_InitLibraries(NULL) != 0)
        return fail(NULL, "Zu_InitLibraries");
    fg = Zu_InitEx(options.applet, options.board, 0);
    if (!fg) {
        const int32_t code = getLastErrorNumber();
        status = fail(NULL, "Zu_InitEx");
        /* Not the applet's fault: another process acquires on the board. */
        if (code == ZU_ERR_BOARD_LOCKED)
            fprintf(stderr, "grab: board %d is in use by another process, which acquires on it; run again when it has "
                            "ended\n", options.board);
        else
            suggestApplets(options.board);
        Zu_FreeLibraries();
        return status;
    }
    status = acquire(fg, &options);
    Zu_FreeGrabber(fg);
    Zu_FreeLibraries();
    return status;
}
