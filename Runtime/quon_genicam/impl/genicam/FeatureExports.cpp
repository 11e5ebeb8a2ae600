// Typed GenICam feature access of a connected camera: values by name, enumeration
// entries by value and by name, commands and their completion. Texts handed
// out live in the camera's string cache until the camera object goes.
#include "ApiFrame.h"
#include "DetailText.h"

#include "FeatureAccess.h"
#include "ModelCodes.h"

#include <mutex>

using namespace quon::genicam;
using namespace quon::genicam::api;

namespace {

enum : int32_t { kInvalidFeatureData = -1014 };

// The argument text of the camera handle, for the records of the lookups and
// workers (built only when a record is written).
RecordFields recordFields(QgcCameraHandle*& camera)
{
    return [&camera] { return argCamera(camera); };
}

// Keeps the camera's node map in place while a feature is used: a connect or
// disconnect on another thread waits. Nothing to hold without a camera.
std::unique_lock<std::mutex> useNodeMap(QgcCameraHandle* camera)
{
    return camera ? std::unique_lock(cameraOf(camera)->NodeMapMutex()) : std::unique_lock<std::mutex>();
}

// Runs the GenICam work of an export: whatever the library, the port or the
// standard library throws becomes -1999 with "<what><exception text>".
template <class Work>
int32_t catching(ApiTrace& trace, const CCameraInterface* camera, const char* what, Work work)
{
    try {
        return work();
    } catch (...) {
        // A failure with a code of its own (a stopped holder of the camera's
        // communication) answers that code.
        return trace.failException(FeatureFailureCode(), what + FeatureFailureText(camera));
    }
}

// Looks the feature up with the lookup of its kind (whose code comes back
// unchanged) and runs the work on the node, catching as above.
template <class Node, class Work>
int32_t onNode(ApiTrace& trace, QgcCameraHandle*& camera, const char* name,
               int32_t (*lookup)(CCameraInterface*, const char*, GenApi::CPointer<Node>*, RecordFields),
               const char* what, Work work)
{
    GenApi::CPointer<Node> node;
    if (int32_t result = lookup(cameraOf(camera), name, &node, recordFields(camera)); result != kOk)
        return result;
    return catching(trace, cameraOf(camera), what, [&]() -> int32_t { return work(*node); });
}

// The record of an entry the enumeration does not have: the entry, the
// feature and the entries it has.
std::string noSuchEntry(GenApi::IEnumeration& node, const char* name, const char* value)
{
    std::string text = std::string("Invalid enum value: feature ") + (name ? name : "") + " has no entry \"" + value +
                       "\"; its entries:";
    GenApi::NodeList_t entries;
    node.GetEntries(entries);
    for (GenApi::INode* entry : entries)
        if (auto* named = dynamic_cast<GenApi::IEnumEntry*>(entry)) {
            // Appended in two steps: " " + a temporary string, inlined, makes
            // GCC warn of overlapping copies (-Wrestrict) that never happen.
            text += ' ';
            text += named->GetSymbolic().c_str();
        }
    return text;
}

}  // namespace

