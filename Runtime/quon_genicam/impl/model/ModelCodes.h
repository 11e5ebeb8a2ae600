#pragma once
// Camera-control codes that the camera model returns.
#include <cstdint>

namespace quon::genicam {

enum ModelCode : int32_t {
    kOk = 0,
    kInvalidCamera = -1000,
    kFileOpenFailed = -1003,
    kFileReadFailed = -1006,
    kInvalidArgument = -1008,
    kNoMasterPort = -1009,
    kConnectFailed = -1010,
    // A lock shared with other processes is held by one that is stopped.
    kBlockedByAnother = -1015,
    kNullValue = -1017,
    kNoNodeMap = -1100,
    kInvalidFeature = -1102,
    // The GenICam layer stopped a call that the description makes too costly.
    kCallTooCostly = -1198,
    kFeatureWriteOnly = -1104,
    kFeatureReadOnly = -1105,
    kWrongPropertyType = -1990,
    kOutOfRange = -1991,
    kInvalidNodePointer = -1998,
    kException = -1999,
    kUnknownProperty = -2000,
    kNotImplemented = -2000,
    kLibraryNotLoaded = -2130,
};

}  // namespace quon::genicam
