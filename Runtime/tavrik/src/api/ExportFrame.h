#pragma once
// The common frame of the exported runtime functions.
//
//     int32_t Zu_Something(Zu_Struct_s* fg, uint32_t dma)
//     {
//         return exportBoundary(fg, "Zu_Something", [&] {
//             ExportFrame frame(fg, "Zu_Something", __FILE_NAME__, __LINE__,
//                               [&] { return traceGrabberHandle(fg) + tracePiece("dma-index", dma); });
//             if (!fg)
//                 return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to do something: Framegrabber is not initialized");
//             return frame.finish(dispatch(...), "Failed to do something: ");
//         });
//     }
//
// The frame opens a nesting scope (nested calls on a handle without
// "Internal::LogRecursive" are silent), writes the "Entering " record, records
// failed checks and the result as the last error with one level-5 record each
// (none when a layer below wrote the failure's record during the call),
// and writes the "Leaving " record with ",return=" when it ends, also while an
// exception unwinds through it. Argument texts are built only when a record
// is written. exportBoundary refuses the handle of a freed grabber and keeps
// every exception inside the library.
//
// Thread guarantees: a frame is thread-bound; frames on different threads are
// independent.
#include "ForkSafety.h"
#include "Logging.h"
#include "ThreadId.h"
#include "core/ApiThreadState.h"
#include "core/ErrorTable.h"
#include "core/LiveObjects.h"

#include <tavrik5_errors.h>
#include <tavrik5_handle.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace quon::runtime {

using quon::tools::logging::Logger;

namespace detail {
extern std::atomic<Logger*> libraryLogger;
Logger& lookUpLibraryLogger();
}  // namespace detail

// The library logger "quon.tavrik.lib", looked up on first use and cached.
inline Logger& getLibraryLogger()
{
    Logger* logger = detail::libraryLogger.load(std::memory_order_acquire);
    return logger ? *logger : detail::lookUpLibraryLogger();
}
// Forgets the cached logger (when the library's logging is torn down).
void resetLibraryLogger();

// Keeps nested calls from flooding the log: while a call with muteWhenNested
// runs inside another frame on the same thread, the logger is off for the
// thread. Restores only what it switched itself.
//
// A silent logger has nothing to keep out of the log, and no depth is
// counted for it: the frame exports pay one level check. (Logging turned on
// in the middle of a call may then show that call's nested records.)
class ApiNestingScope {
public:
    ApiNestingScope(Logger& logger, bool muteWhenNested, bool open = true) : logger_(logger)
    {
        if (open && logger.level() < tools::logging::LevelSilent)
            enter(muteWhenNested);
    }
    ~ApiNestingScope() { close(); }
    // Ends the scope before the object does.
    void close() noexcept
    {
        if (counted_)
            leave();
        counted_ = false;
    }
    ApiNestingScope(const ApiNestingScope&) = delete;
    ApiNestingScope& operator=(const ApiNestingScope&) = delete;

private:
    void enter(bool muteWhenNested);
    void leave() noexcept;

    Logger& logger_;
    bool counted_ = false;
    bool switchedOff_ = false;
};

// True when nested calls on this handle are muted (handle set, flag clear).
inline bool muteWhenNested(const Zu_Struct_s* handle) { return handle && !handle->logRecursive; }

// ",key=value" pieces of the argument texts.
std::string tracePiece(const char* key, const char* text, const char* nullWord = "nullptr");
std::string tracePiece(const char* key, const std::string& text);
std::string tracePiece(const char* key, int32_t value);
std::string tracePiece(const char* key, uint32_t value);
std::string tracePiece(const char* key, uint64_t value);
// The number in hexadecimal, with "0x" so that it never reads as decimal.
std::string tracePieceHex(const char* key, uint32_t value);
std::string tracePiece(const char* key, double value);
std::string tracePiece(const char* key, const void* pointer);
// Pointer as 16 upper-case hexadecimal digits.
std::string tracePointer(const void* pointer);
// ",handle=(<type>)<pointer>,board-index=..,board-serial=<hex>,board-type=<hex>";
// empty for a null handle. The board values come from the hardware-abstraction
// library, so build these only when a record is written.
std::string traceGrabberHandle(const Zu_Struct_s* handle);
std::string traceBoardHandle(QHalDevice* device);
// ",<key>=<hex>" of the board's number for infoKey; a refused read is named
// in its place.
std::string traceBoardInfo(QHalDevice* device, const char* key, const char* infoKey);

