// The two trampoline openings of a board without an applet argument: on the
// design already running on the board (found through applet discovery), or
// on the board's firmware design.
#include "init/GrabberInit.h"
#include "init/OpeningSteps.h"

#include "HalCalls.h"
#include "InstallDir.h"
#include "SharedLibrary.h"
#include "api/ExportFrame.h"
#include "applet/BoardChecks.h"
#include "applet/CompareNoCase.h"
#include "boards/BoardTypes.h"
#include "core/AppletCall.h"
#include "core/HalRefusals.h"
#include "core/ZuControl.h"
#include "hap/NumaSupport.h"

#include <outside/modrun.h>
#include <outside/quon_hal.h>
#include <tavrik5.h>
#include <tavrik5_applet.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace quon::runtime::init {

using hap::TraceContext;
using tools::logging::LevelInfo;
namespace hal = templates::hal;

namespace {

constexpr const char* InitFailed = "Failed to initialize frame grabber: ";

// Boards that the applet trampoline leaves to the firmware trampoline.
bool firmwareOnlyBoard(int32_t type)
{
    return (type >= 2624 && type <= 2629) || type == 2881 || type == 2882 || (type >= 3137 && type <= 3140) ||
           type == 3650 || type == 3652;
}

// The applet-discovery exports of this library, looked up when used.
struct AppletIterators {
    using GetIterator = int32_t (*)(int32_t, int32_t, void**, int32_t);
    using GetItem = void* (*)(void*, int32_t);
    using StringProperty = const char* (*)(void*, int32_t);
    using FreeIterator = int32_t (*)(void*);

    GetIterator get = ownExport<GetIterator>("Zu_getAppletIterator");
    GetItem item = ownExport<GetItem>("Zu_getAppletIteratorItem");
    StringProperty text = ownExport<StringProperty>("Zu_getAppletStringProperty");
    FreeIterator release = ownExport<FreeIterator>("Zu_freeAppletIterator");

    bool available() const { return get && item && text && release; }

    std::string filePath(void* iterator, int32_t index) const
    {
        void* record = item(iterator, index);
        const char* path = record ? text(record, 6) : nullptr;
        return path ? path : "";
    }
};

// The board's default applet when discovery lists it: only board type 2915
// has one here, the applet library Zarnex_A1.
void findDefaultApplet(int32_t boardIndex, const char* directory, std::string& found, const AppletIterators& list,
                       void* iterator, int32_t count)
{
    const int32_t type = Zu_getBoardType(boardIndex);
    const char* folder = getBoardAppletFolder(type);
    if (type != 2915 || !folder)
        return;
    std::string path = std::string(directory) + "/dll/" + folder + "/" + appletLibraryFileName("Zarnex_A1");
    if (!fileExists(path.c_str()))
        return;
    for (int32_t i = 0; i < count; ++i)
        if (list.filePath(iterator, i) == path)
            found = path;
}

// A refusal's cause noted since the opening began.
bool refusedSince(const Opening& opening) { return apiThreadState().failureCauses != opening.causesAtStart; }

// The applet found for the board, or "" with `refused` the code of a listing
// that was refused (0 when none was): the search ends at a refusal.
std::string searchApplet(const Opening& opening, int32_t boardIndex, const char* directory, int32_t boardType,
                         int32_t& refused)
{
    const AppletIterators list;
    refused = 0;
    if (!list.available())
        return {};
    std::string applet;
    void* iterator = nullptr;
    if (const int32_t found = list.get(boardIndex, 2, &iterator, 0x18); found >= 0 && iterator) {
        applet = list.filePath(iterator, 0);
        list.release(iterator);
    } else if (found < 0 && refusedSince(opening)) {
        refused = found;
        return {};
    }
    if (!applet.empty())
        return applet;
    iterator = nullptr;
    const int32_t count = list.get(boardIndex, 2, &iterator, 0x10);
    if (count < 0 && refusedSince(opening))
        refused = count;
    if (count < 0 || !iterator)
        return {};
    findDefaultApplet(boardIndex, directory, applet, list, iterator, count);
    if (applet.empty() && !normaliseBoardType(boardType))
        applet = list.filePath(iterator, 0);
    list.release(iterator);
    return applet;
}

bool endsWithHap(const std::string& path)
{
    const std::size_t point = path.rfind('.');
    return point != std::string::npos && compareNoCase(path.c_str() + point, ".hap") == 0;
}

// The design image of an applet library, loaded without calling Std_entry.
Zu_Struct_s* loadEmbeddedDesign(Opening& opening, const std::string& path)
{
    Zu_Struct_s& record = opening.record();
    auto& module = *opening.control->appletLibrary;
    module.open(path);
    if (!module.loaded())
        return opening.fail(ZU_ERR_INVALID_FILENAME, std::string(InitFailed) + "Could not open applet library");
    const auto info = module.function<ZuAppletInfoFn>("Info");
    if (!info)
        return opening.fail(ZU_ERR_INVALID_FILENAME,
                            std::string(InitFailed) + "Mandatory functions not found in applet " + path);
    int32_t size = 0;
    const char* data = nullptr;
    if (callAppletEntry_Info(info, ZU_APPLET_INFO_DESIGN_IMAGE, 0, 0, &size, &data) != 0 || !data || size <= 0)
        return opening.fail(ZU_ERR_INVALID_FILENAME,
                            std::string(InitFailed) + "Failed to get embedded HAP data from applet " + path);
    record.hapHandle =
        HapLoadDesignFromBufferFiltered(data, static_cast<size_t>(size), 0, &trampolineDesignFilter);
    if (!record.hapHandle)
        return opening.fail(ZU_ERR_FILE_NOT_FOUND,
                            std::string(InitFailed) + "Failed to load embedded HAP from applet " + path);
    return &record;
}

}  // namespace

