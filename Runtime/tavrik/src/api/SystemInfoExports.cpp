// System information by selector: installation, boards, driver, applet and
// the generic service, each as value, type code, description or name.
#include "api/AppletFileRequest.h"
#include "api/ExportFrame.h"
#include "api/Trampoline.h"
#include "LibraryInitController.h"
#include "MasterSlaveSyncZuApi.h"
#include "ModrunBinding.h"
#include "HalCalls.h"
#include "QuonHalBinding.h"
#include "SharedLibrary.h"
#include "TavrikInitSingleton.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "core/HalRefusals.h"

#include <tavrik5.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <string>

using namespace quon::runtime;
namespace hal = quon::templates::hal;
using hal::BoardInfoReads;
using quon::templates::patterns::LibraryInitController;

namespace {

using InfoEntry = int32_t (*)(int32_t, int32_t, int32_t, int32_t*, const char**);

// What querySystemInformation must have at hand before it can produce a value: nothing, a board
// (the caller's or a temporary one), the caller's own handle, or an applet file whose name arrives
// in the output buffer.
enum class Needs { Nothing, Board, Handle, File };

// One row answers the description, name and type properties from the table alone; the value is
// worked out elsewhere, chosen by id and needs.
struct Selector {
    int32_t id;
    const char* name;
    const char* description;
    int32_t type;
    Needs needs;
};

// A new row also needs its value code. A Board or Handle id without a case in boardValue or
// handleValue ends in ZU_ERR_INVALID_PARAMETER, and a Nothing id other than 101, 1000 or 1001 is
// answered with the state of the generic service.
constexpr Selector selectors[] = {
    {1, "INFO_APPLET_CAPABILITY_TAGS", "applet features", 6, Needs::Handle},
    {100, "INFO_TIMESTAMP_FREQUENCY", "timestamp freq.", 4, Needs::Board},
    {101, "INFO_OWN_BOARDINDEX", "own boardindex", 2, Needs::Nothing},
    {1000, "INFO_NR_OF_BOARDS", "no. of boards", 1, Needs::Nothing},
    {1001, "INFO_MAX_NR_OF_BOARDS", "max no. of boards", 1, Needs::Nothing},
    {1010, "INFO_BOARDNAME", "boardname", 6, Needs::Board},
    {1011, "INFO_BOARDTYPE", "boardtype", 1, Needs::Board},
    {1012, "INFO_BOARDSERIALNO", "boardserialnumber", 6, Needs::Board},
    {1013, "INFO_BOARDSUBTYPE", "boardsubtype", 1, Needs::Board},
    {1015, "INFO_FIRMWAREVERSION", "firmware version", 6, Needs::Board},
    {1016, "INFO_HARDWAREVERSION", "hardware version", 6, Needs::Board},
    {1017, "INFO_PHYSICAL_LOCATION", "physical location", 6, Needs::Board},
    {1020, "INFO_BOARDSTATUS", "board status", 1, Needs::Board},
    {1030, "INFO_BRENTA_PRESENT", "Presence of Brenta expansion board", 6, Needs::Board},
    {1040, "INFO_CAMERA_INTERFACE", "caminterface", 6, Needs::Board},
    {1100, "INFO_DRIVERVERSION", "driver version", 6, Needs::Board},
    {1101, "INFO_DRIVERARCH", "driver architecture", 6, Needs::Board},
    {1102, "INFO_DRIVERVERSION_EX", "full driver version", 6, Needs::Board},
    {1103, "INFO_BOARDNODENUMBER", "board node number", 1, Needs::Board},
    {1104, "INFO_DRIVERGROUPAFFINITY", "driver group affinity", 1, Needs::Board},
    {1105, "INFO_DRIVERAFFINITYMASK", "driver affinity mask", 4, Needs::Board},
    {1106, "INFO_FPGA0_NAME", "FPGO name", 6, Needs::Board},
    {1107, "INFO_FPGA1_NAME", "FPGO name", 6, Needs::Board},
    {1200, "INFO_DESIGN_ID", "HAP-ID of the current design", 6, Needs::Board},
    {1201, "INFO_BITSTREAM_ID", "Bitstream-ID of the current design", 6, Needs::Board},
    {1202, "INFO_APPLET_DESIGN_ID", "HAP-ID of the applet design", 6, Needs::File},
    {1203, "INFO_APPLET_BITSTREAM_ID", "Bitstream-ID of the design", 6, Needs::File},
    {1204, "INFO_FPGA_BITSTREAM_ID", "Bitstream-ID of the FPGA", 6, Needs::Board},
    {1300, "INFO_APPLET_FULL_PATH", "applet full path", 6, Needs::Handle},
    {1301, "INFO_APPLET_FILE_NAME", "applet file name", 6, Needs::Handle},
    {1302, "INFO_APPLET_TYPE", "applet type", 1, Needs::Handle},
    {2001, "INFO_STATUS_PCI_LINK_WIDTH", "Current PCI link width", 1, Needs::Board},
    {2002, "INFO_STATUS_PCI_PAYLOAD_MODE", "PCI Payload mode used", 1, Needs::Board},
    {2003, "INFO_STATUS_PCI_LINK_SPEED", "Current PCI link speed", 1, Needs::Board},
    {2004, "INFO_STATUS_PCI_PAYLOAD_SIZE", "PCI Payload size used", 1, Needs::Board},
    {2005, "INFO_STATUS_PCI_EXPECTED_LINK_WIDTH", "Expected PCI link width", 1, Needs::Board},
    {2006, "INFO_STATUS_PCI_EXPECTED_LINK_SPEED", "Expected PCI link speed", 1, Needs::Board},
    {2007, "INFO_STATUS_PCI_NATIVE_LINK_SPEED", "Native PCI link speed", 1, Needs::Board},
    {2008, "INFO_STATUS_PCI_REQUEST_SIZE", "PCI Payload size used", 1, Needs::Board},
    {2101, "INFO_STATUS_PCI_NROF_INVALID_8B10B_CHARS", "No. of 8b10b errors (invalid characters)", 1, Needs::Board},
    {2102, "INFO_STATUS_PCI_NROF_8B10B_DISPARITY_ERRORS", "No. of 8b10b disparity errors", 1, Needs::Board},
    {3001, "INFO_SERVICE_ISRUNNING", "Quon Generic service is running", 1, Needs::Nothing},
};

// The pointer refers to the constant table, so it stays valid and is not to be freed. An unknown
// id gives null.
const Selector* findSelector(int32_t id)
{
    for (const Selector& s : selectors)
        if (s.id == id)
            return &s;
    return nullptr;
}

// Works for a sizing call and a filling call alike. bufferLength brings the capacity in and takes
// the needed size out. The text "abc" needs 4 bytes: with a capacity of 3 nothing is copied, 4 is
// reported and the result is still 0, so the caller has to compare the sizes.
int32_t formatInfoResult(const Selector& s, const std::string& value, int32_t property, char* buffer,
                         uint32_t* bufferLength)
{
    // Saved first, because *bufferLength is overwritten before the capacity is compared.
    const uint32_t given = *bufferLength;
    std::string text;
    switch (property) {
    case 0: text = value; break;
    case 1: text = std::to_string(s.type); break;
    case 2:
    case 5: text = s.description; break;
    case 3: text = s.name; break;
    default:
        // An unknown property counts as success with length 0. If there is room for one byte, the
        // buffer is made an empty string.
        if (buffer && given >= 1)
            buffer[0] = 0;
        *bufferLength = 0;
        return 0;
    }
    // Includes the terminator, which memcpy then copies along with the text. An empty value
    // therefore reports 1, not 0.
    const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    *bufferLength = needed;
    if (buffer && given >= needed)
        std::memcpy(buffer, text.c_str(), needed);
    return 0;
}

// Lower-case hexadecimal digits without a prefix.
std::string hexText(uint32_t value)
{
    // A 32-bit value has at most eight hexadecimal digits, which fit with the terminator. 255
    // becomes "ff".
    char buf[16];
    std::snprintf(buf, sizeof buf, "%" PRIx32, value);
    return buf;
}

// The board type decides the form. With major 2, minor 1, static 3 and pcie 4, a type outside the
// list gives "2.1", type 2920 gives "2.1 S3" and the other listed types give "2.1 S3 P4".
std::string firmwareVersion(BoardInfoReads& reads)
{
    const int32_t type = reads.integer("board/type");
    const int32_t major = reads.integer("firmware/major");
    const int32_t minor = reads.integer("firmware/minor");
    char buf[96];
    static const int32_t withStatic[] = {2657, 2658, 2660, 2661, 2662, 2663, 2913, 2915, 2920};
    // The further keys are read only for boards in the list. A refused read stays in `reads` and
    // would turn the whole answer into that refusal, even if the number were not used.
    if (std::find(std::begin(withStatic), std::end(withStatic), type) == std::end(withStatic)) {
        std::snprintf(buf, sizeof buf, "%d.%d", major, minor);
    } else {
        const int32_t fixed = reads.integer("firmware/static");
        if (type == 2920)
            std::snprintf(buf, sizeof buf, "%d.%d S%d", major, minor, fixed);
        else
            std::snprintf(buf, sizeof buf, "%d.%d S%d P%d", major, minor, fixed,
                          reads.integer("firmware/pcie"));
    }
    return buf;
}

uint64_t performanceFrequency() { return 1000000000ull; }  // the monotonic clock counts nanoseconds

// The board part of a selector: value text and result for property 0. A
// refused read is kept in `reads`, whose refusal is the answer.
int32_t boardValue(const Selector& s, Zu_Struct_s* board, BoardInfoReads& reads, std::string& value)
{
    QHalDevice* device = board->device;
    // A negative reading means that the board cannot give this status. The code returned for it
    // matters: querySystemInformation passes ZU_ERR_NOT_IMPLEMENTED on for any property, and other
    // codes only for property 0.
    auto pcieInt = [&](const char* key) -> int32_t {
        int32_t v = reads.integer(key);
        if (v < 0)
            return ZU_ERR_NOT_IMPLEMENTED;
        value = std::to_string(v);
        return 0;
    };
    // Turns a mode into a size in powers of two from 128: mode 0 gives 128, mode 1 gives 256, mode
    // 5 gives 4096. The limit of 24 gives 2147483648 and also keeps the shift well inside 64 bits.
    auto payloadSize = [&](const char* key) -> int32_t {
        int32_t mode = reads.integer(key);
        if (mode < 0 || mode > 24)
            return ZU_ERR_NOT_IMPLEMENTED;
        value = std::to_string(1ull << (mode + 7));
        return 0;
    };
    switch (s.id) {
    case 100: {
        uint64_t f = 0;
        // A failed frequency query is not an error here; the nanosecond clock's 1000000000 is the
        // answer instead.
        if (QHalGetDmaTimeStampLongFrequency(device, &f) != 0)
            f = performanceFrequency();
        value = std::to_string(f);
        return 0;
    }
    case 1010: value = reads.text("board/name"); return 0;
    case 1011: value = std::to_string(reads.integer("board/type")); return 0;
    // The cast makes a negative integer print as its 32-bit pattern, so -1 reads "ffffffff".
    case 1012: value = hexText(static_cast<uint32_t>(reads.integer("board/serial"))); return 0;
    case 1013: value = std::to_string(reads.integer("pcie/dsnlow")); return 0;
    case 1015: value = firmwareVersion(reads); return 0;
    case 1016: value = reads.text("board/layout"); return 0;
    case 1017: value = hexText(static_cast<uint32_t>(reads.integer("board/physindex"))); return 0;
    case 1020: value = std::to_string(reads.integer("board/status")); return 0;
    case 1030: value = std::to_string(reads.integer("expb")); return 0;
    case 1040: value = reads.text("board/caminterface"); return 0;
    case 1100: value = reads.text("driver/version"); return 0;
    case 1101: value = reads.text("driver/architecture"); return 0;
    case 1102: value = reads.text("driver/fullversion"); return 0;
    case 1103: value = std::to_string(reads.integer("board/nodenumber")); return 0;
    case 1104: value = std::to_string(reads.integer("driver/groupaffinity")); return 0;
    case 1105: {
        // The low word keeps its leading zeros so that the two words read as one number.
        char buf[32];
        // High word 1 and low word 2 give "0x100000002"; without the padding they would read
        // "0x12". The longest text is 18 characters plus the terminator.
        std::snprintf(buf, sizeof buf, "0x%x%08x", static_cast<uint32_t>(reads.integer("driver/affinityhigh")),
                      static_cast<uint32_t>(reads.integer("driver/affinitylow")));
        value = buf;
        return 0;
    }
    case 1106:
    case 1107:
        value = reads.text(s.id == 1106 ? "board/fpga0" : "board/fpga1");
        // An empty name fails the query. If the read was refused, the caller looks at `reads`
        // first and reports the refusal's code rather than this one.
        return value.empty() ? ZU_ERR_INVALID_BOARD_NUMBER : 0;
    case 1200:
    case 1201: {
        // A board read through its bare device has no hapHandle; the id is then empty and the
        // result still 0.
        const void* info = board->hapHandle ? HapGetUserInfoByName(board->hapHandle, s.id == 1200 ? "__HAP_ID__"
                                                                                                 : ":0HAP_MULTI_DATA_ID__")
                                            : nullptr;
        value = info ? static_cast<const char*>(info) : "";
        return 0;
    }
    case 1204: value = reads.text("applet/uuid"); return 0;
    case 2001: return pcieInt("board/pcieWidth");
    case 2002: return pcieInt("board/pciePlMode");
    case 2003: return pcieInt("board/pcieSpeed");
    // Reads the same key as selector 2002, which returns the raw mode: where 2002 answers "1",
    // this one answers "256".
    case 2004: return payloadSize("board/pciePlMode");
    case 2005: return pcieInt("board/pcieExpWidth");
    case 2006: return pcieInt("board/pcieExpSpeed");
    case 2007: return pcieInt("board/pcieNatSpeed");
    case 2008: return payloadSize("board/pcieRqMode");
    case 2101: return pcieInt("board/pcie8b10bInvCd");
    case 2102: return pcieInt("board/pcie8b10bDisp");
    default: return ZU_ERR_INVALID_PARAMETER;
    }
}

// path goes in as the library's file name and comes out as the text of the answer. The early
// returns leave the file name in it, so the caller must look at the result before using it.
int32_t queryAppletDllInfo(int32_t code, std::string& path)
{
    if (path.empty())
        return -1;
    quon::templates::platform::SharedLibrary library(path, true, true);
    if (!library.loaded())
        return ZU_ERR_LIBRARY_NOT_LOADED;
    auto info = library.function<InfoEntry>("Info");
    // The exact number makes no difference to appletFileValue, which compares the result with 0
    // only.
    if (!info)
        return -6;
    const char* text = nullptr;
    // Guarded: a fault inside a library the caller names must not end the process.
    int32_t r = callAppletEntry_Info(info, code, 0, 0, nullptr, &text);
    // Copied while the library object is still in scope, because the text may lie in the library's
    // own memory. A null text on success gives an empty answer with result 0.
    path = r == 0 && text ? text : "";
    return r == 0 ? 0 : -1;
}

// The design or bitstream id of the applet file named in the caller's
// buffer. Only the value needs the file: the other properties come from the
// selector table, and loading a library runs its code.
int32_t appletFileValue(const Selector& s, const char* buffer, uint32_t bufferSize, int32_t property,
                        std::string& value)
{
    value.clear();
    if (property != 0)
        return 0;
    // The buffer is input and output at once. The file name has to be taken out here, before
    // formatInfoResult writes the answer over it, and *bufferLength limits how much of it is read.
    AppletFileRequest file = appletFileRequest(buffer, bufferSize);
    switch (file.kind) {
    case AppletFileKind::Library:
        // A library that cannot be loaded or gives no answer yields an empty value with result 0;
        // a design file that cannot be loaded ends in ZU_ERR_INVALID_VALUE below.
        value = queryAppletDllInfo(s.id == 1202 ? 0x413 : 0x414, file.path) == 0 ? file.path : "";
        return 0;
    case AppletFileKind::Design:
        if (HapDesign* design = HapLoadHapFileWithType(file.path.c_str(), 0, 0)) {
            const void* info = HapGetUserInfoByName(design, s.id == 1202 ? "__HAP_ID__" : ":0HAP_MULTI_DATA_ID__");
            // The id is copied into value before the design is unloaded, since the pointer may
            // refer to the design's memory.
            value = info ? static_cast<const char*>(info) : "";
            HapUnloadHapFile(design);
            return 0;
        }
        // Leaves the switch, not the function: a design that did not load shares the failure code
        // of a name that is no applet file.
        break;
    case AppletFileKind::None: break;
    }
    return ZU_ERR_INVALID_VALUE;
}

// Called for property 0 only, so a missing handle does not hinder questions about name, type or
// description.
int32_t handleValue(const Selector& s, Zu_Struct_s* handle, std::string& value)
{
    if (!handle)
        return ZU_ERR_NOT_INITIALIZED;
    // Without an applet name the path is empty: selector 1300 then returns an empty value, while
    // 1301 and 1302 find no separator or dot and fail.
    const std::string path = handle->appletName ? handle->appletName : "";
    switch (s.id) {
    case 1: {
        auto info = entryAs<InfoEntry>(handle, EntrySlot::Info);
        if (!info)
            return ZU_ERR_NOT_INITIALIZED;
        // Starts as an empty text, so an entry that returns without setting it gives an empty
        // value.
        const char* text = "";
        // The answer's code is not looked at, but a fault caught by the
        // guard is no answer.
        if (callAppletEntry_Info(info, 0x1020, 0, 0, nullptr, &text) == ZU_ERR_APPLET_EXCEPTION)
            return ZU_ERR_APPLET_EXCEPTION;
        value = text ? text : "";
        return 0;
    }
    case 1300: value = path; return 0;
    case 1301: {
        // Accepts both kinds of slash: "/opt/x/a.so" gives "a.so". A name without any slash is
        // refused, not returned whole.
        const size_t cut = path.find_last_of("/\\");
        if (cut == std::string::npos)
            return ZU_ERR_NOT_INITIALIZED;
        value = path.substr(cut + 1);
        return 0;
    }
    case 1302: {
        // The last dot of the whole path counts, so "/opt/x/a.b.hap" has the extension ".hap".
        const size_t dot = path.rfind('.');
        if (dot == std::string::npos)
            return ZU_ERR_NOT_INITIALIZED;
        const std::string ext = path.substr(dot);
        // Case is ignored: ".HAP" gives 0, ".so" and ".DLL" give 1. Any other extension gives the
        // value "-1", and the query still succeeds.
        const int type = strcasecmp(ext.c_str(), ".hap") == 0 ? 0
                         : (strcasecmp(ext.c_str(), ".so") == 0 || strcasecmp(ext.c_str(), ".dll") == 0) ? 1
                                                                                                          : -1;
        value = std::to_string(type);
        return 0;
    }
    default: return ZU_ERR_INVALID_PARAMETER;
    }
}

// The board a query reads: the caller's handle, or one opened for this query
// alone. A query never loads the FPGA (another process may be running the
// board's design): a board whose running design has no installed applet is
// read through its bare device, and its design ids are then empty.
class QueryBoard {
public:
    // Tries three sources in turn: the caller's handle, an attach to the running design, then the
    // bare device. With a handle, or with a negative index, nothing is opened; in the latter case
    // get() returns null and refusedCode() 0.
    QueryBoard(Zu_Struct_s* handle, int32_t boardIndex) : board_(handle)
    {
        if (handle || boardIndex < 0)
            return;
        // Remembered so that a cause noted during the opening can be told from older ones. A
        // changed value means that the attach was refused, not merely that there was no design to
        // attach to.
        const uint32_t causes = apiThreadState().failureCauses;
        opened_ = openTrampoline(boardIndex, TrampolineForms::AttachOnly);
        if (opened_) {
            board_ = opened_;
            return;
        }
        // An attach refused (not a board with no design to attach to): its
        // design ids would be read as none.
        // A stopped holder's refusal escapes the opening as an exception,
        // whose record the opening wrote: its code, too.
        if (apiThreadState().failureCauses != causes || readLastError(nullptr) == ZU_ERR_BOARD_LOCKED) {
            refusedCode_ = readLastError(nullptr);
            // Stops before the bare device is tried, leaving the board null and the refusal's code
            // for the caller to report.
            return;
        }
        const HalResult<QHalDevice*> device = hal::getDevice(boardIndex);
        if (!device.ok()) {
            // Three outcomes: a refusal keeps its code, a device becomes the bare board, and a
            // null device without a refusal leaves no board and no code, which the caller reports
            // as an invalid board number.
            refusedCode_ = halRefusalCode(device.refusal());
        } else if ((device_ = device.value())) {
            // The remaining fields of bare_ are zero from its initializer. boardValue relies on
            // that: it uses the device and hapHandle, and a null hapHandle means no design ids.
            bare_.device = device_;
            bare_.boardIndex = boardIndex;
            board_ = &bare_;
        }
    }
    // Releases only what the constructor obtained. A handle given by the caller is in board_ alone
    // and is left open.
    ~QueryBoard()
    {
        if (opened_)
            Zu_FreeGrabber(opened_);
        if (device_)
            (void)QHalPutDevice(device_);  // a put-back refused: nothing to retry, the reference ends with the process
    }
    // A copy would free the opened grabber or put back the device twice, and its board_ could
    // point at the bare_ of another object.
    QueryBoard(const QueryBoard&) = delete;
    QueryBoard& operator=(const QueryBoard&) = delete;

