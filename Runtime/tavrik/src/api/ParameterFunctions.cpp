#include "api/ParameterFunctions.h"

#include "core/ApiThreadState.h"

#include <tavrik5.h>

// Weak until the parameter exports are part of this library.
extern "C" {
__attribute__((weak)) int32_t Zu_getParameterWithType(Zu_Struct_s*, int32_t, void*, uint32_t, int32_t);
__attribute__((weak)) int32_t Zu_setParameterWithType(Zu_Struct_s*, int32_t, const void*, uint32_t, int32_t);
__attribute__((weak)) int32_t Zu_getParameterPropertyEx(Zu_Struct_s*, int32_t, int32_t, uint32_t, void*, int32_t*);
__attribute__((weak)) int32_t Zu_getNrOfParameter(Zu_Struct_s*);
__attribute__((weak)) int32_t Zu_getParameterId(Zu_Struct_s*, int32_t);
__attribute__((weak)) const char* Zu_getParameterName(Zu_Struct_s*, int32_t);
}

namespace quon::runtime {
namespace {

constexpr int32_t notImplemented = ZU_ERR_NOT_IMPLEMENTED;

template <typename F, typename... Args>
int32_t callOrMissing(Zu_Struct_s* handle, F* function, Args... args)
{
    if (!function)
        return recordLastError(handle, notImplemented);
    return function(handle, args...);
}

}  // namespace

int32_t setParameterWithType(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex, int32_t type)
{
    return callOrMissing(handle, &Zu_setParameterWithType, id, value, dmaIndex, type);
}

int32_t HandleParameterDirectory::getWithType(int32_t id, void* value, uint32_t dmaIndex, int32_t type)
{
    // Without the typed read no parameter is known, so a configuration moves
    // no field parameters.
    if (!&Zu_getParameterWithType)
        return quon::runtime::recordLastError(handle_, ZU_ERR_INVALID_PARAMETER);
    return Zu_getParameterWithType(handle_, id, value, dmaIndex, type);
}

int32_t HandleParameterDirectory::setWithType(int32_t id, void* value, uint32_t dmaIndex, int32_t type)
{
    return setParameterWithType(handle_, id, value, dmaIndex, type);
}

int32_t HandleParameterDirectory::property(int32_t id, int32_t property, uint32_t dmaIndex, char* buffer,
                                           int32_t* length)
{
    return callOrMissing(handle_, &Zu_getParameterPropertyEx, id, property, dmaIndex, static_cast<void*>(buffer),
                         length);
}

int32_t HandleParameterDirectory::parameterCount() { return callOrMissing(handle_, &Zu_getNrOfParameter); }

int32_t HandleParameterDirectory::parameterIdAt(int32_t index)
{
    return callOrMissing(handle_, &Zu_getParameterId, index);
}

const char* HandleParameterDirectory::parameterNameAt(int32_t index)
{
    return &Zu_getParameterName ? Zu_getParameterName(handle_, index) : nullptr;
}

void HandleParameterDirectory::recordLastError(int32_t code) { quon::runtime::recordLastError(handle_, code); }

std::string HandleParameterDirectory::lastErrorText()
{
    const char* text = Zu_getLastErrorDescription(handle_);
    return text ? text : "";
}

int32_t HandleParameterDirectory::saveFieldParameter(int32_t id, uint32_t dmaIndex, const char* path)
{
    return Zu_saveFieldParameterToFile(handle_, id, dmaIndex, path);
}

int32_t HandleParameterDirectory::loadFieldParameter(int32_t id, uint32_t dmaIndex, const char* path)
{
    return Zu_loadFieldParameterFromFile(handle_, id, dmaIndex, path);
}

}  // namespace quon::runtime