int trampolineDesignFilter(uint32_t identifier)
{
    static constexpr uint32_t refused[] = {0x8150084, 0x8150099, 0x8150120, 0x8151000, 0x8151001,
                                           0x8151002, 0x8155000, 0x8156576, 0x8159000};
    return std::find(std::begin(refused), std::end(refused), identifier) == std::end(refused) ? 1 : 0;
}

Zu_Struct_s* initTrampolineApplet(int32_t boardIndex, const TraceContext& traceContext)
{
    Opening opening{traceContext, nullptr};
    const char* directory = templates::platform::getInstallDir();
    if (!directory)
        return opening.fail(ZU_ERR_QUONDIR_NOT_SET, std::string(InitFailed) + "QUONDIR5 not set");
    // The discovery exports are steps of this opening: a board they cannot
    // read is met again by the opening's own steps (or the firmware's), whose
    // failure is the call's one record. (The opening's frame counts no
    // depth: the first scope does, so that the second one mutes.)
    // A step refused on the way (a board entry, a lock's stopped holder,
    // whose cause the muted export noted) is the opening's answer, not "no
    // applet": the caller must not fall back to loading the FPGA.
    ApiNestingScope discoveryDepth(getLibraryLogger(), false);
    ApiNestingScope discovery(getLibraryLogger(), true);
    const int32_t boardType = Zu_getBoardType(boardIndex);
    const bool typeRefused = boardType < 0 && refusedSince(opening);
    if (!typeRefused && firmwareOnlyBoard(boardType))
        return nullptr;
    int32_t listingRefused = 0;
    const std::string applet =
        typeRefused ? "" : searchApplet(opening, boardIndex, directory, boardType, listingRefused);
    discovery.close();
    discoveryDepth.close();
    if (typeRefused)
        return opening.fail(boardType, std::string(InitFailed) + "Board type could not be read");
    if (listingRefused < 0)
        return opening.fail(listingRefused, std::string(InitFailed) + "The board's applets could not be listed");
    if (applet.empty())
        return opening.fail(ZU_ERR_NO_VALID_DESIGN, std::string(InitFailed) + "No applet found", LevelInfo);

    try {
        opening.control = newGrabberObject(boardIndex, 0);
        opening.record().appletName = copyText(applet);
    } catch (const std::bad_alloc& e) {
        return opening.fail(ZU_ERR_OUT_OF_MEMORY, std::string(InitFailed) + e.what());
    }
    Zu_Struct_s& record = opening.record();
    const HalResult<QHalDevice*> opened = hal::checked::QHalInitDeviceEx(boardIndex, 1);
    if (!opened.ok())
        return opening.fail(halRefusalCode(opened.refusal()), std::string(InitFailed) + "Board cannot be opened");
    record.device = opened.value();
    if (!record.device)
        return opening.fail(ZU_ERR_BOARD_OPEN_FAILED, std::string(InitFailed) + "Invalid board index", LevelInfo);
    ApiNestingScope nesting(getLibraryLogger(), !record.logRecursive);

    if (endsWithHap(applet)) {
        const HalResult<int32_t> boardType = hal::boardInfoInt(record.device, QHAL_INFO_BOARD_TYPE);
        if (!boardType.ok())
            return opening.fail(halRefusalCode(boardType.refusal(), record.device),
                                std::string(InitFailed) + "Board type could not be read");
        record.hapHandle =
            HapLoadHapFileWithTypeFiltered(record.appletName, boardType.value(), 0, &trampolineDesignFilter);
        if (!record.hapHandle)
            return opening.fail(ZU_ERR_FILE_NOT_FOUND, std::string(InitFailed) + "Applet file " + applet + " not found");
    } else if (!loadEmbeddedDesign(opening, applet)) {
        return nullptr;
    }
    // The design that runs is not this one (the board's answer for a design
    // it cannot attach to): the firmware form may follow. Any other refusal
    // is the answer, with its cause.
    const HalResult<int> attached = hal::checked::QHalConfigureSlave(record.device, record.hapHandle);
    if (!attached.ok() && attached.refusal().code == QHAL_ERR_INVALID_ARGUMENT)
        return opening.fail(attached.refusal().code, "Failed to load HAP in slave mode", LevelInfo);
    if (!attached.ok())
        return opening.fail(halRefusalCode(attached.refusal(), record.device), "Failed to load HAP in slave mode");
    return finishOpening(opening);
}

