#include "core/ZuControl.h"

#include "events/EventEngine.h"

#include "ForkSafety.h"
#include "Logging.h"
#include "TweakProperties.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"

#include <outside/modrun.h>
#include <outside/quon_hal.h>

#include <cstdlib>
#include <new>

using namespace quon::runtime;
using quon::templates::platform::SharedLibrary;

ZuControl::ZuControl() : appletLibrary(std::make_unique<SharedLibrary>("", true, false))
{
    handle.control = this;
    quon::templates::platform::countForks();
    openedInForkGeneration = quon::templates::platform::forkGeneration();
    // Room for 4096 open grabbers; one more is refused like any failed allocation.
    enlist();
    if (!quon::runtime::grabberRegistry().add(&handle)) {
        delist();
        throw std::bad_alloc();
    }
}

ZuControl::~ZuControl()
{
    // The order matters: the applet's Zu_FreeGrabber runs while the device,
    // the design image and the applet library are still there; the FPGA is
    // released before the device is freed; the applet library is unloaded
    // after its last call and before the design image it may have handed out.
    delist();
    destroyEventTables();
    releaseApplet();
    if (handle.device && !handle.deviceNotOwned) {
        quon::runtime::memoryRegistry().retireOwnedBy(handle.device);  // the slaves' memories it served
        (void)QHalFreeDevice(handle.device);  // teardown: a refused free leaves nothing to retry with
    }
    appletLibrary.reset();
    if (handle.hapHandle && !handle.hapNotOwned)
        HapUnloadHapFile(handle.hapHandle);
    std::free(handle.appletName);
    handle.appletName = nullptr;
    if (handle.omsInterface && destroyOmsInterface)
        destroyOmsInterface(handle.omsInterface);
    handle.omsInterface = nullptr;
    if (handle.syncApi && destroySyncApi)
        destroySyncApi(handle.syncApi);
    handle.syncApi = nullptr;
    // From here on the handle and the memories made with it are refused.
    quon::runtime::memoryRegistry().retireOwnedBy(&handle);
    quon::runtime::grabberRegistry().retire(&handle);
}

void ZuControl::releaseApplet()
{
    if (!handle.appletObject)
        return;
    if (auto freeGrabber = entryAs<ZuFreeGrabberEntry>(&handle, EntrySlot::Zu_FreeGrabber))
        callAppletEntry_Zu_FreeGrabber(freeGrabber, &handle);  // result not looked at
    if (!handle.device || handle.deviceNotOwned)
        return;
    bool unload = false;
    try {
        unload = quon::templates::platform::readTweakBool("ZU::UnloadFPGAOnFree");
    } catch (...) {
    }
    // Teardown of a grabber being freed: a refusal leaves nothing to retry,
    // and the next opening loads the FPGA as it needs.
    if (unload)
        (void)QHalUnloadFpga(handle.device);
    (void)QHalReleaseFpga(handle.device);
}

quon::tools::logging::Logger& ZuControl::lookUpLogger()
{
    auto* found = &quon::tools::logging::Logging::getLogger("quon.tavrik.ZuControl");
    logger.store(found, std::memory_order_release);
    return *found;
}
