#!/usr/bin/env python3
"""Writes the two Camera Link HS designs of the two-connector boards (folder
CLHS-2): Acq_ClhsDualGtx.hap, whose connectors have a transceiver status
register each ("GtxStatus_<n>"), and Acq_ClhsSharedGtx.hap, with one status
register for both ("GtxStatus"). Both pair applet port 0 with the master link
and applet port 1 with the extension link of a camera of master id 1. The
register numbers are those of sim/include/quon_sim_clhs.h."""
import json
import os

BOARD_TYPES = [1874, 1880, 2642, 2645, 2649, 2657, 2658]
PORTS = 2
GLOBAL = [
    ("DiscoverySelectRead", 0xE01, "r", 0),
    ("DiscoverySelectWrite", 0xE01, "w", 0),
    ("GrabberStatusRead", 0xE02, "r", 0),
    ("GrabberStatusWrite", 0xE02, "w", 0),
    # nibble k: master id / extension id of the link applet port k expects
    ("DiscoveryAppletMasterID", 0xE03, "r", 0x11),
    ("DiscoveryAppletExtensionID", 0xE04, "r", 0x10),
]
PER_CHANNEL = [
    ("GtxSetup_", 0, "w"),
    ("PcsSetup_", 2, "w"),
    ("PcsPacketCounter_", 3, "r"),
    ("ClhsControlCoreReset_", 4, "rw"),
    ("ClhsTxCmdData_", 5, "w"),
    ("ClhsTxCmdCommand_", 6, "w"),
    ("ClhsTxCmdStatus_", 7, "r"),
    ("ClhsTxRevision_", 8, "w"),
    ("ClhsRxCmdData_", 9, "r"),
    ("ClhsRxCmdStatus_", 10, "r"),
    ("ClhsLinkRxStatus_", 11, "r"),
    ("LEDModeWrite_", 12, "w"),
]


def design(name, design_id, bitstream_id, shared_status):
    registers = [{"name": n, "number": "0x%03X" % num, "width": 64, "direction": d, "initialValue": v}
                 for n, num, d, v in GLOBAL]
    if shared_status:
        registers.append({"name": "GtxStatus", "number": "0xE00", "width": 64, "direction": "r"})
    for n in range(PORTS):
        rows = list(PER_CHANNEL)
        if not shared_status:
            rows.append(("GtxStatus_", 1, "r"))
        for prefix, offset, d in rows:
            registers.append({"name": "%s%d" % (prefix, n), "number": "0x%03X" % (0xE10 + 0x10 * n + offset),
                              "width": 64, "direction": d})
    return {
        "format": "quon-sim-design/1",
        "kind": "applet",
        "designId": design_id,
        "bitstreamId": bitstream_id,
        "name": name,
        "designVersion": [1, 0],
        "runtimeVersion": "5.7.0",
        "platforms": ["Windows/IA32", "Windows/AMD64", "Linux/AMD64"],
        "operatorDir": "lib",
        "ports": PORTS,
        "configurations": [{"index": 0, "boardType": t, "data": "SIMBITSTREAM:%s:%d" % (name, t)}
                           for t in BOARD_TYPES],
        "registers": registers,
    }


here = os.path.dirname(os.path.abspath(__file__))
folder = os.path.join(here, "..", "hardware-applets", "CLHS-2")
for name, did, bid, shared in [
        ("Acq_ClhsDualGtx", "{8d2e41f7-3b6a-4c09-9f15-6e7a0b2c4d91}", "4a7e2c19-0b85-4f3d-a6e2-91c4d8b7f053", False),
        ("Acq_ClhsSharedGtx", "{c41f9a06-7e2b-4d58-8b3c-0f6a2d9e7b14}", "9e3b5d71-2c48-4a06-b7f9-3d1e8a6c0f25", True)]:
    with open(os.path.join(folder, name + ".hap"), "w") as f:
        json.dump(design(name, did, bid, shared), f, indent=2)
        f.write("\n")
