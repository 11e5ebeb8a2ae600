/*
 * Opens a board for an applet and returns the record of the grabber object. initGrabber checks the
 * installation, the flags and the board, then takes one of two roads: openDesignFile for a
 * hardware design file, openLibrary for an applet library. When the board does not hold the
 * applet's design and can be reconfigured, both switch it, open it again through
 * reopenAfterReconfiguration and end in finishOpening like a direct opening. One Opening object
 * carries the grabber object and the trace context along; a reopening replaces the grabber object,
 * so record pointers taken earlier are no longer valid.
 */
#include "init/GrabberInit.h"

#include "FileSizeLimit.h"
#include "HalCalls.h"
#include "InstallDir.h"
#include "TweakProperties.h"
#include "api/ExportFrame.h"
#include "applet/AppletLibrary.h"
#include "applet/BoardChecks.h"
#include "boards/BoardTypes.h"
#include "core/BoardHolder.h"
#include "core/HalRefusals.h"
#include "core/ApiThreadState.h"
#include "core/ZuControl.h"
#include "hap/HapAppletLoader.h"
#include "hap/NumaSupport.h"
#include "hap/RamCalibration.h"
#include "hap/Reconfiguration.h"
#include "init/OpeningSteps.h"
#include "init/PresentBoards.h"
#include "init/SyncApiAttach.h"
#include "WriteErrorCause.h"

#include <outside/modrun.h>
#include <outside/quon_hal.h>
#include <tavrik5_errors.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <unistd.h>

