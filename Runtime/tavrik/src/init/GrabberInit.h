#pragma once
// Grabber initialisation: turns a board index and an applet into an open
// grabber. Creates the grabber object, opens the board's device, makes the
// master/slave object the flags ask for, loads and checks the applet (an
// applet library or a hardware-applet file), reconfigures a reconfigurable
// board whose running design does not fit, binds the applet's entries, places
// buffers on the board's NUMA node, builds the event tables and calibrates the
// board RAM where the board needs it.
//
// Each form returns the new handle record, or null with the reason as the
// calling thread's last error (one failure record written); on failure every
// object the form made is gone again. Allocation failures are reported as
// -500; other exceptions pass to the calling export, and nothing leaks then
// either.
//
// Runs on the thread of the opening export, inside the board's opening lock;
// takes no lock of its own. The record is visible to nobody before it is
// returned.
#include "applet/AppletLibrary.h"
#include "hap/HapRecords.h"

#include <tavrik5_handle.h>

#include <cstdint>
#include <string>

namespace quon::runtime {
class ServiceBoardGuard;
namespace hap {
class AppletList;
}
}  // namespace quon::runtime

namespace quon::runtime::init {

// Opening flags: only bits 0 to 2 may be set.
inline constexpr uint32_t SlaveFlag = 0x1;
inline constexpr uint32_t ClientFlag = 0x2;
inline constexpr uint32_t ValidOpeningFlags = 0x7;

struct OpeningOptions {
    // Where the applet text comes from: a full path from a configuration
    // file must lie inside the installation's applet folders.
    AppletSource source = AppletSource::Caller;
    // The board's applet list that a reconfiguration searches; null: none
    // (a design that is not running then cannot be switched to).
    hap::AppletList* applets = nullptr;
};

// The normal opening with a named applet (a library name or path, or a
// hardware-applet file name or path).
Zu_Struct_s* initGrabber(const char* applet, int32_t boardIndex, uint32_t flags, ServiceBoardGuard* boardGuard,
                         const hap::TraceContext& traceContext, const OpeningOptions& options = {});

// Opens a board without an applet argument: finds an applet for the board
// and attaches to the design already running on it (no FPGA load, no
// Std_entry). Null without an error for the boards it does not serve.
Zu_Struct_s* initTrampolineApplet(int32_t boardIndex, const hap::TraceContext& traceContext);

// Loads the board's firmware design and opens the board on it.
Zu_Struct_s* initTrampolineFirmware(int32_t boardIndex, const hap::TraceContext& traceContext);

// The items a trampoline opening lets the hardware-applet runtime load.
int trampolineDesignFilter(uint32_t identifier);

// One text of the system information of the record's board (a slave's
// client forwards the question to its master). text comes in as the first
// buffer's content when not empty. 0, -2020 when a buffer cannot be made,
// or the query's code.
int32_t querySystemInformationText(Zu_Struct_s* record, int32_t informationId, int32_t kind, std::string& text);

}  // namespace quon::runtime::init
