// Board configuration, camera parameter and connection profile files.
//
// A board configuration is the link layout of the board's connected cameras
// in a link-configuration file (always of the CoaXPress dialect); loading
// one compares it with the cameras of the last scan and changes nothing.
// Camera parameters are a parameter dump of one camera's node map. A
// connection profile opens a board on a grabber, checks it against a board
// configuration and connects every camera.
#include "ApiFrame.h"
#include "ReadBounds.h"
#include "FileNames.h"
#include "FileReplace.h"
#include "ValueGathering.h"
#include "FeatureAccess.h"

#include "ModelCodes.h"
#include "CallBudget.h"
#include "ParameterDump.h"
#include "protocol/PacketUtils.h"
#include "protocol/linkconfig/CxpLinkConfiguration.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <string>

using namespace quon::genicam;
using namespace quon::genicam::api;

namespace {

using quon::core::plex::CreateLinkConfiguration;
using quon::core::plex::CxpLinkConfiguration;

enum : int32_t {
    kInvalidFileName = -1003,
    kFileNotWritten = -1006,
    kInvalidConfig = -1014,
    kNoMemory = -1018,
    kLinkLayoutDiffers = -1206,
};

constexpr int32_t kMaxGroups = 4;

// A camera property as the files use it, with the name of its public macro
// for the log texts.
struct Property {
    const char* name;
    const char* macro;
};

constexpr Property kConnected{CAM_PROP_ISCONNECTED_S, "CAM_PROP_ISCONNECTED_S"};
constexpr Property kStreamPacketSize{CAM_PROP_STREAMPACKET_SIZE_S, "CAM_PROP_STREAMPACKET_SIZE_S"};
constexpr Property kLinkSpeed{CAM_PROP_LINKSPEED_S, "CAM_PROP_LINKSPEED_S"};
constexpr Property kLinkCount{CAM_PROP_NROFLINKS_S, "CAM_PROP_NROFLINKS_S"};
constexpr Property kMasterId{CAM_PROP_MASTERID_S, "CAM_PROP_MASTERID_S"};
constexpr Property kMasterLink{CAM_PROP_MASTERLINK_S, "CAM_PROP_MASTERLINK_S"};
constexpr Property kExtensionLink{"EXTENSIONLINK", "EXTENSIONLINK"};
constexpr Property kBoardPort{CAM_PROP_ZUPORT_S, "CAM_PROP_ZUPORT_S"};
constexpr Property kAppletPort{CAM_PROP_APPLETPORT_S, "CAM_PROP_APPLETPORT_S"};

int32_t readProperty(QgcCameraHandle* camera, const Property& property, int32_t* value, int32_t link = 0)
{
    int32_t type = QGC_PROPERTY_INT32;
    return Qgc_getCameraPropertyWithType(camera, property.name, value, &type, &link);
}

// ---- Board configuration ------------------------------------------------------------------

// Group g of the model from the camera's properties; 0 or the failed read's code.
int32_t fillGroup(ApiTrace& trace, CxpLinkConfiguration& config, uint32_t g, QgcCameraHandle* camera)
{
    int32_t value = 0;
    const auto read = [&](const Property& property, int32_t link = 0) {
        const int32_t result = readProperty(camera, property, &value, link);
        if (result != 0)
            trace.failBare(result, (std::string("Invalid property by type ") + property.macro).c_str());
        return result;
    };
    if (int32_t r = read(kStreamPacketSize))
        return r;
    config.SetStreamPacketSize(g, static_cast<uint32_t>(value));
    if (int32_t r = read(kLinkSpeed))
        return r;
    config.SetSpeed(g, static_cast<uint32_t>(value));
    if (int32_t r = read(kLinkCount))
        return r;
    config.SetLinkCount(g, static_cast<uint32_t>(value));
    if (int32_t r = read(kMasterId))
        return r;
    config.SetMasterId(g, static_cast<uint32_t>(value));
    for (uint32_t l = 0; l < config.GetLinkCount(g); ++l) {
        const auto link = static_cast<int32_t>(l);
        if (int32_t r = read(kBoardPort, link))
            return r;
        config.SetPhyIndex(g, l, value);
        if (int32_t r = read(kAppletPort, link))
            return r;
        config.SetOmIndex(g, l, value);
        if (int32_t r = read(kMasterLink, link))
            return r;
    }
    return 0;
}

// The checks both board-configuration exports begin with, then their model
// (whatever the board's link type, of the CoaXPress dialect); 0 or the
// failed check's code.
int32_t newConfiguration(ApiTrace& trace, QgcBoardHandle* board, const char* fileName,
                         boost::shared_ptr<CxpLinkConfiguration>& config)
{
    if (const int32_t refused = refusedBoard(trace, board))
        return refused;
    if (!validFileName(fileName))
        return trace.failBare(kInvalidFileName, "Invalid config file name");
    config = CreateLinkConfiguration("cxp");
    if (!config)
        return trace.failBare(kException, "Invalid config pointer");
    return kOk;
}

int32_t saveBoardConfiguration(ApiTrace& trace, QgcBoardHandle* board, const char* fileName)
{
    boost::shared_ptr<CxpLinkConfiguration> config;
    if (int32_t r = newConfiguration(trace, board, fileName, config))
        return r;
    config->SetFileName(callerPath(fileName));

    const int32_t count = Qgc_getCameraCount(board);
    config->SetLinks(kMaxGroups);
    config->SetLinkGroupCount(static_cast<uint32_t>(std::min(count, kMaxGroups)));
    uint32_t connected = 0;
    for (int32_t i = 0; i < count; ++i) {
        QgcCameraHandle* camera = nullptr;
        if (int32_t r = Qgc_getCameraByIndex(board, static_cast<uint32_t>(i), &camera))
            return trace.failBare(r, "Invalid config camera by index");
        int32_t isConnected = 0;
        if (int32_t r = readProperty(camera, kConnected, &isConnected))
            return trace.failBare(r, (std::string("Invalid property by type ") + kConnected.macro).c_str());
        // Cameras behind the first unconnected one are not saved.
        if (!isConnected)
            break;
        // The file holds four cameras; a fifth would be lost without a word.
        if (i >= kMaxGroups)
            return trace.failBare(kInvalidConfig, "Error invalid config file");
        if (int32_t r = fillGroup(trace, *config, static_cast<uint32_t>(i), camera))
            return r;
        ++connected;
    }
    config->SetLinkGroupCount(connected);
    if (!config->IsValid())
        return trace.failBare(kInvalidConfig, "Error invalid config file");
    if (std::string why; !config->Save(&why))
        return trace.failBare(kFileNotWritten, ("Error saving config file: " + why).c_str());
    return kOk;
}

// Group g of the file against the camera whose master link is on the
// group's master board port; 0 or the first difference's code.
int32_t compareGroup(ApiTrace& trace, const CxpLinkConfiguration& config, uint32_t g, QgcBoardHandle* board)
{
    const int32_t masterPort = config.GetMasterPhyIndex(g);
    QgcCameraHandle* camera = nullptr;
    if (int32_t r = Qgc_getCamera(board, static_cast<uint32_t>(masterPort), &camera))
        return trace.failBare(r, "Error getting camera by master index");
    if (unusable(camera))
        return trace.failBare(kInvalidBoard, "Invalid boardHandle");

    const auto differs = [&](const Property& property) {
        return trace.failBare(kException, (std::string("Difference between ") + property.macro + " saved and discovered").c_str());
    };
    const std::pair<Property, int64_t> group[] = {
        {kLinkCount, config.GetLinkCount(g)},
        {kMasterId, config.GetMasterId(g)},
        {kStreamPacketSize, config.GetStreamPacketSize(g)},
        {kLinkSpeed, config.GetSpeed(g)},
    };
    for (const auto& [property, saved] : group) {
        int32_t value = 0;
        if (int32_t r = readProperty(camera, property, &value))
            return trace.failBare(r, (std::string("Invalid property by type ") + property.macro).c_str());
        // The file keeps 32-bit unsigned numbers, the camera signed ones.
        if (static_cast<uint32_t>(value) != saved)
            return differs(property);
    }
    for (uint32_t l = 0; l < config.GetLinkCount(g); ++l) {
        const auto link = static_cast<int32_t>(l);
        const int32_t boardPort = config.GetPhyIndex(g, l);
        const Property& role = boardPort == masterPort ? kMasterLink : kExtensionLink;
        int32_t value = 0;
        if (int32_t r = readProperty(camera, role, &value, link))
            return trace.failBare(r, (std::string("Invalid property by ") + role.name).c_str());
        if (readProperty(camera, kBoardPort, &value, link) != 0)
            return trace.failBare(kException, "Invalid property by CAM_PROP_ZUPORT_S");
        if (value != boardPort)
            return differs(kBoardPort);
        if (int32_t r = readProperty(camera, kAppletPort, &value, link))
            return trace.failBare(r, "Invalid property by CAM_PROP_APPLETPORT_S");
        if (value != config.GetOmIndex(g, l))
            return differs(kAppletPort);
    }
    return 0;
}

int32_t loadBoardConfiguration(ApiTrace& trace, QgcBoardHandle* board, const char* fileName)
{
    boost::shared_ptr<CxpLinkConfiguration> config;
    if (int32_t r = newConfiguration(trace, board, fileName, config))
        return r;
    const std::string path = callerPath(fileName);
    if (const std::string words = notPlainFileWords(path, quon::templates::platform::kConfigurationFile); !words.empty())
        return trace.failBare(kNotPlainFile, ("Board configuration file " + words).c_str());
    if (!FileExists(path.c_str()))
        return trace.failBare(kInvalidFileName, ("Board configuration file " + path + " is no file that can be read").c_str());
    config->SetFileName(path);
    // A file that does not read or parse leaves the model invalid: it must
    // not pass as a board without cameras.
    config->Load();
    if (!config->IsValid())
        return trace.failBare(kInvalidConfig, "Error loading config pointer");
    for (uint32_t g = 0; g < config->GetLinkGroupCount(); ++g)
        if (int32_t r = compareGroup(trace, *config, g, board))
            return r;
    return kOk;
}

// ---- Camera parameters ----------------------------------------------------------------------

int32_t checkParameterFile(ApiTrace& trace, QgcCameraHandle* camera, const char* fileName)
{
    if (unusable(camera))
        return trace.failBare(kInvalidBoard, "Invalid boardHandle");
    if (!cameraOf(camera)->IsGenICamConnected())
        return trace.failBare(kNoNodeMap, "Invalid XML connection ");
    if (!validFileName(fileName))
        return trace.failBare(kInvalidFileName, " Invalid param File Name");
    return kOk;
}

int32_t saveCameraParameters(ApiTrace& trace, QgcCameraHandle* camera, const char* fileName)
{
    if (int32_t r = checkParameterFile(trace, camera, fileName))
        return r;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    const GenApi::engine::CallBudget::Scope budget;
    DumpFailure failure;
    const bool dumped = GenICamParameterDump::Write(out, cameraOf(camera)->GetNodeMap(), failure);
    const std::string path = callerPath(fileName);
    // A dump the budget cut short is no dump: the old one stays (the
    // export's frame writes the record).
    if (budget.Spent())
        return kCallTooCostly;
    if (!dumped)
        return trace.failBare(kException, "Camera parameters not written: the camera's features could not be read");
    // Every value or no file: a feature that could not be read leaves the
    // old dump as it was and answers its code (the hardware library's own).
    quon::templates::platform::ValueGathering gathered;
    if (failure.failed())
        gathered.fail(FeatureFailureCode(failure.error), failure.name, failure.text);
    else
        gathered.append(out.str());
    const auto text = gathered.take();
    if (!text)
        return trace.failBare(gathered.failure()->code,
                              ("Parameter file " + path + " not written: " + gathered.failure()->text()).c_str());
    // Written beside an existing dump and put in its place whole: a dump that
    // did not reach the disk whole is no dump, and the old one stays.
    const auto written = quon::templates::platform::replaceFile(path, *text);
    if (written.ok())
        return kOk;
    const std::string why = "Parameter file " + path + " not written: " + written.text();
    return trace.failBare(
        written.stage == quon::templates::platform::FileWriteStage::Create ? int32_t{kInvalidFileName} : int32_t{kException},
        why.c_str());
}

int32_t loadCameraParameters(ApiTrace& trace, QgcCameraHandle* camera, const char* fileName, uint32_t flags)
{
    if (int32_t r = checkParameterFile(trace, camera, fileName))
        return r;
    const std::string path = callerPath(fileName);
    // Only files: a folder opens here but reads as empty, which would pass.
    const std::string unreadable = "Parameter file " + path + " is no file that can be read";
    quon::templates::platform::PlainFileInput in(path, quon::templates::platform::kConfigurationFile);
    if (in.refusal() != quon::templates::platform::NotPlain::none)
        return trace.failBare(kNotPlainFile,
                              ("Parameter file " + quon::templates::platform::refusedFileText(path, in.refusal())).c_str());
    if (!in)
        return trace.failBare(kInvalidFileName, unreadable.c_str());
    in.imbue(std::locale::classic());
    const bool stopAtFirstFailure = (flags & 1) != 0;
    size_t dumpLines = 0;
    const bool read = GenICamParameterDump::Read(in, cameraOf(camera)->GetNodeMap(), stopAtFirstFailure, dumpLines);
    // A file without one line of a dump of this camera set nothing: it is
    // no parameter file of it, whatever else it holds.
    if (dumpLines == 0)
        return trace.failBare(kInvalidFeature, ("Parameter file " + path +
                                                " not loaded: it holds no line of a parameter dump of this camera "
                                                "(Name=Value, Name a feature of the camera)")
                                                   .c_str());
    if (read)
        return kOk;
    // The reader names the feature where it could; else this says the file failed.
    return trace.failBare(kInvalidFeature, ("Parameter file " + path + " not loaded: a feature could not be set").c_str());
}

// ---- Connection profiles ----------------------------------------------------------------------

// Frees a profile and everything in it: the cameras' connections, the
// arrays and the board.
void releaseProfile(QgcConnectionProfile* profile)
{
    if (!profile)
        return;
    for (int32_t i = 0; i < profile->cameraCount && profile->cameras; ++i) {
        if (QgcCameraHandle* camera = profile->cameras[i]) {
            Qgc_disconnectCamera(camera);
            Qgc_LinkDisconnect(camera);
        }
    }
    std::free(profile->cameras);
    std::free(profile->cameraInfos);
    std::free(profile->cameraStates);
    if (profile->board)
        Qgc_freeBoard(profile->board);
    delete profile;
}

struct ProfileRelease {
    void operator()(QgcConnectionProfile* profile) const { releaseProfile(profile); }
};
using ProfileOwner = std::unique_ptr<QgcConnectionProfile, ProfileRelease>;

// Cameras are found by a scan: a board just opened has none, and the
// comparison and the connections need them. All ports, speed detected.
void scanAllPorts(QgcBoardHandle* board)
{
    IControllerInterface* controller = driverOf(board)->GetController();
    const uint32_t ports = controller ? controller->GetPortCount() : 0;
    if (ports == 0)
        return;
    const uint32_t mask = ports >= 32 ? ~0u : (1u << ports) - 1;
    // A failed scan leaves no cameras; the comparison then reports the file's
    // first group as missing, and a file without groups still loads.
    Qgc_scanPorts(board, mask, 0, 0);
}

int32_t connectCameras(QgcConnectionProfile& profile)
{
    const int32_t count = Qgc_getCameraCount(profile.board);
    if (count > 0) {
        const auto n = static_cast<size_t>(count);
        profile.cameras = static_cast<QgcCameraHandle**>(std::calloc(n, sizeof(QgcCameraHandle*)));
        profile.cameraInfos = static_cast<QgcCameraInfo**>(std::calloc(n, sizeof(QgcCameraInfo*)));
        profile.cameraStates = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
        if (!profile.cameras || !profile.cameraInfos || !profile.cameraStates)
            return kNoMemory;
    }
    profile.cameraCount = std::max(count, 0);
    for (int32_t i = 0; i < profile.cameraCount; ++i) {
        QgcCameraHandle*& camera = profile.cameras[i];
        int32_t& state = profile.cameraStates[i];
        if (Qgc_getCameraByIndex(profile.board, static_cast<uint32_t>(i), &camera) != 0) {
            camera = nullptr;
            state = QGC_PROFILE_CAMERA_NONE;
            continue;
        }
        const int32_t link = Qgc_LinkConnect(profile.board, camera);
        if (link != 0 && link != kLinkLayoutDiffers) {
            state = QGC_PROFILE_CAMERA_NO_LINK;
            continue;
        }
        profile.cameraInfos[i] = Qgc_getCameraInfo(camera);
        state = Qgc_connectCamera(camera) == 0 ? QGC_PROFILE_CAMERA_CONNECTED : QGC_PROFILE_CAMERA_NO_GENICAM;
    }
    return kOk;
}

int32_t loadConnectionProfile(ApiTrace& trace, Zu_Struct_s* grabber, const char* fileName,
                              QgcConnectionProfile** out)
{
    if (out)
        *out = nullptr;
    if (!grabber || !validFileName(fileName) || !out)
        return trace.failBare(kOutOfRange, "Invalid parameter");
    // The file is looked at before the board is opened and its cameras
    // connected: a name that holds no file to read is refused at once.
    const std::string path = callerPath(fileName);
    if (const std::string words = notPlainFileWords(path, quon::templates::platform::kConfigurationFile); !words.empty())
        return trace.failBare(kNotPlainFile, ("Board configuration file " + words).c_str());
    if (!FileExists(path.c_str()))
        return trace.failBare(kInvalidFileName, ("Board configuration file " + path + " is no file that can be read").c_str());
    // A file that does not read or parse (also one past its bound, or one that
    // grows past it while read) is refused as its board configuration's load
    // would refuse it, without the seconds of the board's opening first.
    if (const auto config = CreateLinkConfiguration("cxp"); config) {
        config->SetFileName(path);
        if (!config->Load())
            return trace.failBare(kInvalidConfig, "Error loading config pointer");
    }
    ProfileOwner profile(new (std::nothrow) QgcConnectionProfile{});
    if (!profile)
        return trace.failBare(kNoMemory, "Not enough memory");
    if (int32_t r = Qgc_initBoard(grabber, 0, &profile->board)) {
        profile->board = nullptr;
        return r;
    }
    scanAllPorts(profile->board);
    if (int32_t r = Qgc_LoadBoardConfiguration(profile->board, fileName))
        return r;
    if (int32_t r = connectCameras(*profile))
        return trace.failBare(r, "Not enough memory");
    *out = profile.release();
    return kOk;
}

}  // namespace

