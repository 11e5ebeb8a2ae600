#pragma once
// Typed access to a connected camera's features by name: node lookups of
// each GenApi kind and value workers with the access checks and error codes
// of the camera-control API. Every failure writes one level-5 record to the
// library logger "quon.genicam.lib": "thread-id=" id, the text of `fields`
// (called only when the record is written), "|" and the message.
#include "CameraInterface.h"
#include "GenApi.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace quon::genicam {

using RecordFields = std::function<std::string()>;

// 0 and the typed pointer set, or -1000 (no camera), -1102 (no name, or no
// node of that name and kind), -1998 (no pointer), -1100 (not connected).
int32_t GetBooleanNode(CCameraInterface* camera, const char* name, GenApi::CBooleanPtr* node, RecordFields fields);
int32_t GetCommandNode(CCameraInterface* camera, const char* name, GenApi::CCommandPtr* node, RecordFields fields);
int32_t GetEnumerationNode(CCameraInterface* camera, const char* name, GenApi::CEnumerationPtr* node,
                           RecordFields fields);
int32_t GetIntegerNode(CCameraInterface* camera, const char* name, GenApi::CIntegerPtr* node, RecordFields fields);
int32_t GetStringNode(CCameraInterface* camera, const char* name, GenApi::CStringPtr* node, RecordFields fields);
int32_t GetFloatNode(CCameraInterface* camera, const char* name, GenApi::CFloatPtr* node, RecordFields fields);

// The records of a read of a write-only feature and a write of a read-only
// one, shared by the exports that check the access mode themselves.
std::string WriteOnlyMessage(const char* name);
std::string ReadOnlyMessage(const char* name);

// Getters: -1991 for a null value pointer, -1104 for a write-only feature,
// -1999 when the library or the camera fails; the lookup's codes otherwise.
int32_t GetFloatFeature(CCameraInterface* camera, const char* name, double* value, RecordFields fields);
int32_t GetIntegerFeature(CCameraInterface* camera, const char* name, int64_t* value, RecordFields fields);
int32_t GetBooleanFeature(CCameraInterface* camera, const char* name, uint8_t* value, RecordFields fields);

// Setters (verified writes): -1105 for a read-only feature, -1999 when the
// library refuses the value or the camera fails; the lookup's codes otherwise.
int32_t SetFloatFeature(CCameraInterface* camera, const char* name, double value, RecordFields fields);
int32_t SetStringFeature(CCameraInterface* camera, const char* name, const char* value, RecordFields fields);
int32_t SetIntegerFeature(CCameraInterface* camera, const char* name, int64_t value, RecordFields fields);
int32_t SetBooleanFeature(CCameraInterface* camera, const char* name, bool value, RecordFields fields);

// The text of a caught exception of any family, for records (call inside a
// catch block).
std::string CurrentExceptionText();
// The exception being handled, and when the camera's link is gone at this
// moment (a transfer failed on a pulled cable), that cause too.
// The code of the exception being handled: a lock shared with other
// processes held by a stopped one -1015, a refusal of the hardware library
// its own code, anything else -1999. Call only inside a catch. The one
// mapping of a failed feature access: a read, a write, a dump's feature.
int32_t FeatureFailureCode();
// The same for an exception kept for later (a dump's first failure).
int32_t FeatureFailureCode(const std::exception_ptr& failure);
std::string FeatureFailureText(const CCameraInterface* camera);

}  // namespace quon::genicam
