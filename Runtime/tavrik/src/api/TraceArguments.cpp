/*
 * Builds the text pieces that name a parameter and write its value. The calls that take a handle
 * look the parameter up inside a QuietLookup scope, whose destructor puts the last error back. The
 * value path then settles on a type, the caller's or the one from the parameter's node, and ends
 * in one switch that reads through the pointer.
 */
#include "api/TraceArguments.h"

#include "api/ExportFrame.h"
#include "params/ParameterInfoSearch.h"
#include "params/ParameterLookup.h"

#include <tavrik5.h>

#include <cstring>

namespace quon::runtime {
namespace {

// Logger off for the thread and the last error kept while a lookup runs.
class QuietLookup {
public:
    explicit QuietLookup(Zu_Struct_s* handle)
        : logger_(getLibraryLogger()), handle_(handle), savedError_(readLastError(handle))
    {
        // Kept because the destructor turns the logger on only if this call returned true.
        switchedOff_ = logger_.setThreadEnabled(false);
    }
    ~QuietLookup()
    {
        recordLastError(handle_, savedError_);
        if (switchedOff_) {
            // An exception leaving a destructor would end the process, so one from the logger is
            // dropped here.
            try {
                logger_.setThreadEnabled(true);
            } catch (...) {
            }
        }
    }
    QuietLookup(const QuietLookup&) = delete;
    QuietLookup& operator=(const QuietLookup&) = delete;

private:
    Logger& logger_;
    Zu_Struct_s* handle_;
    int32_t savedError_;
    bool switchedOff_ = false;
};

template <typename T>
T readAs(const void* value)
{
    // Copying the bytes puts no alignment demand on the caller's pointer, which a cast and
    // dereference would.
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

}  // namespace

std::string traceParameter(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex)
{
    std::string text = tracePiece("parameter-id", id);
    if (handle && id > 0) {
        QuietLookup quiet(handle);
        if (const char* name = Zu_getParameterNameById(handle, id, dmaIndex))
            text += tracePiece("parameter-name", name);
    }
    return text;
}

std::string traceParameterWithValue(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex, const void* value,
                                    int32_t callerType)
{
    // The index is judged as signed: 0xFFFFFFFF reads as -1 and gives an empty text.
    if (!handle || !value || id <= 0 || static_cast<int32_t>(dmaIndex) < 0)
        return {};
    int32_t type = 0;
    {
        QuietLookup quiet(handle);
        const ParameterInfoNode* node =
            findParameterNode(handle, static_cast<int32_t>(static_cast<uint32_t>(id) & ZU_PARAM_ID_MASK), dmaIndex);
        if (!node)
            return {};
        // Copied out as a plain number, so nothing of the node is needed once the quiet scope
        // ends.
        type = mapInfoTypeToParamType(node->kind);
    }
    // A declared type tells how much storage the caller gave: the value is
    // read as that type or, for a type of no plain value, not at all.
    if (callerType != ZU_PARAM_TYPE_NATIVE)
        type = callerType;
    return traceParameterValue(value, type);
}

std::string traceParameterValue(const void* value, int32_t type)
{
    if (!value)
        return {};
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T:
        return tracePiece("value", readAs<int32_t>(value));
    case ZU_PARAM_TYPE_UINT32_T:
        return tracePiece("value", readAs<uint32_t>(value));
    case ZU_PARAM_TYPE_INT64_T:
        return tracePiece("value", std::to_string(readAs<int64_t>(value)));
    case ZU_PARAM_TYPE_UINT64_T:
        return tracePiece("value", readAs<uint64_t>(value));
    case ZU_PARAM_TYPE_DOUBLE:
        return tracePiece("value", readAs<double>(value));
    case ZU_PARAM_TYPE_CHAR_PTR:
        // The pointer is itself the text, not the address of a pointer to it, and must end in a
        // zero byte.
        return tracePiece("value", static_cast<const char*>(value));
    default:
        return tracePiece("value", value);
    }
}

}  // namespace quon::runtime
