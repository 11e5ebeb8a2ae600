#pragma once
// The last accepted value of every applet parameter that keeps one, with the
// value an applet object starts with. The set and get handlers own the
// meaning of each field.
#include <array>
#include <cstdint>
#include <string>

namespace zarnex {

struct PulseFormGeneratorState {
    int32_t downscale = 1;
    int32_t downscalePhase = 0;
    double delay = 0.0;  // microseconds
    double width = 4.0;  // microseconds
};

struct ParameterState {
    int32_t timeout = 1000000;
    int32_t cxpDebugPort = 0;
    int32_t pixelFormat = 257;  // Mono8
    int32_t cxpTriggerPacketMode = 0;

    int32_t debugSource = 0;
    int32_t debugInEnable = 0;
    std::string debugFile;
    int32_t debugInsert = 1;
    std::array<int32_t, 2> debugWritePixel{0, 0};
    int32_t debugWriteFlag = 0;
    int32_t debugOutEnable = 0;
    std::string debugSaveConfig;

    int32_t width = 1024;
    int32_t height = 1024;
    int32_t xOffset = 0;
    int32_t yOffset = 0;
    int32_t format = 3;        // ZU_GRAY
    int32_t bitAlignment = 1;  // ZU_LEFT_ALIGNED
    int32_t customBitShiftRight = 0;

    int32_t simulatorEnable = 0;
    int32_t simulatorWidth = 1024;
    int32_t simulatorLineGap = 0;
    int32_t simulatorHeight = 1024;
    int32_t simulatorFrameGap = 0;
    int32_t simulatorPattern = 3;  // ZU_DIAGONAL
    int32_t simulatorPatternOffset = 0;
    int32_t simulatorRoll = 1;
    int32_t simulatorSelectMode = 2;  // ZU_FRAMERATE
    double simulatorPixelFrequency = 40.0;
    double simulatorLineRate = 10240.0;
    double simulatorFrameRate = 10.0;
    int32_t simulatorTriggerMode = 0;

    int32_t areaTriggerMode = 1;  // ATM_GENERATOR
    int32_t triggerState = 2;     // TS_SYNC_STOP
    double triggerFramesPerSecond = 8.0;
    int32_t triggerExceededPeriodLimitsClear = 1;
    double triggerInDebounce = 1.0;
    int32_t triggerInSource = 16;  // TRGINSRC_FRONT_GPI_0
    int32_t triggerInPolarity = 0;
    int32_t triggerInDownscale = 1;
    int32_t triggerInDownscalePhase = 0;
    int32_t sendSoftwareTrigger = 1;
    int32_t triggerInStatsSource = 16;
    int32_t triggerInStatsPolarity = 0;
    int32_t triggerInStatsPulseCountClear = 1;
    int32_t triggerInStatsMinMaxFrequencyClear = 1;
    int32_t triggerMultiplyPulses = 1;
    int32_t triggerQueueMode = 0;
    int32_t triggerQueueModeInDesign = 0;  // the queue setting last written to the design
    std::array<PulseFormGeneratorState, 4> pulseFormGenerators{};
    int32_t triggerCameraOutSelect = 0;
    int32_t triggerOutSelectFrontGpo0 = 60;
    int32_t triggerOutSelectFrontGpo1 = 61;
    int32_t triggerOutStatsSource = 0;
    int32_t triggerOutStatsPulseCountClear = 1;
    int32_t missingCameraFrameResponseClear = 1;
};

}  // namespace zarnex
