#!/usr/bin/env python3
"""Writes Acq_CxpRegisterCore.hap: a design for the single-connector board 2915
whose CoaXPress core is reached through applet registers (command and
acknowledge registers, transceivers, power, port map) instead of the board's
camera-control core. The register numbers are those of sim/include/quon_sim_cxp.h."""
import json
import os

GLOBAL = [
    ("CxpTransceiverGtxRxReset", 0xC00, "rw"),
    ("CxpTransceiverRxPlllDet", 0xC01, "r"),
    ("CxpTransceiverRxResetDone", 0xC02, "r"),
    ("CxpTransceiverGtxDrpReady", 0xC03, "r"),
    ("CxpTransceiverGtxSetBitRateDone", 0xC04, "r"),
    ("CxpTransceiverRxStatus", 0xC05, "r"),
    ("CxpTxCmdPacketSent", 0xC06, "r"),
    ("StreamPacketSize", 0xC07, "rw"),
    ("wDiscoverySelect", 0xC08, "w"),
    ("rDiscoverySelect", 0xC09, "r"),
    ("wCxpPowerEnablePower", 0xC0A, "w"),
    ("rCxpPowerEnablePower", 0xC0B, "r"),
]
PER_PORT = [
    ("CxpControlCoreReset_", 0, "rw"),
    ("CxpTxCmdWriteData_", 1, "w"),
    ("CxpRxCmdAckPacketData_", 2, "r"),
    ("CxpLedModeSelectWrite_", 3, "w"),
    ("CxpLedModeSelectRead_", 4, "r"),
    ("CxpTransceiverNotInTable_", 5, "r"),
    ("CxpTransceiverGtxDrpAddress_", 6, "w"),
    ("CxpTransceiverGtxDrpWriteData_", 7, "w"),
    ("CxpTransceiverGtxSetBitRate_", 8, "w"),
    ("CxpTransceiverStatus_", 9, "r"),
    ("CxpTransceiverDownLinkBitRate_", 10, "w"),
    ("CxpTransceiverUpLinkBitRate_", 11, "rw"),
]
PORTS = 1

registers = [{"name": n, "number": "0x%03X" % num, "width": 64, "direction": d} for n, num, d in GLOBAL]
for p in range(PORTS):
    for prefix, offset, d in PER_PORT:
        registers.append({"name": "%s%d" % (prefix, p), "number": "0x%03X" % (0xC40 + 0x20 * p + offset),
                          "width": 64, "direction": d})
registers[[r["name"] for r in registers].index("StreamPacketSize")]["initialValue"] = 8192

design = {
    "format": "quon-sim-design/1",
    "kind": "applet",
    "designId": "{5b0c3e7a-91d4-4c2f-8e61-a7f03d9b2c48}",
    "bitstreamId": "c3f18a2e-6d07-4b95-9e4c-1a8b2f7d0e63",
    "name": "Acq_CxpRegisterCore",
    "designVersion": [1, 0],
    "runtimeVersion": "5.7.0",
    "platforms": ["Windows/IA32", "Windows/AMD64", "Linux/AMD64"],
    "operatorDir": "lib",
    "ports": PORTS,
    "configurations": [{"index": 0, "boardType": 2915, "data": "SIMBITSTREAM:Acq_CxpRegisterCore:2915"}],
    "registers": registers,
}
here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "hardware-applets", "TB12-QL-1A", "Acq_CxpRegisterCore.hap")
with open(out, "w") as f:
    json.dump(design, f, indent=2)
    f.write("\n")
