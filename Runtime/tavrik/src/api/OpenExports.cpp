// Grabber open and release exports: Zu_Init(Ex), Zu_InitConfig(Ex),
// Zu_InitHandle(SlaveAware), Zu_InitTrampoline and Zu_FreeGrabber.
//
// Every opening raises the library's use count and keeps it only when it
// returns a handle; Zu_FreeGrabber gives that unit back. Openings of one
// board are serialised across processes by the board's opening lock.
#include "api/ExportFrame.h"
#include "ReadBounds.h"
#include "FileOpen.h"

#include "FileSizeLimit.h"
#include "HalCalls.h"
#include "api/Trampoline.h"
#include "InterProcessLock.h"
#include "LibraryInitController.h"
#include "McfFieldTransfer.h"
#include "TavrikInitSingleton.h"
#include "TweakProperties.h"
#include "applet/BoardChecks.h"
#include "core/HalRefusals.h"
#include "core/ZuControl.h"
#include "discovery/DiscoveredAppletList.h"
#include "hap/HapAppletLoader.h"
#include "hap/NumaSupport.h"
#include "init/GrabberInit.h"
#include "init/McfHeader.h"
#include "init/OpeningSteps.h"
#include "init/SyncApiAttach.h"

#include <outside/quon_hal.h>
#include <tavrik5.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

using namespace quon::runtime;
using quon::runtime::hap::TraceContext;
using quon::templates::patterns::LibraryInitController;
using quon::templates::platform::InterProcessLock;
using quon::tools::logging::LevelError;

namespace {

constexpr size_t McfValueSize = 256;

// Steps every opening starts with: a unit of the use count (kept only on
// success) and the library start-up.
class OpeningStart {
public:
    OpeningStart() : startup_(TavrikInitSingleton::instance()) {}
    // An opening that took the start-up lock its start-up missed gives it
    // back also when it fails: a later start-up of another process must not
    // wait for this process's next opening, which may never come.
    ~OpeningStart()
    {
        if (!succeeded_ && tookMissedLock_)
            startup_->releaseInitLock();
    }
    OpeningStart(const OpeningStart&) = delete;
    OpeningStart& operator=(const OpeningStart&) = delete;

    // False (with last error -5 and a record) when the outside libraries
    // did not load.
    bool librariesReady() const
    {
        const bool missed = startup_->missedInitLock();
        if (const auto r = startup_->takeMissedInitLock(); !r.acquired()) {
            recordLastError(nullptr, ZU_ERR_BOARD_LOCKED);
            writeRecord(getLibraryLogger(), LevelError,
                        "Failed to initialize libraries: the start-up lock quon_tavrik_init_lock is held by " +
                            quon::templates::platform::describeHolder(r));
            return false;
        }
        tookMissedLock_ = missed && startup_->holdsInitLock();
        if (librariesLoaded)
            return true;
        recordLastError(nullptr, ZU_ERR_QUONDIR_NOT_SET);
        writeRecord(getLibraryLogger(), LevelError, "Failed to initialize libraries");
        return false;
    }

    // The opening returns a handle: it keeps its unit, and the first
    // successful opening of the process lets other processes start up.
    void succeeded(Zu_Struct_s* handle, bool signalSlave, bool clearLastError)
    {
        if (signalSlave)
            signalNextSlave(true);
        startup_->releaseInitLock();
        succeeded_ = true;
        use_.dismiss();
        resetGigEPortsWithoutService(handle->device, handle->hapHandle);
        if (clearLastError)
            recordLastError(handle, 0);
    }

private:
    LibraryInitController use_;
    TavrikInitSingleton* startup_;
    bool succeeded_ = false;
    mutable bool tookMissedLock_ = false;
};

// The board's opening lock, held for the scope.
class BoardLock {
public:
    explicit BoardLock(int32_t boardIndex) : lock_(lockName(boardIndex), true) { lock_.lock(); }
    ~BoardLock() { lock_.unlock(); }
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;

private:
    static std::string lockName(int32_t boardIndex)
    {
        char name[48];  // room for any board index
        std::snprintf(name, sizeof name, "quon_tavrik_board_%d_lock", boardIndex);
        return name;
    }
    InterProcessLock lock_;
};

// The board's generic-service guard for an opening by board index: taken
// before the opening lock, registered for lower handles opened meanwhile,
// handed back after the lock is released.
class RegisteredBoardGuard {
public:
    explicit RegisteredBoardGuard(int32_t boardIndex) : guard(static_cast<uint32_t>(boardIndex))
    {
        TavrikInitSingleton::instance()->setServiceBoardGuard(guard.boardIndex, &guard);
    }
    ~RegisteredBoardGuard() { guard.resumeService(); }
    RegisteredBoardGuard(const RegisteredBoardGuard&) = delete;
    RegisteredBoardGuard& operator=(const RegisteredBoardGuard&) = delete;

