#pragma once
// Switches a reconfigurable board to the flash partition that holds a wanted
// design. Runs on the opening thread while the board's opening lock is held;
// takes no lock of its own and reads no settings.
#include "hap/HapRecords.h"

#include <tavrik5_handle.h>

#include <cstdint>
#include <string>

namespace quon::runtime {
class ServiceBoardGuard;
}

namespace quon::runtime::hap {

// What reconfiguration needs of one applet of the board's applet list.
struct FlashedApplet {
    int64_t flags = 0;        // bit 3: the applet's design runs on the board now
    std::string bitstreamId;  // the applet's bitstream id
    int32_t partition = -1;   // flash partition holding its design, -1: none
    std::string name;
};

// The board's applet list, as applet discovery makes it.
class AppletList {
public:
    virtual ~AppletList() = default;
    // False when the list cannot be made.
    virtual bool open(int32_t boardIndex) = 0;
    // The applet at index (0, 1, ...); false past the last.
    virtual bool item(int32_t index, FlashedApplet& applet) = 0;
    virtual void close() = 0;
};

inline constexpr int64_t AppletRunsOnBoard = 8;

// 0 when the board runs the design with bitstreamId afterwards (or already
// did), else an error code (also written as a failure record): -2130 board
// type not reconfigurable, -102 design not in a partition (or no list),
// -104/-105 failed and the board does (not) reopen, or the code of the
// reconfiguration itself. applets may be null (no list available).
int32_t reconfigureBoard(int32_t boardIndex, Zu_Struct_s* record, const char* bitstreamId,
                         ServiceBoardGuard* boardGuard, const TraceContext& traceContext, AppletList* applets);

}  // namespace quon::runtime::hap
