/*
 * Forwards parameter reads, writes, listing and field file transfer to the Zu_ functions for one
 * grabber handle. Most methods pass their arguments and the returned code straight through, so
 * checks and error codes come from those functions. Writes take one path, through the free
 * setParameterWithType.
 */
#include "api/ParameterFunctions.h"

#include "core/ApiThreadState.h"

#include <tavrik5.h>

namespace quon::runtime {

int32_t setParameterWithType(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex, int32_t type)
{
    return Zu_setParameterWithType(handle, id, value, dmaIndex, type);
}

int32_t HandleParameterDirectory::getWithType(int32_t id, void* value, uint32_t dmaIndex, int32_t type)
{
    return Zu_getParameterWithType(handle_, id, value, dmaIndex, type);
}

int32_t HandleParameterDirectory::setWithType(int32_t id, void* value, uint32_t dmaIndex, int32_t type)
{
    return setParameterWithType(handle_, id, value, dmaIndex, type);
}

int32_t HandleParameterDirectory::property(int32_t id, int32_t property, uint32_t dmaIndex, char* buffer,
                                           int32_t* length)
{
    return Zu_getParameterPropertyEx(handle_, id, property, dmaIndex, buffer, length);
}

int32_t HandleParameterDirectory::parameterCount() { return Zu_getNrOfParameter(handle_); }

int32_t HandleParameterDirectory::parameterIdAt(int32_t index)
{
    return Zu_getParameterId(handle_, index);
}

const char* HandleParameterDirectory::parameterNameAt(int32_t index)
{
    return Zu_getParameterName(handle_, index);
}

// The qualified name is needed: inside the class, recordLastError finds this one-argument member
// first, and the call with two arguments would not compile.
void HandleParameterDirectory::recordLastError(int32_t code) { quon::runtime::recordLastError(handle_, code); }

std::string HandleParameterDirectory::lastErrorText()
{
    const char* text = Zu_getLastErrorDescription(handle_);
    // Building a std::string from a null pointer is undefined, so a null description becomes an
    // empty text. The result is a copy and does not depend on the library's buffer.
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