    ServiceBoardGuard guard;
};

// ",board-serial=<hex>,board-type=<hex>" of an opened board.
std::string boardIdentityPieces(Zu_Struct_s* handle)
{
    return traceBoardInfo(handle->device, "board-serial", QHAL_INFO_BOARD_SERIAL) +
           traceBoardInfo(handle->device, "board-type", QHAL_INFO_BOARD_TYPE);
}

// Releases a handle as Zu_FreeGrabber does, without its frame and without
// touching the use count.
void releaseGrabber(Zu_Struct_s* handle)
{
    ZuControl* control = ZuControl::fromHandle(handle);
    control->releaseForFree();
    delete control;
}

bool readBoolSetting(const char* name)
{
    try {
        return quon::templates::platform::readTweakBool(name);
    } catch (...) {
        return false;
    }
}

// Opening by board index with a named applet: Zu_InitEx and Zu_InitConfigEx.
Zu_Struct_s* openByIndex(const char* applet, int32_t boardIndex, uint32_t flags, ServiceBoardGuard& guard,
                         const TraceContext& context, AppletSource source)
{
    DiscoveredAppletList applets;
    return init::initGrabber(applet, boardIndex, flags, &guard, context, {source, &applets});
}

// A master's handle opened while an opening of the same board runs in this
// process (its guard is registered; the board lock lets no other opening of
// the board run meanwhile) is that opening's applet's lower handle. The
// opening's own handle serves the board's slaves, in the applet's ids; a
// second server on the board's endpoint would only be refused.
bool servedByOpening(uint32_t flags, int32_t boardIndex)
{
    return (flags & init::SlaveFlag) == 0 &&
           TavrikInitSingleton::instance()->serviceBoardGuard(static_cast<uint32_t>(boardIndex)) != nullptr;
}

// Zu_InitHandle and Zu_InitHandleSlaveAware: a grabber on a device and a
// design the caller holds (an applet's lower handle).
Zu_Struct_s* openOnHandles(const char* exportName, const char* hapName, QHalDevice* device, HapDesign* design,
                           std::optional<uint32_t> slaveAwareFlags, int32_t allocationCode)
{
    OpeningStart start;
    if (!start.librariesReady())
        return nullptr;
    // Normally called from inside another opening: nested records are
    // silent unless recursive logging is on.
    ApiNestingScope nesting(getLibraryLogger(), !readBoolSetting("Internal::LogRecursive"));
    auto formatter = [&] { return traceBoardHandle(device) + tracePiece("applet", hapName); };
    ExportFrame frame(nullptr, exportName, __FILE_NAME__, __LINE__, formatter, Nesting::None);
    try {
        if (!hapName || !device || !design) {
            frame.fail(ZU_ERR_INVALID_HANDLE,
                       "Failed to initialize frame grabber handle: One of function arguments is invalid");
            return nullptr;
        }
        const HalResult<int32_t> indexRead = quon::templates::hal::boardInfoInt(device, QHAL_INFO_BOARD_INDEX);
        if (!indexRead.ok()) {
            frame.fail(halRefusalCode(indexRead.refusal(), device),
                       "Failed to initialize frame grabber handle: the board's index could not be read");
            return nullptr;
        }
        const int32_t boardIndex = indexRead.value();
        if (boardIndex < 0) {
            frame.fail(ZU_ERR_INVALID_HANDLE, "Failed to initialize frame grabber handle: Invalid board handle");
            return nullptr;
        }
        ServiceBoardGuard* guard = TavrikInitSingleton::instance()->serviceBoardGuard(static_cast<uint32_t>(boardIndex));
        std::optional<BoardLock> boardLock;
        if (slaveAwareFlags)
            boardLock.emplace(boardIndex);

        auto control = init::newGrabberObject(boardIndex, 0);
        Zu_Struct_s& record = control->handle;
        record.device = device;
        record.hapHandle = design;
        record.deviceNotOwned = 1;
        record.hapNotOwned = 1;
        // The design's name stands for the applet in what this handle saves.
        record.appletName = ::strdup(hapName);
        if (!record.appletName)
            throw std::bad_alloc();
        if (slaveAwareFlags && !servedByOpening(*slaveAwareFlags, boardIndex))
            init::attachSyncApi(*control, *slaveAwareFlags, formatter);
        const int32_t slaveFlag = slaveAwareFlags ? static_cast<int32_t>(*slaveAwareFlags & init::SlaveFlag) : 0;
        const int32_t result = hap::loadHapApplet(&record, hapName, slaveFlag, guard, formatter);
        recordLastError(nullptr, result);
        frame.report(result);
        if (result != 0)
            return nullptr;
        control->bindAppletEntries();
        hap::setupNumaSupport(&record, formatter);
        Zu_Struct_s* handle = &control.release()->handle;
        start.succeeded(handle, false, false);
        return handle;
    } catch (const std::bad_alloc& e) {
        frame.fail(allocationCode, (std::string("Failed to create frame grabber object: ") + e.what()).c_str());
        return nullptr;
    }
}

}  // namespace

