#pragma once
// Where the runtime finds a parameter's description: the applet's tree of the
// DMA channel first (through Zu_getParameterInfo, which caches it per handle),
// then the runtime's own table.
#include <quon_parameter_info.h>
#include <tavrik5_handle.h>

#include <cstdint>
#include <functional>
#include <string>

namespace quon::runtime {

// The description of the parameter id (property bits are not stripped), or null.
const ParameterInfoNode* findParameterNode(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex);

// The value type of a parameter from its description (board sharing asks it
// for a slave's untyped calls): 0 with the type (0 for a kind without one),
// or -2070 when no description has the id.
int32_t parameterValueType(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex, int32_t& type);

// Records written on behalf of an export: "thread-id=<id><argument text>
// [,error=<code>]|<message>" on the library logger. The argument text is
// built only when the level passes.
class CallRecords {
public:
    using Formatter = std::function<std::string()>;
    explicit CallRecords(Formatter formatter) : formatter_(std::move(formatter)) {}

    void write(int level, const std::string& message) const noexcept;
    void write(int level, int32_t code, const std::string& message) const noexcept;

private:
    void emit(int level, const std::string* error, const std::string& message) const noexcept;
    Formatter formatter_;
};

}  // namespace quon::runtime
