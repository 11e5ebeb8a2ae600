#include "api/ExportFrame.h"
#include "core/BoardHolder.h"

#include "InterProcessLock.h"

#include "core/ZuControl.h"

#include "GenericException.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <sstream>
#include <system_error>

namespace quon::runtime {

namespace detail {

std::atomic<Logger*> libraryLogger{nullptr};

Logger& lookUpLibraryLogger()
{
    // Two threads racing here look up the same logger; either store is fine.
    Logger* logger = &tools::logging::Logging::getLogger("quon.tavrik.lib");
    libraryLogger.store(logger, std::memory_order_release);
    return *logger;
}

}  // namespace detail

void resetLibraryLogger() { detail::libraryLogger.store(nullptr, std::memory_order_release); }

void ApiNestingScope::enter(bool muteWhenNested)
{
    counted_ = true;
    ApiThreadState& state = apiThreadState();
    // A logger that passes no record now (its level, or this thread already
    // muted) has nothing to keep out: switching it off would only cost a lock
    // and an allocation on every nested call, once per frame for the blocking
    // wait.
    if (muteWhenNested && state.depth > 0 && logger_.isEnabled(tools::logging::LevelSevere))
        switchedOff_ = logger_.setThreadEnabled(false);
    ++state.depth;
}

void ApiNestingScope::leave() noexcept
{
    --apiThreadState().depth;
    if (switchedOff_) {
        try {
            logger_.setThreadEnabled(true);
        } catch (...) {
        }
    }
}

std::string tracePiece(const char* key, const char* text, const char* nullWord)
{
    return std::string(",") + key + "=" + (text ? text : nullWord);
}

std::string tracePiece(const char* key, const std::string& text) { return std::string(",") + key + "=" + text; }

std::string tracePiece(const char* key, int32_t value) { return tracePiece(key, std::to_string(value)); }

std::string tracePiece(const char* key, uint32_t value) { return tracePiece(key, std::to_string(value)); }

std::string tracePiece(const char* key, uint64_t value) { return tracePiece(key, std::to_string(value)); }

std::string tracePieceHex(const char* key, uint32_t value)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "0x%" PRIx32, value);
    return tracePiece(key, std::string(digits));
}

std::string tracePiece(const char* key, double value)
{
    // The stream's default form (6 significant digits), independent of the locale.
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return tracePiece(key, stream.str());
}

std::string tracePointer(const void* pointer)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
    return digits;
}

std::string tracePiece(const char* key, const void* pointer) { return tracePiece(key, tracePointer(pointer)); }

std::string traceRecordPrefix(const char* file, int line)
{
    return std::string("source-file=") + file + ",source-line=" + std::to_string(line) +
           ",thread-id=" + std::to_string(static_cast<uint32_t>(templates::platform::currentThreadId()));
}

void writeRecord(Logger& logger, int level, const std::string& text) noexcept
{
    try {
        logger.log(level, text);
    } catch (...) {
    }
}

void writeExitingRecord(const char* file, int line, const char* exportName) noexcept
{
    try {
        Logger& logger = getLibraryLogger();
        if (logger.isEnabled(tools::logging::LevelTrace))
            writeRecord(logger, tools::logging::LevelTrace,
                        traceRecordPrefix(file, line) + "|Exiting " + exportName);
    } catch (...) {
    }
}

namespace {

// -2001 in the calling thread's slot and one level-5 record saying why.
int32_t refuseHandle(const Zu_Struct_s* handle, const char* exportName, const char* why) noexcept
{
    recordLastError(nullptr, ZU_ERR_NOT_INITIALIZED);
    try {
        Logger& logger = getLibraryLogger();
        if (logger.isEnabled(tools::logging::LevelError))
            writeRecord(logger, tools::logging::LevelError,
                        tools::logging::threadRecord(",handle=" + tracePointer(handle) + ",error=" +
                                                         std::to_string(ZU_ERR_NOT_INITIALIZED),
                                                     std::string("Failed in ") + exportName + ": " + why));
    } catch (...) {
    }
    return ZU_ERR_NOT_INITIALIZED;
}

}  // namespace

int32_t refuseUnknownHandle(const Zu_Struct_s* handle, const char* exportName) noexcept
{
    return refuseHandle(handle, exportName, "Framegrabber handle was freed");
}

bool isInheritedGrabber(const Zu_Struct_s* handle) noexcept
{
    return grabberRegistry().isLive(handle) && handle->control &&
           handle->control->openedInForkGeneration != templates::platform::forkGeneration();
}

int32_t refuseInheritedHandle(const Zu_Struct_s* handle, const char* exportName) noexcept
{
    return refuseHandle(handle, exportName, "Framegrabber handle belongs to the process this one was forked from");
}

std::string heldBoardNote(const Zu_Struct_s* handle) noexcept
{
    try {
        if (!handle || !handle->device)
            return {};
        const BoardHolderName holder = boardHolderName(handle->device);
        if (holder.text.empty())
            return {};
        return " (" + holder.text + (holder.stopped ? " is stopped while it holds the board)" : " acquires on it)");
    } catch (...) {
        return {};
    }
}

int32_t translateExportException(const Zu_Struct_s* handle, const char* exportName,
                                 uint64_t errorRecordsAtEntry) noexcept
{
    int32_t code = ZU_ERR_INTERNAL;
    std::string what = "unknown exception";
    try {
        throw;
    } catch (const GenericException& e) {
        code = e.code();
        what = e.what();
    } catch (const std::bad_alloc& e) {
        code = ZU_ERR_NOT_ENOUGH_MEMORY;
        what = e.what();
    } catch (const templates::platform::LockHolderStopped& e) {
        // A lock shared with other processes, held by one that is stopped
        // or that cannot be looked at.
        code = ZU_ERR_BOARD_LOCKED;
        what = e.what();
    } catch (const std::system_error& e) {
        // A named lock in use by processes of another PID namespace.
        if (e.code() == std::error_code(EUSERS, std::generic_category()))
            code = ZU_ERR_BOARD_LOCKED;
        what = e.what();
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    recordLastError(handle, code);
    try {
        // The layer that threw may have recorded the cause already.
        Logger& logger = getLibraryLogger();
        if (logger.isEnabled(tools::logging::LevelError) &&
            tools::logging::threadErrorRecords() == errorRecordsAtEntry)
            writeRecord(logger, tools::logging::LevelError,
                        tools::logging::threadRecord(",error=" + std::to_string(code),
                                                     std::string("Exception in ") + exportName + ": " + what));
    } catch (...) {
    }
    return code;
}

}  // namespace quon::runtime
