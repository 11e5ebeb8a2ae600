#!/usr/bin/env python3
"""Writes the design document of the Zarnex_A1 acquisition design (board type
2915): every design parameter the applet library resolves, with the types it
uses, plus the frame-generator settings of the simulated board.

Run from anywhere; writes ../hardware-applets/TB12-QL-1A/Zarnex_A1.hap.
The output is committed; run this again after changing the tables below."""
import json
import os

# Paths the applet resolves at start-up, with how the applet uses them
# (r: reads, w: writes, rw: both, -: resolves only).
APPLET_PATHS = [
    ("Device1_Process0_Buffer_0_SensorWidth", "w"),
    ("Device1_Process0_Buffer_0_PixelFormat", "w"),
    ("Device1_Process0_Buffer_0_XLength", "w"),
    ("Device1_Process0_Buffer_0_XOffset", "w"),
    ("Device1_Process0_Buffer_0_YLength", "w"),
    ("Device1_Process0_Buffer_0_YOffset", "w"),
    ("Device1_Process0_Buffer_0_DRAM_RamAddressWidth", "-"),
    ("Device1_Process0_Buffer_0_DRAM_RamDataWidth", "-"),
    ("Device1_Process0_WhiteBalance_BayerInit", "w"),
    ("Device1_Process0_deBayer_Bayer_Bayer_BayerInit", "w"),
    ("Device1_Process0_OutputFormat_DynamicShift_Shift_Value", "w"),
    ("Device1_Process0_CameraSimulator_Size_ImageWidth", "w"),
    ("Device1_Process0_CameraSimulator_LineGap_Number", "w"),
    ("Device1_Process0_CameraSimulator_Size_ImageHeight", "w"),
    ("Device1_Process0_CameraSimulator_FrameGap_Number", "w"),
    ("Device1_Process0_CameraSimulator_PixelFrequency_ActivePixel_Number", "rw"),
    ("Device1_Process0_CameraSimulator_PixelFrequency_SequenceLength_ImageWidth", "rw"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_Clear_Mode", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_TriggerMode_SelectExternal_Select", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_Enable_Select", "w"),
    ("Device1_Process1_Trigger_Monitoring_CheckForMissingFrame_Cam0_ResetMissing_Mode", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_Generators_ClearQueuePulse_Mode", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_Generators_EnableQueue_Select", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_Downscale_Clear_Mode", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_Generators_ClearDownscale_Mode", "w"),
    ("Device1_Process0_AppletProperties_AppletUid", "r"),
    ("Device1_Process0_AppletProperties_BuildTime", "r"),
    ("Device1_Process0_BoardStatus_FpgaTemperature", "r"),
    ("Device1_Process0_BoardStatus_FpgaVccInt", "r"),
    ("Device1_Process0_BoardStatus_FpgaVccAux", "r"),
    ("Device1_Process0_BoardStatus_FpgaVccBram", "r"),
    ("Device1_Process0_BoardStatus_PcieNegotiatedLinkSpeed", "r"),
    ("Device1_Process0_BoardStatus_PcieTrainedPayloadSize", "r"),
    ("Device1_Process0_BoardStatus_PcieTrainedRequestSize", "r"),
    ("Device1_Process0_BoardStatus_FpgaDNALow", "r"),
    ("Device1_Process0_BoardStatus_FpgaDNAHigh", "r"),
    ("Device1_Process0_CXPDebugPort_SelectDebugPort_SelectSource", "w"),
    ("Device1_Process0_BoardStatus_ExternalPowerGood", "r"),
    ("Device1_Process0_PortStatus_PoCXPState", "r"),
    ("Device1_Process0_PortStatus_NotInTable8b10bError", "r"),
    ("Device1_Process0_PortStatus_Disparity8b10bError", "r"),
    ("Device1_Process0_PortStatus_ByteAlignment8b10bLocked", "r"),
    ("Device1_Process0_PortStatus_CurrentPortBitRate", "r"),
    ("Device1_Process0_GenTL_Version", "r"),
    ("Device1_Process0_GenTL_IgnoreZUFormat", "r"),
    ("Device1_Process0_deBayer_VirtualTrashBayer_EnableTrash_Value", "w"),
    ("Device1_Process0_deBayer_VirtualTrash_EnableTrash_Value", "w"),
    ("Device1_Process0_deBayer_EnableBayer_SelectSource", "w"),
    ("Device1_Process0_CameraSimulator_ToColor_SelectPattern_SelectSource", "w"),
    ("Device1_Process0_Camera_TxTrigger_TxTriggerPacketMode", "w"),
    ("Device1_Process0_Camera_Camera_Status", "r"),
    ("Device1_Process0_Camera_TxTrigger_TxTriggerEventCount", "r"),
    ("Device1_Process0_Camera_TxTrigger_TxTriggerAcknowledgementCount", "r"),
    ("Device1_Process0_Camera_TxTrigger_TxTriggerWaveformViolation", "r"),
    ("Device1_Process0_Overflow_OverflowOccurred", "r"),
    ("Device1_Process0_Buffer_0_DRAM_FillLevel", "r"),
    ("Device1_Process0_OutputFormat_ZU_FORMAT_SelectSource", "w"),
    ("Device1_Process0_CameraSimulator_Enable_SelectSource", "w"),
    ("Device1_Process0_CameraSimulator_EnableX_Enable_Value", "w"),
    ("Device1_Process0_CameraSimulator_Y_Divisor", "w"),
    ("Device1_Process0_CameraSimulator_Offset_Value", "w"),
    ("Device1_Process0_CameraSimulator_Frame_Divisor", "w"),
    ("Device1_Process0_CameraSimulator_ControlPixelClock_Mode", "w"),
    ("Device1_Process0_CameraSimulator_PixelFrequency_RepeatPat_Divisor", "w"),
    ("Device1_Process0_CameraSimulator_TriggerValve_FreeRun_Select", "w"),
    ("Device1_Process0_CameraSimulator_TriggerValve_TriggerValve_Mode", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_Generators_Generator_MinimumPeriod_Number", "w"),
    ("Device1_Process1_Trigger_Monitoring_ReadQueueStatus_Status", "r"),
    ("Device1_Process1_Trigger_Monitoring_ClearOverrideCam0_Mode", "w"),
    ("Device1_Process1_Trigger_TriggerInput_DebounceFront_Prescale_Period", "rw"),
    ("Device1_Process1_Trigger_TriggerInput_InputStatusFrontGPI_Status", "r"),
    ("Device1_Process1_Trigger_TriggerCam0_InputSelect_Select_Value", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_InputSelect_Polarity_Invert", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_Downscale_Downscale_Downscale", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_Downscale_Downscale_SelectedPulse", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_TriggerMode_SoftwareTrigger_Mode", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_Generators_Generator_MaximumReached_Status", "r"),
    ("Device1_Process1_Trigger_TriggerCam0_Generators_QueueValue_Status", "r"),
    ("Device1_Process1_Trigger_TriggerCam0_StatisticsSelect_Select_Value", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_StatisticsSelect_Polarity_Invert", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_InputStatistic_ReadPulses_Status", "r"),
    ("Device1_Process1_Trigger_TriggerCam0_InputStatistic_ClearPulses_Mode", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_InputStatistic_ReadPeriod_Status", "r"),
    ("Device1_Process1_Trigger_TriggerCam0_InputStatistic_ReadMax_Status", "r"),
    ("Device1_Process1_Trigger_TriggerCam0_InputStatistic_ReadMin_Status", "r"),
    ("Device1_Process1_Trigger_TriggerCam0_InputStatistic_ClearMinMax_Value", "rw"),
    ("Device1_Process1_Trigger_TriggerCam0_Generators_Sequence_Downscale", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_Generators_Sequence_SelectedPulse", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_Generators_Queue_QueueFullValue_Number", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_Generators_Queue_QueueEnabled_Select", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Downscale_Downscale", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Downscale_SelectedPulse", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Delay_Delay_Width", "rw"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Width_Width", "rw"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator1_Downscale_Downscale", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator1_Downscale_SelectedPulse", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator1_Delay_Delay_Width", "rw"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator1_Width_Width", "rw"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator2_Downscale_Downscale", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator2_Downscale_SelectedPulse", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator2_Delay_Delay_Width", "rw"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator2_Width_Width", "rw"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator3_Downscale_Downscale", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator3_Downscale_SelectedPulse", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator3_Delay_Delay_Width", "rw"),
    ("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator3_Width_Width", "rw"),
    ("Device1_Process1_Trigger_TriggerOutput_CameraControl0_SelectTrigger_Select_Select_Value", "w"),
    ("Device1_Process1_Trigger_TriggerOutput_CameraControl0_SelectTrigger_Polarity_Invert", "w"),
    ("Device1_Process1_Trigger_TriggerOutput_SelectFrontOutput_Select0_Select_Select_Value", "w"),
    ("Device1_Process1_Trigger_TriggerOutput_SelectFrontOutput_Select0_Polarity_Invert", "w"),
    ("Device1_Process1_Trigger_TriggerOutput_SelectFrontOutput_Select1_Select_Select_Value", "w"),
    ("Device1_Process1_Trigger_TriggerOutput_SelectFrontOutput_Select1_Polarity_Invert", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_OutputStatistics_Select_Select", "w"),
    ("Device1_Process1_Trigger_TriggerCam0_OutputStatistics_ReadPulses_Status", "r"),
    ("Device1_Process1_Trigger_TriggerCam0_OutputStatistics_ClearPulses_Mode", "w"),
    ("Device1_Process1_Trigger_Monitoring_ClearMissingFrame_Cam0_Mode", "w"),]

# Value types other than uint32, by path.
TYPES = {
    "Device1_Process0_WhiteBalance_BayerInit": "int32",
    "Device1_Process0_deBayer_Bayer_Bayer_BayerInit": "int32",
    "Device1_Process0_AppletProperties_AppletUid": "string",
    "Device1_Process0_AppletProperties_BuildTime": "string",
    "Device1_Process0_BoardStatus_FpgaTemperature": "double",
    "Device1_Process0_BoardStatus_FpgaVccInt": "double",
    "Device1_Process0_BoardStatus_FpgaVccAux": "double",
    "Device1_Process0_BoardStatus_FpgaVccBram": "double",
    "Device1_Process0_BoardStatus_PcieNegotiatedLinkSpeed": "double",
    "Device1_Process0_BoardStatus_FpgaDNALow": "uint64",
    "Device1_Process0_BoardStatus_FpgaDNAHigh": "uint64",
    "Device1_Process0_PortStatus_CurrentPortBitRate": "double",
    "Device1_Process0_GenTL_Version": "string",
    "Device1_Process0_GenTL_IgnoreZUFormat": "string",
}
# Pulse delays and widths count 3.2 ns ticks in 64 bits (34 s and 68 s do not fit 32).
for n in range(4):
    for tail in ("Delay_Delay_Width", "Width_Width"):
        TYPES[f"Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator{n}_{tail}"] = "uint64"

BITSTREAM_ID = "3f6c2a1e-8d4b-4e97-a0c5-7b19d2e64f83"
DESIGN_ID = "{a2e45c71-09fb-4d36-8c1e-5d7f3b2a9e60}"

# Starting values that differ from 0 (status values show a plausible board).
DEFAULTS = {
    "Device1_Process0_Buffer_0_SensorWidth": 1024,
    "Device1_Process0_Buffer_0_PixelFormat": 8,
    "Device1_Process0_Buffer_0_XLength": 1024,
    "Device1_Process0_Buffer_0_YLength": 1024,
    "Device1_Process0_Buffer_0_DRAM_RamAddressWidth": 28,
    "Device1_Process0_Buffer_0_DRAM_RamDataWidth": 512,
    "Device1_Process0_CameraSimulator_Size_ImageWidth": 128,
    "Device1_Process0_CameraSimulator_LineGap_Number": 128,
    "Device1_Process0_CameraSimulator_Size_ImageHeight": 1024,
    "Device1_Process0_CameraSimulator_FrameGap_Number": 1024,
    "Device1_Process0_CameraSimulator_PixelFrequency_ActivePixel_Number": 1,
    "Device1_Process0_CameraSimulator_PixelFrequency_SequenceLength_ImageWidth": 2000,
    "Device1_Process0_CameraSimulator_PixelFrequency_RepeatPat_Divisor": 2000,
    "Device1_Process0_CameraSimulator_EnableX_Enable_Value": 1,
    "Device1_Process0_CameraSimulator_Y_Divisor": 1,
    "Device1_Process0_CameraSimulator_Frame_Divisor": 256,
    "Device1_Process0_CameraSimulator_TriggerValve_FreeRun_Select": 1,
    "Device1_Process0_CameraSimulator_TriggerValve_TriggerValve_Mode": 2,
    "Device1_Process0_AppletProperties_AppletUid": BITSTREAM_ID,
    "Device1_Process0_AppletProperties_BuildTime": "2026-12-01 08:00:00",
    "Device1_Process0_BoardStatus_FpgaTemperature": 48.5,
    "Device1_Process0_BoardStatus_FpgaVccInt": 0.85,
    "Device1_Process0_BoardStatus_FpgaVccAux": 1.8,
    "Device1_Process0_BoardStatus_FpgaVccBram": 0.85,
    "Device1_Process0_BoardStatus_PcieNegotiatedLinkSpeed": 8.0,
    "Device1_Process0_BoardStatus_PcieTrainedPayloadSize": 256,
    "Device1_Process0_BoardStatus_PcieTrainedRequestSize": 512,
    "Device1_Process0_BoardStatus_FpgaDNALow": 0x1A2B3C4D,
    "Device1_Process0_BoardStatus_FpgaDNAHigh": 0x00C0FFEE,
    "Device1_Process0_BoardStatus_ExternalPowerGood": 1,
    "Device1_Process0_PortStatus_PoCXPState": 1,
    "Device1_Process0_PortStatus_ByteAlignment8b10bLocked": 1,
    "Device1_Process0_PortStatus_CurrentPortBitRate": 12.5,
    "Device1_Process0_GenTL_Version": "1.5",
    "Device1_Process0_GenTL_IgnoreZUFormat": "0",
    "Device1_Process1_Trigger_TriggerInput_DebounceFront_Prescale_Period": 1,
    "Device1_Process1_Trigger_TriggerCam0_Generators_Sequence_Downscale": 1,
    "Device1_Process1_Trigger_TriggerCam0_Generators_Sequence_SelectedPulse": 1,
    "Device1_Process1_Trigger_TriggerCam0_Generators_Queue_QueueFullValue_Number": 1,
    "Device1_Process1_Trigger_TriggerCam0_Downscale_Downscale_Downscale": 1,
    "Device1_Process1_Trigger_TriggerCam0_Downscale_Downscale_SelectedPulse": 1,
    "Device1_Process1_Trigger_TriggerCam0_Generators_Generator_MinimumPeriod_Number": 10,
    # The trigger system starts stopped: generator pulses cleared, pulse-form generators held and disabled.
    "Device1_Process1_Trigger_TriggerCam0_Generators_ClearQueuePulse_Mode": 1,
    "Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_Clear_Mode": 1,
    "Device1_Process1_Trigger_TriggerOutput_SelectFrontOutput_Select0_Polarity_Invert": 1,
    "Device1_Process1_Trigger_TriggerOutput_SelectFrontOutput_Select1_Select_Select_Value": 1,
    "Device1_Process1_Trigger_TriggerOutput_SelectFrontOutput_Select1_Polarity_Invert": 1,
}
for n in range(4):
    pfg = f"Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator{n}_"
    DEFAULTS.update({pfg + "Downscale_Downscale": 1, pfg + "Downscale_SelectedPulse": 1,
                     pfg + "Delay_Delay_Width": 1, pfg + "Width_Width": 1250})

LIMITS = {
    "Device1_Process0_Buffer_0_PixelFormat": (8, 16),
    "Device1_Process0_Buffer_0_XLength": (1, 65536 * 3),
    "Device1_Process0_Buffer_0_YLength": (1, 65536),
    "Device1_Process0_WhiteBalance_BayerInit": (0, 3),
    "Device1_Process0_deBayer_Bayer_Bayer_BayerInit": (0, 3),
    "Device1_Process0_CameraSimulator_Offset_Value": (0, 255),
    "Device1_Process0_Buffer_0_DRAM_FillLevel": (0, 100),
    "Device1_Process1_Trigger_TriggerInput_DebounceFront_Prescale_Period": (1, 63),
    "Device1_Process1_Trigger_TriggerCam0_Generators_Sequence_Downscale": (1, 65535),
    "Device1_Process1_Trigger_TriggerCam0_Generators_Queue_QueueFullValue_Number": (1, 2040),
}

# What the simulated board's frame generator takes from the design.
FRAME_ROLES = {
    "Device1_Process0_Buffer_0_XLength": {"dma": 0, "setting": "width", "perComponent": True},
    "Device1_Process0_Buffer_0_YLength": {"dma": 0, "setting": "height"},
    "Device1_Process0_Buffer_0_PixelFormat": {"dma": 0, "setting": "bitsPerComponent"},
    "Device1_Process0_CameraSimulator_TriggerValve_FreeRun_Select": {"dma": 0, "setting": "triggered", "invert": True},
    "Device1_Process0_CameraSimulator_SimPattern_Select": {"dma": 0, "setting": "pattern"},
    "Device1_Process0_CameraSimulator_SimFrameRate_Value": {"dma": 0, "setting": "frameRateHz"},
    # The camera simulator (source 1): crop, output format and pattern ...
    "Device1_Process0_CameraSimulator_Enable_SelectSource": {"dma": 0, "setting": "source"},
    "Device1_Process0_Buffer_0_XOffset": {"dma": 0, "setting": "xOffset", "perComponent": True},
    "Device1_Process0_Buffer_0_YOffset": {"dma": 0, "setting": "yOffset"},
    "Device1_Process0_OutputFormat_ZU_FORMAT_SelectSource": {"dma": 0, "setting": "outputSelect",
                                                             "map": [8, 10, 12, 14, 16]},
    "Device1_Process0_OutputFormat_DynamicShift_Shift_Value": {"dma": 0, "setting": "shift"},
    "Device1_Process0_CameraSimulator_EnableX_Enable_Value": {"dma": 0, "setting": "patternX"},
    "Device1_Process0_CameraSimulator_Y_Divisor": {"dma": 0, "setting": "patternY"},
    "Device1_Process0_CameraSimulator_Offset_Value": {"dma": 0, "setting": "patternOffset"},
    "Device1_Process0_CameraSimulator_Frame_Divisor": {"dma": 0, "setting": "roll"},
    # ... and its timing (the size parameters hold the line and frame with their gaps).
    "Device1_Process0_CameraSimulator_Size_ImageWidth": {"dma": 0, "setting": "lineBlocks"},
    "Device1_Process0_CameraSimulator_Size_ImageHeight": {"dma": 0, "setting": "frameLines"},
    "Device1_Process0_CameraSimulator_ControlPixelClock_Mode": {"dma": 0, "setting": "clockMode"},
    "Device1_Process0_CameraSimulator_PixelFrequency_ActivePixel_Number": {"dma": 0, "setting": "activePixels"},
    "Device1_Process0_CameraSimulator_PixelFrequency_SequenceLength_ImageWidth": {"dma": 0, "setting": "sequenceTicks"},
}

OUTPUT_FORMATS = ["ZU_GRAY", "ZU_GRAY10", "ZU_GRAY12", "ZU_GRAY14", "ZU_GRAY16"]
DEBUG_PATH = "Debug_Camera"


def extra_parameters():
    """Parameters read by name at use time, and the simulator's own."""
    p = [
        ("Device1_Process0_PortStatus_PoCXPCurrent", "r", "double", 180.0),
        ("Device1_Process0_PortStatus_PoCXPVoltage", "r", "double", 24.0),
        ("Device1_Process0_Debug_Entries", "r", "string", "1"),
        ("Device1_Process0_Debug_Name0", "r", "string", "Camera"),
        ("Device1_Process0_Debug_Type0", "r", "string", "InjectMonitor"),
        ("Device1_Process0_Debug_Path0", "r", "string", DEBUG_PATH),
        ("Device1_Process0_OutputFormat_ZU_FORMAT_NoOfInputs", "r", "string", str(len(OUTPUT_FORMATS))),
        ("Device1_Process0_OutputFormat_ZU_FORMAT_MaxBits", "r", "string", "16"),
        ("Device1_Process0_CameraSimulator_SimPattern_Select", "rw", "uint32", 0),
        ("Device1_Process0_CameraSimulator_SimFrameRate_Value", "rw", "double", 0.0),
    ]
    for i, fmt in enumerate(OUTPUT_FORMATS):
        p.append((f"Device1_Process0_OutputFormat_ZU_FORMAT_Input{i}", "r", "string", fmt))
        p.append((f"Device1_Process0_OutputFormat_ZU_FORMAT_InputFlag{i}", "r", "string", f"1{i}"))
        p.append((f"Device1_Process0_OutputFormat_Convert{i}_VirtualTrash_EnableTrash_Value", "rw", "uint32", 0 if i == 0 else 1))
        p.append((f"Device1_Process0_OutputFormat_Convert{i}_SwitchComponents_Mode", "rw", "int32", 0))
    d = f"Device1_Process0_{DEBUG_PATH}_"
    p += [
        (d + "DebugFile", "rw", "string", ""),
        (d + "OperationMode", "rw", "uint32", 0),
        (d + "Insert", "rw", "uint32", 0),
        (d + "Inject_WriteFlag", "rw", "uint32", 0),
        (d + "Inject_WritePixel", "rw", "uint64", 0),
        (d + "Inject_ReadyForInjection", "r", "uint32", 1),
        (d + "XPosition", "r", "uint32", 0),
        (d + "YPosition", "r", "uint32", 0),
        (d + "PixelValue", "r", "uint32", 0),
    ]
    return p


EXTRA_LIMITS = {
    "Device1_Process0_CameraSimulator_SimPattern_Select": (0, 1),
    "Device1_Process0_CameraSimulator_SimFrameRate_Value": (0.0, 1000000.0),
    f"Device1_Process0_{DEBUG_PATH}_Inject_WritePixel": (0, 2**57 - 1),
    f"Device1_Process0_{DEBUG_PATH}_PixelValue": (0, 65535),
}


def split_path(path):
    """(process, module, name): the module is the first part after the
    process, with a numeric suffix kept ("Buffer_0")."""
    parts = path.split("_")
    assert parts[0] == "Device1"
    process = parts[1]
    rest = parts[2:]
    n = 2 if len(rest) > 2 and rest[1].isdigit() else 1
    return process, "_".join(rest[:n]), "_".join(rest[n:])


def parameter(path, access, vtype, default):
    entry = {"name": None, "type": vtype, "access": access}
    if path in LIMITS or path in EXTRA_LIMITS:
        lo, hi = LIMITS.get(path) or EXTRA_LIMITS[path]
        entry["min"], entry["max"] = lo, hi
    if default is not None:
        entry["default"] = default
    if path in FRAME_ROLES:
        entry["frame"] = FRAME_ROLES[path]
    return entry


def build():
    params = []
    for path, use in APPLET_PATHS:
        vtype = TYPES.get(path, "uint32")
        # Values the applet only reads are status values of the design.
        access = "r" if use == "r" else "rw"
        default = DEFAULTS.get(path, "" if vtype == "string" else 0)
        params.append((path, access, vtype, default))
    params += extra_parameters()

    processes = {}
    for path, access, vtype, default in params:
        process, module, name = split_path(path)
        entry = parameter(path, access, vtype, default)
        entry["name"] = name
        modules = processes.setdefault(process, {})
        modules.setdefault(module, []).append(entry)

    doc = {
        "format": "quon-sim-design/1",
        "kind": "applet",
        "designId": DESIGN_ID,
        "bitstreamId": BITSTREAM_ID,
        "name": "Zarnex_A1",
        "designVersion": [1, 4],
        "runtimeVersion": "5.8.0",
        "platforms": ["Windows/AMD64", "Linux/AMD64"],
        "operatorDir": "lib",
        "ports": 1,
        "isColor": False,
        "isArea": True,
        "configurations": [{"index": 0, "boardType": 2915, "data": "SIMBITSTREAM:Zarnex_A1:2915"}],
        "userInfos": [
            {"name": "OMSVERSION", "numbers": [5]},
            {"name": "OMSREVISION", "numbers": [8]},
            {"name": "OMSBUILD", "numbers": [2]},
        ],
        "registers": [
            {"name": "PcieMaxPayloadSize", "number": "0x010", "width": 32, "initialValue": 2, "direction": "r"},
            {"name": "PCIeConfiguredPayloadSize", "number": "0x011", "width": 32, "initialValue": 1, "direction": "r"},
            {"name": "Buffer0_FrameCounter", "number": "0x020", "width": 64, "direction": "r"},
            {"name": "Buffer0_Control", "number": "0x021", "width": 32, "direction": "rw"},
            {"name": "EventEnable_FrameStart", "number": "0x100", "width": 1, "direction": "w"},
            {"name": "EventEnable_TriggerQueueFull", "number": "0x101", "width": 1, "direction": "w"},
            # The CoaXPress connector, served by the board's camera-control core:
            # its transceiver status (error count, lock) and power state (a
            # powered camera drawing 250 mA at 24 V), numbers of
            # sim/include/quon_sim_cxp.h.
            {"name": "StreamPacketSize", "number": "0xC07", "width": 64, "initialValue": 8192, "direction": "r"},
            {"name": "CxpTransceiverStatus_0", "number": "0xC49", "width": 64, "direction": "r"},
            {"name": "CxpPowerStatus_0", "number": "0xC4C", "width": 64,
             "initialValue": hex((2 << 30) | (6000 << 16) | 1250), "direction": "r"},
        ],
        "processes": [
            {"name": process, "clockMHz": 250 if process == "Process0" else 312.5,
             "modules": [{"name": m, "type": m.split("_")[0], "parameters": ps} for m, ps in modules.items()]}
            for process, modules in processes.items()
        ],
        # The camera port (source 0) feeds the channel: the camera on the
        # connector sends the frames; without a camera the port carries the
        # plain pattern.
        "dmas": [{"module": "Buffer_0", "width": 1024, "height": 1024, "bitsPerComponent": 8,
                  "format": "gray", "pattern": "movingRamp", "camChannel": 0, "cameraFed": True}],
        "events": [
            {"name": "FrameStartCam0", "kind": 1, "group": 0, "member": "sole", "payload": 0,
             "enableRegister": "EventEnable_FrameStart"},
            {"name": "TriggerQueueFullCam0", "kind": 1, "group": 1, "member": "sole", "payload": 1,
             "enableRegister": "EventEnable_TriggerQueueFull"},
        ],
        "items": [
            {"id": "0x8150001", "name": "bitstream", "data": "configuration stream"},
            {"id": "0x8150084", "name": "operator library", "data": "liboms"},
        ],
    }
    return doc


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "hardware-applets", "TB12-QL-1A", "Zarnex_A1.hap")
    with open(out, "w") as f:
        json.dump(build(), f, indent=1)
        f.write("\n")
