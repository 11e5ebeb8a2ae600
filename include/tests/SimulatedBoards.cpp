#include "SimulatedBoards.h"

#include "LinkCameraBoards.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace quon::testing {
namespace {

using quon::soak::ConnectedCamera;
using quon::soak::LinkGrabber;

// The camera addresses of each link (the order of the soaks' boards):
// CoaXPress device vendor name and DeviceUserID; GenCP manufacturer name and
// user-defined name (Camera Link, Camera Link HS); GigE manufacturer name and
// user-defined name.
constexpr std::array<std::array<uint32_t, 2>, 4> kAddresses = {{
    {0x2000, 0x20C0}, {0x0004, 0x0184}, {0x0004, 0x0184}, {0x0048, 0x00E8}}};

struct OpenLink {
    std::unique_ptr<LinkGrabber> grabber;  // null for CoaXPress: the Zarnex_A1 grabber serves it
    std::unique_ptr<ConnectedCamera> camera;
    LinkCamera view;
    bool tried = false;
};

std::unique_ptr<LinkGrabber> zarnex;
std::array<OpenLink, 4> links;

const TempDir& scratch()
{
    static const TempDir dir;
    return dir;
}

// Board handles before the grabbers they work on.
class ReleaseBoards : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (OpenLink& l : links) {
            l.camera.reset();
            l.grabber.reset();
            l.tried = false;
        }
        zarnex.reset();
    }
};

[[maybe_unused]] ::testing::Environment* const releaseBoards =
    ::testing::AddGlobalTestEnvironment(new ReleaseBoards);

}  // namespace

std::string nameOf(Link link) { return quon::soak::kCameraLinks[static_cast<size_t>(link)].name; }

void useSimulatedInstallation()
{
    static const bool done = [] {
        // The runtime's call trace reads the arguments of every call: on, into
        // a file of its own; the failures of the sweep's calls go there too.
        setenv("QUON_LOG", "quon.tavrik.lib=1,quon.*=4", 1);
        setenv("QUON_LOG_FILE", (scratch().path() / "records.log").c_str(), 1);
        quon::soak::useCameraBoards();
        return true;
    }();
    (void)done;
}

const std::filesystem::path& scratchFolder()
{
    useSimulatedInstallation();
    return scratch().path();
}

Zu_Struct_s* zarnexGrabber()
{
    useSimulatedInstallation();
    if (!zarnex)
        zarnex = std::make_unique<LinkGrabber>(quon::soak::kCoaXPress);
    if (!*zarnex)
        ADD_FAILURE() << "Zarnex_A1 does not open on board 0: " << Zu_getLastErrorNumber(nullptr);
    return zarnex->get();
}

const LinkCamera* linkCamera(Link link)
{
    useSimulatedInstallation();
    const size_t index = static_cast<size_t>(link);
    const quon::soak::CameraLink& board = quon::soak::kCameraLinks[index];
    OpenLink& l = links[index];
    if (!l.tried) {
        l.tried = true;
        Zu_Struct_s* grabber = nullptr;
        if (link == Link::CoaXPress) {
            grabber = zarnexGrabber();
        } else {
            l.grabber = std::make_unique<LinkGrabber>(board);
            grabber = l.grabber->get();
        }
        if (grabber) {
            l.camera = std::make_unique<ConnectedCamera>(grabber, board);
            l.view = {grabber, l.camera->board(), l.camera->camera(), board.cameraPort, kAddresses[index][0],
                      kAddresses[index][1]};
        }
    }
    if (!l.camera || !l.camera->failure().empty()) {
        ADD_FAILURE() << "no camera on the " << nameOf(link) << " board"
                      << (l.camera ? ": " + l.camera->failure() : std::string());
        return nullptr;
    }
    return &l.view;
}

int32_t zarnexParameter(const char* name)
{
    Zu_Struct_s* grabber = zarnexGrabber();
    const int32_t id = grabber ? Zu_getParameterIdByName(grabber, name) : 0;
    if (id <= 0)
        ADD_FAILURE() << "Zarnex_A1 has no parameter " << name;
    return id;
}

}  // namespace quon::testing
