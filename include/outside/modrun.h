/*
 * modrun: the hardware-applet runtime (hardware-applet files and design
 * images, their modules, processes, parameters, registers, user information
 * and events, firmware trampolines, the design-tool operator folder).
 *
 * Implemented by the stand-in in sim/ (libmodrun.so); called through the
 * bindings in Common/templates (ModrunBinding.h) and, for the modrun...
 * entries at the end, directly by the applet library.
 *
 * Plain C, natural x86-64 widths. Texts returned as `const char*` belong to
 * the runtime and stay valid until the design they came from is unloaded
 * (design-independent texts: until the process ends). Indexes count from 0
 * unless a comment says otherwise.
 */
#ifndef QUON_OUTSIDE_MODRUN_H
#define QUON_OUTSIDE_MODRUN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Shared value types ------------------------------------------------- */

/* A loaded design. Owned by the runtime: freed with HapUnloadHapFile (or
 * modrunCloseDesign, the same operation). */
typedef struct HapDesign HapDesign;

/* Item filter handed to the filtered loaders: called once per item id of the
 * file or image; non-zero keeps the item, 0 leaves it out. */
typedef int (*HapItemFilter)(uint32_t itemId);

/* One event source of a design (HapGetEvent, modrunEventByIndex). The
 * original 32-bit record had the name in its second and the kind in its
 * fourth word; here the same fields with natural widths. */
typedef struct HapEventRecord {
    uint8_t groupId;         /* hardware data queue carrying the event's records, 0..63 */
    uint8_t memberIndex;     /* place in the group 0..15; 255: sole member, records without header */
    uint8_t payloadWords;    /* payload words per record: 0 none, 255 variable length */
    uint8_t reserved;
    const char* name;        /* zero-terminated, owned by the runtime */
    uint32_t enableRegister; /* register address written with 1/0 to enable/disable */
    uint32_t kind;           /* HAP_EVENT_KIND_ */
} HapEventRecord;

#ifdef __cplusplus
static_assert(offsetof(HapEventRecord, name) == 8, "event name offset");
static_assert(offsetof(HapEventRecord, enableRegister) == 16, "enable register offset");
static_assert(offsetof(HapEventRecord, kind) == 20, "event kind offset");
static_assert(sizeof(HapEventRecord) == 24, "event record size");
#else
_Static_assert(offsetof(HapEventRecord, name) == 8, "event name offset");
_Static_assert(offsetof(HapEventRecord, enableRegister) == 16, "enable register offset");
_Static_assert(offsetof(HapEventRecord, kind) == 20, "event kind offset");
_Static_assert(sizeof(HapEventRecord) == 24, "event record size");
#endif

/* Event kinds. Only kind 1 events enter the applet's event tables. */
#define HAP_EVENT_KIND_USER 1     /* an event the application may enable and wait for */
#define HAP_EVENT_KIND_INTERNAL 2 /* used by the design itself */

/* User-information types (HapGetUserInfoTyp...). */
#define HAP_USERINFO_NUMBER 200 /* data is a uint32_t */
#define HAP_USERINFO_TEXT 300   /* data is a zero-terminated text */

/* Well-known user-information names. */
#define HAP_INFO_DESIGN_ID "__HAP_ID__"
#define HAP_INFO_BITSTREAM_ID ":0HAP_MULTI_DATA_ID__"
#define HAP_INFO_DESIGN_NAME "DESIGN_NAME"
#define HAP_INFO_GENERIC "__GENERIC__"
#define HAP_INFO_NR_OF_DMAS "NR_OF_DMAS"
#define HAP_INFO_NR_OF_PORTS "NR_OF_PORTS"
#define HAP_INFO_IS_COLOR "IS_COLOR"
#define HAP_INFO_IS_AREA "IS_AREA"
#define HAP_INFO_OMS_VERSION "OMSVERSION"
#define HAP_INFO_OMS_REVISION "OMSREVISION"
#define HAP_INFO_OMS_BUILD "OMSBUILD"

/* Platform ids for HapSupportsOs. */
#define HAP_PLATFORM_WINDOWS_IA32 0x000
#define HAP_PLATFORM_LINUX_IA32 0x001
#define HAP_PLATFORM_QNX_IA32 0x002
#define HAP_PLATFORM_DARWIN_IA32 0x004
#define HAP_PLATFORM_WINDOWS_AMD64 0x200
#define HAP_PLATFORM_LINUX_AMD64 0x201
#define HAP_PLATFORM_DARWIN_AMD64 0x204

/* Result of the -114 group of the bindings when the runtime lacks an entry. */
#define HAP_ERR_NOT_AVAILABLE (-114)

/* ---- Loading and unloading ---------------------------------------------- */

/* Opens a hardware-applet file (a bare name is searched in the installation's
 * "Hardware Applets/<board folder>"); boardType 0: any; flags 0 or 1. Null on
 * failure. The Ex form also stores in *name a malloc'ed copy of the full path
 * of the file it opened (the caller keeps it as the applet's file and frees it
 * with free()); *name is left alone on failure. */
