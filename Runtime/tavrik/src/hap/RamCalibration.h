#pragma once
// RAM calibration of boards whose design carries a calibration controller
// (board type 2624): checks "RamCalibrationOk" and, while it reads zero,
// resets the controller and waits, at most twice. Runs on the opening thread.
#include "hap/HapRecords.h"

#include <tavrik5_handle.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace quon::runtime::hap {

inline constexpr std::chrono::milliseconds RamCalibrationWait{10000};

// 0 when the RAM is calibrated, -1 otherwise. waitAfterReset is what passes
// after each controller reset (by default RamCalibrationWait of sleep).
int32_t calibrateBoardRam(Zu_Struct_s* record, const TraceContext& traceContext,
                          const std::function<void()>& waitAfterReset = {});

}  // namespace quon::runtime::hap
