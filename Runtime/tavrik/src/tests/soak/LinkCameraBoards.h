#pragma once
// The simulated boards of the camera soaks and kill tests, one per link
// type, each with a camera: a grabber opened on the board's design through
// tavrik5, and a camera-control board on it whose camera is scanned,
// connected and used.
#include <genicam.h>
#include <tavrik5.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace quon::soak {

struct CameraLink {
    const char* name;
    int32_t board;
    const char* design;    // "Zarnex_A1" or a design below "Hardware Applets"
    uint32_t portMask;     // the ports scanned
    uint32_t cameraPort;   // where the camera stands
    bool poweredOverLink;  // CoaXPress: the board powers the camera
    // GigE: every board init waits about 11 s for the ports' link-local
    // addresses (the address probes of the protocol), so its soaks run fewer
    // cycles.
    bool slowInit;
};

inline void PrintTo(const CameraLink& link, std::ostream* out) { *out << link.name; }

extern const CameraLink kCoaXPress;
extern const CameraLink kCameraLinks[4];  // CoaXPress, Camera Link, Camera Link HS, GigE

// Points the simulator at the soak's boards and the runtime at the build's
// installation tree (once per process, before the first grabber opens).
void useCameraBoards();

// A grabber on the link's board, freed at scope end.
class LinkGrabber {
public:
    explicit LinkGrabber(const CameraLink& link);
    ~LinkGrabber();
    LinkGrabber(const LinkGrabber&) = delete;
    LinkGrabber& operator=(const LinkGrabber&) = delete;
    Zu_Struct_s* get() const { return grabber_; }
    explicit operator bool() const { return grabber_ != nullptr; }

private:
    Zu_Struct_s* grabber_ = nullptr;
};

// A camera-control board on a grabber with its camera found and connected;
// disconnects and frees the board at scope end. failure() says which step
// failed ("" when every step passed).
class ConnectedCamera {
public:
    ConnectedCamera(Zu_Struct_s* grabber, const CameraLink& link);
    ~ConnectedCamera();
    ConnectedCamera(const ConnectedCamera&) = delete;
    ConnectedCamera& operator=(const ConnectedCamera&) = delete;
    const std::string& failure() const { return failure_; }
    QgcBoardHandle* board() const { return board_; }
    QgcCameraHandle* camera() const { return camera_; }

private:
    bool step(const char* what, int32_t result);

    QgcBoardHandle* board_ = nullptr;
    QgcCameraHandle* camera_ = nullptr;
    bool connected_ = false;
    std::string failure_;
};

}  // namespace quon::soak