Zu_Struct_s* quon::runtime::openTrampoline(int32_t boardIndex, TrampolineForms forms)
{
    return exportBoundary(nullptr, "Zu_InitTrampoline", [&]() -> Zu_Struct_s* {
        OpeningStart start;
        if (!start.librariesReady())
            return nullptr;
        std::string identity;
        auto formatter = [&] { return tracePiece("board-index", static_cast<uint32_t>(boardIndex)) + identity; };
        ExportFrame frame(nullptr, "Zu_InitTrampoline", __FILE_NAME__, __LINE__, formatter, Nesting::None);
        BoardLock boardLock(boardIndex);
        const HalResult<QHalDevice*> got = quon::templates::hal::getDevice(boardIndex);
        if (!got.ok()) {
            frame.fail(halRefusalCode(got.refusal()), "The board could not be opened");
            return nullptr;
        }
        QHalDevice* device = got.value();
        if (!device) {
            frame.fail(ZU_ERR_INVALID_BOARD_NUMBER, "Invalid board index");
            return nullptr;
        }
        // Held until the trampoline's own device is open, so the board stays known.
        struct PutBack {
            QHalDevice* device;
            // A put-back refused: nothing to retry, the reference ends with the process.
            ~PutBack() { (void)QHalPutDevice(device); }
        } putBack{device};
        // The firmware form loads the FPGA: only over a board with no design
        // to attach to, never after a refusal (the board held, an entry that
        // failed), which is the answer.
        const uint32_t causes = apiThreadState().failureCauses;
        Zu_Struct_s* handle = init::initTrampolineApplet(boardIndex, formatter);
        if (!handle && forms == TrampolineForms::AttachOrFirmware && apiThreadState().failureCauses == causes)
            handle = init::initTrampolineFirmware(boardIndex, formatter);
        if (!handle) {
            frame.report(readLastError(nullptr));
            return nullptr;
        }
        identity = boardIdentityPieces(handle);
        start.succeeded(handle, true, false);
        return handle;
    });
}