    Zu_Struct_s* get() const { return board_; }
    // A board the HAL refused to give (not one that is not there): the
    // refusal's code, its cause noted; 0 otherwise.
    int32_t refusedCode() const { return refusedCode_; }

private:
    Zu_Struct_s* board_ = nullptr;
    Zu_Struct_s* opened_ = nullptr;
    QHalDevice* device_ = nullptr;
    Zu_Struct_s bare_{};
    int32_t refusedCode_ = 0;
};

// Finds the selector, obtains what it needs, computes the value and formats the requested
// property. An unknown selector returns before formatting, so buffer and length stay as they were.
int32_t querySystemInformation(Zu_Struct_s* handle, int32_t selector, int32_t property, int32_t aux, char* buffer,
                               uint32_t* bufferLength)
{
    const Selector* s = findSelector(selector);
    if (!s)
        return ZU_ERR_INVALID_PARAMETER;
    std::string value;
    int32_t result = 0;
    switch (s->needs) {
    case Needs::Nothing:
        // A handle knows its own index; without one, aux is returned as it came, with no check
        // that such a board exists.
        if (selector == 101)
            value = std::to_string(handle ? handle->boardIndex : aux);
        else if (selector == 1000 || selector == 1001) {
            const HalResult<int> count =
                selector == 1000 ? hal::checked::QHalGetDeviceCount() : hal::checked::QHalGetMaxDevices();
            if (count.ok())
                value = std::to_string(count.value());
            else
                result = halRefusalCode(count.refusal());
        }
        else
            value.assign(1, isGenericServiceRunning() ? '1' : '0');
        break;
    case Needs::Handle:
        // The other properties come from the table in formatInfoResult, so they succeed without a
        // handle.
        if (property == 0)
            result = handleValue(*s, handle, value);
        break;
    case Needs::File:
        result = appletFileValue(*s, buffer, *bufferLength, property, value);
        break;
    case Needs::Board: {
        // Has to stay in scope while board is used, since its destructor releases the opened
        // grabber or the device. For board selectors aux is the board index, and it is ignored
        // when a handle is given.
        const QueryBoard temporary(handle, aux);
        Zu_Struct_s* board = temporary.get();
        if (!board && temporary.refusedCode() != 0) {
            result = temporary.refusedCode();
        } else if (!board) {
            // With no such board, the timestamp frequency is still answered, as 1000000000. The
            // other selectors fail for property 0 only; name, type and description need no board.
            if (selector == 100)
                value = std::to_string(performanceFrequency());
            else
                result = property == 0 ? ZU_ERR_INVALID_BOARD_NUMBER : 0;
        } else {
            BoardInfoReads reads(board->device);
            // Runs for every property, not just the value, because the PCI selectors have to
            // report an unavailable status even when only their name or type was asked for.
            const int32_t r = boardValue(*s, board, reads, value);
            // A value made of a refused read is none: the refusal's code. A
            // PCI status the board cannot give fails whatever was asked.
            if (reads.refused())
                result = halRefusalCode(reads.refusal(), board->device);
            else if (r == ZU_ERR_NOT_IMPLEMENTED || property == 0)
                result = r;
        }
        break;
    }
    }
    // A partly built value must not reach the caller. Formatting still runs after a failure:
    // property 0 then gives an empty text with length 1, and the table properties are written as
    // usual beside the failing code.
    if (result != 0)
        value.clear();
    formatInfoResult(*s, value, property, buffer, bufferLength);
    return result;
}

}  // namespace

