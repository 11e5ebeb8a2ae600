// Applet discovery for applications: iterators over a board's applets, their
// items and properties, and the installed applet of the running design.
#include "api/ExportFrame.h"
#include "core/HalRefusals.h"
#include "HalCalls.h"
#include "InstallDir.h"
#include "LibraryInitController.h"
#include "QuonHalBinding.h"
#include "TavrikInitSingleton.h"
#include "applet/BoardChecks.h"
#include "boards/BoardTypes.h"
#include "discovery/AppletIterator.h"
#include "discovery/FindApplet.h"

#include <tavrik5.h>

#include <cstring>
#include <new>
#include <string>

namespace rt = quon::runtime;
using quon::templates::patterns::LibraryInitController;
using rt::ExportFrame;
using rt::Nesting;
using rt::recordLastError;
using rt::tracePiece;

namespace {

// The handles an application holds are the runtime's own objects under the public type names, so
// these helpers only cast. They check nothing, and null stays null, so each export tests its
// iterator before using the result.
rt::AppletIterator* internal(AppletIterator* iterator) { return reinterpret_cast<rt::AppletIterator*>(iterator); }
const rt::AppletRecord* internal(const AppletRecord* item) { return reinterpret_cast<const rt::AppletRecord*>(item); }
// The C interface hands out records without const, hence the const_cast. The property exports read
// a record they get back through the const overload above. Null passes through, which the item and
// find exports use for their "no record" answer.
AppletRecord* external(const rt::AppletRecord* item)
{
    return reinterpret_cast<AppletRecord*>(const_cast<rt::AppletRecord*>(item));
}

// Returns true once the libraries are loaded. It runs before an export has a frame, so a failure
// goes to the library logger instead of a frame.
bool startLibraries(const char* failureMessage)
{
    // Called for its effect, and its result is dropped. It has to come before the flag is read on
    // the next line.
    rt::TavrikInitSingleton::instance();
    if (rt::librariesLoaded)
        return true;
    recordLastError(nullptr, ZU_ERR_QUONDIR_NOT_SET);
    rt::writeRecord(rt::getLibraryLogger(), quon::tools::logging::LevelError, failureMessage);
    return false;
}

// The frame of the item, lookup and property exports.
template <typename Formatter>
ExportFrame<Formatter> discoveryFrame(const char* name, int line, Formatter formatter)
{
    // The null handle means that no grabber takes part, so errors are recorded without one. The
    // formatters capture the export's parameters by reference, so the frame must stay a local of
    // the export.
    return ExportFrame<Formatter>(nullptr, name, __FILE_NAME__, line, std::move(formatter), Nesting::None);
}

// A property read: null item and unknown ids fail; a read that passes its
// checks leaves 0 as the last error.
template <typename Frame, typename Read>
auto readProperty(Frame& frame, const AppletRecord* item, Read read) -> decltype(read(*internal(item)))
{
    // This test must come before the reader runs, because the item is dereferenced for it. The
    // empty braces give an empty optional, which the callers take as failure.
    if (!item) {
        frame.fail(ZU_ERR_INVALID_HANDLE, "Failed to get applet property: Applet iterator item is null");
        return {};
    }
    // Cleared before the read, so that a refusal below can still replace the 0 with its own code.
    recordLastError(nullptr, 0);
    auto value = read(*internal(item));
    // This tests whether there is an optional value, not what it holds. A number 0 or a null text
    // inside a filled optional counts as a successful read.
    if (!value)
        frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get applet property: Applet property is not supported");
    return value;
}

}  // namespace

