/*
 * Points the simulator at four boards described in JSON, then opens grabbers and cameras on them.
 * A LinkGrabber first runs the one-time environment setup, then opens the link's board. Its handle
 * goes to ConnectedCamera, which works through a chain of camera-control calls and stops at the
 * first that fails. Each destructor undoes only what was achieved.
 */
#include "LinkCameraBoards.h"

#include "TempDir.h"

#include <cstdlib>
#include <filesystem>

namespace quon::soak {

namespace {

// Board 0: CoaXPress with the Zarnex design, a camera on connector 0.
// Board 1: Camera Link, a camera on each connector (an empty one would be
// asked at every rate in each scan). Board 2: Camera Link HS, a two-link
// camera whose master link ends on connector 1. Board 3: GigE, a camera on
// port 1.
const char* kBoards = R"({ "boards": [
  { "index": 0, "type": 2915, "folder": "TB12-QL-1A", "dmaChannels": 4,
    "info": { "applet/uuid": "3f6c2a1e-8d4b-4e97-a0c5-7b19d2e64f83" }, "cameras": [ { "port": 0 } ] },
  { "index": 1, "type": 2626, "cameras": [ { "port": 0, "link": "cl" }, { "port": 1, "link": "cl" } ] },
  { "index": 2, "type": 1874, "folder": "CLHS-2", "info": { "applet/uuid": "4a7e2c19-0b85-4f3d-a6e2-91c4d8b7f053" },
    "cameras": [ { "port": 1, "link": "clhs", "linkPorts": [1, 0] } ] },
  { "index": 3, "type": 3650, "gigePorts": 2, "cameras": [ { "port": 1, "link": "gige" } ] }
] })";

std::string designArgument(const CameraLink& link)
{
    // A .hap design becomes a full path below the installation tree; a bare name such as Zarnex_A1
    // has no extension and goes through unchanged.
    if (std::filesystem::path(link.design).has_extension())
        return (quon::testing::sdkDir() / "Hardware Applets" / link.design).string();
    return link.design;
}

}  // namespace

const CameraLink kCoaXPress{"CoaXPress", 0, "Zarnex_A1", 0x1, 0, true, false};
// The first entry copies kCoaXPress, so that object must stay defined above: globals of one file
// are initialised from top to bottom.
const CameraLink kCameraLinks[4] = {
    kCoaXPress,
    {"CameraLink", 1, "TS-GBE/Acq_ClDualAreaGray.hap", 0x3, 0, false, false},
    {"CameraLinkHS", 2, "CLHS-2/Acq_ClhsDualGtx.hap", 0x3, 1, false, false},
    {"GigE", 3, "MX-CXP-4/Acq_GigeVision.hap", 0x3, 1, false, true},
};

void useCameraBoards()
{
    static const bool done = [] {
        // Static, so the folder object outlives this call. The final 1 in both setenv calls
        // replaces values already in the environment.
        static const quon::testing::TempDir dir;
        setenv("QUON_SIM_CONFIG", dir.write("camera-boards.json", kBoards).c_str(), 1);
        setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
        return true;
    }();
    (void)done;
}

LinkGrabber::LinkGrabber(const CameraLink& link)
{
    useCameraBoards();
    grabber_ = Zu_InitEx(designArgument(link).c_str(), link.board, 0);
}

LinkGrabber::~LinkGrabber()
{
    if (grabber_)
        Zu_FreeGrabber(grabber_);
}

ConnectedCamera::ConnectedCamera(Zu_Struct_s* grabber, const CameraLink& link)
{
    // An early return still leaves a fully constructed object, so the destructor runs and frees a
    // board that was opened.
    if (!step("Qgc_initBoardEx", Qgc_initBoardEx(grabber, 0, &board_, link.portMask, 0)))
        return;
    if (link.poweredOverLink && !step("Qgc_powerSwitchExt", Qgc_powerSwitchExt(board_, link.portMask, 1)))
        return;
    if (!step("Qgc_scanPorts", Qgc_scanPorts(board_, link.portMask, 0, 0)) ||
        !step("Qgc_getCamera", Qgc_getCamera(board_, link.cameraPort, &camera_)))
        return;
    if (!camera_) {
        failure_ = "no camera on port " + std::to_string(link.cameraPort);
        return;
    }
    connected_ = step("Qgc_connectCamera", Qgc_connectCamera(camera_));
}

ConnectedCamera::~ConnectedCamera()
{
    // The camera was obtained from this board, so it is disconnected before the board is freed.
    if (connected_)
        Qgc_disconnectCamera(camera_);
    if (board_)
        Qgc_freeBoard(board_);
}

bool ConnectedCamera::step(const char* what, int32_t result)
{
    if (result != 0)
        failure_ = std::string(what) + " returned " + std::to_string(result);
    return result == 0;
}

}  // namespace quon::soak
