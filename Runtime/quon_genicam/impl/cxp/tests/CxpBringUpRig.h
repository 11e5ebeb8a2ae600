#pragma once
// Simulated boards of the CoaXPress bring-up tests: one board per board type
// the controller tells apart, with cameras of different kinds, and designs
// written on the fly that offer exactly the registers a case needs (numbers
// from quon_sim_cxp.h, so the simulated core serves them).
#include "ChildProcess.h"
#include "TempDir.h"
#include "LogCapture.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "quon_sim_control.h"
#include "quon_sim_cxp.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quon::genicam::testing {

namespace fs = std::filesystem;

inline uint32_t be(uint32_t v) { return __builtin_bswap32(v); }

// Boards of the test configuration.
enum SimBoard : uint32_t {
    kSingle = 0,    // 2915, one connector, a CoaXPress 2.0 camera at 1250 Mbit/s
    kQuadC = 1,     // 2660, four connectors, four different cameras
    kQuadA = 2,     // 2641
    kQuadB = 3,     // 1875
    kDual = 4,      // 2920
    kOther = 5,     // 3650, no CoaXPress
};

inline fs::path testDir()
{
    static const fs::path dir = [] {
        auto d = quon::testing::programRuntimeDir() / ("cxp-bringup-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The description the cameras of kQuadC carry (plain on some, zipped on others).
inline std::string cameraDescription()
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"BringUp\">\n";
    for (int i = 0; i < 200; ++i)
        xml += "  <Integer Name=\"Value" + std::to_string(i) + "\"><Value>" + std::to_string(i * 7) + "</Value></Integer>\n";
    return xml + "</RegisterDescription>\n";
}

inline void useBringUpBoards()
{
    static const bool done = [] {
        const fs::path description = testDir() / "bringup.xml";
        std::ofstream(description) << cameraDescription();
        const std::string d = description.string();
        const std::string config = R"({ "boards": [
  { "index": 0, "type": 2915, "cameras": [ { "port": 0, "discoverySpeed": 1250 } ] },
  { "index": 1, "type": 2660, "cameras": [
      { "port": 0, "revision": "0x10001", "firmware": "fw 1.1", "description": ")" + d + R"(" },
      { "port": 1, "revision": "0x20000", "versionsSupported": 6,
        "manufacturerInfo": "0123456789abcdefghijklmnopqrstuvwxyzABCD" },
      { "port": 2, "revision": "0x20000", "versionsSupported": 4 },
      { "port": 3, "revision": "0x20000", "tags": false, "controlPacketSizeMax": 256, "zipped": true,
        "userId": "left", "description": ")" + d + R"(" } ] },
  { "index": 2, "type": 2641 },
  { "index": 3, "type": 1875 },
  { "index": 4, "type": 2920 },
  { "index": 5, "type": 3650 } ] })";
        const fs::path path = testDir() / "boards.json";
        std::ofstream(path) << config;
        setenv("QUON_SIM_CONFIG", path.c_str(), 1);
        setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
        return true;
    }();
    (void)done;
}

// Register numbers of the simulated core, by name; the per-port names end
// in the port number.
inline int coreRegister(const std::string& name)
{
    static const std::map<std::string, int> global = {
        {"CxpTransceiverGtxRxReset", QUON_SIM_CXP_REG_RX_RESET},
        {"CxpTransceiverRxPlllDet", QUON_SIM_CXP_REG_RX_PLL_DETECT},
        {"CxpTransceiverRxResetDone", QUON_SIM_CXP_REG_RX_RESET_DONE},
        {"CxpTransceiverGtxDrpReady", QUON_SIM_CXP_REG_DRP_READY},
        {"CxpTransceiverGtxSetBitRateDone", QUON_SIM_CXP_REG_SET_BIT_RATE_DONE},
        {"CxpTransceiverRxStatus", QUON_SIM_CXP_REG_RX_STATUS},
        {"CxpTxCmdPacketSent", QUON_SIM_CXP_REG_PACKET_SENT},
        {"StreamPacketSize", QUON_SIM_CXP_REG_STREAM_PACKET_SIZE},
        {"wDiscoverySelect", QUON_SIM_CXP_REG_DISCOVERY_SELECT_W},
        {"rDiscoverySelect", QUON_SIM_CXP_REG_DISCOVERY_SELECT_R},
        {"wCxpPowerEnablePower", QUON_SIM_CXP_REG_POWER_ENABLE_W},
        {"rCxpPowerEnablePower", QUON_SIM_CXP_REG_POWER_ENABLE_R},
        // Plain registers of the board (not the core's).
        {"DiscoveryAppletMasterID", 0xE00},
        {"DiscoveryAppletExtensionID", 0xE01},
        {"CxpDiscoveryConfig", 0xE02},
    };
    static const std::map<std::string, int> perPort = {
        {"CxpControlCoreReset_", QUON_SIM_CXP_CONTROL_CORE_RESET},
        {"CxpTxCmdWriteData_", QUON_SIM_CXP_TX_COMMAND},
        {"CxpRxCmdAckPacketData_", QUON_SIM_CXP_RX_ACK},
        {"CxpLedModeSelectWrite_", QUON_SIM_CXP_LED_WRITE},
        {"CxpLedModeSelectRead_", QUON_SIM_CXP_LED_READ},
        {"CxpTransceiverNotInTable_", QUON_SIM_CXP_NOT_IN_TABLE},
        {"CxpTransceiverGtxDrpAddress_", QUON_SIM_CXP_DRP_ADDRESS},
        {"CxpTransceiverGtxDrpWriteData_", QUON_SIM_CXP_DRP_WRITE_DATA},
        {"CxpTransceiverGtxSetBitRate_", QUON_SIM_CXP_SET_BIT_RATE},
        {"CxpTransceiverStatus_", QUON_SIM_CXP_STATUS},
        {"CxpTransceiverDownLinkBitRate_", QUON_SIM_CXP_DOWNLINK_BIT_RATE},
        {"CxpTransceiverUpLinkBitRate_", QUON_SIM_CXP_UPLINK_BIT_RATE},
        {"CxpPowerStatus_", QUON_SIM_CXP_POWER_STATUS},
        {"CxpTransceiverDisparityError_", QUON_SIM_CXP_DISPARITY_ERROR},
    };
    // Analog power readings: plain registers, four per port.
    static const std::map<std::string, int> readings = {
        {"CxpPowerSense_", 0}, {"CxpPowerVin_", 1}, {"CxpPowerAdIn_", 2},
        {"CxpPowerShuntVoltage_", 3}, {"CxpPowerBusVoltage_", 4},
    };
    if (auto it = global.find(name); it != global.end())
        return it->second;
    const std::string prefix = name.substr(0, name.size() - 1);
    const int port = name.back() - '0';
    if (auto it = perPort.find(prefix); it != perPort.end())
        return QUON_SIM_CXP_PORT_REG(port, it->second);
    if (auto it = readings.find(prefix); it != readings.end())
        return 0xE10 + 8 * port + it->second;
    return -1;
}

