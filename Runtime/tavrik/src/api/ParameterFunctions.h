#pragma once
// The runtime's parameter functions that the configuration and trigger
// exports build on, over one grabber handle.
#include "ParameterDirectory.h"

#include <tavrik5_handle.h>

#include <cstdint>
#include <string>

namespace quon::runtime {

int32_t setParameterWithType(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex, int32_t type);

// A ParameterDirectory over the grabber's exported functions.
class HandleParameterDirectory final : public ParameterDirectory {
public:
    explicit HandleParameterDirectory(Zu_Struct_s* handle) : handle_(handle) {}
    int32_t getWithType(int32_t id, void* value, uint32_t dmaIndex, int32_t type) override;
    int32_t setWithType(int32_t id, void* value, uint32_t dmaIndex, int32_t type) override;
    int32_t property(int32_t id, int32_t property, uint32_t dmaIndex, char* buffer, int32_t* length) override;
    int32_t parameterCount() override;
    int32_t parameterIdAt(int32_t index) override;
    const char* parameterNameAt(int32_t index) override;
    void recordLastError(int32_t code) override;
    std::string lastErrorText() override;
    int32_t saveFieldParameter(int32_t id, uint32_t dmaIndex, const char* path) override;
    int32_t loadFieldParameter(int32_t id, uint32_t dmaIndex, const char* path) override;

private:
    Zu_Struct_s* handle_;  // borrowed for the call
};

}  // namespace quon::runtime
