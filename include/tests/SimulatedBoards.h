// The simulated installation the sweep runs on: the camera soaks' boards, one
// of each link type with a camera (board 0, CoaXPress, runs Zarnex_A1).
// Every grabber, board handle and camera is opened on first use, once per
// process, and released at its end.
#pragma once

#include <genicam.h>
#include <tavrik5.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quon::testing {

enum class Link { CoaXPress, CameraLink, CameraLinkHS, GigE };

std::string nameOf(Link link);

// A camera found by a scan and connected, and camera addresses of its link that the sweep
// reads and writes: a read-only text and the user-defined name.
struct LinkCamera {
    Zu_Struct_s* grabber = nullptr;
    QgcBoardHandle* board = nullptr;
    QgcCameraHandle* camera = nullptr;
    uint32_t port = 0;            // the board port of its master link
    uint32_t readAddress = 0;     // at least 32 readable bytes
    uint32_t writeAddress = 0;    // at least 16 writable bytes
};

// The installation, the board set, the logger rules (the runtime's call trace
// on, into a file of a scratch folder) and the scratch folder; set once
// before any library call.
void useSimulatedInstallation();
const std::filesystem::path& scratchFolder();

// Zarnex_A1 on board 0; null (with a failure added) when it does not open.
Zu_Struct_s* zarnexGrabber();
// The camera of a link; null (with a failure added) when it is not found.
const LinkCamera* linkCamera(Link link);
// The id of a Zarnex_A1 parameter by name (a failure added when unknown).
int32_t zarnexParameter(const char* name);

}  // namespace quon::testing
