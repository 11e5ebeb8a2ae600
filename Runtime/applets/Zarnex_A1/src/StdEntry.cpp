// Std_entry and Zu_FreeGrabber: bringing an applet object up for a grabber
// and taking it down again.
#include "AppletExports.h"
#include "AppletIdentity.h"
#include "ZuOmWrapperImpl.h"

#include <outside/modrun.h>
#include <tavrik5_errors.h>

#include <cstdlib>
#include <memory>

namespace zarnex {
namespace {

// The design file named by __QUON_FORCE_EXTERNAL_HAP (any value) replaces the
// built-in image. Only a design built for this applet is taken: anything else
// would run this applet's parameters against a foreign design.
HapDesign* openExternalDesign(ZuOmWrapperImpl& applet)
{
    HapDesign* design = modrunOpenDesignFile(designName, boardType, 1);
    if (!design)
        return nullptr;
    const auto* id = static_cast<const char*>(HapGetUserInfoByName(design, ":0HAP_MULTI_DATA_ID__"));
    if (id && sameBitstreamId(id, bitstreamId))
        return design;
    logRecord(applet.getLogger(), 5,
              std::string("design file '") + designName + "' has bitstream ID " + (id ? id : "(none)")
                  + ", the applet needs " + bitstreamId);
    modrunCloseDesign(design);
    return nullptr;
}

}  // namespace
}  // namespace zarnex

using namespace zarnex;

extern "C" APPLET_EXPORT void* Std_entry(QHalDevice* board, int32_t* error, uint32_t flags)
{
    int32_t localError = 0;
    int32_t& result = error ? *error : localError;
    result = 0;

    auto applet = std::make_unique<ZuOmWrapperImpl>(1);
    result = applet->loadRuntimeEntries(runtimeLibraryName);
    if (result != 0)
        return nullptr;

    HapDesign* design = nullptr;
    if (std::getenv("__QUON_FORCE_EXTERNAL_HAP")) {
        design = openExternalDesign(*applet);
    } else {
        const EmbeddedBlob image = designImage();
        design = modrunOpenDesignFromMemory(image.data, image.size, 1);
    }
    if (!design) {
        result = ZU_ERR_HAP_NOT_LOADED;
        return nullptr;
    }

    result = applet->initRuntimeHandle(designName, board, design, flags);
    if (result != 0) {
        modrunCloseDesign(design);
        return nullptr;
    }
    applet->setBoardAndDesign(board, design);

    applet->buildNameTables();
    applet->resolveOmIds();
    applet->buildParameterInfo();
    if (const int32_t probed = applet->probeDesign(); probed != 0) {
        // Without its converter table or debug entries the applet cannot
        // serve its parameters: the opening fails, the lower handle goes. A
        // read or write the board refused is the answer, with its code.
        if (probed == ZU_ERR_INTERNAL_2)
            logRecord(applet->getLogger(), 5, "the design does not describe its debug entries and output formats");
        const RuntimeEntryTable& runtime = applet->getRuntimeTable();
        if (runtime.freeGrabber && applet->getRuntimeHandle())
            runtime.freeGrabber(applet->getRuntimeHandle());
        result = probed;
        return nullptr;
    }
    if (!(flags & 1u))
        applet->setDefaults();
    return static_cast<ZuOmWrapper*>(applet.release());
}

extern "C" APPLET_EXPORT int32_t Zu_FreeGrabber(Zu_Struct_s* handle)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    if (!applet)
        return ZU_ERR_NOT_INITIALIZED;
    int32_t result = 0;
    const RuntimeEntryTable& runtime = applet->getRuntimeTable();
    if (runtime.freeGrabber && applet->getRuntimeHandle())
        result = runtime.freeGrabber(applet->getRuntimeHandle());
    delete applet;
    handle->appletObject = nullptr;
    return result;
}