extern "C" {

TAVRIK5_API Zu_Struct_s* Zu_InitEx(const char* applet, int32_t boardIndex, uint32_t flags)
{
    return exportBoundary(nullptr, "Zu_InitEx", [&]() -> Zu_Struct_s* {
        OpeningStart start;
        if (!start.librariesReady())
            return nullptr;
        std::string identity;
        auto formatter = [&] {
            return tracePiece("board-index", static_cast<uint32_t>(boardIndex)) + tracePiece("applet", applet) +
                   tracePiece("flags", static_cast<int32_t>(flags)) + identity;
        };
        ExportFrame frame(nullptr, "Zu_InitEx", __FILE_NAME__, __LINE__, formatter, Nesting::None);
        if (!applet || !*applet) {
            frame.fail(ZU_ERR_INVALID_FILENAME, "Failed to initialize frame grabber: Invalid file name");
            return nullptr;
        }
        RegisteredBoardGuard guard(boardIndex);
        Zu_Struct_s* handle = nullptr;
        {
            BoardLock boardLock(boardIndex);
            handle = openByIndex(applet, boardIndex, flags, guard.guard, formatter, AppletSource::Caller);
            if (!handle) {
                frame.report(readLastError(nullptr));
                return nullptr;
            }
            identity = boardIdentityPieces(handle);
            start.succeeded(handle, true, true);
        }
        return handle;
    });
}

TAVRIK5_API Zu_Struct_s* Zu_Init(const char* applet, int32_t boardIndex) { return Zu_InitEx(applet, boardIndex, 0); }

TAVRIK5_API Zu_Struct_s* Zu_InitConfigEx(const char* configFile, int32_t boardIndex, uint32_t flags)
{
    return exportBoundary(nullptr, "Zu_InitConfigEx", [&]() -> Zu_Struct_s* {
        OpeningStart start;
        if (!start.librariesReady())
            return nullptr;
        std::string identity;
        // An applet named by a later key because the line of an earlier one
        // was not taken: what to mend, in every record of the opening.
        std::string passedOverNote;
        auto formatter = [&] {
            return tracePiece("board-index", static_cast<uint32_t>(boardIndex)) +
                   tracePiece("config-file", configFile) + tracePiece("flags", static_cast<int32_t>(flags)) +
                   passedOverNote + identity;
        };
        ExportFrame frame(nullptr, "Zu_InitConfigEx", __FILE_NAME__, __LINE__, formatter, Nesting::None);
        RegisteredBoardGuard guard(boardIndex);
        BoardLock boardLock(boardIndex);
        auto fail = [&](int32_t code, const std::string& text) -> Zu_Struct_s* {
            frame.fail(code, text.c_str());
            return nullptr;
        };
        if (!configFile)
            return fail(ZU_ERR_INVALID_FILENAME, "Failed to initialize and configure frame grabber: Invalid config file");
        // A save of the pair that ended half way is finished before the file is read.
        if (std::string unfinished; finishLeftConfiguration(configFile, unfinished) != 0)
            return fail(ZU_ERR_BAD_CONFIG_FILE, "Failed to initialize and configure frame grabber: " + unfinished);
        quon::templates::platform::NotPlain kind{};
        if (std::FILE* file = quon::templates::platform::openReadStream(configFile, quon::templates::platform::kConfigurationFile, "re", &kind)) {
            (void)quon::templates::platform::closeStream(file);  // read only
        } else {
            const int refused = errno;
            const std::string why = kind != quon::templates::platform::NotPlain::none
                                        ? quon::templates::platform::refusedFileText("", kind)
                                    : refused == ENOENT ? " not found"
                                                        : " cannot be read";
            return fail(ZU_ERR_INVALID_FILENAME,
                        std::string("Failed to initialize and configure frame grabber: File ") + configFile + why);
        }

        char applet[McfValueSize];
        std::string passedOver;
        if (const std::string problem = init::mcfHeaderProblem(configFile, applet, sizeof applet, &passedOver);
            !problem.empty())
            return fail(ZU_ERR_BAD_CONFIG_FILE, "Failed to initialize frame grabber: Invalid file format (" + problem + ")");

        if (!passedOver.empty())
            passedOverNote = tracePiece("applet-source", std::string("the applet '") + applet + "' was " + passedOver);
        Zu_Struct_s* handle =
            openByIndex(applet, boardIndex, flags, guard.guard, formatter, AppletSource::ConfigurationFile);
        if (!handle) {
            frame.report(readLastError(nullptr));
            return nullptr;
        }
        identity = boardIdentityPieces(handle);
        using LoadConfig = int32_t (*)(Zu_Struct_s*, const char*);
        const auto loadConfig = init::ownExport<LoadConfig>("Zu_loadConfig");
        const int32_t loaded = loadConfig ? loadConfig(handle, configFile) : ZU_ERR_NOT_IMPLEMENTED;
        if (loaded < 0) {
            releaseGrabber(handle);
            recordLastError(nullptr, loaded);
            if (!loadConfig)
                frame.logFailure(loaded, "Failed to initialize and configure frame grabber: ");
            frame.report(loaded);
            return nullptr;
        }
        start.succeeded(handle, true, true);
        return handle;
    });
}

TAVRIK5_API Zu_Struct_s* Zu_InitConfig(const char* configFile, int32_t boardIndex)
{
    return Zu_InitConfigEx(configFile, boardIndex, 0);
}

TAVRIK5_API Zu_Struct_s* Zu_InitHandle(const char* hapName, QHalDevice* device, HapDesign* design)
{
    return exportBoundary(nullptr, "Zu_InitHandle", [&] {
        return openOnHandles("Zu_InitHandle", hapName, device, design, std::nullopt, ZU_ERR_NOT_ENOUGH_MEMORY);
    });
}

TAVRIK5_API Zu_Struct_s* Zu_InitHandleSlaveAware(const char* hapName, QHalDevice* device, HapDesign* design,
                                                 uint32_t flags)
{
    return exportBoundary(nullptr, "Zu_InitHandleSlaveAware", [&] {
        return openOnHandles("Zu_InitHandleSlaveAware", hapName, device, design, flags, ZU_ERR_OUT_OF_MEMORY);
    });
}

TAVRIK5_API Zu_Struct_s* Zu_InitTrampoline(int32_t boardIndex)
{
    return openTrampoline(boardIndex, TrampolineForms::AttachOrFirmware);
}

TAVRIK5_API int32_t Zu_FreeGrabber(Zu_Struct_s* handle)
{
    return exportBoundary(handle, "Zu_FreeGrabber", [&]() -> int32_t {
        ZuControl* control = ZuControl::fromHandle(handle);
        {
            ExportFrame frame(handle, "Zu_FreeGrabber", __FILE_NAME__, __LINE__,
                              [&] { return control ? traceGrabberHandle(handle) : std::string(); });
            if (!control)
                return frame.fail(ZU_ERR_NOT_INITIALIZED, "Framegrabber not initialized");
            // The handle is about to become invalid: the trace ends first.
        }
        control->releaseForFree();
        delete control;
        writeExitingRecord(__FILE_NAME__, __LINE__, "Zu_FreeGrabber");
        LibraryInitController::deinit();
        return 0;
    });
}

}  // extern "C"
