// The grabber object's last opening steps.
#include "core/ZuControl.h"

#include "TweakProperties.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"

namespace {
using GetParameterIdByNameEntry = int32_t (*)(Zu_Struct_s*, const char*);
using SetParameterWithTypeEntry = int32_t (*)(Zu_Struct_s*, int32_t, void*, uint32_t, int32_t);
constexpr int32_t Int32ValueType = 1;
}  // namespace

// The applet entries must be bound first, as initTrampolineFirmware does, because the turbo step
// fetches its calls from the entry table.
int32_t ZuControl::finishInit()
{
    initEvents();
    return applyTurboDmaMode();
}

int32_t ZuControl::applyTurboDmaMode()
{
    using namespace quon::runtime;
    const auto idByName = entryAs<GetParameterIdByNameEntry>(&handle, EntrySlot::Zu_getParameterIdByName);
    // An applet without name lookup counts as success, unlike one that knows the parameter but has
    // no setter.
    if (!idByName)
        return 0;
    const int32_t id = callAppletEntry_Zu_getParameterIdByName(idByName, &handle, "ZU_TURBO_DMA_MODE");
    // A negative id goes back as the error; an id of 0 ends the step as success with nothing
    // written.
    if (id <= 0)
        return id;
    // An applet that names the parameter but cannot write parameters gets no
    // call through an empty slot.
    const auto setParameter = entryAs<SetParameterWithTypeEntry>(&handle, EntrySlot::Zu_setParameterWithType);
    if (!setParameter)
        return ZU_ERR_NOT_IMPLEMENTED;
    // Stays false if reading the tweak throws, so the applet is then explicitly sent 0.
    bool turbo = false;
    try {
        turbo = quon::templates::platform::readTweakBool("ZU::Ts4EnableTurboDma");
    } catch (...) {
    }
    // Widened from bool because the setter gets an untyped pointer, described only by
    // Int32ValueType.
    int32_t value = turbo ? 1 : 0;
    return callAppletEntry_Zu_setParameterWithType(setParameter, &handle, id, static_cast<void*>(&value), 0u,
                                                   Int32ValueType);
}