extern "C" {

// Scans a board and returns the number of applets, or a negative code. On success, even with a
// count of 0, the caller owns the iterator and must pass it to Zu_freeAppletIterator, which also
// gives back the library use. On failure *iterator is not written.
TAVRIK5_API int32_t Zu_getAppletIterator(int32_t boardIndex, int32_t source, AppletIterator** iterator, int32_t flags)
{
    return rt::exportBoundary(nullptr, "Zu_getAppletIterator", [&]() -> int32_t {
        // Holds the library for the length of the call. An early return ends that use, and only
        // the dismiss on the success path lets it go on.
        LibraryInitController use;
        if (!startLibraries("Failed to intialize libraries"))
            return ZU_ERR_QUONDIR_NOT_SET;
        // Declared after the use guard and therefore destroyed before it, so the frame closes
        // while the library is still held.
        auto frame = discoveryFrame("Zu_getAppletIterator", __LINE__, [&] {
            return tracePiece("board-index", boardIndex) + tracePiece("source", source) + tracePiece("flags", flags);
        });
        // Checked here: the scan's result would otherwise be stored through null.
        if (!iterator)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get applet iterator: Invalid parameter");
        // The nothrow form turns a failed allocation into null, which becomes an error code
        // instead of an exception.
        auto* made = new (std::nothrow) rt::AppletIterator;
        if (!made)
            return frame.fail(ZU_ERR_NOT_ENOUGH_MEMORY,
                              "Failed to get applet iterator: No memory enough for new allocation");
        // The scan fills the new iterator. A negative result is an error code, and zero or more is
        // the count to return.
        const int32_t count = rt::scanBoardApplets(*made, boardIndex, source, flags);
        if (count < 0) {
            // The application never saw this iterator, so it is disposed of here, with release
            // before delete as in Zu_freeAppletIterator.
            made->release();
            delete made;
            // The scan's code is passed on unchanged, so the last error, the log record, the trace
            // and the return value agree.
            recordLastError(nullptr, count);
            frame.logFailure(count, "Failed to get applet iterator: ");
            frame.report(count);
            return count;
        }
        *iterator = reinterpret_cast<AppletIterator*>(made);
        // Reached only after a successful scan. The singleton can be null and is tested before
        // use.
        if (rt::TavrikInitSingleton* singleton = rt::TavrikInitSingleton::instance())
            singleton->releaseInitLock();
        use.dismiss();  // the iterator keeps the library in use until it is freed
        frame.report(count);
        return count;
    });
}

// Ends both things Zu_getAppletIterator left open: the iterator and the library use. The order is
// fixed: iterator first, then the trace, then the library.
TAVRIK5_API int32_t Zu_freeAppletIterator(AppletIterator* iterator)
{
    return rt::exportBoundary(nullptr, "Zu_freeAppletIterator", [&]() -> int32_t {
        auto frame = discoveryFrame("Zu_freeAppletIterator", __LINE__,
                                    [&] { return tracePiece("iterator", static_cast<const void*>(iterator)); });
        // A null iterator returns before deinit, so a mistaken call does not give up a library use
        // that belongs to someone else.
        if (!iterator)
            return frame.fail(ZU_ERR_INVALID_HANDLE, "Failed to free applet iterator. iterator is null");
        internal(iterator)->release();
        delete internal(iterator);
        // The library may go down with this use: nothing may log after it.
        frame.endTrace();
        // Balances the use that was dismissed when the iterator was made. It must run once per
        // iterator, as a second run would take away another holder's use.
        LibraryInitController::deinit();
        return 0;
    });
}

// Returns the record at a zero-based index. The lower bound is checked here and the upper bound by
// getItem, which answers null past the end. No export here frees a single record.
TAVRIK5_API AppletRecord* Zu_getAppletIteratorItem(AppletIterator* iterator, int32_t index)
{
    return rt::exportBoundary(nullptr, "Zu_getAppletIteratorItem", [&]() -> AppletRecord* {
        auto frame = discoveryFrame("Zu_getAppletIteratorItem", __LINE__, [&] {
            return tracePiece("iterator", static_cast<const void*>(iterator)) + tracePiece("index", index);
        });
        if (!iterator) {
            frame.fail(ZU_ERR_INVALID_HANDLE, "Failed to get applet iterator item: Applet iterator type is null");
            return nullptr;
        }
        // Must precede the cast to unsigned below, where -1 would turn into 4294967295.
        if (index < 0) {
            frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get applet iterator item: Index of applet is invalid");
            return nullptr;
        }
        recordLastError(nullptr, 0);
        const rt::AppletRecord* item = internal(iterator)->getItem(static_cast<uint32_t>(index));
        if (!item)
            frame.report(recordLastError(nullptr, ZU_ERR_INVALID_PARAMETER));  // past the end: no record
        return external(item);
    });
}

TAVRIK5_API AppletRecord* Zu_findAppletIteratorItem(AppletIterator* iterator, const char* path)
{
    return rt::exportBoundary(nullptr, "Zu_findAppletIteratorItem", [&]() -> AppletRecord* {
        auto frame = discoveryFrame("Zu_findAppletIteratorItem", __LINE__, [&] {
            return tracePiece("iterator", static_cast<const void*>(iterator)) + tracePiece("path", path);
        });
        if (!iterator) {
            frame.fail(ZU_ERR_INVALID_HANDLE, "Failed to find the applet: Applet iterator type is null");
            return nullptr;
        }
        // The null test comes first, so the first character is read only from a real string. An
        // empty path is refused like a missing one.
        if (!path || !*path) {
            frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to find the applet: Invalid path parameter");
            return nullptr;
        }
        // Clears what an earlier call left, so the code read after a null result comes from this
        // search.
        recordLastError(nullptr, 0);
        const rt::AppletRecord* item = internal(iterator)->findItem(path);
        if (!item) {
            const int32_t code = rt::readLastError(nullptr);
            frame.report(code);
            if (code != ZU_ERR_NOT_AVAILABLE)  // "no match" is an answer, not a failure worth a record
                frame.logFailure(code, "Failed to find the applet: ");
        }
        return external(item);
    });
}

// Adds the applet at the path and returns its record. The new total goes to *count only on
// success; on failure *count keeps its old value.
TAVRIK5_API AppletRecord* Zu_addAppletIteratorItem(AppletIterator* iterator, const char* path, int32_t* count)
{
    return rt::exportBoundary(nullptr, "Zu_addAppletIteratorItem", [&]() -> AppletRecord* {
        auto frame = discoveryFrame("Zu_addAppletIteratorItem", __LINE__, [&] {
            return tracePiece("iterator", static_cast<const void*>(iterator)) + tracePiece("path", path);
        });
        if (!iterator) {
            frame.fail(ZU_ERR_INVALID_HANDLE, "Failed to get applet info: Applet iterator is null");
            return nullptr;
        }
        // The count pointer is checked before addItem runs, so the iterator does not grow when the
        // new total could not be delivered.
        if (!path || !*path || !count) {
            frame.fail(ZU_ERR_INVALID_PARAMETER,
                       "Failed to get applet info: Name of applet or number of applet pointer is invalid");
            return nullptr;
        }
        const rt::AppletRecord* item = internal(iterator)->addItem(path);
        if (!item) {
            const int32_t code = rt::readLastError(nullptr);
            frame.report(code);
            frame.logFailure(code, "Failed to get applet info: ");
            return nullptr;
        }
        *count = static_cast<int32_t>(internal(iterator)->count());
        return external(item);
    });
}

// Returns the property's value, or a negative error code in its place. A property may itself be
// negative, so the last error tells the two apart: it is 0 after a good read.
TAVRIK5_API int64_t Zu_getAppletIntProperty(AppletRecord* item, int32_t property)
{
    // The value leaves the lambda through this variable because the lambda returns a 32-bit code.
    // A value such as 4294967296 would not fit there.
    int64_t result = 0;
    const int32_t code = rt::exportBoundary(nullptr, "Zu_getAppletIntProperty", [&]() -> int32_t {
        auto frame = discoveryFrame("Zu_getAppletIntProperty", __LINE__, [&] {
            return tracePiece("item", static_cast<const void*>(item)) + tracePiece("property", property);
        });
        const std::optional<int64_t> value =
            readProperty(frame, item, [&](const rt::AppletRecord& r) { return rt::appletIntProperty(r, property); });
        // readProperty has just recorded the reason, so the code is taken from the last error.
        if (!value)
            return rt::readLastError(nullptr);
        result = *value;
        return 0;
    });
    // The code widens to 64 bits with its sign, so -2070 arrives as -2070.
    return code < 0 ? code : result;
}

// Null is returned for a null item, for an unsupported property and for a property whose text is
// null. Only the last case leaves 0 as the last error.
TAVRIK5_API const char* Zu_getAppletStringProperty(AppletRecord* item, int32_t property)
{
    return rt::exportBoundary(nullptr, "Zu_getAppletStringProperty", [&]() -> const char* {
        auto frame = discoveryFrame("Zu_getAppletStringProperty", __LINE__, [&] {
            return tracePiece("item", static_cast<const void*>(item)) + tracePiece("property", property);
        });
        const std::optional<const char*> text = readProperty(
            frame, item, [&](const rt::AppletRecord& r) { return rt::appletStringProperty(r, property); });
        return text ? *text : nullptr;
    });
}

// Finds the installed applet of the running design: board, type, applet id, install directory,
// board folder, then the matching file. Its path goes into the caller's buffer.
TAVRIK5_API int32_t Zu_findApplet(int32_t boardIndex, char* path, uint32_t size)
{
    return rt::exportBoundary(nullptr, "Zu_findApplet", [&]() -> int32_t {
        // Not dismissed in this export, since nothing it returns needs the library after the call.
        LibraryInitController use;
        auto frame = discoveryFrame("Zu_findApplet", __LINE__, [&] {
            return tracePiece("board-index", boardIndex) + tracePiece("path", static_cast<const void*>(path)) +
                   tracePiece("size", size);
        });
        rt::TavrikInitSingleton::instance();
        if (!rt::librariesLoaded) {
            recordLastError(nullptr, ZU_ERR_QUONDIR_NOT_SET);
            frame.logFailure(ZU_ERR_QUONDIR_NOT_SET, "Failed to initialize libraries: ");
            return ZU_ERR_QUONDIR_NOT_SET;
        }
        if (!path || size == 0)
            return frame.fail(ZU_ERR_INVALID_PARAMETER,
                              "Failed to find applet: Value of path or size parameter is invalid");
        // The size is at least 1 here, so this write fits. From this point a failing return leaves
        // an empty string in the buffer.
        path[0] = 0;
        // A negative index does not reach the library. It yields a null device, so -1 ends in the
        // "No board for index -1" answer below.
        const rt::HalResult<QHalDevice*> opened = boardIndex >= 0 ? quon::templates::hal::getDevice(boardIndex)
                                                                   : rt::HalResult<QHalDevice*>(nullptr);
        if (!opened.ok())
            return frame.fail(rt::halRefusalCode(opened.refusal()), "Failed to find applet: the board cannot be opened");
        QHalDevice* device = opened.value();
        if (!device)
            return frame.fail(ZU_ERR_INVALID_BOARD_NUMBER,
                              ("Failed to find applet: No board for index " + std::to_string(boardIndex) + " found")
                                  .c_str());
        // The device is now held, so each return from here to the put-back after the id is read
        // has to put it back itself.
        const rt::HalResult<int32_t> typeRead = quon::templates::hal::boardInfoInt(device, "board/type");
        if (!typeRead.ok()) {
            (void)QHalPutDevice(device);  // a put-back refused: nothing to retry, the reference ends with the process
            return frame.fail(rt::halRefusalCode(typeRead.refusal()), "Failed to find applet: the board's type could not be read");
        }
        const int32_t boardType = typeRead.value();
        // Either check is enough: a board type that can be normalised or one that has an applet
        // id.
        if (!rt::normaliseBoardType(boardType) && !rt::boardHasAppletUuid(boardType)) {
            (void)QHalPutDevice(device);  // a put-back refused: nothing to retry, the reference ends with the process
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED,
                              (std::string("Failed to find applet: Function only supports Tessara 5 boards, board is a ") +
                               rt::boardShortNameForMessage(boardType))
                                  .c_str());
        }
        // The id is a string of its own, so the device can be put back at once and the remaining
        // steps need no clean-up.
        const rt::HalResult<std::string> boardIdRead = rt::readBoardAppletId(device);
        (void)QHalPutDevice(device);  // a put-back refused: nothing to retry, the reference ends with the process
        if (!boardIdRead.ok())
            return frame.fail(rt::halRefusalCode(boardIdRead.refusal()),
                              ("Failed to find applet: " + boardIdRead.refusal().text()).c_str());
        // Keeps at most 63 characters: an id of 70 is cut to its first 63, and a shorter or empty
        // one stays as it is.
        const std::string boardId = boardIdRead.value().substr(0, 63);

        const char* install = quon::templates::platform::getInstallDir();
        if (!install)
            return frame.fail(ZU_ERR_QUONDIR_NOT_SET, "Failed to find applet: QUONDIR5 not set");
        const char* folder = rt::getBoardAppletFolder(boardType);
        if (!folder || !*folder)
            return frame.fail(ZU_ERR_INTERNAL_2, "Failed to find applet: Unknown board type");
        const std::string found = rt::findInstalledApplet(install, folder, boardId);
        if (found.empty())
            return frame.fail(ZU_ERR_FILE_NOT_FOUND, "Failed to find applet: No applets found for board");
        // The terminating zero counts: a path of 20 characters needs a size of 21, and 20 is
        // refused with the buffer still empty.
        if (found.size() + 1 > size)
            return frame.fail(ZU_ERR_NOT_ENOUGH_MEMORY, "Failed to copy applet file path: Buffer is not large enough");
        std::memcpy(path, found.c_str(), found.size() + 1);
        rt::writeRecord(frame.logger(), quon::tools::logging::LevelInfo, "Applet " + found + " matches");
        // Comes last, so nothing an earlier step recorded remains after a success.
        recordLastError(nullptr, 0);
        return 0;
    });
}

}  // extern "C"