HapDesign* HapLoadHapFileWithType(const char* path, int boardType, int flags);
HapDesign* HapLoadHapFileWithTypeEx(const char* path, char** name, int boardType, int flags);
HapDesign* HapLoadHapFileWithTypeFiltered(const char* path, int boardType, int flags,
                                          HapItemFilter filter);
/* Opens a design image held in memory (copied; the caller keeps data). */
HapDesign* HapLoadDesignFromBuffer(const void* data, size_t size, int flags);
HapDesign* HapLoadDesignFromBufferFiltered(const void* data, size_t size, int flags,
                                           HapItemFilter filter);
/* The firmware design for fixed version major.minor; null when none. */
HapDesign* HapFirmwareTrampoline(int major, int minor);
int HapUnloadHapFile(HapDesign* design);
/* Why the calling thread's last load or query failed (a design document
 * refused, a file not found, a bad handle); "" before any failure. Valid
 * until the thread's next failing call. Not one of the bound entries. */
const char* HapGetLastErrorText(void);

/* ---- Design identity and data ------------------------------------------- */

const char* HapGetId(HapDesign* design);
/* Design type code (0: acquisition applet, 1: firmware/bootstrap). */
int HapGetDesignTyp(HapDesign* design);
int HapGetDesignVersion(HapDesign* design);
int HapGetDesignVersionNumber(HapDesign* design, int* version, int* revision);
/* 0 when the design requires fixed version *major.*minor. */
int HapGetRequiredFixedVersion(HapDesign* design, int* major, int* minor);
/* Runtime version the design requires ("5.8.2-81495" form), null when none. */
const char* HapGetRuntimeVersion(HapDesign* design);
/* 1 when the design runs on the platform id (HAP_PLATFORM_), else 0. */
int HapSupportsOs(HapDesign* design, int platform);
/* Folder of the design-tool runtime (liboms.so), absolute; null when none. */
const char* HapGetOperatorDir(HapDesign* design);
/* The design image: HapGetDesignLength bytes at HapGetDesignData. */
int HapGetDesignLength(HapDesign* design);
const void* HapGetDesignData(HapDesign* design);
/* Highest configuration index (-1: the design has no per-board configurations). */
int HapGetMaxConfigIndex(HapDesign* design);
/* Bitstream id of configuration index; null past the last. */
const char* HapGetConfigIdAt(HapDesign* design, int index);
/* Configuration data of configuration index for boardType; null when the
 * design has none for that board type. *size, when not null, gets its length. */
const void* HapGetConfigData(HapDesign* design, int index, int boardType, uint32_t* size);

/* ---- User information --------------------------------------------------- */

int HapGetNrOfUserInfos(HapDesign* design);
/* Data stored under the name or number: a uint32_t (type 200) or a text
 * (type 300); null when none. */
const void* HapGetUserInfoByName(HapDesign* design, const char* name);
const void* HapGetUserInfoByNumber(HapDesign* design, int number);
/* HAP_USERINFO_ type, negative when none. */
int HapGetUserInfoTypByName(HapDesign* design, const char* name);
int HapGetUserInfoTypByNumber(HapDesign* design, int number);

/* ---- Modules and processes ---------------------------------------------- */

int HapGetNrOfModules(HapDesign* design);
/* Module id of the n-th module. */
int HapGetModuleByNumber(HapDesign* design, int n);
const char* HapGetModuleName(HapDesign* design, int module);
int HapGetModuleTyp(HapDesign* design, int module);
const char* HapGetModuleFullName(HapDesign* design, int module);
const char* HapGetModuleDecoratedName(HapDesign* design, int module);
const char* HapGetModuleDllName(HapDesign* design, int module);
const char* HapGetModuleDllDir(HapDesign* design, int module);
int HapGetModuleProcessId(HapDesign* design, int module);
const char* HapGetModuleProcessName(HapDesign* design, int module);
int HapModuleGetParamCount(HapDesign* design, int module);
/* Absolute parameter index of the module's n-th parameter. */
int HapModuleGetParam(HapDesign* design, int module, int n);
int HapModuleGetChannelCount(HapDesign* design, int module);
int HapModuleGetChannel(HapDesign* design, int module, int n);
int HapEvaluateModuleData(HapDesign* design, int module);
int HapGetNrOfProcess(HapDesign* design);
int HapGetProcessId(HapDesign* design, const char* processName);
const char* HapGetProcessName(HapDesign* design, int process);
/* Clock of the process in Hz. */
int HapGetProcessClk(HapDesign* design, int process);
int HapGetProcessNrFromDmaChannel(HapDesign* design, int dmaChannel);

/* ---- Parameters (absolute index over the whole design) ------------------ */