extern "C" {

// Makes sure the libraries are loaded, checks the length pointer, lets a master answer for a
// slave, and only then queries this system itself.
TAVRIK5_API int32_t Zu_getSystemInformation(Zu_Struct_s* handle, int32_t selector, int32_t property,
                                            int32_t auxParameter, char* buffer, uint32_t* bufferLength)
{
    return exportBoundary(handle, "Zu_getSystemInformation", [&]() -> int32_t {
        // Lives until the end of the lambda, and so covers the whole query. It and the singleton
        // come before the look at librariesLoaded.
        LibraryInitController use;
        TavrikInitSingleton::instance();
        if (!librariesLoaded) {
            // No frame exists yet at this point, so the error is recorded and logged directly, and
            // without a handle.
            recordLastError(nullptr, ZU_ERR_QUONDIR_NOT_SET);
            writeRecord(getLibraryLogger(), quon::tools::logging::LevelError, "Failed to intialize libraries");
            return ZU_ERR_QUONDIR_NOT_SET;
        }
        ExportFrame frame(handle, "Zu_getSystemInformation", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("selector", selector) + tracePiece("property", property) +
                   tracePiece("aux-parameter", auxParameter);
        });
        // The length is dereferenced by the steps that follow, so null has to stop here. The
        // buffer itself may be null: formatInfoResult then reports the needed size only.
        if (!bufferLength) {
            recordLastError(nullptr, ZU_ERR_INVALID_POINTER);
            return frame.fail(ZU_ERR_INVALID_POINTER, "Failed to get system information: Invalid buffer");
        }
        // A slave's board runs what its master runs: the master answers first.
        if (MasterSlaveSyncZuApiClient* client = slaveApiOf(handle))
            if (client->getInfo(selector, buffer, bufferLength) == 0)
                return frame.finish(0, "Failed to get system information: ");
        // Also reached when the master's answer was not 0; that code is dropped and the query is
        // answered from here.
        const int32_t r = querySystemInformation(handle, selector, property, auxParameter, buffer, bufferLength);
        return frame.finish(r, "Failed to get system information: ");
    });
}

}  // extern "C"
