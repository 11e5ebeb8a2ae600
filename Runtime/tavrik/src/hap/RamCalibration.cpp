/*
 * Gets a board's RAM calibrated by checking an ok register and pulsing a reset register. The
 * single entry point looks the registers up by name through the record's design handle, reads the
 * controller status once, then makes at most MaxPasses passes. A pass either finds the ok register
 * nonzero and ends the work, or resets the controller and waits. Register numbers come from the
 * design while reads and writes go to the device, so the record has to carry both.
 */
#include "hap/RamCalibration.h"

#include "Logging.h"

#include <outside/modrun.h>
#include <outside/quon_hal.h>

#include <cstdio>
#include <thread>

namespace quon::runtime::hap {

namespace {

constexpr int MaxPasses = 2;

std::string hexText(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Holds the reset by writing 1 twice, then releases it with 0. A failed write is only recorded and
// the sequence goes on, so the release is tried even when asserting the reset failed.
void resetController(QHalDevice* device, int resetRegister, const TraceContext& context)
{
    if (QHalRegisterWrite(device, resetRegister, 1) < 0)
        writeStepRecord(tools::logging::LevelInfo, context, "Failed to reset RAM calibration controller");
    if (QHalRegisterWrite(device, resetRegister, 1) < 0)
        writeStepRecord(tools::logging::LevelInfo, context, "Failed to reset RAM calibration controller");
    if (QHalRegisterWrite(device, resetRegister, 0) < 0)
        writeStepRecord(tools::logging::LevelInfo, context, "Failed to end RAM calibration controller reset");
}

}  // namespace

int32_t calibrateBoardRam(Zu_Struct_s* record, const TraceContext& traceContext,
                          const std::function<void()>& waitAfterReset)
{
    if (!record)
        return -1;
    QHalDevice* device = record->device;
    const int okRegister = HapGetRegisterByName(record->hapHandle, "RamCalibrationOk");
    const int resetRegister = HapGetRegisterByName(record->hapHandle, "RamResetCalibration");
    const int statusRegister = HapGetRegisterByName(record->hapHandle, "CalibrationControllerStatus");
    if (okRegister <= 0 || resetRegister <= 0) {
        writeStepRecord(tools::logging::LevelError, traceContext, "RAM calibration registers not available");
        return -1;
    }
    // An unreadable status ends the call here, before any reset has been written to the board.
    uint64_t status = 0;
    if (QHalRegisterRead(device, statusRegister, &status) < 0) {
        writeStepRecord(tools::logging::LevelError, traceContext, "Failed to read RAM calibration controller status");
        return -1;
    }

    int tries = 0;
    bool calibrated = false;
    while (tries < MaxPasses && !calibrated) {
        uint64_t ok = 0;
        ++tries;
        // A failed read counts like a zero: both lead to the reset below. A board already
        // calibrated leaves on pass 1 without being reset.
        if (QHalRegisterRead(device, okRegister, &ok) >= 0 && ok != 0) {
            calibrated = true;
            break;
        }
        if (QHalRegisterRead(device, statusRegister, &status) >= 0)
            writeStepRecord(tools::logging::LevelInfo, traceContext,
                            "RAM calibration controller status: " + hexText(status));
        else
            writeStepRecord(tools::logging::LevelInfo, traceContext, "Failed to read RAM calibration controller status");
        resetController(device, resetRegister, traceContext);
        // A callback given by the caller replaces the ten-second sleep entirely.
        if (waitAfterReset)
            waitAfterReset();
        else
            std::this_thread::sleep_for(RamCalibrationWait);
    }

    if (!calibrated) {
        writeFailureRecord(traceContext, -1, "Failed to calibrate RAM; " + std::to_string(tries) + " tries");
        return -1;
    }
    writeStepRecord(tools::logging::LevelInfo, traceContext,
                    tries > 1 ? "RAM calibration OK; " + std::to_string(tries) + " retries" : "RAM calibration OK");
    return 0;
}

}  // namespace quon::runtime::hap