extern "C" {

int32_t Qgc_getIntegerValue(QgcCameraHandle* camera, const char* name, int64_t* value)
{
    QGC_TRACE("Qgc_getIntegerValue", [&] { return argCamera(camera); }, [&] { return feature(name); });
    return guardedOnCamera(trace, camera, [&] {
        auto use = useNodeMap(camera);
        return GetIntegerFeature(cameraOf(camera), name, value, recordFields(camera));
    });
}

int32_t Qgc_getFloatValue(QgcCameraHandle* camera, const char* name, double* value)
{
    QGC_TRACE("Qgc_getFloatValue", [&] { return argCamera(camera); }, [&] { return feature(name); });
    return guardedOnCamera(trace, camera, [&] {
        auto use = useNodeMap(camera);
        return GetFloatFeature(cameraOf(camera), name, value, recordFields(camera));
    });
}

int32_t Qgc_getBooleanValue(QgcCameraHandle* camera, const char* name, bool* value)
{
    QGC_TRACE("Qgc_getBooleanValue", [&] { return argCamera(camera); }, [&] { return feature(name); });
    static_assert(sizeof(bool) == sizeof(uint8_t));
    return guardedOnCamera(trace, camera, [&] {
        auto use = useNodeMap(camera);
        // Exactly the caller's one byte is written, 1 or 0.
        return GetBooleanFeature(cameraOf(camera), name, reinterpret_cast<uint8_t*>(value), recordFields(camera));
    });
}

int32_t Qgc_getStringValue(QgcCameraHandle* camera, const char* name, const char** value)
{
    QGC_TRACE("Qgc_getStringValue", [&] { return argCamera(camera); }, [&] { return feature(name); });
    return guardedOnCamera(trace, camera, [&]() -> int32_t {
        auto use = useNodeMap(camera);
        if (const int32_t refused = refusedCamera(trace, camera))
            return refused;
        if (!value)
            return trace.fail(kOutOfRange, "Invalid value pointer");
        return onNode(trace, camera, name, GetStringNode, "Exception while getting string value: ",
                      [&](GenApi::IString& node) -> int32_t {
                          *value = cameraOf(camera)->CacheString(node.GetValue(false, false).str());
                          return kOk;
                      });
    });
}

int32_t Qgc_getEnumerationValue(QgcCameraHandle* camera, const char* name, int64_t* value)
{
    QGC_TRACE("Qgc_getEnumerationValue", [&] { return argCamera(camera); }, [&] { return feature(name); });
    return guardedOnCamera(trace, camera, [&]() -> int32_t {
        auto use = useNodeMap(camera);
        if (!value)
            return trace.fail(kOutOfRange, "Invalid value pointer");
        return onNode(trace, camera, name, GetEnumerationNode, "Exception while getting enum value: ",
                      [&](GenApi::IEnumeration& node) -> int32_t {
                          if (node.GetAccessMode() == GenApi::WO)
                              return trace.fail(kFeatureWriteOnly, WriteOnlyMessage(name).c_str());
                          *value = node.GetIntValue(false, false);
                          return kOk;
                      });
    });
}

int32_t Qgc_getEnumerationValueAsString(QgcCameraHandle* camera, const char* name, const char** value)
{
    QGC_TRACE("Qgc_getEnumerationValueAsString", [&] { return argCamera(camera); }, [&] { return feature(name); });
    return guardedOnCamera(trace, camera, [&]() -> int32_t {
        auto use = useNodeMap(camera);
        if (const int32_t refused = refusedCamera(trace, camera))
            return refused;
        if (!value)
            return trace.fail(kOutOfRange, "Invalid value pointer");
        return onNode(trace, camera, name, GetEnumerationNode, "Exception while getting enum value: ",
                      [&](GenApi::IEnumeration& node) -> int32_t {
                          if (node.GetAccessMode() == GenApi::WO)
                              return trace.fail(kFeatureWriteOnly, WriteOnlyMessage(name).c_str());
                          GenApi::IEnumEntry* entry = node.GetCurrentEntry(false, false);
                          if (!entry)
                              return trace.fail(kInvalidFeatureData, "Invalid data in feature");
                          *value = cameraOf(camera)->CacheString(entry->GetSymbolic().str());
                          return kOk;
                      });
    });
}

int32_t Qgc_setIntegerValue(QgcCameraHandle* camera, const char* name, int64_t value)
{
    QGC_TRACE("Qgc_setIntegerValue", [&] { return argCamera(camera); },
              [&] { return feature(name) + "; Value: " + std::to_string(value); });
    // Negative values go to the feature like any other: its own range decides.
    return guardedOnCamera(trace, camera, [&] {
        auto use = useNodeMap(camera);
        return SetIntegerFeature(cameraOf(camera), name, value, recordFields(camera));
    });
}

int32_t Qgc_setFloatValue(QgcCameraHandle* camera, const char* name, double value)
{
    QGC_TRACE("Qgc_setFloatValue", [&] { return argCamera(camera); },
              [&] { return feature(name) + "; Value: " + number(value); });
    return guardedOnCamera(trace, camera, [&] {
        auto use = useNodeMap(camera);
        return SetFloatFeature(cameraOf(camera), name, value, recordFields(camera));
    });
}

int32_t Qgc_setBooleanValue(QgcCameraHandle* camera, const char* name, uint32_t value)
{
    QGC_TRACE("Qgc_setBooleanValue", [&] { return argCamera(camera); },
              [&] { return feature(name) + "; Value: " + std::to_string(value); });
    return guardedOnCamera(trace, camera, [&] {
        auto use = useNodeMap(camera);
        return SetBooleanFeature(cameraOf(camera), name, value != 0, recordFields(camera));
    });
}

int32_t Qgc_setStringValue(QgcCameraHandle* camera, const char* name, const char* value)
{
    QGC_TRACE("Qgc_setStringValue", [&] { return argCamera(camera); },
              [&] { return feature(name) + "; Value: " + text(value); });
    return guardedOnCamera(trace, camera, [&]() -> int32_t {
        auto use = useNodeMap(camera);
        if (!value)
            return trace.fail(kOutOfRange, "Invalid value");
        return SetStringFeature(cameraOf(camera), name, value, recordFields(camera));
    });
}

int32_t Qgc_setEnumerationValue(QgcCameraHandle* camera, const char* name, const char* value)
{
    QGC_TRACE("Qgc_setEnumerationValue", [&] { return argCamera(camera); },
              [&] { return feature(name) + "; Value: " + text(value); });
    return guardedOnCamera(trace, camera, [&]() -> int32_t {
        auto use = useNodeMap(camera);
        if (!value)
            return trace.fail(kOutOfRange, "Invalid value");
        return onNode(trace, camera, name, GetEnumerationNode, "Exception while setting enum value: ",
                      [&](GenApi::IEnumeration& node) -> int32_t {
                          GenApi::IEnumEntry* entry = node.GetEntryByName(value);
                          if (!entry)
                              return trace.fail(kOutOfRange, noSuchEntry(node, name, value).c_str());
                          node.SetIntValue(entry->GetValue(), false);
                          return kOk;
                      });
    });
}

int32_t Qgc_executeCommand(QgcCameraHandle* camera, const char* name)
{
    QGC_TRACE("Qgc_executeCommand", [&] { return argCamera(camera); }, [&] { return feature(name); });
    return guardedOnCamera(trace, camera, [&] {
        auto use = useNodeMap(camera);
        return onNode(trace, camera, name, GetCommandNode, "Exception while executing command: ",
                      [](GenApi::ICommand& node) -> int32_t {
                          node.Execute(true);
                          return kOk;
                      });
    });
}

int32_t Qgc_isCommandDone(QgcCameraHandle* camera, const char* name, uint32_t* done)
{
    QGC_TRACE("Qgc_isCommandDone", [&] { return argCamera(camera); }, [&] { return feature(name); });
    return guardedOnCamera(trace, camera, [&]() -> int32_t {
        auto use = useNodeMap(camera);
        if (!done)
            return trace.fail(kOutOfRange, "Invalid value pointer");
        return onNode(trace, camera, name, GetCommandNode, "Exception while getting command state: ",
                      [&](GenApi::ICommand& node) -> int32_t {
                          *done = node.IsDone(true) ? 1 : 0;
                          return kOk;
                      });
    });
}

// The acquisition shortcuts are the command export with the name fixed.
int32_t Qgc_startAcquisition(QgcCameraHandle* camera, uint32_t) { return Qgc_executeCommand(camera, "AcquisitionStart"); }
int32_t Qgc_stopAcquisition(QgcCameraHandle* camera, uint32_t) { return Qgc_executeCommand(camera, "AcquisitionStop"); }

}  // extern "C"
