/*
 * Gives design parameters fixed numbers and ties each number to a design path and an access mask.
 * ZuOmWrapperImpl::resolveOmIds walks omParameters and stores the id found for each path in omIds_
 * at the same index. A handler then passes an om constant to getOm or setOm, and accessOm uses it
 * to index both arrays. A constant, its row in omParameters and its entry in omIds_ therefore have
 * to stay in step. Resolution has to come before the first access, because accessOm passes on
 * whatever id omIds_ holds.
 */
#pragma once
// The design parameters the applet knows by path: one slot each in the
// applet object's omIds, resolved once at start-up. Handlers address them by
// slot (om::...) through ZuOmWrapperImpl::getOm and setOm.
#include <cstddef>
#include <cstdint>

namespace zarnex {

// The values are bits: ReadWrite (3) is Read (1) together with Write (2). accessOm ANDs the slot's
// mask with the one bit it needs, so ReadWrite & Write gives 2 and passes, while Read & Write
// gives 0 and is refused. None fails both tests. A new enumerator needs a bit of its own, or this
// test breaks.
enum class OmAccess : uint8_t { None = 0, Read = 1, Write = 2, ReadWrite = 3 };

// One row of the slot table. It holds no id, since ids are known only at run time and are kept in
// each applet object's omIds_.
struct OmParameter {
    // Handed unchanged to getOmIdByName, and joined into the log texts as a C string, so it must
    // be null-terminated and never null.
    const char* path;
    // Tested before the value pointer and before any call to the runtime. A refused access is
    // logged at level 5 and throws ZU_ERR_INTERNAL_2 if the caller asked for errors.
    OmAccess access;  // which accessors the slot has
};

// One more than the highest slot, 115. It bounds the loop in resolveOmIds and the range check in
// accessOm, so slot 116 is the first one refused. A new slot needs this count, a row in
// omParameters and a constant below changed together.
inline constexpr std::size_t omParameterCount = 116;
// The row order is the slot order, and nothing checks a row against its constant: two swapped rows
// still compile, but each constant then reaches the other's parameter. If the definition had fewer
// rows than the count, the remaining ones would be filled with a null path and no access.
extern const OmParameter omParameters[omParameterCount];

// Slot numbers, named after the path without "Device1_".
namespace om {
// Slots are plain int, as getOm and setOm take them, so a negative number can be passed; accessOm
// refuses it before it indexes an array. Numbers run from 0 to 115 without gaps.
inline constexpr int Process0_Buffer_0_SensorWidth = 0;
inline constexpr int Process0_Buffer_0_PixelFormat = 1;
inline constexpr int Process0_Buffer_0_XLength = 2;
inline constexpr int Process0_Buffer_0_XOffset = 3;
inline constexpr int Process0_Buffer_0_YLength = 4;
inline constexpr int Process0_Buffer_0_YOffset = 5;
inline constexpr int Process0_Buffer_0_DRAM_RamAddressWidth = 6;
inline constexpr int Process0_Buffer_0_DRAM_RamDataWidth = 7;
// This slot and the next both end in BayerInit but belong to different paths, so a write to one
// does not reach the other.
inline constexpr int Process0_WhiteBalance_BayerInit = 8;
inline constexpr int Process0_deBayer_Bayer_Bayer_BayerInit = 9;
// Receives the right shift that outputShift works out from format and alignment, as a uint32_t.
inline constexpr int Process0_OutputFormat_DynamicShift_Shift_Value = 10;
inline constexpr int Process0_CameraSimulator_Size_ImageWidth = 11;
inline constexpr int Process0_CameraSimulator_LineGap_Number = 12;
inline constexpr int Process0_CameraSimulator_Size_ImageHeight = 13;
inline constexpr int Process0_CameraSimulator_FrameGap_Number = 14;
inline constexpr int Process0_CameraSimulator_PixelFrequency_ActivePixel_Number = 15;
inline constexpr int Process0_CameraSimulator_PixelFrequency_SequenceLength_ImageWidth = 16;
// Slots are not grouped by process: 17 to 24 are Process1, 25 to 65 are Process0 again, and 66 to
// 115 are Process1. Families are split as well, with CameraSimulator at 11 to 16, 48 and 57 to 65.
// Use the constants and do not derive a slot from a range unless the run is known to be
// contiguous.
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_Clear_Mode = 17;
inline constexpr int Process1_Trigger_TriggerCam0_TriggerMode_SelectExternal_Select = 18;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_Enable_Select = 19;
// Not the same slot as Process1_Trigger_Monitoring_ClearMissingFrame_Cam0_Mode, which is 115.
inline constexpr int Process1_Trigger_Monitoring_CheckForMissingFrame_Cam0_ResetMissing_Mode = 20;
inline constexpr int Process1_Trigger_TriggerCam0_Generators_ClearQueuePulse_Mode = 21;
inline constexpr int Process1_Trigger_TriggerCam0_Generators_EnableQueue_Select = 22;
inline constexpr int Process1_Trigger_TriggerCam0_Downscale_Clear_Mode = 23;
inline constexpr int Process1_Trigger_TriggerCam0_Generators_ClearDownscale_Mode = 24;
inline constexpr int Process0_AppletProperties_AppletUid = 25;
inline constexpr int Process0_AppletProperties_BuildTime = 26;
inline constexpr int Process0_BoardStatus_FpgaTemperature = 27;
inline constexpr int Process0_BoardStatus_FpgaVccInt = 28;
inline constexpr int Process0_BoardStatus_FpgaVccAux = 29;
inline constexpr int Process0_BoardStatus_FpgaVccBram = 30;
inline constexpr int Process0_BoardStatus_PcieNegotiatedLinkSpeed = 31;
inline constexpr int Process0_BoardStatus_PcieTrainedPayloadSize = 32;
inline constexpr int Process0_BoardStatus_PcieTrainedRequestSize = 33;
inline constexpr int Process0_BoardStatus_FpgaDNALow = 34;
inline constexpr int Process0_BoardStatus_FpgaDNAHigh = 35;
inline constexpr int Process0_CXPDebugPort_SelectDebugPort_SelectSource = 36;
inline constexpr int Process0_BoardStatus_ExternalPowerGood = 37;
inline constexpr int Process0_PortStatus_PoCXPState = 38;
inline constexpr int Process0_PortStatus_NotInTable8b10bError = 39;
inline constexpr int Process0_PortStatus_Disparity8b10bError = 40;
inline constexpr int Process0_PortStatus_ByteAlignment8b10bLocked = 41;
inline constexpr int Process0_PortStatus_CurrentPortBitRate = 42;
inline constexpr int Process0_GenTL_Version = 43;
inline constexpr int Process0_GenTL_IgnoreZUFormat = 44;
inline constexpr int Process0_deBayer_VirtualTrashBayer_EnableTrash_Value = 45;
inline constexpr int Process0_deBayer_VirtualTrash_EnableTrash_Value = 46;
inline constexpr int Process0_deBayer_EnableBayer_SelectSource = 47;
inline constexpr int Process0_CameraSimulator_ToColor_SelectPattern_SelectSource = 48;
inline constexpr int Process0_Camera_TxTrigger_TxTriggerPacketMode = 49;
inline constexpr int Process0_Camera_Camera_Status = 50;
inline constexpr int Process0_Camera_TxTrigger_TxTriggerEventCount = 51;
inline constexpr int Process0_Camera_TxTrigger_TxTriggerAcknowledgementCount = 52;
inline constexpr int Process0_Camera_TxTrigger_TxTriggerWaveformViolation = 53;
inline constexpr int Process0_Overflow_OverflowOccurred = 54;
inline constexpr int Process0_Buffer_0_DRAM_FillLevel = 55;
// Receives the converterIndex of the chosen OutputFormatInput, a digit taken from the design's
// input flag and not the ZU_FORMAT code.
inline constexpr int Process0_OutputFormat_ZU_FORMAT_SelectSource = 56;
inline constexpr int Process0_CameraSimulator_Enable_SelectSource = 57;
inline constexpr int Process0_CameraSimulator_EnableX_Enable_Value = 58;
inline constexpr int Process0_CameraSimulator_Y_Divisor = 59;
inline constexpr int Process0_CameraSimulator_Offset_Value = 60;
inline constexpr int Process0_CameraSimulator_Frame_Divisor = 61;
inline constexpr int Process0_CameraSimulator_ControlPixelClock_Mode = 62;
inline constexpr int Process0_CameraSimulator_PixelFrequency_RepeatPat_Divisor = 63;
inline constexpr int Process0_CameraSimulator_TriggerValve_FreeRun_Select = 64;
inline constexpr int Process0_CameraSimulator_TriggerValve_TriggerValve_Mode = 65;
inline constexpr int Process1_Trigger_TriggerCam0_Generators_Generator_MinimumPeriod_Number = 66;
inline constexpr int Process1_Trigger_Monitoring_ReadQueueStatus_Status = 67;
inline constexpr int Process1_Trigger_Monitoring_ClearOverrideCam0_Mode = 68;
inline constexpr int Process1_Trigger_TriggerInput_DebounceFront_Prescale_Period = 69;
inline constexpr int Process1_Trigger_TriggerInput_InputStatusFrontGPI_Status = 70;
inline constexpr int Process1_Trigger_TriggerCam0_InputSelect_Select_Value = 71;
inline constexpr int Process1_Trigger_TriggerCam0_InputSelect_Polarity_Invert = 72;
inline constexpr int Process1_Trigger_TriggerCam0_Downscale_Downscale_Downscale = 73;
inline constexpr int Process1_Trigger_TriggerCam0_Downscale_Downscale_SelectedPulse = 74;
inline constexpr int Process1_Trigger_TriggerCam0_TriggerMode_SoftwareTrigger_Mode = 75;
inline constexpr int Process1_Trigger_TriggerCam0_Generators_Generator_MaximumReached_Status = 76;
inline constexpr int Process1_Trigger_TriggerCam0_Generators_QueueValue_Status = 77;
inline constexpr int Process1_Trigger_TriggerCam0_StatisticsSelect_Select_Value = 78;
inline constexpr int Process1_Trigger_TriggerCam0_StatisticsSelect_Polarity_Invert = 79;
inline constexpr int Process1_Trigger_TriggerCam0_InputStatistic_ReadPulses_Status = 80;
// The output statistics have a slot with the same ending, ClearPulses_Mode, at 114; only the
// middle of the name tells them apart.
inline constexpr int Process1_Trigger_TriggerCam0_InputStatistic_ClearPulses_Mode = 81;
inline constexpr int Process1_Trigger_TriggerCam0_InputStatistic_ReadPeriod_Status = 82;
inline constexpr int Process1_Trigger_TriggerCam0_InputStatistic_ReadMax_Status = 83;
inline constexpr int Process1_Trigger_TriggerCam0_InputStatistic_ReadMin_Status = 84;
inline constexpr int Process1_Trigger_TriggerCam0_InputStatistic_ClearMinMax_Value = 85;
inline constexpr int Process1_Trigger_TriggerCam0_Generators_Sequence_Downscale = 86;
inline constexpr int Process1_Trigger_TriggerCam0_Generators_Sequence_SelectedPulse = 87;
inline constexpr int Process1_Trigger_TriggerCam0_Generators_Queue_QueueFullValue_Number = 88;
inline constexpr int Process1_Trigger_TriggerCam0_Generators_Queue_QueueEnabled_Select = 89;
// The four generators take four consecutive slots each, in the order downscale, selected pulse,
// delay, width. The slot is therefore 90 + 4 * generator + member: the width of generator 2 is 90
// + 8 + 3 = 101. Keep this order and spacing if slots are renumbered.
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Downscale_Downscale = 90;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Downscale_SelectedPulse = 91;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Delay_Delay_Width = 92;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Width_Width = 93;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator1_Downscale_Downscale = 94;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator1_Downscale_SelectedPulse = 95;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator1_Delay_Delay_Width = 96;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator1_Width_Width = 97;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator2_Downscale_Downscale = 98;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator2_Downscale_SelectedPulse = 99;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator2_Delay_Delay_Width = 100;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator2_Width_Width = 101;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator3_Downscale_Downscale = 102;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator3_Downscale_SelectedPulse = 103;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator3_Delay_Delay_Width = 104;
inline constexpr int Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator3_Width_Width = 105;
// From here to 111 each output has a pair of slots, the select value first and its polarity right
// after it: 106 and 107, 108 and 109, 110 and 111.
inline constexpr int Process1_Trigger_TriggerOutput_CameraControl0_SelectTrigger_Select_Select_Value = 106;
inline constexpr int Process1_Trigger_TriggerOutput_CameraControl0_SelectTrigger_Polarity_Invert = 107;
inline constexpr int Process1_Trigger_TriggerOutput_SelectFrontOutput_Select0_Select_Select_Value = 108;
inline constexpr int Process1_Trigger_TriggerOutput_SelectFrontOutput_Select0_Polarity_Invert = 109;
inline constexpr int Process1_Trigger_TriggerOutput_SelectFrontOutput_Select1_Select_Select_Value = 110;
inline constexpr int Process1_Trigger_TriggerOutput_SelectFrontOutput_Select1_Polarity_Invert = 111;
inline constexpr int Process1_Trigger_TriggerCam0_OutputStatistics_Select_Select = 112;
inline constexpr int Process1_Trigger_TriggerCam0_OutputStatistics_ReadPulses_Status = 113;
inline constexpr int Process1_Trigger_TriggerCam0_OutputStatistics_ClearPulses_Mode = 114;
// The last slot; it must stay equal to omParameterCount - 1.
inline constexpr int Process1_Trigger_Monitoring_ClearMissingFrame_Cam0_Mode = 115;
}  // namespace om

}  // namespace zarnex