Zu_Struct_s* initTrampolineFirmware(int32_t boardIndex, const TraceContext& traceContext)
{
    Opening opening{traceContext, nullptr};
    if (!templates::platform::getInstallDir())
        return opening.fail(ZU_ERR_QUONDIR_NOT_SET, "QUONDIR5 not set");
    try {
        opening.control = newGrabberObject(boardIndex, 0);
    } catch (const std::bad_alloc& e) {
        return opening.fail(ZU_ERR_NOT_ENOUGH_MEMORY, std::string("Failed to create frame grabber object: ") + e.what());
    }
    Zu_Struct_s& record = opening.record();
    const HalResult<QHalDevice*> opened = hal::checked::QHalInitDeviceEx(boardIndex, 1);
    if (!opened.ok())
        return opening.fail(halRefusalCode(opened.refusal()), "Failed to initialize device");
    record.device = opened.value();
    if (!record.device)
        return opening.fail(ZU_ERR_BOARD_OPEN_FAILED, "Failed to initialize device", LevelInfo);
    ApiNestingScope nesting(getLibraryLogger(), !record.logRecursive);

    templates::hal::BoardInfoReads reads(record.device);
    const int major = reads.integer(QHAL_INFO_FIXED_MAJOR) & 0xFF;
    const int minor = reads.integer(QHAL_INFO_FIXED_MINOR) & 0xFF;
    if (reads.refused())
        return opening.fail(halRefusalCode(reads.refusal(), record.device), "Failed to read the board's firmware version");
    record.hapHandle = HapFirmwareTrampoline(major, minor);
    if (!record.hapHandle)
        return opening.fail(ZU_ERR_HAP_NOT_LOADED, "Failed to create firmware trampoline");
    if (const int32_t result = QHalConfigureFpga(record.device, record.hapHandle); result != 0)
        return opening.fail(result, "Failed to get firmware HAP");

    opening.control->bindAppletEntries();
    hap::setupNumaSupport(&record, traceContext);
    try {
        opening.control->finishInit();
    } catch (const std::bad_alloc& e) {
        return opening.fail(ZU_ERR_OUT_OF_MEMORY, std::string("Failed to initialize applet parameters: ") + e.what());
    }
    return &opening.control.release()->handle;
}

}  // namespace quon::runtime::init
