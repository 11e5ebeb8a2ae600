#pragma once
// One simulated board per link type, opened through Qgc_initBoardEx and
// scanned, with the camera whose master link is on the board's port:
// board 0 Camera Link (type 2626) with a camera on each connector; board 1
// Camera Link HS (type 1874), a camera with its master link on port 1 and an
// extension on port 0; board 2 GigE (type 3650) with a camera on port 0;
// board 3 CoaXPress (type 2915, the Zarnex design) with a powered camera on
// connector 0. The cameras of every link share the feature registers of the
// simulated camera model, read past the link through the simulator.
#include "ClRig.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "SimBoardFile.h"
#include "TempDir.h"
#include "quon_sim_cl.h"
#include "quon_sim_clhs.h"
#include "quon_sim_control.h"
#include "quon_sim_gige.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quon::genicam::testing {

enum class Link { CameraLink, CameraLinkHS, GigE, CoaXPress };

inline std::string nameOf(Link link)
{
    switch (link) {
    case Link::CameraLink: return "CameraLink";
    case Link::CameraLinkHS: return "CameraLinkHS";
    case Link::GigE: return "GigE";
    default: return "CoaXPress";
    }
}

inline void useLinkBoards()
{
    static const bool done = [] {
        namespace fs = std::filesystem;
        const auto dir = quon::testing::programRuntimeDir();
        fs::create_directories(dir);
        const auto path = dir / "quon-sim-link-boards.json";
        std::ofstream(path) << R"({ "boards": [
          { "index": 0, "type": 2626, "cameras": [
            { "port": 0, "link": "cl", "baudRates": [9600, 19200, 115200] },
            { "port": 1, "link": "cl", "baudRates": [9600, 38400, 230400] } ] },
          { "index": 1, "type": 1874, "folder": "CLHS-2",
            "cameras": [ { "port": 1, "link": "clhs", "linkPorts": [1, 0] } ] },
          { "index": 2, "type": 3650, "gigePorts": 2, "cameras": [ { "port": 0, "link": "gige" } ] },
          { "index": 3, "type": 2915, "cameras": [ { "port": 0, "discoverySpeed": 1250 } ] } ] })";
        useSimBoardFile(path);
        return true;
    }();
    (void)done;
}

class LinkBoard {
public:
    using Bytes = std::vector<uint8_t>;

    explicit LinkBoard(Link link) : link_(link)
    {
        useLinkBoards();
        board_ = static_cast<uint32_t>(link);
        port_ = link == Link::CameraLinkHS ? 1 : 0;
        quonSimResetBoard(board_);
        if (link == Link::GigE)
            quonSimGigeSetLink(board_, port_, true);  // a cable an earlier rig pulled
        record_.device = QHalInitDevice(static_cast<int>(board_));
        record_.boardIndex = static_cast<int32_t>(board_);
        const auto applets = quon::testing::sdkDir() / "Hardware Applets";
        if (link == Link::CameraLink) {
            record_.hapHandle = cltest::designWithRegisters({"AACamPortConfig"});
        } else if (link == Link::CameraLinkHS) {
            const auto file = applets / "CLHS-2" / "Acq_ClhsDualGtx.hap";
            record_.hapHandle = HapLoadHapFileWithType(file.c_str(), 1874, 0);
            // The links the design expects.
            QHalRegisterWrite(record_.device, HapGetRegisterByName(record_.hapHandle, "DiscoveryAppletMasterID"), 0x11);
            QHalRegisterWrite(record_.device, HapGetRegisterByName(record_.hapHandle, "DiscoveryAppletExtensionID"), 0x10);
        } else if (link == Link::GigE) {
            const auto file = applets / "MX-CXP-4" / "Acq_GigeVision.hap";
            record_.hapHandle = HapLoadHapFileWithType(file.c_str(), 3650, 0);
        } else {
            const auto file = applets / "TB12-QL-1A" / "Zarnex_A1.hap";
            record_.hapHandle = HapLoadHapFileWithType(file.c_str(), 2915, 0);
            QHalConfigureFpga(record_.device, record_.hapHandle);
            QHalCameraCtrlReset(record_.device);
            QHalCameraCtrlSetPortPowerState(record_.device, 0, 2);
        }
        EXPECT_NE(record_.hapHandle, nullptr);
        // The GigE controller starts the network of a port whose link is up
        // while it is made; the scan then finds the camera.
        const uint32_t ports = link == Link::CoaXPress ? 0x1 : 0x3;
        EXPECT_EQ(Qgc_initBoardEx(&record_, 0, &handle_, ports, 0), 0);
        EXPECT_EQ(Qgc_scanPorts(handle_, ports, 0, 0), 0);
        EXPECT_EQ(Qgc_getCamera(handle_, port_, &camera_), 0);
        EXPECT_NE(camera_, nullptr);
    }
    ~LinkBoard()
    {
        if (handle_)
            Qgc_freeBoard(handle_);
        if (record_.hapHandle)
            HapUnloadHapFile(record_.hapHandle);
        QHalFreeDevice(record_.device);
    }
    LinkBoard(const LinkBoard&) = delete;
    LinkBoard& operator=(const LinkBoard&) = delete;

    QgcBoardHandle* board() const { return handle_; }
    QgcCameraHandle* camera() const { return camera_; }
    uint32_t index() const { return board_; }
    uint32_t port() const { return port_; }
    // Pulls the camera's cable, with the one call of every link type (on
    // GigE the PHY loses its link with it). 0 or the simulator's code.
    int pull() const
    {
        return quonSimSetCameraPresent(board_, port_, false);
    }
    // What the camera holds, read past the link.
    Bytes held(uint32_t address, size_t size) const
    {
        Bytes b(size);
        const auto read = link_ == Link::CameraLink     ? quonSimClReadCamera
                          : link_ == Link::CameraLinkHS ? quonSimClhsReadCamera
                          : link_ == Link::GigE         ? quonSimGvcpReadCamera
                                                        : quonSimCxpReadCamera;
        EXPECT_EQ(read(board_, port_, address, b.data(), size), 0);
        return b;
    }
    uint32_t held32(uint32_t address) const
    {
        const Bytes b = held(address, 4);
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    }

private:
    Link link_;
    uint32_t board_ = 0;
    uint32_t port_ = 0;
    Zu_Struct_s record_{};
    QgcBoardHandle* handle_ = nullptr;
    QgcCameraHandle* camera_ = nullptr;
};

}  // namespace quon::genicam::testing