// Names of per-port registers for ports 0 to count - 1.
inline std::vector<std::string> forPorts(std::initializer_list<const char*> prefixes, int count)
{
    std::vector<std::string> names;
    for (const char* p : prefixes)
        for (int i = 0; i < count; ++i)
            names.push_back(p + std::to_string(i));
    return names;
}

// Writes a design for a board type with these registers; initial values by name.
inline fs::path writeDesign(const std::string& name, int boardType, const std::vector<std::string>& registers,
                            const std::map<std::string, uint64_t>& initial = {})
{
    std::string regs;
    for (const auto& r : registers) {
        char line[256];
        const auto it = initial.find(r);
        std::snprintf(line, sizeof line, R"(%s{ "name": "%s", "number": %d, "width": 64, "direction": "rw"%s%s })",
                      regs.empty() ? "" : ",\n", r.c_str(), coreRegister(r), it == initial.end() ? "" : ", \"initialValue\": ",
                      it == initial.end() ? "" : ("\"0x" + [&] {
                          char h[24];
                          std::snprintf(h, sizeof h, "%llx", static_cast<unsigned long long>(it->second));
                          return std::string(h);
                      }() + "\"").c_str());
        regs += line;
    }
    const std::string doc = R"({ "format": "quon-sim-design/1", "kind": "applet",
  "designId": "{6a1d2c3e-0000-4c2f-8e61-a7f03d9b2c48}", "bitstreamId": "bringup-)" + name + R"(",
  "name": ")" + name + R"(", "designVersion": [1, 0], "runtimeVersion": "5.7.0", "platforms": ["Linux/AMD64"],
  "operatorDir": "lib", "ports": 1,
  "configurations": [ { "index": 0, "boardType": )" + std::to_string(boardType) + R"(, "data": "SIMBITSTREAM:)" + name + R"(" } ],
  "registers": [ )" + regs + " ] }\n";
    const fs::path path = testDir() / (name + ".hap");
    std::ofstream(path) << doc;
    return path;
}

// A design of the four-connector board 2660 for the discovery: per port the
// transceiver and power status, the stream packet size, and the applet's
// master and extension ids (a nibble per applet port: camera, link index).
inline fs::path writeDiscoveryDesign(const std::string& name, uint64_t masters, uint64_t extensions)
{
    auto registers = forPorts({"CxpTransceiverStatus_", "CxpPowerStatus_"}, 4);
    for (const char* r : {"StreamPacketSize", "DiscoveryAppletMasterID", "DiscoveryAppletExtensionID"})
        registers.push_back(r);
    return writeDesign(name, 2660, registers,
                       {{"StreamPacketSize", 4096},
                        {"DiscoveryAppletMasterID", masters},
                        {"DiscoveryAppletExtensionID", extensions}});
}

// An open board with a design loaded.
class Board {
public:
    Board(uint32_t index, const fs::path& design, int boardType) : index_(index)
    {
        useBringUpBoards();
        quonSimResetBoard(index);
        device_ = QHalInitDevice(static_cast<int>(index));
        if (!design.empty()) {
            hap_ = HapLoadHapFileWithType(design.c_str(), boardType, 0);
            QHalConfigureFpga(device_, hap_);  // the registers take their initial values
        }
    }
    ~Board()
    {
        if (hap_)
            HapUnloadHapFile(hap_);
        QHalFreeDevice(device_);
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    QHalDevice* device() const { return device_; }
    HapDesign* hap() const { return hap_; }
    uint32_t index() const { return index_; }
    QuonSimCxpLink link(uint32_t port) const
    {
        QuonSimCxpLink l{};
        quonSimCxpLinkState(index_, port, &l);
        return l;
    }

private:
    uint32_t index_;
    QHalDevice* device_ = nullptr;
    HapDesign* hap_ = nullptr;
};

inline fs::path zarnexDesign()
{
    return quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Zarnex_A1.hap";
}

inline fs::path registerCoreDesign()
{
    return quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Acq_CxpRegisterCore.hap";
}

// Record texts of the controller's logger without their "thread-id=...|" part.
inline std::vector<std::string> records(const LogCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& t : capture.texts("quon.genicam.CxpController"))
        out.push_back(t.substr(t.find('|') + 1));
    return out;
}

inline bool hasRecord(const std::vector<std::string>& texts, const std::string& text)
{
    for (const auto& t : texts)
        if (t == text)
            return true;
    return false;
}

}  // namespace quon::genicam::testing
