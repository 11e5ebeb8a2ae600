/* camera: acquires frames from the CoaXPress camera on board 0. Opens the
 * board with the applet Zarnex_A1 (or the one -a names) fed by its camera
 * port (not by its camera simulator), finds and connects the camera with the
 * camera-control library, sets its image size and frame rate, starts it,
 * takes frames through the runtime, stops it, and saves the board's
 * configuration and the camera's parameters.
 *
 *     camera [-n frames] [-b board] [-a applet] [-x width] [-y height] [-f frames per second] [-o file.tif]
 *
 * The applet's region of interest is set to the camera's image, so every
 * frame arrives whole; the last one is stored as a TIFF file. */
/* clock_gettime and getopt are POSIX: say so, whatever the compiler's
 * default C dialect. */
#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 200809L
#endif

#include <genicam.h>
#include <imgstore.h>
#include <tavrik5.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define DMA_INDEX 0u
#define BUFFERS 8
#define WAIT_TIMEOUT_SECONDS 5
#define PORT_MASK 0x1u /* the board's first connector */
#define POWER_ON 1u
#define NO_CAMERA_FOUND (-1210) /* Qgc_scanPorts: no camera answered on the connectors scanned */

typedef struct Options {
    int frames;
    int board;
    const char* applet;
    int width;
    int height;
    double rate;
    const char* output;
} Options;

/* A failure answers only a code; the libraries' error records say why. */
static void hintAtRecords(void)
{
    if (!getenv("QUON_LOG"))
        fputs("camera: for the reason, run again with QUON_LOG='*=5' (error records on standard error)\n", stderr);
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
            "usage: %s [-n frames] [-b board] [-a applet] [-x width] [-y height] [-f frames per second] "
            "[-o file.tif]\n"
            "  -a: an applet whose DMA channel the camera port feeds; the applet library Zarnex_A1 (the default)\n"
            "      runs on boards of type TB12-QL-1A, such as board 0 of etc/quon-sim-camera.json with its\n"
            "      CoaXPress camera\n",
            program);
    return 2;
}

/* Prints where a file the program wrote is: its absolute path. */
static void printWhere(const char* what, const char* file)
{
    char folder[4096];
    if (file[0] == '/' || !getcwd(folder, sizeof folder))
        printf("%s %s\n", what, file);
    else
        printf("%s %s/%s\n", what, folder, file);
}

#define NUMBER_LIMIT (1 << 20)

/* A whole number from least to 2^20 and nothing else: "x", "3x" and "" are
 * refused, not taken as 0 or 3, and the refusal says what the option takes. */
static int number(char option, const char* text, long least, int* out)
{
    char* end = NULL;
    long value = strtol(text, &end, 10);
    if (!*text || *end || value < least || value > NUMBER_LIMIT) {
        fprintf(stderr, "camera: -%c '%s': a whole number from %ld to %d\n", option, text, least, NUMBER_LIMIT);
        return 0;
    }
    *out = (int)value;
    return 1;
}

static int parseOptions(int argc, char** argv, Options* o)
{
    int c;
    char* end;
    o->frames = 100;
    o->board = 0;
    o->applet = "Zarnex_A1";
    o->width = 640; /* the camera's Width is a multiple of 16 */
    o->height = 480;
    o->rate = 100.0;
    o->output = "camera-last-frame.tif";
    while ((c = getopt(argc, argv, "n:b:a:x:y:f:o:")) != -1) {
        switch (c) {
        case 'n': if (!number('n', optarg, 1, &o->frames)) return 0; break;
        case 'b': if (!number('b', optarg, 0, &o->board)) return 0; break;
        case 'a': o->applet = optarg; break;
        case 'x': if (!number('x', optarg, 1, &o->width)) return 0; break;
        case 'y': if (!number('y', optarg, 1, &o->height)) return 0; break;
        case 'f':
            o->rate = strtod(optarg, &end);
            if (!*optarg || *end || !(o->rate > 0)) {
                fprintf(stderr, "camera: -f '%s': a rate above 0 frames per second\n", optarg);
                return 0;
            }
            break;
        case 'o': o->output = optarg; break;
        default: return 0;
        }
    }
    if (optind != argc) {
        fprintf(stderr, "camera: '%s' is not an option\n", argv[optind]);
        return 0;
    }
    return 1;
}

static int failRuntime(Zu_Struct_s* fg, const char* what)
{
    fprintf(stderr, "camera: %s failed: %d (%s)\n", what, Zu_getLastErrorNumber(fg), Zu_getLastErrorDescription(fg));
    hintAtRecords();
    return 1;
}

/* Prints a failed camera-control call; 1 when it failed. */
static int failedControl(int32_t code, const char* what)
{
    if (code == 0)
        return 0;
    fprintf(stderr, "camera: %s failed: %d (%s)\n", what, code, Qgc_getErrorDescription(code));
    hintAtRecords();
    return 1;
}

/* The board file with a camera of this program's installation,
 * <installation>/etc/quon-sim-camera.json beside its bin/; null when there is none. */
