#pragma once
// Failures inside the generic-service client travel as GsException carrying
// one client error code; the facade turns them into its return values.
#include <cstdint>
#include <exception>

namespace quon::gsclient {

enum GsErrorCode : int32_t {
    GsSuccess = 0,
    GsPending = 1,
    GsBusy = 2,
    GsUnknownHandle = 3,
    GsWrongHandleType = 4,
    GsConnectionLost = 5,
    GsConnectionFailed = 6,
    GsNoCallback = 12,
    GsIllegalBoardIndex = 13,
    GsIllegalPortGroupIndex = 14,
    GsIoError = 15,
    GsNullPointer = 16,
    GsUnknownCamera = 17,
    GsIllegalIndexCombination = 18,
    GsCameraConnectionError = 19,
    GsIllegalCameraChannel = 20,
    GsIllegalCameraInterface = 21,
    GsIllegalBoardChannel = 22,
    GsControlChannelLost = 23,
    GsIllegalEventType = 24,
    GsIllegalResourceUid = 25,
    GsIllegalCameraUid = 26,
    GsHandleInvalidated = 27,
    GsCommandFromCallback = 28,
    GsGvcpError = 29,
    GsTimeout = 30,
    GsNoFreeUserUdpPort = 31,
    GsUdpPortInUse = 32,
    GsInvalidUdpPort = 33,
    GsUdpPortNotInUse = 34,
    GsNoRouteToHost = 35,
    GsCommunicationError = 998,
    GsInternalError = 999,
};

class GsException : public std::exception {
public:
    explicit GsException(int32_t code) : code_(code) {}
    ~GsException() override = default;
    int32_t code() const noexcept { return code_; }
    const char* what() const noexcept override { return "GsException"; }

private:
    int32_t code_;
};

// The text of a client error code; "unknown error code" for codes not in the table.
const char* errorText(uint32_t code);

// The client code for a service status of a reply or a completed transaction.
int32_t mapReplyCode(uint32_t serviceStatus);

}  // namespace quon::gsclient