namespace quon::runtime::init {

using hap::TraceContext;

namespace {

// "pid:[<inode>]", the calling process's PID namespace as the kernel names it.
std::string ownPidNamespaceText()
{
    char text[64] = {};
    // readlink writes no terminating zero, so the text is built from the returned length. A
    // failure gives "unknown", because this only decorates an error message.
    const ssize_t n = ::readlink("/proc/self/ns/pid", text, sizeof text - 1);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string("unknown");
}

constexpr const char* InitFailed = "Failed to initialize frame grabber: ";
constexpr const char* ReinitFailed = "Failed to re-initialize frame grabber after reconfiguration: ";

// Tells a path from a bare name. Both kinds of slash count, and only a path is checked for
// existence as it stands.
bool hasSeparator(const char* text) { return std::strchr(text, '/') || std::strchr(text, '\\'); }

namespace hal = templates::hal;

// Keeps three outcomes apart: yes, no, and a flag that could not be read. Callers report the last
// one with its own code instead of as a board without support.
HalResult<bool> boardIsReconfigurable(QHalDevice* device)
{
    const HalResult<int32_t> flag = hal::boardInfoInt(device, QHAL_INFO_BOARD_RECONFIGURABLE);
    if (!flag.ok())
        return flag.refusal();
    return flag.value() == 1;
}

// The design's multi-design id, at most 63 characters, empty when missing.
std::string designBitstreamId(HapDesign* design)
{
    // strnlen looks at no more than 63 characters, so a longer id is cut and a missing terminator
    // does no harm within that length.
    const auto* text = static_cast<const char*>(HapGetUserInfoByName(design, HAP_INFO_BITSTREAM_ID));
    return text ? std::string(text, strnlen(text, 63)) : std::string();
}

// The loader gets the address of the record's appletName, and openDesignFile prefers that name to
// the caller's text when it is set.
HapDesign* loadDesignFile(Zu_Struct_s& record, const char* applet, int32_t boardType)
{
    return HapLoadHapFileWithTypeEx(applet, &record.appletName, boardType, 1);
}

// The record of a design that did not load: the fixed text says only that;
// the design library's own text says why (not found, not a design, ...).
std::string designNotLoaded(const char* applet)
{
    std::string text = std::string(InitFailed) + "Failed to load HAP from applet file " + applet;
    // The reason is added only when the library gives a text that is neither null nor empty.
    if (const char* why = HapGetLastErrorText(); why && *why)
        text += std::string(" (") + why + ")";
    return text;
}

// A replacement grabber object after a reconfiguration: the board opens
// again on its new design. The master/slave object is made again too, so
// that a reconfigured slave keeps forwarding to its master.
bool reopenAfterReconfiguration(Opening& opening, int32_t boardIndex, uint32_t flags, char* appletName)
{
    // The old grabber object goes before the new one is made. From here on a reference to the old
    // record dangles, so callers must fetch opening.record() again, even though the Opening is the
    // same.
    opening.control.reset();
    try {
        opening.control = newGrabberObject(boardIndex, (flags & SlaveFlag) ? 0 : 1);
    } catch (const std::bad_alloc& e) {
        // This function takes over appletName. Until the new record holds it, an early exit has to
        // free it here; free accepts the null that openDesignFile passes.
        std::free(appletName);
        opening.fail(ZU_ERR_OUT_OF_MEMORY, std::string(ReinitFailed) + e.what());
        return false;
    }
    Zu_Struct_s& record = opening.record();
    record.appletName = appletName;
    const HalResult<QHalDevice*> reopened = hal::checked::QHalInitDeviceEx(boardIndex, static_cast<int>(flags));
    record.device = reopened.ok() ? reopened.value() : nullptr;
    // A refusal carries a code of its own, while a null device without a refusal, checked next,
    // has none and is reported as an internal error.
    if (!reopened.ok()) {
        opening.fail(halRefusalCode(reopened.refusal()), std::string(ReinitFailed) + "the board could not be opened");
        return false;
    }
    if (!record.device) {
        opening.fail(ZU_ERR_BOARD_OPEN_FAILED, std::string(ReinitFailed) + "Internal error");
        return false;
    }
    attachSyncApi(*opening.control, flags, opening.context);
    return true;
}

Zu_Struct_s* openDesignFile(Opening& opening, const char* applet, int32_t boardIndex, uint32_t flags,
                            ServiceBoardGuard* boardGuard, const OpeningOptions& options)
{
    Zu_Struct_s* record = &opening.record();
    // Only a path is checked here; a bare name is left to the design library to find.
    if (hasSeparator(applet) && !fileExists(applet))
        return opening.fail(ZU_ERR_FILE_NOT_FOUND, std::string(InitFailed) + "Applet file " + applet + " not found");
    const HalResult<int32_t> boardType = hal::boardInfoInt(record->device, QHAL_INFO_BOARD_TYPE);
    if (!boardType.ok())
        return opening.fail(halRefusalCode(boardType.refusal(), record->device),
                            std::string(InitFailed) + "Board type could not be read");
    // The design is loaded for the board's own type, which is why the type is read first.
    record->hapHandle = loadDesignFile(*record, applet, boardType.value());
    if (!record->hapHandle)
        return opening.fail(ZU_ERR_HAP_NOT_LOADED, designNotLoaded(applet));

    std::string message;
    const HalResult<bool> fits = checkHapBitstream(record->device, record->hapHandle, message);
    if (!fits.ok())
        return opening.fail(halRefusalCode(fits.refusal()), std::string(InitFailed) + "the board's design could not be read");
    // A design that does not fit is no error yet. The check's message is kept and used only if the
    // board cannot be switched.
    if (!fits.value()) {
        const HalResult<bool> reconfigurable = boardIsReconfigurable(record->device);
        if (!reconfigurable.ok())
            return opening.fail(halRefusalCode(reconfigurable.refusal(), record->device),
                                std::string(InitFailed) + message + "; whether the board can be reconfigured could not be read");
        // Two things must hold for a switch: normaliseBoardType accepts the type, and the board's
        // own flag is 1.
        if (!normaliseBoardType(boardType.value()) || !reconfigurable.value())
            return opening.fail(ZU_ERR_APPLET_NOT_FLASHED,
                                std::string(InitFailed) + message + "; reconfiguration is not supported on board");
        const std::string id = designBitstreamId(record->hapHandle);
        int32_t result = hap::reconfigureBoard(boardIndex, record, id.c_str(), boardGuard, opening.context,
                                               options.applets);
        // The board has just passed the reconfigurable test, so "not implemented" would mislead
        // the caller here and becomes an internal error.
        if (result == ZU_ERR_NOT_IMPLEMENTED)
            result = ZU_ERR_INTERNAL_2;
        // reconfigureBoard logs its own failures ("Failed to reconfigure board: ..."), so only the
        // code is passed on, without a second text.
        if (result != 0)
            return opening.failRecorded(result);
        // The board runs the design now: open it again, without a second check.
        if (!reopenAfterReconfiguration(opening, boardIndex, flags, nullptr))
            return nullptr;
        // The pointer from before the reopening belongs to a destroyed object and must not be used
        // again.
        record = &opening.record();
        const HalResult<int32_t> typeNow = hal::boardInfoInt(record->device, QHAL_INFO_BOARD_TYPE);
        if (!typeNow.ok())
            return opening.fail(halRefusalCode(typeNow.refusal(), record->device),
                                std::string(InitFailed) + "Board type could not be read");
        // The first design handle belonged to the old record, so the file is loaded once more into
        // the new one. The fit is not checked again, which also means that there is no second
        // reconfiguration.
        record->hapHandle = loadDesignFile(*record, applet, typeNow.value());
        if (!record->hapHandle)
            return opening.fail(ZU_ERR_HAP_NOT_LOADED, designNotLoaded(applet));
    }

    const int32_t result =
        hap::loadHapApplet(record, record->appletName ? record->appletName : applet,
                           static_cast<int32_t>(flags & SlaveFlag), boardGuard, opening.context);
    // As after a failed reconfiguration, only the code is handed on here.
    if (result != 0)
        return opening.failRecorded(result);
    return finishOpening(opening);
}

Zu_Struct_s* openLibrary(Opening& opening, const char* applet, int32_t boardIndex, uint32_t flags,
                         ServiceBoardGuard* boardGuard, const OpeningOptions& options)
{
    Zu_Struct_s* record = &opening.record();
    std::string path;
    // On success path holds the library to open. The other codes fall into two groups: the file
    // was not found, or the board's type got in the way.
    if (const int32_t located = locateAppletLibrary(applet, record->device, options.source, path); located != 0) {
        if (located == ZU_ERR_FILE_NOT_FOUND || located == ZU_ERR_INVALID_FILENAME) {
            // The file exists, but a name from a configuration file is accepted only from the
            // applet folders. Saying "not found" would send the user looking for a file that is
            // there.
            if (options.source == AppletSource::ConfigurationFile && hasSeparator(applet) && fileExists(applet))
                return opening.fail(located, std::string(InitFailed) + "Applet file " + applet +
                                                 " is not in an applet folder of the installation");
            const std::string notFound = std::string(InitFailed) + "Applet file " + applet + " not found";
            // A path names one place, so there is no search to describe.
            if (hasSeparator(applet))
                return opening.fail(located, notFound);
            // A name: say where it was looked for, and for which board.
            const HalResult<int32_t> typeRead = hal::boardInfoInt(record->device, QHAL_INFO_BOARD_TYPE);
            if (!typeRead.ok())
                return opening.fail(halRefusalCode(typeRead.refusal(), record->device),
                                    notFound + " (the board's type could not be read)");
            const int32_t boardType = typeRead.value();
            return opening.fail(located, notFound + " (board " + std::to_string(boardIndex) + " is a " +
                                             boardShortNameForMessage(boardType) + "; " +
                                             describeAppletSearch(applet, boardType) + ")");
        }
        // A refusal of the board names itself (Opening::fail).
        if (apiThreadState().failureCauses != opening.causesAtStart)
            return opening.fail(located, std::string(InitFailed) + "Board type could not be read");
        // Reached when no failure cause was added since the opening began, so the board answered
        // and its type is one without applets here.
        return opening.fail(located, std::string(InitFailed) + "Unsupported board type");
    }
    // The record gets its own copy, because path is a local string that is gone when this function
    // returns.
    record->appletName = copyText(path);

    std::string message;
    int32_t result = openAppletLibrary(*opening.control, path.c_str(), flags & SlaveFlag, boardGuard, message);
    // The board is asked only when the library reports that its design is not flashed. Any other
    // result gives a plain false, skips the block below and goes straight to the check of result.
    const HalResult<bool> reconfigurable =
        result == ZU_ERR_APPLET_NOT_FLASHED ? boardIsReconfigurable(record->device) : HalResult<bool>(false);
    if (!reconfigurable.ok())
        return opening.fail(halRefusalCode(reconfigurable.refusal(), record->device),
                            std::string(InitFailed) + message + "; whether the board can be reconfigured could not be read");
    if (reconfigurable.value()) {
        std::string id;
        // The id comes from the library file itself, as there is no design handle on this road.
        const int32_t asked = queryAppletBitstreamId(path.c_str(), id);
        if (asked == ZU_ERR_INVALID_FILENAME)
            return opening.fail(ZU_ERR_INVALID_FILENAME, std::string(InitFailed) + "Mandatory functions not found (" +
                                                             path + " is not an applet)");
        // When the id cannot be had for another reason, result stays ZU_ERR_APPLET_NOT_FLASHED and
        // is reported below with the message of the first try.
        if (asked == 0) {
            const int32_t reconfigured =
                hap::reconfigureBoard(boardIndex, record, id.c_str(), boardGuard, opening.context, options.applets);
            if (reconfigured != 0) {
                // The code of the reconfiguration takes the place of "not flashed"; message still
                // holds the text of the first try.
                result = reconfigured;
            } else {
                char* name = record->appletName;
                // Cleared so that the old record no longer owns the name when its object is
                // destroyed. The reopening puts the name into the new record or frees it.
                record->appletName = nullptr;
                if (!reopenAfterReconfiguration(opening, boardIndex, flags, name))
                    return nullptr;
                record = &opening.record();
                // The second try is final: if the design is still reported as not flashed, that is
                // returned and there is no further reconfiguration.
                result = openAppletLibrary(*opening.control, path.c_str(), flags & SlaveFlag, boardGuard, message);
            }
        }
    }
    if (result != 0)
        return opening.fail(result, std::string(InitFailed) + message);
    return finishOpening(opening);
}

}  // namespace

// The checks go from cheap to costly: the installation folder and flags before a grabber object
// exists, then the object, then the device, and the holder of the board once there is a device to
// ask.
Zu_Struct_s* initGrabber(const char* applet, int32_t boardIndex, uint32_t flags, ServiceBoardGuard* boardGuard,
                         const TraceContext& traceContext, const OpeningOptions& options)
{
    // Starts without a grabber object, so the first failures are reported before there is a
    // record.
    Opening opening{traceContext, nullptr};
    if (!templates::platform::getInstallDir())
        return opening.fail(ZU_ERR_QUONDIR_NOT_SET, std::string(InitFailed) + "QUONDIR5 not set");
    // One unknown bit refuses the whole call, before the flags are handed on to the board library.
    if (flags & ~ValidOpeningFlags)
        return opening.fail(ZU_ERR_INVALID_PARAMETER, std::string(InitFailed) + "Invalid flags");
    // A null applet is treated as an empty name from here on, so the later string functions never
    // see null.
    const char* text = applet ? applet : "";
    const bool designFile = isHardwareAppletFile(text);

    try {
        // The second argument is 0 for a slave and 1 otherwise, as in the reopening after a
        // reconfiguration.
        opening.control = newGrabberObject(boardIndex, (flags & SlaveFlag) ? 0 : 1);
    } catch (const std::bad_alloc& e) {
        return opening.fail(ZU_ERR_OUT_OF_MEMORY, std::string(InitFailed) + e.what());
    }
    Zu_Struct_s& record = opening.record();
    const HalResult<QHalDevice*> opened = hal::checked::QHalInitDeviceEx(boardIndex, static_cast<int>(flags));
    // The device is null both for a refusal and for a board that does not exist; the errno below
    // tells the two apart.
    record.device = opened.ok() ? opened.value() : nullptr;
    if (!record.device) {
        // The errno the entry left: 0 for no such board.
        const int error = opened.ok() ? 0 : opened.refusal().error;
        // A board there is, whose files pass the process's file-size limit.
        if (error == EFBIG)
            return opening.fail(ZU_ERR_BOARD_OPEN_FAILED,
                                std::string(InitFailed) + "Board " + std::to_string(boardIndex) +
                                    " cannot be opened: " + templates::platform::writeErrorCause(EFBIG) + " (" +
                                    std::to_string(templates::platform::fileSizeLimit()) + " bytes, ulimit -f)");
        // In use by processes of another PID namespace, whose locks mean
        // other threads here.
        if (error == EUSERS)
            return opening.fail(ZU_ERR_BOARD_LOCKED,
                                std::string(InitFailed) + "Board " + std::to_string(boardIndex) +
                                    " is in use by processes of another PID namespace than this process's (" +
                                    ownPidNamespaceText() + "); processes that share a board run in one PID namespace");
        // Its state is held by a process that is stopped (a signal, a debugger).
        if (error == EBUSY)
            return opening.fail(ZU_ERR_BOARD_LOCKED, std::string(InitFailed) + "Board " + std::to_string(boardIndex) +
                                                         " is held by a stopped process");
        // Any other refusal: the board is there, and could not be opened.
        if (error != 0)
            return opening.fail(ZU_ERR_BOARD_OPEN_FAILED,
                                std::string(InitFailed) + "Board " + std::to_string(boardIndex) + " cannot be opened: " +
                                    opened.refusal().text());
        // Only errno 0 gets here, so there is no such board, and the list of present boards shows
        // which indexes would work.
        return opening.fail(ZU_ERR_BOARD_OPEN_FAILED, std::string(InitFailed) + "Invalid board index " +
                                                          std::to_string(boardIndex) + " (boards present: " +
                                                          describePresentBoards() + ")");
    }

    // An opening that loads the design is refused while another grabber
    // acquires on the board, before its master's pipe is set up: that pipe
    // would meet the running grabber's and report a failure this refusal
    // explains. Its one record names who acquires.
    if (!(flags & SlaveFlag))
        if (const BoardHolderName holder = boardHolderName(record.device); !holder.text.empty())
            return opening.fail(ZU_ERR_BOARD_LOCKED,
                                std::string(InitFailed) + "board " + std::to_string(boardIndex) + " is in use: " +
                                    holder.text +
                                    (holder.stopped ? " is stopped while it acquires on it or holds the board's state"
                                                    : " acquires on it") +
                                    ", and a design is loaded only while no other grabber acquires");

    // Nested runtime calls (the applet's own calls during Std_entry among
    // them) are silent from here on unless the record asks for them.
    ApiNestingScope nesting(getLibraryLogger(), !record.logRecursive);
    // Comes before either road loads the applet. If the board is reconfigured later, the new
    // grabber object is attached again in reopenAfterReconfiguration.
    attachSyncApi(*opening.control, flags, traceContext);

    if (designFile)
        return openDesignFile(opening, text, boardIndex, flags, boardGuard, options);
    return openLibrary(opening, text, boardIndex, flags, boardGuard, options);
}

}  // namespace quon::runtime::init