static const char* cameraBoardFile(char* path, size_t size)
{
    const char* file = "/etc/quon-sim-camera.json";
    ssize_t n = readlink("/proc/self/exe", path, size);
    char* slash;
    int up;
    if (n <= 0 || (size_t)n >= size)
        return NULL;
    path[n] = '\0';
    for (up = 0; up < 2; ++up) { /* the program's folder bin/, then the installation */
        if (!(slash = strrchr(path, '/')))
            return NULL;
        *slash = '\0';
    }
    if (strlen(path) + strlen(file) >= size)
        return NULL;
    strcat(path, file);
    return access(path, R_OK) == 0 ? path : NULL;
}

/* No camera answered: a simulated board has one on a connector only where its board file places one. */
static void hintAtBoardFile(int board)
{
    char path[4096];
    const char* file = cameraBoardFile(path, sizeof path);
    const char* config = getenv("QUON_SIM_CONFIG");
    fprintf(stderr, "camera: no camera answered on board %d's first connector (check its cable and power). A "
            "simulated board has a camera only where its board file places one", board);
    if (config && *config)
        fprintf(stderr, ", and the one QUON_SIM_CONFIG names (%s) places none there", config);
    fprintf(stderr, ": run with QUON_SIM_CONFIG=%s (board 0 with a CoaXPress camera)\n",
            file ? file : "<installation>/etc/quon-sim-camera.json");
}

/* An applet parameter by its name, as a 32-bit integer. */
static int setAppletValue(Zu_Struct_s* fg, const char* name, int32_t value)
{
    int32_t id = Zu_getParameterIdByName(fg, name);
    if (id < 0 || Zu_setParameterWithType(fg, id, &value, DMA_INDEX, ZU_PARAM_TYPE_INT32_T) != 0)
        return failRuntime(fg, name);
    return 0;
}

static void printIdentity(QgcCameraHandle* camera)
{
    const QgcCameraInfo* info = Qgc_getCameraInfo(camera);
    if (!info)
        return;
    printf("camera: %s %s, serial %s, version %s", info->vendorName, info->modelName, info->serialNumber,
           info->deviceVersion);
    if (info->firmwareVersion[0]) /* only CoaXPress 1.x cameras report it */
        printf(", firmware %s", info->firmwareVersion);
    printf(", user id \"%s\"\n", info->userId);
}

/* The camera's settings: image size and frame rate, read back as the camera took them. */
static int configureCamera(QgcCameraHandle* camera, const Options* o)
{
    int64_t width = 0, height = 0;
    double rate = 0;
    if (failedControl(Qgc_setIntegerValue(camera, "Width", o->width), "setting Width") ||
        failedControl(Qgc_setIntegerValue(camera, "Height", o->height), "setting Height") ||
        failedControl(Qgc_setFloatValue(camera, "AcquisitionFrameRate", o->rate), "setting AcquisitionFrameRate") ||
        failedControl(Qgc_getIntegerValue(camera, "Width", &width), "reading Width") ||
        failedControl(Qgc_getIntegerValue(camera, "Height", &height), "reading Height") ||
        failedControl(Qgc_getFloatValue(camera, "AcquisitionFrameRate", &rate), "reading AcquisitionFrameRate"))
        return 1;
    printf("camera set to %lld x %lld pixels at %.1f frames per second\n", (long long)width, (long long)height, rate);
    return 0;
}

/* Takes the frames the running camera sends; stores the last one. */
static int receive(Zu_Struct_s* fg, dma_mem* memory, const Options* o)
{
    const size_t frameBytes = (size_t)o->width * (size_t)o->height;
    int32_t newest = 0, picture;
    int status = 0;
    double start = seconds(), elapsed;
    for (picture = 1; picture <= o->frames; ++picture) {
        const uint8_t* image;
        uint32_t length = 0;
        if (picture > newest) {
            newest = Zu_getLastPicNumberBlockingEx(fg, picture, DMA_INDEX, WAIT_TIMEOUT_SECONDS, memory);
            if (newest < picture)
                return newest < 0 ? failRuntime(fg, "Zu_getLastPicNumberBlockingEx") : 1;
        }
        image = (const uint8_t*)Zu_getImagePtrEx(fg, picture, DMA_INDEX, memory);
        if (!image || Zu_getParameterEx(fg, ZU_TRANSFER_LEN, &length, DMA_INDEX, memory, picture) != 0)
            return failRuntime(fg, "Zu_getImagePtrEx");
        if (length != frameBytes) {
            fprintf(stderr, "camera: picture %d has %u bytes, not %zu\n", picture, length, frameBytes);
            status = 1;
        }
        if (picture == o->frames) {
            const int written = IoWriteTiff(o->output, image, o->width, o->height, 8, 1);
            if (written < 0) {
                fprintf(stderr, "camera: could not write %s: IoWriteTiff answered %d\n", o->output, written);
                hintAtRecords();
                status = 1;
            }
        }
        if (Zu_setStatusEx(fg, ZU_STATUS_UNLOCK, picture, DMA_INDEX, memory) != 0)
            return failRuntime(fg, "Zu_setStatusEx");
    }
    elapsed = seconds() - start;
    const int32_t lost = Zu_getStatusEx(fg, ZU_STATUS_LOST_FRAMES, 0, DMA_INDEX, memory);
    printf("acquired %d frames of %d x %d pixels, %.1f frames per second; besides these, the board lost %d frame%s "
           "for want of a free buffer\n",
           o->frames, o->width, o->height, elapsed > 0 ? o->frames / elapsed : 0.0, lost, lost == 1 ? "" : "s");
    if (status == 0)
        printWhere("stored the last frame in", o->output);
    return status;
}

