// Connecting a camera: its GenICam description fetched through the master
// port (or read from a file), the node map built from it, and the
// description handed out and replaced.
#include "ApiFrame.h"
#include "DetailText.h"
#include "FileNames.h"

#include "protocol/PacketUtils.h"

#include <mutex>
#include "GenICamManager.h"
#include "ModelCodes.h"

using namespace quon::genicam;
using namespace quon::genicam::api;

namespace {

enum : int32_t { kFileNotFound = -1002, kNoLinkConnection = -1211 };

int32_t linkDown(ApiTrace& trace)
{
    return trace.fail(kNoLinkConnection, "No physical layer connection: the camera's link is down (unplugged or "
                                         "switched off since the scan); plug it in, scan again (Qgc_scanPorts) and "
                                         "look the camera up anew");
}

// The link as the monitor last saw it, and as the hardware sees it now: a
// cable pulled since the monitor's last poll counts too, also where the
// camera's description is at hand and no transfer would tell.
bool linkUp(CCameraInterface* cam) { return cam->IsLinkConnected() && cam->HasLinkSignal(); }

// A fetch that failed on a link gone down before the link monitor noticed
// failed for the lost link, whatever the link type's transfer said.
int32_t fetched(ApiTrace& trace, CCameraInterface* cam, int32_t code)
{
    return code != kOk && !cam->HasLinkSignal() ? linkDown(trace) : code;
}

}  // namespace

extern "C" {

int32_t Qgc_connectCamera(QgcCameraHandle* camera)
{
    QGC_TRACE("Qgc_connectCamera", [&] { return argCamera(camera); });
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedCamera(trace, camera))
            return refused;
        GenICamManager::setEnvironment(true);
        CCameraInterface* cam = cameraOf(camera);
        if (!linkUp(cam))
            return linkDown(trace);
        std::lock_guard guard(cam->NodeMapMutex());
        return fetched(trace, cam, cam->Connect());
    });
}

int32_t Qgc_connectCameraWithExternalXml(QgcCameraHandle* camera, const char* fileName)
{
    QGC_TRACE("Qgc_connectCameraWithExternalXml", [&] { return argCamera(camera); },
              [&] { return "File: " + text(fileName); });
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedCamera(trace, camera))
            return refused;
        if (!fileName)
            return trace.fail(kFileOpenFailed, "Invalid file name");
        const std::string path = callerPath(fileName);
        if (const std::string words = notPlainFileWords(path, quon::templates::platform::kCameraDescription); !words.empty())
            return trace.fail(kNotPlainFile, ("Camera description file " + words).c_str());
        if (!FileExists(path.c_str()))
            return trace.fail(kFileNotFound, "File not found");
        GenICamManager::setEnvironment(true);
        CCameraInterface* cam = cameraOf(camera);
        if (!linkUp(cam))
            return linkDown(trace);
        std::lock_guard guard(cam->NodeMapMutex());
        return cam->ConnectWithExternalXml(path.c_str());
    });
}

int32_t Qgc_disconnectCamera(QgcCameraHandle* camera)
{
    QGC_TRACE("Qgc_disconnectCamera", [&] { return argCamera(camera); });
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedCamera(trace, camera))
            return refused;
        CCameraInterface* cam = cameraOf(camera);
        std::lock_guard guard(cam->NodeMapMutex());
        cam->SetGenICamConnected(false);
        return cam->SetDisconnected();
    });
}

int32_t Qgc_loadCameraXml(QgcCameraHandle* camera)
{
    QGC_TRACE("Qgc_loadCameraXml", [&] { return argCamera(camera); });
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedCamera(trace, camera))
            return refused;
        CCameraInterface* cam = cameraOf(camera);
        if (!linkUp(cam))
            return linkDown(trace);
        std::lock_guard guard(cam->NodeMapMutex());
        return fetched(trace, cam, cam->LoadXml());
    });
}

int32_t Qgc_getGenICamXML(QgcCameraHandle* camera, char* buffer, uint32_t* length)
{
    QGC_TRACE("Qgc_getGenICamXML", [&] { return argCamera(camera); }, [] { return std::string("Xml: "); });
    return guarded(trace, [&]() -> int32_t {
        if (!length)
            return trace.fail(kOutOfRange, "Invalid value pointer");
        if (const int32_t refused = refusedCamera(trace, camera))
            return refused;
        std::lock_guard guard(cameraOf(camera)->NodeMapMutex());
        return cameraOf(camera)->GetXml(buffer, length);
    });
}

int32_t Qgc_setGenICamXML(QgcCameraHandle* camera, const char* xml, uint32_t length)
{
    // A caller that hands over a file's bytes with their count has no NUL
    // behind them: nothing past the length is read.
    const std::string_view given = statedText(xml, length);
    QGC_TRACE("Qgc_setGenICamXML", [&] { return argCamera(camera); },
              [&] { return "Xml: " + (xml ? std::string(given) : text(xml)); });
    return guarded(trace, [&]() -> int32_t {
        if (!xml)
            return trace.fail(kOutOfRange, "Invalid value pointer");
        if (const int32_t refused = refusedCamera(trace, camera))
            return refused;
        std::lock_guard guard(cameraOf(camera)->NodeMapMutex());
        return cameraOf(camera)->SetXml(given);
    });
}

}  // extern "C"