// "source-file=<file>,source-line=<line>,thread-id=<id>"
std::string traceRecordPrefix(const char* file, int line);

// Writes a record and swallows any failure of building or writing it: a
// record must never turn a call into a failure.
void writeRecord(Logger& logger, int level, const std::string& text) noexcept;

// The level-1 "Exiting <export>" record of exports that end their trace
// before their last step (written after that step).
void writeExitingRecord(const char* file, int line, const char* exportName) noexcept;

enum class Nesting { Scope, None };

// A -27 on a handle: who holds its board (a process stopped while it holds
// the board's state, or one that acquires), as the board names it; empty
// when it names nobody.
std::string heldBoardNote(const Zu_Struct_s* handle) noexcept;

template <typename Formatter>
class ExportFrame {
public:
    ExportFrame(Zu_Struct_s* handle, const char* exportName, const char* file, int line, Formatter formatter,
                Nesting nesting = Nesting::Scope)
        : handle_(handle), name_(exportName), file_(file), line_(line), formatter_(std::move(formatter)),
          logger_(getLibraryLogger()), nesting_(logger_, muteWhenNested(handle), nesting == Nesting::Scope),
          masterFailuresAtEntry_(logger_.level() <= tools::logging::LevelError ? apiThreadState().masterFailures
                                                                               : notWatched),
          errorRecordsAtEntry_(tools::logging::threadErrorRecords()),
          causesAtEntry_(apiThreadState().failureCauses)
    {
        if (logger_.isEnabled(tools::logging::LevelTrace)) {
            traced_ = true;
            writeTrace("", "Entering ");
        }
    }

    ~ExportFrame() { endTrace(); }

    ExportFrame(const ExportFrame&) = delete;
    ExportFrame& operator=(const ExportFrame&) = delete;

    Zu_Struct_s* handle() const { return handle_; }
    Logger& logger() const { return logger_; }

    // The value the "Leaving " record reports.
    void report(int32_t result) { result_ = result; }

    // The answer and the record of a failure are the code this call made,
    // never the handle's last error read back: another thread's call on the
    // same handle may have stored its own in between.

    // A failed argument check: records the code, writes one level-5 record
    // with the message and returns the code.
    int32_t fail(int32_t code, const char* message)
    {
        recordLastError(handle_, code);
        writeFailure(code, message);
        report(code);
        return code;
    }

    // Result of a dispatch that returns an error code: recorded as the last
    // error (0 clears it); a failure writes action + the error's description.
    int32_t finish(int32_t result, const char* action)
    {
        recordLastError(handle_, result);
        if (result < 0)
            writeFailure(result, action, true);
        report(result);
        return result;
    }

    // A pointer- or value-returning applet entry gave null or 0: unless its
    // guard caught a fault (then -99 and the text stand), the applet's own
    // last error becomes the handle's. Writes action + the error's description
    // and returns the code.
    int32_t appletNullResult(const AppletFaultWatch& watch, const char* action)
    {
        const int32_t code =
            watch.faulted() ? recordLastError(handle_, ZU_ERR_APPLET_EXCEPTION) : takeAppletLastError(handle_);
        writeFailure(code, action, true);
        report(code);
        return code;
    }

    // A failure whose code this call has recorded; detail follows the
    // error's description.
    void logFailure(int32_t code, const char* action, const std::string& detail = {})
    {
        writeFailure(code, action, true, detail);
    }

    // Writes the "Leaving " record now (exports that end their trace early)
    // and closes the nesting scope.
    void endTrace()
    {
        if (traced_) {
            traced_ = false;
            writeTrace((",return=" + std::to_string(result_)).c_str(), "Leaving ");
        }
        nesting_.close();
    }

private:
    void writeTrace(const char* returnPiece, const char* verb) noexcept
    {
        try {
            writeRecord(logger_, tools::logging::LevelTrace,
                        traceRecordPrefix(file_, line_) + returnPiece + formatter_() + "|" + verb + name_);
        } catch (...) {
        }
    }