extern "C" {

int32_t Qgc_SaveBoardConfiguration(QgcBoardHandle* board, const char* fileName)
{
    QGC_TRACE("Qgc_SaveBoardConfiguration", [&] { return argBoard(board); });
    return guarded(trace, [&] { return saveBoardConfiguration(trace, board, fileName); });
}

int32_t Qgc_LoadBoardConfiguration(QgcBoardHandle* board, const char* fileName)
{
    QGC_TRACE("Qgc_LoadBoardConfiguration", [&] { return argBoard(board); });
    return guarded(trace, [&] { return loadBoardConfiguration(trace, board, fileName); });
}

int32_t Qgc_SaveCameraParameters(QgcCameraHandle* camera, const char* fileName)
{
    QGC_TRACE("Qgc_SaveCameraParameters", [&] { return argCamera(camera); });
    return guarded(trace, [&] { return saveCameraParameters(trace, camera, fileName); });
}

int32_t Qgc_LoadCameraParameters(QgcCameraHandle* camera, const char* fileName, uint32_t flags)
{
    QGC_TRACE("Qgc_LoadCameraParameters", [&] { return argCamera(camera); });
    return guarded(trace, [&] { return loadCameraParameters(trace, camera, fileName, flags); });
}

int32_t Qgc_LoadConnectionProfile(Zu_Struct_s* grabber, const char* fileName, QgcConnectionProfile** profile)
{
    QGC_TRACE("Qgc_LoadConnectionProfile", [&] { return argGrabberPlain(grabber); });
    return guarded(trace, [&] { return loadConnectionProfile(trace, grabber, fileName, profile); });
}

int32_t Qgc_UnloadConnectionProfile(QgcConnectionProfile* profile)
{
    QGC_TRACE("Qgc_UnloadConnectionProfile", [&] { return argProfile(profile); });
    return guarded(trace, [&]() -> int32_t {
        // A profile inherited through fork is its parent's to release.
        if (!profile || (profile->board && unusable(profile->board)))
            return trace.failBare(kOutOfRange, "Invalid parameter");
        releaseProfile(profile);
        return kOk;
    });
}

}  // extern "C"
