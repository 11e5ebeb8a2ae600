// Routing of a typed read or write of one of the applet's own parameters to
// its handler; read-only and unknown ids are refused here. Runs under the
// parameter lock; failures leave as thrown int codes.
#include "AppletExports.h"
#include "ParameterHandlers.h"
#include "ValueForms.h"
#include "ZuOmWrapperImpl.h"

#include <quon_field_parameter.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <cstring>
#include <string>

namespace zarnex {
namespace {

constexpr int32_t nrOfProcessesId = 3070;
constexpr int32_t channelCurrentId = 200350;
constexpr int32_t channelVoltageId = 200351;

[[noreturn]] void fail(int32_t code) { throw code; }

// The types a text is read with: a string handed out (22), or the text
// written into the caller's buffer (6, and the untyped read). A number's
// type has a width no text respects.
bool isTextType(int32_t type)
{
    return type == ZU_PARAM_TYPE_CHAR_PTR_PTR || type == ZU_PARAM_TYPE_CHAR_PTR || type == ZU_PARAM_TYPE_NATIVE;
}

}  // namespace

void ZuOmWrapperImpl::giveText(const std::string& text, void* value, int32_t type)
{
    if (!isTextType(type))
        fail(ZU_ERR_INVALID_TYPE);
    if (type == ZU_PARAM_TYPE_CHAR_PTR_PTR) {
        char* handedOut = handOutString(text);
        std::memcpy(value, &handedOut, sizeof handedOut);
        return;
    }
    copyText(text, value);
}

void ZuOmWrapperImpl::refuse(int32_t code, const std::string& message)
{
    logRecord(getLogger(), 4, message);
    fail(code);
}

int32_t ZuOmWrapperImpl::servingProcess(int32_t id, uint32_t dmaIndex, const char* direction)
{
    const int32_t process = lookupDmaIndex(dmaIndex);
    if (process != 0)
        refuse(ZU_ERR_INVALID_PARAMETER, std::string("trying to ") + direction + " SDK parameter '"
                                             + std::to_string(id) + "' on unknown process " + std::to_string(process)
                                             + "!");
    return process;
}

void ZuOmWrapperImpl::getSdkParameter(int32_t id, void* value, uint32_t dmaIndex, int32_t type)
{
    if (id == nrOfProcessesId) {
        FormValue one;
        one.i32 = appletInfo(0x1200, 0, 0, nullptr, nullptr);
        storeAsType(ValueForm::Int32, one, value, type);
        return;
    }
    servingProcess(id, dmaIndex, "get");
    if (id == paramDescriptionId)
        return getDescription(value, type);
    const SdkParameter* parameter = findSdkParameter(id);
    if (!parameter)
        refuse(ZU_ERR_INVALID_PARAMETER,
               "trying to get unknown SDK parameter '" + std::to_string(id) + "' on process 0!");
    if (parameter->form == ValueForm::Forwarded) {
        const int32_t result = getLowerParameter(id, value, dmaIndex, type);
        if (result != 0)
            fail(result);
        return;
    }
    if (id == channelCurrentId || id == channelVoltageId)
        return getChannelPower(id, value, type);

    const ParameterHandler* handler = findHandler(id);
    if (!handler || !handler->get)
        refuse(ZU_ERR_NOT_IMPLEMENTED, std::string("no reader for SDK parameter '") + parameter->name + "'");
    FormValue read;
    if (parameter->form == ValueForm::Text) {
        handler->get(*this, &read.text);
        giveText(read.text, value, type);
        return;
    }
    handler->get(*this, read.slot(parameter->form));
    storeAsType(parameter->form, read, value, type);
}

void ZuOmWrapperImpl::setSdkParameter(int32_t id, const void* value, uint32_t dmaIndex, int32_t type)
{
    servingProcess(id, dmaIndex, "set");
    if (id == paramDescriptionId)
        refuse(ZU_ERR_NOT_AVAILABLE, "trying to set read-only SDK parameter 'ZU_PARAM_DESCR' on process 0!");
    const SdkParameter* parameter = findSdkParameter(id);
    if (!parameter)
        refuse(ZU_ERR_INVALID_PARAMETER,
               "trying to set unknown SDK parameter '" + std::to_string(id) + "' on process 0!");
    if (!parameter->writable)
        refuse(ZU_ERR_NOT_AVAILABLE,
               std::string("trying to set read-only SDK parameter '") + parameter->name + "' on process 0!");
    const ParameterHandler* handler = findHandler(id);
    if (!handler || !handler->set)
        refuse(ZU_ERR_NOT_IMPLEMENTED, std::string("no writer for SDK parameter '") + parameter->name + "'");
    FormValue written = loadAsType(parameter->form, value, type);
    if (parameter->form == ValueForm::Text)
        handler->set(*this, written.input, true);
    else
        handler->set(*this, written.slot(parameter->form), true);
}

// The description of the parameter whose name the caller's value holds.
void ZuOmWrapperImpl::getDescription(void* value, int32_t type)
{
    if (!isTextType(type))
        fail(ZU_ERR_INVALID_TYPE);
    // The caller's buffer holds the name and then receives the answer.
    const std::string key = static_cast<const char*>(value);
    const auto it = parameterDescriptions_.find(key);
    giveText(it == parameterDescriptions_.end() ? "-" : it->second, value, type);
}

// Channel current (in A, from mA) and voltage of the camera port, read by path.
void ZuOmWrapperImpl::getChannelPower(int32_t id, void* value, int32_t type)
{
    const char* path = id == channelCurrentId ? "Device1_Process0_PortStatus_PoCXPCurrent"
                                              : "Device1_Process0_PortStatus_PoCXPVoltage";
    double reading = 0.0;
    const int32_t omId = getOmIdByName(path);
    // The design's refusal is the answer: a board held elsewhere is no internal error.
    if (const int32_t result = getLowerParameter(omId, &reading, 0, ZU_PARAM_TYPE_DOUBLE); result != 0)
        fail(result);
    if (id == channelCurrentId)
        reading /= 1000.0;
    if (type == ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS) {
        FieldParameterAccess access{};
        std::memcpy(&access, value, sizeof access);
        if (access.offset != 0 || access.count > 1 || (access.count == 1 && !access.values))
            fail(ZU_ERR_INVALID_PARAMETER);
        if (access.elementType != 5)
            fail(ZU_ERR_INVALID_TYPE);
        // The range holds no element at count 0: nothing to write.
        if (access.count == 1)
            std::memcpy(access.values, &reading, sizeof reading);
        return;
    }
    FormValue v;
    v.d = reading;
    storeAsType(ValueForm::Double, v, value, type);
}

}  // namespace zarnex
