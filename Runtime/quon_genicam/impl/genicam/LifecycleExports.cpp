// Library and board lifecycle: the library's use count, the outside
// libraries it binds, and board handles made on tavrik5 grabbers.
#include "ApiFrame.h"
#include "board/HalRefusal.h"

#include "InstallDir.h"
#include "LibraryInitController.h"
#include "LibraryLogger.h"
#include "ModelCodes.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "TavrikBinding.h"
#include "outside/quon_hal.h"

#include <tavrik5_handle.h>

#include <exception>
#include <memory>
#include <new>

using namespace quon::genicam;
using namespace quon::genicam::api;
using quon::templates::patterns::LibraryInitController;

namespace {

enum : int32_t { kNotEnoughMemory = -1018, kBoardInitFailed = -40018 };

void noTearDown() {}
// The results are not used: a library that did not load is loaded again on
// the first call of one of its functions.
void startQuonHal() { quon::templates::platform::loadQuonHal(); }
void startModrun() { quon::templates::platform::loadModrun(); }
void startTavrik() { LoadTavrikLibrary(nullptr); }

// The tear-down is kept only while the library is in use; start runs at once.
void registerInitDeinit(void (*start)(), LibraryInitController::TearDown tearDown)
{
    LibraryInitController::addTearDown(tearDown);
    start();
}

std::string boardTypeNotServed(const Zu_Struct_s* grabber)
{
    return "Board type does not support GenICam interface: board " +
           boardIndexText(grabber->device) + " is of type " +
           boardInfoText(grabber->device, QHAL_INFO_BOARD_TYPE, [](int32_t type) { return std::to_string(type); }) +
           ", which has no camera ports that this library serves; camera control needs a board of a CoaXPress, "
           "Camera Link HS, Camera Link or GigE type";
}

}  // namespace

extern "C" {

void GenICamInit(void)
{
    takeLibraryUse();
    registerInitDeinit(startQuonHal, noTearDown);
    registerInitDeinit(startModrun, noTearDown);
    registerInitDeinit(startTavrik, noTearDown);
    getLibraryLogger();
}

void GenICamDeinit(void)
{
    LibraryInitController::deinit();
    resetLibraryLogger();
}

int32_t Qgc_initBoardEx(Zu_Struct_s* grabber, uint32_t flags, QgcBoardHandle** boardOut, uint32_t portMask,
                        uint32_t /*reserved*/)
{
    takeLibraryUse();
    if (LibraryInitController::useCount() == 1) {
        // First use: the library initialises itself for the application and
        // ends that with its last release.
        LibraryInitController::addTearDown(GenICamDeinit);
        GenICamInit();
    }
    bool keepUse = false;
    int32_t result = kOk;
    {
        QGC_TRACE("Qgc_initBoardEx", [&] { return argGrabber(grabber, portMask); });
        result = guarded(trace, [&]() -> int32_t {
            if (!grabber)
                return trace.fail(kOutOfRange, "Invalid ZU handle");
            if (!boardOut)
                return trace.fail(kOutOfRange, "Invalid board handle pointer");
            std::unique_ptr<CDriver> driver;
            try {
                driver = std::make_unique<CDriver>();
            } catch (...) {
                *boardOut = nullptr;
                return trace.fail(kNotEnoughMemory, "Not enough memory to allocate board handle");
            }
            int32_t code = kOk;
            try {
                code = driver->Init(grabber, flags & 1u);
            } catch (const HalRefusal& e) {
                // The hardware library's own answer (a board held elsewhere, say).
                *boardOut = nullptr;
                return trace.fail(e.code(), (std::string("Board initialization failed: ") + e.what()).c_str());
            } catch (const std::exception& e) {
                *boardOut = nullptr;
                return trace.failException(kBoardInitFailed, std::string("Board initialization failed: ") + e.what());
            }
            if (code == kBoardTypeNotServed) {
                *boardOut = nullptr;
                return trace.fail(code, boardTypeNotServed(grabber).c_str());
            }
            if (code != kOk) {
                *boardOut = nullptr;
                return code;
            }
            keepUse = true;
            *boardOut = handleOf(driver.release());
            trace.append(argBoard(*boardOut));
            return kOk;
        });
    }
    if (!keepUse)
        releaseLibraryUse();
    return result;
}

int32_t Qgc_initBoard(Zu_Struct_s* grabber, uint32_t flags, QgcBoardHandle** boardOut)
{
    return Qgc_initBoardEx(grabber, flags, boardOut, 0xFFFF, 0);
}

void Qgc_freeBoard(QgcBoardHandle* board)
{
    {
        QGC_TRACE("Qgc_freeBoard", [&] { return argBoard(board); });
        // An inherited board's monitor thread is its parent's: freeing it
        // here would wait for a thread that does not run in this process.
        if (refusedBoard(trace, board))
            return;
        // Destroying the board waits for the thread that runs its event
        // callback: from inside that callback it would wait for itself.
        if (driverOf(board)->IsInsideEventCallback()) {
            trace.fail(kBlockedByCaller, "Board cannot be freed from inside its own event callback");
            return;
        }
        // The board goes first and the use after the leaving record, so that
        // a last release cannot pull the loggers from under either.
        delete driverOf(board);
    }
    releaseLibraryUse();
}

}  // extern "C"
