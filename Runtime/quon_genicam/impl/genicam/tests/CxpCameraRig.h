#pragma once
// The simulated CoaXPress camera reached through the camera-control exports:
// a one-connector CoaXPress board (type 2915) with the Zarnex design, its
// camera powered, the board handle made, the port scanned and the camera's
// handle looked up. The camera's registers are read beside the control
// channel, as the simulator holds them.
//
// Boards of the configuration: 0 carries the simulated camera with its own
// description; 1 the same camera with a description in which an empty
// tooltip is written with blanks inside its end tag (twice), which the
// GenICam parser refuses until the first one is blanked; 2 the same camera
// with a description of a megabyte, more than its memory holds unzipped.
#include "SimBoardFile.h"
#include "TempDir.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "quon_sim_control.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quon::genicam::testing {

enum CameraBoard : uint32_t { kPlainCamera = 0, kToolTipCamera = 1, kLargeCamera = 2 };

inline constexpr const char* kEmptyToolTip = "<ToolTip>< / ToolTip>";

// The description the simulated camera carries (QUON_SIM_CAMERA_XML is
// the source file's path).
inline std::string simCameraXml()
{
    std::ifstream file(QUON_SIM_CAMERA_XML, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The same description with two empty tooltips on the vendor name.
inline std::string toolTipCameraXml()
{
    std::string xml = simCameraXml();
    const std::string anchor = "<StringReg Name=\"DeviceVendorName\" NameSpace=\"Standard\">";
    const size_t at = xml.find(anchor);
    if (at != std::string::npos)
        xml.insert(at + anchor.size(), std::string("\n    ") + kEmptyToolTip + "\n    " + kEmptyToolTip);
    return xml;
}

// The description with features Pad0 .. PadN added, each the width, up to a
// megabyte: as large as the descriptions of cameras with many features.
inline std::string largeCameraXml()
{
    std::string pads;
    for (int i = 0; pads.size() < (1u << 20); ++i)
        pads += "  <Integer Name=\"Pad" + std::to_string(i) + "\">\n    <ToolTip>Width once more, as feature " +
                std::to_string(i) + " of a long list</ToolTip>\n    <pValue>WidthReg</pValue>\n  </Integer>\n";
    std::string xml = simCameraXml();
    xml.insert(xml.find("  <Port Name=\"Device\""), pads);
    return xml;
}

// The configuration's files, removed when the test program ends.
inline const std::filesystem::path& rigDir()
{
    return quon::testing::programTempDir("cxp_camera_rig").path();
}

inline void useCameraBoards()
{
    static const bool done = [] {
        const auto toolTip = rigDir() / "tooltip.xml";
        std::ofstream(toolTip, std::ios::binary) << toolTipCameraXml();
        const auto large = rigDir() / "large.xml";
        std::ofstream(large, std::ios::binary) << largeCameraXml();
        const std::string config = R"({ "boards": [
  { "index": 0, "type": 2915, "cameras": [ { "port": 0, "discoverySpeed": 1250, "serial": "SN-0" } ] },
  { "index": 1, "type": 2915, "cameras": [ { "port": 0, "discoverySpeed": 1250, "description": ")" +
                                   toolTip.string() + R"(" } ] },
  { "index": 2, "type": 2915, "cameras": [ { "port": 0, "discoverySpeed": 1250, "description": ")" +
                                   large.string() + R"(" } ] } ] })";
        const auto path = rigDir() / "boards.json";
        std::ofstream(path) << config;
        useSimBoardFile(path);
        return true;
    }();
    (void)done;
}

class CxpCameraBoard {
public:
    explicit CxpCameraBoard(uint32_t index = kPlainCamera) : index_(index)
    {
        useCameraBoards();
        quonSimResetBoard(index);
        device_ = QHalInitDevice(static_cast<int>(index));
        const auto design = quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Zarnex_A1.hap";
        hap_ = HapLoadHapFileWithType(design.c_str(), 2915, 0);
        QHalConfigureFpga(device_, hap_);
        QHalCameraCtrlReset(device_);
        QHalCameraCtrlSetPortPowerState(device_, 0, 2);
        grabber_.device = device_;
        grabber_.hapHandle = hap_;
        EXPECT_EQ(Qgc_initBoardEx(&grabber_, 0, &board_, 1, 0), 0);
        EXPECT_EQ(Qgc_scanPorts(board_, 1, 0, 0), 0);
        EXPECT_EQ(Qgc_getCamera(board_, 0, &camera_), 0);
        EXPECT_NE(camera_, nullptr);
    }
    ~CxpCameraBoard()
    {
        Qgc_freeBoard(board_);
        HapUnloadHapFile(hap_);
        QHalFreeDevice(device_);
    }
    CxpCameraBoard(const CxpCameraBoard&) = delete;
    CxpCameraBoard& operator=(const CxpCameraBoard&) = delete;

    QgcBoardHandle* board() const { return board_; }
    QgcCameraHandle* camera() const { return camera_; }
    uint32_t index() const { return index_; }

    // Register values as the camera holds them (big-endian in its memory).
    uint32_t reg32(uint64_t address) const
    {
        uint32_t raw = 0;
        EXPECT_EQ(quonSimCxpReadCamera(index_, 0, address, &raw, 4), 0);
        return __builtin_bswap32(raw);
    }
    double regDouble(uint64_t address) const
    {
        uint64_t raw = 0;
        EXPECT_EQ(quonSimCxpReadCamera(index_, 0, address, &raw, 8), 0);
        raw = __builtin_bswap64(raw);
        double value;
        std::memcpy(&value, &raw, 8);
        return value;
    }
    std::string regText(uint64_t address, size_t size) const
    {
        std::string text(size, '\0');
        EXPECT_EQ(quonSimCxpReadCamera(index_, 0, address, text.data(), size), 0);
        return text.substr(0, text.find('\0'));
    }
    // Command packets the camera has received so far.
    uint64_t packets() const { return quonSimCxpReceivedCount(index_, 0); }

private:
    uint32_t index_;
    QHalDevice* device_ = nullptr;
    HapDesign* hap_ = nullptr;
    Zu_Struct_s grabber_{};
    QgcBoardHandle* board_ = nullptr;
    QgcCameraHandle* camera_ = nullptr;
};

}  // namespace quon::genicam::testing
