// A simulated Camera Link HS camera: the CoaXPress camera model (registers,
// features, description file) behind GenCP, with the GenCP bootstrap
// registers (identity texts, maximum response time, manifest table) and the
// link registers (device id, link index) of its own. Works on the shared
// state only; the board side (ClhsCore) moves the words.
#pragma once

#include "ClhsState.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quon::sim {

struct CameraConfig;

namespace clhs {

// GenCP bootstrap register addresses.
constexpr uint32_t kGenCpVersion = 0x0000;
constexpr uint32_t kManufacturerName = 0x0004;
constexpr uint32_t kModelName = 0x0044;
constexpr uint32_t kFamilyName = 0x0084;
constexpr uint32_t kDeviceVersion = 0x00C4;
constexpr uint32_t kManufacturerInfo = 0x0104;
constexpr uint32_t kSerialNumber = 0x0144;
constexpr uint32_t kUserDefinedName = 0x0184;
constexpr uint32_t kMaxResponseTime = 0x01CC;
constexpr uint32_t kManifestTableAddress = 0x01D0;
constexpr uint32_t kManifestTable = 0x0200;
// Memory the host may read and write freely (a pattern after power-up).
constexpr uint32_t kScratch = 0x1000;
// Link registers.
constexpr uint32_t kDeviceId = 0x10000;
constexpr uint32_t kLinkIndex = 0x10004;
constexpr uint32_t kLinkRegistersEnd = 0x10020;

constexpr uint32_t kVersionValue = 0x00010000;  // GenCP 1.0
constexpr uint32_t kResponseTimeMs = 100;

// GenCP statuses the camera answers with.
constexpr uint16_t kStatusSuccess = 0x0000;
constexpr uint16_t kStatusNotImplemented = 0x8001;
constexpr uint16_t kStatusInvalidParameter = 0x8002;
constexpr uint16_t kStatusInvalidAddress = 0x8003;
constexpr uint16_t kStatusWriteProtect = 0x8004;
constexpr uint16_t kStatusAccessDenied = 0x8006;
constexpr uint16_t kStatusInvalidHeader = 0x800E;

// Sets the camera up as the board description places it: the model, the
// bootstrap registers and the manifest naming the model's description files.
// Powered from the start (the link carries no power).
void placeCamera(ClhsCameraState& cam, const CameraConfig& config);

// Direct access for tests: false when a byte lies outside the camera's memory.
bool peek(const ClhsCameraState& cam, uint32_t linkIndex, uint64_t address, void* out, size_t size);

// What the camera makes of one request on one of its links.
struct Reply {
    std::vector<std::vector<uint32_t>> acks;  // in the order they leave, pending ones first
    bool receiveError = false;                // the link garbles the acknowledge
};

// A request as the command channel carried it: executes it (unless a fault
// of the link says otherwise), records it in the link's log and builds the
// acknowledges.
Reply handleRequest(ClhsCameraState& cam, ClhsPortState& link, const uint32_t* words, size_t count);

}  // namespace clhs
}  // namespace quon::sim
