/*
 * Moves a board to the flash partition holding a wanted bitstream id. The board type is checked
 * first, then the applet list is searched for the id, and only a match that is not already running
 * and has a partition leads to the hardware switch. The service is suspended just before that
 * switch, so the earlier exits leave it alone. Each outcome is a code, and nonzero codes are also
 * written as failure records, except for a null record, which returns at once.
 */
#include "hap/Reconfiguration.h"
#include "HalCalls.h"
#include "core/HalRefusals.h"

#include "Logging.h"
#include "TweakProperties.h"
#include "core/ErrorTable.h"
#include "applet/BoardChecks.h"
#include "startup/TavrikInitSingleton.h"

#include <outside/quon_hal.h>
#include <tavrik5_errors.h>

#include <chrono>
#include <optional>
#include <thread>

namespace quon::runtime::hap {

namespace {

constexpr auto RetryPause = std::chrono::milliseconds(250);

// What a refusal adds when the setting keeps the board from switching to
// another design: the setting, and how to change it.
std::string reconfigurationOffText()
{
    // Starting from false makes a throwing read count as off, so the hint is then appended as
    // well; with the setting on, the text stays empty.
    bool on = false;
    try {
        on = templates::platform::readTweakBool("Global::EnableReconfig");
    } catch (const std::exception&) {
        // unreadable: off, as the scan takes it
    }
    return on ? std::string()
              : "; reconfiguration is off (QUON_ENABLE_RECONFIGURATION=Off, or Global::EnableReconfig in the "
                "settings file): turn it on, or open the design the board runs";
}

// Gives the first applet whose id matches, or nullopt when there is no list, it cannot be opened,
// or nothing matches. A list that failed to open is not closed.
std::optional<FlashedApplet> findFlashedApplet(int32_t boardIndex, const char* bitstreamId, AppletList* applets)
{
    if (!applets || !applets->open(boardIndex))
        return std::nullopt;
    std::optional<FlashedApplet> found;
    FlashedApplet applet;
    for (int32_t index = 0; applets->item(index, applet); ++index) {
        std::string ignored;
        if (compareBitstreamIds(bitstreamId, applet.bitstreamId.c_str(), ignored)) {
            found = applet;
            // Leaves the loop instead of returning, so that close() runs after a match as well as
            // after the last item.
            break;
        }
    }
    applets->close();
    return found;
}

int32_t switchPartition(int32_t boardIndex, QHalDevice* device, int32_t partition, const TraceContext& context)
{
    int32_t result = QHalReconfigureFpga(device, partition, 0);
    // A wrong partition earns one more try after 250 ms. The second result is returned as it
    // stands, even if it is the same error, and skips the probe further down.
    if (result == QHAL_ERR_WRONG_PARTITION) {
        writeStepRecord(tools::logging::LevelInfo, context,
                        "Reconfiguration resulted in loading the wrong partition; retrying...");
        std::this_thread::sleep_for(RetryPause);
        return QHalReconfigureFpga(device, partition, 0);
    }
    // Success and these errors are already specific enough for the caller. Any other code is
    // replaced by one chosen by probing the board.
    switch (result) {
    case 0:
    case -28:
    case ZU_ERR_RECONFIGURATION_PROTECTED:
    case ZU_ERR_VERSION_MISMATCH:
    case ZU_ERR_NOT_IMPLEMENTED:
        return result;
    default:
        break;
    }
    // Whether the board still answers tells a restart from a power cycle.
    std::this_thread::sleep_for(RetryPause);
    // A probe refused is a board that does not answer either.
    const HalResult<QHalDevice*> probe = templates::hal::checked::QHalInitDevice(boardIndex);
    if (!probe.ok() || !probe.value())
        return ZU_ERR_RECONFIGURATION_NEEDS_RESTART;
    (void)QHalFreeDevice(probe.value());  // only a probe: its freeing changes no answer
    return ZU_ERR_RECONFIGURATION_NEEDS_POWERCYCLE;
}

}  // namespace

int32_t reconfigureBoard(int32_t boardIndex, Zu_Struct_s* record, const char* bitstreamId,
                         ServiceBoardGuard* boardGuard, const TraceContext& traceContext, AppletList* applets)
{
    // A null id must not reach the comparison or the message below, where building text from a
    // null pointer would be undefined.
    const char* wanted = bitstreamId ? bitstreamId : "";
    if (!record)
        return ZU_ERR_NOT_IMPLEMENTED;
    const HalResult<int32_t> boardType = templates::hal::boardInfoInt(record->device, QHAL_INFO_BOARD_TYPE);
    if (!boardType.ok()) {
        const int32_t code = halRefusalCode(boardType.refusal(), record->device);
        writeFailureRecord(traceContext, code, "Failed to reconfigure board: the board's type could not be read");
        return code;
    }
    if (!normaliseBoardType(boardType.value())) {
        writeFailureRecord(traceContext, ZU_ERR_NOT_IMPLEMENTED,
                           "Failed to reconfigure board: Board is not supported by this API");
        return ZU_ERR_NOT_IMPLEMENTED;
    }

    // Preset so that three cases share one answer: no usable list, no matching applet, and a match
    // whose partition is -1.
    int32_t result = ZU_ERR_APPLET_NOT_FLASHED;
    if (std::optional<FlashedApplet> applet = findFlashedApplet(boardIndex, wanted, applets)) {
        // Tests one bit of the flags: 9 & 8 is 8, so the applet counts as running, while 7 & 8 is
        // 0. A running design returns 0 without touching the service or the hardware.
        if (applet->flags & AppletRunsOnBoard) {
            writeStepRecord(tools::logging::LevelInfo, traceContext,
                            "Board reconfigured with applet " + applet->name);
            return 0;
        }
        if (applet->partition != -1) {
            // The guard is optional; without one the switch goes ahead with no suspension.
            if (boardGuard)
                boardGuard->suspendService();
            result = switchPartition(boardIndex, record->device, applet->partition, traceContext);
        }
    }

    if (result == ZU_ERR_APPLET_NOT_FLASHED)
        writeFailureRecord(traceContext, result,
                           std::string("Failed to reconfigure board: Applet with ID ") + wanted +
                               " is not flashed on the board" + reconfigurationOffText());
    else if (result != 0)
        writeFailureRecord(traceContext, result, std::string("Failed to reconfigure board: ") + describeError(result));
    return result;
}

}  // namespace quon::runtime::hap