/* The set-up for another run; 1 when a file was not saved (a full disk, a folder that is gone). */
static int save(QgcBoardHandle* board, QgcCameraHandle* camera)
{
    const char* boardFile = "camera-board.xml";
    const char* cameraFile = "camera-parameters.txt";
    int status = 0;
    int32_t code = Qgc_SaveBoardConfiguration(board, boardFile);
    if (code == 0) {
        printWhere("saved the board configuration in", boardFile);
    } else {
        printf("board configuration not saved: %d (%s)\n", code, Qgc_getErrorDescription(code));
        status = 1;
    }
    code = Qgc_SaveCameraParameters(camera, cameraFile);
    if (code == 0) {
        printWhere("saved the camera's parameters in", cameraFile);
    } else {
        printf("camera parameters not saved: %d (%s)\n", code, Qgc_getErrorDescription(code));
        status = 1;
    }
    return status;
}

static int run(Zu_Struct_s* fg, const Options* o)
{
    QgcBoardHandle* board = NULL;
    QgcCameraHandle* camera = NULL;
    dma_mem* memory = NULL;
    int32_t code;
    int status = 1;

    /* Source 0 of the applet: its camera port (1 would be its camera simulator). Without
     * that parameter the frames would not be the camera's. */
    if (Zu_getParameterIdByName(fg, "ZU_CAMERASIMULATOR_ENABLE") < 0) {
        fprintf(stderr,
                "camera: the applet %s has no parameter ZU_CAMERASIMULATOR_ENABLE to take its frames from the "
                "camera port; the applet library Zarnex_A1 has it (boards of type TB12-QL-1A)\n",
                o->applet);
        return 1;
    }
    if (setAppletValue(fg, "ZU_CAMERASIMULATOR_ENABLE", 0) || setAppletValue(fg, "ZU_WIDTH", o->width) ||
        setAppletValue(fg, "ZU_HEIGHT", o->height))
        return 1;

    GenICamInit();
    if (failedControl(Qgc_initBoardEx(fg, 0, &board, PORT_MASK, 0), "Qgc_initBoardEx")) {
        GenICamDeinit();
        return 1;
    }
    /* Power over the link (a board usually supplies it from its start). */
    code = Qgc_powerSwitchExt(board, PORT_MASK, POWER_ON);
    if (code != 0)
        printf("power switch: %d (%s); going on\n", code, Qgc_getErrorDescription(code));
    code = Qgc_scanPorts(board, PORT_MASK, 0, 0);
    if (failedControl(code, "Qgc_scanPorts")) {
        if (code == NO_CAMERA_FOUND)
            hintAtBoardFile(o->board);
        goto done;
    }
    if (failedControl(Qgc_getCameraByIndex(board, 0, &camera), "Qgc_getCameraByIndex"))
        goto done;
    printIdentity(camera);
    if (failedControl(Qgc_connectCamera(camera), "Qgc_connectCamera") || configureCamera(camera, o))
        goto done;

    memory = Zu_AllocMemEx(fg, (size_t)o->width * (size_t)o->height * BUFFERS, BUFFERS);
    if (!memory) {
        failRuntime(fg, "Zu_AllocMemEx");
        goto done;
    }
    if (Zu_AcquireEx(fg, DMA_INDEX, o->frames, ZU_ACQ_BLOCKING, memory) != 0) {
        failRuntime(fg, "Zu_AcquireEx");
        goto done;
    }
    if (failedControl(Qgc_startAcquisition(camera, 0), "Qgc_startAcquisition")) {
        Zu_stopAcquireEx(fg, DMA_INDEX, memory, 0);
        goto done;
    }
    status = receive(fg, memory, o);
    if (failedControl(Qgc_stopAcquisition(camera, 0), "Qgc_stopAcquisition"))
        status = 1;
    if (Zu_stopAcquireEx(fg, DMA_INDEX, memory, 0) != 0)
        status = failRuntime(fg, "Zu_stopAcquireEx");
    if (save(board, camera) != 0)
        status = 1;

done:
    if (memory && Zu_FreeMemEx(fg, memory) != 0)
        status = failRuntime(fg, "Zu_FreeMemEx");
    Qgc_freeBoard(board);
    GenICamDeinit();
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
        return failRuntime(NULL, "Zu_InitLibraries");
    fg = Zu_InitEx(options.applet, options.board, 0);
    if (!fg) {
        status = failRuntime(NULL, "Zu_InitEx");
        Zu_FreeLibraries();
        return status;
    }
    status = run(fg, &options);
    Zu_FreeGrabber(fg);
    Zu_FreeLibraries();
    return status;
}
