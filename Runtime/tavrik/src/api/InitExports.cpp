// Library initialisation exports: the start and end of an application's use
// of the runtime, and the start-up order of processes that share a board.
#include "api/ExportFrame.h"
#include "LibraryInitController.h"
#include "MasterSlaveSync.h"
#include "HalCalls.h"
#include "QuonHalBinding.h"
#include "core/HalRefusals.h"
#include "RuntimeDir.h"
#include "TavrikInitSingleton.h"

#include <tavrik5.h>

#include <cstdlib>
#include <mutex>
#include <string>

using namespace quon::runtime;
using quon::templates::patterns::LibraryInitController;
namespace flags = startupflags;

namespace {

// Setting the installation directory writes the process environment; the
// lock keeps two starting threads from writing it at once.
std::mutex environmentMutex;

constexpr uint32_t sequential = 0x8;
constexpr uint32_t waitForService = 0x4;
constexpr uint32_t masterAllowed = 0x1 | 0x4 | 0x8 | 0x10;
constexpr uint32_t slaveAllowed = 0x2 | 0x4 | 0x8 | 0x10;

bool masterFlagsValid(uint32_t f)
{
    const uint32_t allowed = masterAllowed | ((f & sequential) ? flags::expectedSlavesMask : 0);
    return (f & ~allowed) == 0;
}

bool slaveFlagsValid(uint32_t f)
{
    const uint32_t allowed = slaveAllowed | ((f & sequential) ? flags::slaveNumberMask : 0);
    return (f & ~allowed) == 0;
}

// The fixed record of a slave whose turn did not come says only that; this
// says why, and where the slave looked for its master.
std::string slaveWaitFailed(int32_t result, const char* sharingId, uint32_t timeoutMs)
{
    std::string text = "Failed to init libraries: Time-out or abort while waiting for slave to be scheduled";
    const std::string id = std::string("sharing id \"") + (sharingId ? sharingId : "") + "\"";
    if (result == ZU_ERR_TIMEOUT) {
        std::string folder;
        try {
            folder = quon::templates::platform::privateRuntimeDir();
        } catch (...) {
        }
        text += " (no turn within " + std::to_string(timeoutMs) + " ms: no master of " + id +
                " in the runtime folder " + folder +
                " has opened its grabber and let its slaves go on, or a slave before this one has not started)";
    } else if (result == ZU_ERR_ABORTED) {
        text += " (Zu_AbortInitLibraries was called)";
    } else {
        text += " (every slave number of " + id + " is taken by a live slave)";
    }
    return text;
}

}  // namespace

extern "C" {

TAVRIK5_API int32_t Zu_InitLibrariesEx(const char* installDir, uint32_t startFlags, const char* sharingId,
                                       uint32_t timeoutMs)
{
    return exportBoundary(nullptr, "Zu_InitLibrariesEx", [&]() -> int32_t {
        if (installDir && *installDir) {
            std::lock_guard<std::mutex> guard(environmentMutex);
            setenv("QUONDIR5", installDir, 1);
            setenv("QUONDIR5_32", installDir, 1);
        }
        LibraryInitController use;
        TavrikInitSingleton* startup = TavrikInitSingleton::instance();
        // A start-up that fails lets the next process start at once instead
        // of keeping the machine-wide start-up lock until this process ends.
        struct ReleaseOnFailure {
            TavrikInitSingleton* startup;
            bool succeeded = false;
            ~ReleaseOnFailure()
            {
                if (!succeeded)
                    startup->releaseInitLock();
            }
        } release{startup};
        if (!librariesLoaded) {
            recordLastError(nullptr, ZU_ERR_QUONDIR_NOT_SET);
            writeRecord(getLibraryLogger(), quon::tools::logging::LevelError, "Failed to initialize libraries");
            return ZU_ERR_QUONDIR_NOT_SET;
        }
        ExportFrame frame(nullptr, "Zu_InitLibrariesEx", __FILE_NAME__, __LINE__, [&] {
            return tracePiece("quondir", installDir, "<default>") + tracePiece("flags", startFlags) +
                   tracePiece("master-id", sharingId, "<none>") + tracePiece("timeout", timeoutMs);
        }, Nesting::None);
        if (int32_t r = halAnswer(quon::templates::hal::checked::QHalInitLibraries()); r != 0)
            return frame.finish(r, "Failed to init libraries: ");
        // The libraries are up. Waiting for the service or for this slave's
        // turn must not hold the machine-wide start-up lock: the master that
        // the slave waits for needs it to start (slaves may start first).
        if (startFlags & (waitForService | flags::slave))
            startup->releaseInitLock();
        if (startFlags & waitForService) {
            if (int32_t r = waitForGenericService(timeoutMs); r != 0)
                return frame.finish(r, "Failed to wait for service: ");
        }
        if (startFlags & flags::master) {
            if (!masterFlagsValid(startFlags))
                return frame.fail(ZU_ERR_INVALID_PARAMETER,
                                  "Failed to init libraries: Invalid combination of flags for master mode");
            if ((startFlags & sequential) && (startFlags & flags::expectedSlavesMask) == 0)
                return frame.fail(ZU_ERR_INVALID_PARAMETER,
                                  "Failed to init libraries: Invalid number of slaves for sequential startup");
            if (int32_t r = prepareMasterStartup(startFlags, sharingId); r != 0)
                return frame.fail(r, "Failed to prepare master synchronization");
        } else if (startFlags & flags::slave) {
            if (!slaveFlagsValid(startFlags))
                return frame.fail(ZU_ERR_INVALID_PARAMETER,
                                  "Failed to init libraries: Invalid combination of flags for slave mode");
            if (int32_t r = waitForSlaveTurn(startFlags, sharingId, timeoutMs); r != 0)
                return frame.fail(r, slaveWaitFailed(r, sharingId, timeoutMs).c_str());
        }
        release.succeeded = true;
        startup->releaseInitLock();
        use.dismiss();
        recordLastError(nullptr, 0);
        return 0;
    });
}

TAVRIK5_API int32_t Zu_InitLibraries(const char* installDir) { return Zu_InitLibrariesEx(installDir, 0, nullptr, 0); }

TAVRIK5_API void Zu_AbortInitLibraries(void) { initAborted = true; }

TAVRIK5_API void Zu_InitLibrariesStartNextSlave(void)
{
    exportBoundary(nullptr, "Zu_InitLibrariesStartNextSlave", [&]() -> int32_t {
        ExportFrame frame(nullptr, "Zu_InitLibrariesStartNextSlave", __FILE_NAME__, __LINE__,
                          [] { return std::string(); }, Nesting::None);
        return frame.finish(signalNextSlave(false), "");
    });
}

TAVRIK5_API void Zu_FreeLibraries(void)
{
    exportBoundary(nullptr, "Zu_FreeLibraries", [&]() -> int32_t {
        (void)QHalFreeLibraries();  // the process lets the libraries go: nothing to do on a refusal
        releaseMasterSlaveSync();
        LibraryInitController::deinit();
        return 0;
    });
}

}  // extern "C"