    // The one error record of the call's failure, unless a layer below
    // already wrote it where the failure was made (it names the cause there).
    void writeFailure(int32_t code, const char* message, bool withDescription = false,
                      const std::string& detail = {}) noexcept
    {
        if (!logger_.isEnabled(tools::logging::LevelError) ||
            tools::logging::threadErrorRecords() != errorRecordsAtEntry_)
            return;
        try {
            std::string text = "thread-id=" + std::to_string(templates::platform::currentThreadId()) +
                               formatter_() + ",error=" + std::to_string(code) + "|" + message;
            if (withDescription)
                text += describeError(code);
            text += detail + masterFailureNote(code) + causeNote();
            if (code == ZU_ERR_BOARD_LOCKED && text.find("process ") == std::string::npos)
                text += heldBoardNote(handle_);
            writeRecord(logger_, tools::logging::LevelError, text);
        } catch (...) {
        }
    }

    // A -2031 of this call whose remote call to the master failed: the
    // cause, which the error's description does not tell.
    std::string masterFailureNote(int32_t code) const
    {
        if (code != ZU_ERR_INTERNAL_2 || masterFailuresAtEntry_ == notWatched)
            return {};
        const ApiThreadState& state = apiThreadState();
        if (state.masterFailures == masterFailuresAtEntry_)
            return {};
        return std::string(" (") + state.masterFailure + ")";
    }

    // The cause of a step's failure that this call turned into its answer
    // (a refusal's entry and code, a lock's holder), which the error's
    // description does not tell.
    std::string causeNote() const { return failureCauseSince(causesAtEntry_); }

    Zu_Struct_s* handle_;
    const char* name_;
    const char* file_;
    int line_;
    Formatter formatter_;
    Logger& logger_;
    ApiNestingScope nesting_;
    // The thread's count of failed master calls when the call began; read
    // only where a failure record can be written, so that calls without
    // records (the frame loop's) do not pay for it.
    static constexpr uint64_t notWatched = UINT64_MAX;
    uint64_t masterFailuresAtEntry_;
    uint64_t errorRecordsAtEntry_;
    uint32_t causesAtEntry_;
    bool traced_ = false;
    int32_t result_ = 0;
};

// Runs an export's body and keeps every exception inside the library: an
// allocation failure becomes -2020, a GenericException its code, anything
// else -2030, recorded as the last error with one level-5 record (none when
// the call wrote its failure's record already, where it threw). Pointer-
// and value-returning exports get a null or zero result.
int32_t translateExportException(const Zu_Struct_s* handle, const char* exportName,
                                 uint64_t errorRecordsAtEntry) noexcept;

// The handle of a grabber this library has freed: -2001 in the calling
// thread's slot and one level-5 record, without reading anything behind it.
int32_t refuseUnknownHandle(const Zu_Struct_s* handle, const char* exportName) noexcept;

// A grabber that another process opened: the parent of this fork child,
// which still acquires on it. Its handle is refused as a freed one is
// (-2001), so that the child changes nothing of the parent's board.
bool isInheritedGrabber(const Zu_Struct_s* handle) noexcept;
int32_t refuseInheritedHandle(const Zu_Struct_s* handle, const char* exportName) noexcept;

template <typename Body>
auto exportBoundary(const Zu_Struct_s* handle, const char* exportName, Body&& body) noexcept
    -> decltype(body())
{
    using Result = decltype(body());
    const bool freed = isFreedGrabber(handle);
    // Only a process that was forked asks further.
    if (freed || (templates::platform::forkGeneration() != 0 && isInheritedGrabber(handle))) [[unlikely]] {
        const int32_t code =
            freed ? refuseUnknownHandle(handle, exportName) : refuseInheritedHandle(handle, exportName);
        if constexpr (std::is_same_v<Result, int32_t>)
            return code;
        else
            return Result{};
    }
    const uint64_t errorRecordsAtEntry = tools::logging::threadErrorRecords();
    try {
        return body();
    } catch (...) {
        int32_t code = translateExportException(handle, exportName, errorRecordsAtEntry);
        if constexpr (std::is_same_v<Result, int32_t>)
            return code;
        else
            return Result{};
    }
}

}  // namespace quon::runtime