int HapGetNrOfParameter(HapDesign* design);
int HapGetNrOfParam(HapDesign* design, int process);
int HapGetAbsolutParamIndex(HapDesign* design, int process, int relativeIndex);
int HapGetRelativeParamIndex(HapDesign* design, int absoluteIndex);
int HapGetParamModuleIndex(HapDesign* design, int absoluteIndex);
const char* HapGetParamName(HapDesign* design, int absoluteIndex);
const char* HapGetParamFullName(HapDesign* design, int absoluteIndex);
const char* HapGetParamFullNameHier(HapDesign* design, int absoluteIndex);
const char* HapGetParameterName(HapDesign* design, int absoluteIndex);
const char* HapGetParameterFullName(HapDesign* design, int absoluteIndex);
/* Current values; 0 for a bad index. */
int HapGetParamValue(HapDesign* design, int absoluteIndex);
int64_t HapGetParamValue64(HapDesign* design, int absoluteIndex);
double HapGetParamValueDouble(HapDesign* design, int absoluteIndex);
int HapGetAbsolutParamValue(HapDesign* design, int absoluteIndex);
/* Access flags: bit 0 readable, bit 1 writable. */
int HapGetParamFlags(HapDesign* design, int absoluteIndex);

/* ---- DMA channels and cameras ------------------------------------------- */

int HapGetNrOfDmas(HapDesign* design);
int HapGetDmaChannel(HapDesign* design, int process, int n);
int HapGetDmaModuleNr(HapDesign* design, int dmaChannel);
int HapGetDmaWidth(HapDesign* design, int dmaChannel);
int HapGetDmaHeight(HapDesign* design, int dmaChannel);
int HapGetDmaFormat(HapDesign* design, int dmaChannel);
int HapGetDmaBitWidth(HapDesign* design, int dmaChannel);
int HapGetNrOfCams(HapDesign* design);
int HapGetNrOfCamsPerProcess(HapDesign* design, int process);
int HapGetCamChannelPerProcess(HapDesign* design, int process, int n);
int HapGetCamChannel(HapDesign* design, int n);
int HapGetNrOfDestinations(HapDesign* design, int dmaChannel);

/* ---- Registers ---------------------------------------------------------- */

int HapGetNrOfRegister(HapDesign* design);
/* Address of the register named; 0 when the design has none. */
int HapGetRegisterByName(HapDesign* design, const char* name);
/* By index 0..HapGetNrOfRegister-1: */
int HapGetRegisterAddress(HapDesign* design, int index);
const char* HapGetRegisterName(HapDesign* design, int index);
/* 1 read, 2 write, 3 both. */
int HapGetRegisterDirection(HapDesign* design, int index);
/* Width in bits. */
int HapGetRegisterBitRange(HapDesign* design, int index);
int HapGetRegisterBitPos(HapDesign* design, int index);
int64_t HapGetRegisterInitValue(HapDesign* design, int index);

/* ---- Events ------------------------------------------------------------- */

/* Event source index (0..); null past the last. */
const HapEventRecord* HapGetEvent(HapDesign* design, int index);

/* ---- File tools --------------------------------------------------------- */

int HapMergeFpgaDesign(const char* target, const char* source, int boardType);
int HapMergeFpgaDesignWithMem(const char* target, const void* data, size_t size, int boardType);
/* Scans a folder for design-tool modules; the number found. */
int HapScanDllDir(const char* folder);
/* Writes source without the configurations of other board types to target. */
int HapStripConfigs(const char* source, const char* target, int boardType);

/* ---- FPGA type names (no Hap prefix) ------------------------------------ */

/* FPGA type code of a bitstream FPGA text; negative when unknown. */
int RBTstring2FPGAtype(const char* text);
const char* FPGAtype2RBTstring(int fpgaType);
const char* FPGA2dirname(int fpgaType);

/* ---- Entries of the applet library -------------------------------------- */
/* Imported directly by the applet library (by ordinal on the original
 * platform: 37, 143, 38, 42, 43, 45, 46, 150). The design handle is the same
 * as that of the Hap entries. */

/* Opens the design file found by name for boardType; flags 1. */
HapDesign* modrunOpenDesignFile(const char* name, int boardType, int flags);
/* Opens a design image held in memory (copied); flags 1. */
HapDesign* modrunOpenDesignFromMemory(const void* data, size_t length, int flags);
int modrunCloseDesign(HapDesign* design);
/* Number R of design registers; 0 or less: none. */
int modrunRegisterCount(HapDesign* design);
/* Name of register n, n from 1 to R; null outside. */
const char* modrunRegisterName(HapDesign* design, int n);
/* Register address (as HapGetRegisterByName) for quon_hw; 0 when none. */
int modrunRegisterIndexByName(HapDesign* design, const char* name);
/* Width in bits of the register at address; above 32 means 64-bit. */
int modrunRegisterWidth(HapDesign* design, int address);
/* As HapGetEvent. */
const HapEventRecord* modrunEventByIndex(HapDesign* design, int index);

#ifdef __cplusplus
}
#endif

#endif /* QUON_OUTSIDE_MODRUN_H */
