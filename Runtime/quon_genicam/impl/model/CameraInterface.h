#pragma once
// The camera object behind a camera handle: the camera's GenICam description,
// its node map "Device" connected to the master port, the table of the
// camera's links, its identity snapshot and its named properties.
//
// Ownership: the board object creates one per camera a scan finds and deletes
// it at the next scan. The master port and the controller belong to the
// controller and the board object. Node-map use is not locked here: callers
// use one camera from one thread at a time (the node map itself serialises
// engine calls).
#include "ControllerInterface.h"
#include "GenApi.h"

#include <genicam.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace quon::tools::logging {
class Logger;
}

namespace quon::genicam {

// The identity texts the camera-control API hands out (its QgcCameraInfo).
// They live in the camera's string cache, so they stay valid while the
// camera object lives even when the port re-reads the camera's identity.
using CameraIdentitySnapshot = QgcCameraInfo;

struct LinkEntry {
    int32_t boardPort = -1;
    int32_t appletPort = -1;
    int32_t appletMasterId = -1;
    int32_t appletLinkIndex = -1;
};

class CCameraInterface {
public:
    static constexpr int kMaxLinks = 4;

    CCameraInterface(IPortInterface* masterPort, IControllerInterface* controller);
    virtual ~CCameraInterface();
    CCameraInterface(const CCameraInterface&) = delete;
    CCameraInterface& operator=(const CCameraInterface&) = delete;

    virtual tools::logging::Logger& GetLogger();

    // Link table (link index 0-3; entry 0 is the master link).
    void SetLinkBoardPort(int32_t link, int32_t value);
    void SetLinkAppletPort(int32_t link, int32_t value);
    void SetLinkAppletLinkIndex(int32_t link, int32_t value);
    void SetLinkAppletMasterId(int32_t link, int32_t value);
    int32_t GetLinkBoardPort(int32_t link, int32_t* value) const;
    int32_t GetLinkAppletPort(int32_t link, int32_t* value) const;
    int32_t GetLinkAppletMasterId(int32_t link, int32_t* value) const;
    int32_t GetLinkAppletLinkIndex(int32_t link, int32_t* value) const;
    // Counts 0-4; -1991 for more (the old count stays).
    int32_t SetNrOfLinks(int32_t count);
    int32_t GetNrOfLinks() const { return nrOfLinks_; }
    void SetDiscoverySpeed(int32_t speed) { discoverySpeed_ = speed; }
    int32_t GetDiscoverySpeed() const { return discoverySpeed_; }

    // Made by the process this one was forked from: its ports, threads and
    // locks are that process's.
    bool IsInherited() const;

    IPortInterface* GetMasterPort() const { return masterPort_; }
    IControllerInterface* GetController() const { return controller_; }
    // Null while not connected.
    GenApi::CNodeMapRef* GetNodeMap() const { return nodeMap_.get(); }
    // Texts handed out for this camera; elements never move and are never
    // removed while the camera lives.
    std::set<std::string>& GetStringCache() { return stringCache_; }
    // The cached copy of a text (stored once). Thread-safe against itself;
    // callers that insert through GetStringCache serialise on their own.
    const char* CacheString(const std::string& text);
    bool IsGenICamConnected() const { return genicamConnected_; }
    // Held while a feature is used through the node map and while the node
    // map or the description is replaced, so that a disconnect on one thread
    // never frees a node that another thread is using.
    std::mutex& NodeMapMutex() const { return nodeMapMutex_; }
    bool IsLinkConnected() const;
    // The master port's link read anew (IPortInterface::HasLinkSignal); false
    // without a master port.
    bool HasLinkSignal() const;
    bool IsTransceiverLocked() const;

    // Builds the node map from the description (fetched through the master
    // port when the camera holds none) and connects it: 0, -1010, or the
    // port's code when the fetch fails.
    int32_t Connect();
    // The same with the description read from a file: -1003 no name or the
    // file does not open, -1008 empty file, -1006 short read.
    int32_t ConnectWithExternalXml(const char* fileName);
    // Fetches the description through the master port and blanks the first
    // empty tooltip; 0, -1010 without a master port, or the port's code.
    int32_t LoadXml();
    // With false: drops the node map and the description, clears the flag.
    void SetGenICamConnected(bool connected);
    int32_t SetDisconnected();
    // Size protocol: a null buffer asks for the length; -1008 without a
    // length pointer; -1991 when the buffer is too small.
    int32_t GetXml(char* buffer, uint32_t* length) const;
    // The description becomes the text (up to its NUL; -1008 for none).
    int32_t SetXml(const char* text);
    int32_t SetXml(std::string_view text);
    const std::string& GetDescription() const { return description_; }

    CameraIdentitySnapshot* GetCameraInfo();
    // Reads the identity again where the link can: 0, or -2000 where it
    // cannot (nothing is read).
    int32_t UpdateCameraInfo();

    // Named properties (type code 1, 32-bit values); the link properties
    // take a pointer to the link index as extra pointer.
    int32_t GetProperty(const char* name, void* value, int32_t type, void* extra);
    int32_t SetProperty(const char* name, void* value, int32_t type, void* extra);

private:
    int32_t CheckPropertyArgs(const void* value, int32_t type) const;
    int32_t BuildNodeMap();
    LinkEntry* Link(int32_t link);
    const LinkEntry* Link(int32_t link) const;

    tools::logging::Logger* logger_ = nullptr;
    std::unique_ptr<GenApi::CNodeMapRef> nodeMap_;
    // Set and cleared by connects on one thread, cleared by a link release
    // on another.
    std::atomic<bool> genicamConnected_{false};
    int32_t discoverySpeed_ = 0;
    int32_t nrOfLinks_ = 0;
    CameraIdentitySnapshot snapshot_{};
    std::mutex mutex_;  // snapshot and user-id refresh
    std::array<LinkEntry, kMaxLinks> links_;
    std::set<std::string> stringCache_;
    std::mutex cacheMutex_;
    mutable std::mutex nodeMapMutex_;
    IPortInterface* masterPort_;
    IControllerInterface* controller_;
    uint64_t forkGeneration_;  // of the process that made the camera
    std::string description_;
};

}  // namespace quon::genicam
