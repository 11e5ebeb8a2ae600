#pragma once
// What the field-parameter and configuration-file code needs of one grabber:
// the runtime's typed parameter access, the parameter directory and the last
// error, as the exported parameter functions give them. The exports hand an
// implementation over their handle; tests hand a table of parameters.
//
// Thread guarantees: as the grabber's own functions (one caller at a time per
// operation; the code here keeps no state).
#include <cstdint>
#include <string>

namespace quon::runtime {

class ParameterDirectory {
public:
    virtual ~ParameterDirectory() = default;

    // Zu_getParameterWithType / Zu_setParameterWithType.
    virtual int32_t getWithType(int32_t id, void* value, uint32_t dmaIndex, int32_t type) = 0;
    virtual int32_t setWithType(int32_t id, void* value, uint32_t dmaIndex, int32_t type) = 0;
    // Zu_getParameterPropertyEx: the property as text; length in/out.
    virtual int32_t property(int32_t id, int32_t property, uint32_t dmaIndex, char* buffer, int32_t* length) = 0;
    // Zu_getNrOfParameter, Zu_getParameterId, Zu_getParameterName.
    virtual int32_t parameterCount() = 0;
    virtual int32_t parameterIdAt(int32_t index) = 0;
    virtual const char* parameterNameAt(int32_t index) = 0;

    virtual void recordLastError(int32_t code) = 0;
    // Text of the grabber's last error (Zu_getLastErrorDescription).
    virtual std::string lastErrorText() = 0;

    // Zu_saveFieldParameterToFile / Zu_loadFieldParameterFromFile on this grabber.
    virtual int32_t saveFieldParameter(int32_t id, uint32_t dmaIndex, const char* path) = 0;
    virtual int32_t loadFieldParameter(int32_t id, uint32_t dmaIndex, const char* path) = 0;
};

}  // namespace quon::runtime
