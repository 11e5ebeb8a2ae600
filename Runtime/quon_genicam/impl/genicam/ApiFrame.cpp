/*
 * Frames each exported call with log records and turns whatever happens inside it into one integer
 * code. A trace object is opened first and snapshots the thread's error-record count; the body
 * then runs inside a guard that catches exceptions and applies the call budget. Refusal and
 * failure helpers store the code in the trace, so its destructor can report the value the caller
 * receives. The argument texts are built by callbacks, when a record needs them. Separate helpers
 * take and give back a use of the library.
 */
#include "ApiFrame.h"

#include "board/HalRefusal.h"

#include "LibraryInitController.h"
#include "LibraryLogger.h"
#include "LockWait.h"
#include "Logging.h"
#include "CallBudget.h"
#include "GCBase.h"
#include "ModelCodes.h"
#include "ThreadId.h"
#include "outside/quon_hal.h"

#include <tavrik5_handle.h>

#include <cinttypes>
#include <cstdio>
#include <exception>

namespace quon::genicam::api {
namespace {

using tools::logging::LevelError;
using tools::logging::LevelTrace;

// Where the exports live, for the trace header.
constexpr const char* kSourceFolder = "Runtime/quon_genicam/impl/genicam/";

std::string threadText() { return std::to_string(static_cast<uint32_t>(templates::platform::currentThreadId())); }

// Argument texts start with a comma because they are appended straight after a field such as
// "thread-id=7"; a new one must keep that form.
std::string handleText(const char* type, const void* handle) { return std::string(",handle=(") + type + ")" + pointerText(handle); }

std::string hex(uint32_t value)
{
    // Eight digits and the terminator are the most a 32-bit value needs. There is no prefix or
    // padding: 255 gives "ff".
    char digits[16];
    std::snprintf(digits, sizeof digits, "%" PRIx32, value);
    return digits;
}

void writeRecord(tools::logging::Logger& logger, int level, const std::string& text) noexcept
{
    try {
        logger.log(level, text);
    } catch (...) {
        // A record must never turn a call into a failure.
    }
}

}  // namespace

std::string pointerText(const void* pointer)
{
    // Sixteen digits and the terminator take 17 bytes. A null pointer prints as sixteen zeros.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
    return digits;
}

std::string argBoard(const QgcBoardHandle* board) { return handleText("struct QgcBoardHandle *", board); }
std::string argCamera(const QgcCameraHandle* camera) { return handleText("struct QgcCameraHandle *", camera); }
std::string argGrabberPlain(const Zu_Struct_s* grabber) { return handleText("struct Zu_Struct_s *", grabber); }
std::string argProfile(const QgcConnectionProfile* profile)
{
    return handleText("struct QgcConnectionProfile *", profile);
}
std::string argCameraInfo(const QgcCameraInfo* info) { return handleText("struct QgcCameraInfo *", info); }

std::string argMask(uint32_t portMask, const QgcBoardHandle* board)
{
    return ",port-mask=" + std::to_string(portMask) + argBoard(board);
}

std::string argPort(const QgcBoardHandle* board, uint32_t port)
{
    return argBoard(board) + ",port-index=" + std::to_string(port);
}

std::string argIndex(const QgcBoardHandle* board, uint32_t index)
{
    return argBoard(board) + ",index=" + std::to_string(index);
}

std::string argGrabber(const Zu_Struct_s* grabber, uint32_t portMask)
{
    std::string text;
    // The board fields need the grabber's device, so a null grabber gets only the port mask and
    // the plain handle.
    if (grabber) {
        QHalDevice* device = grabber->device;
        // The cast keeps the bit pattern of a negative value: -1 becomes "ffffffff".
        auto asHex = [](int32_t value) { return hex(static_cast<uint32_t>(value)); };
        text = handleText("struct Zu_Struct_s const *", grabber) +
               ",board-index=" + boardIndexText(device) +
               ",board-serial=" + boardInfoText(device, QHAL_INFO_BOARD_SERIAL, asHex) +
               ",board-type=" + boardInfoText(device, QHAL_INFO_BOARD_TYPE, asHex);
    }
    return text + ",port-mask=" + std::to_string(portMask) + argGrabberPlain(grabber);
}

ApiTrace::ApiTrace(const char* file, int line, const char* name, TextFn arguments, TextFn detail)
    : logger_(getLibraryLogger()), name_(name), arguments_(std::move(arguments)),
      errorRecordsAtEntry_(tools::logging::threadErrorRecords())
{
    // With tracing off neither callback runs, so the argument text costs nothing. The error-record
    // snapshot is taken before this test because failures are logged at their own level.
    if (!logger_.isEnabled(LevelTrace))
        return;
    traced_ = true;
    try {
        // Kept as a member because the leaving record starts with the same header, including
        // anything appended during the call.
        header_ = std::string("source-file=") + kSourceFolder + file + ",source-line=" + std::to_string(line) +
                  ",thread-id=" + threadText();
        std::string text = header_ + arguments_() + "|Entering " + name_;
        if (detail) {
            const std::string extra = detail();
            if (!extra.empty())
                text += "; " + extra;
        }
        writeRecord(logger_, LevelTrace, text);
    } catch (...) {
        // If the entering text could not be built, the leaving record is dropped too, so the log
        // holds no unmatched half.
        traced_ = false;
    }
}

ApiTrace::~ApiTrace()
{
    if (!traced_)
        return;
    // The argument callback runs again here, so whatever it captured by reference must outlive the
    // trace. An exception leaving a destructor would end the process, hence the catch.
    try {
        writeRecord(logger_, LevelTrace,
                    header_ + ",return=" + std::to_string(result_) + arguments_() + "|Leaving " + name_);
    } catch (...) {
    }
}

void ApiTrace::append(const std::string& text)
{
    if (traced_)
        header_ += text;
}

// With 5 error records at entry and 6 now, a nested call has already reported the failure, and the
// outer call adds no second record.
bool ApiTrace::recordedBelow() const { return tools::logging::threadErrorRecords() != errorRecordsAtEntry_; }

int32_t ApiTrace::fail(int32_t code, const char* message) { return failException(code, message); }

int32_t ApiTrace::failBare(int32_t code, const char* message)
{
    result_ = code;
    if (logger_.isEnabled(LevelError) && !recordedBelow())
        writeRecord(logger_, LevelError, "thread-id=" + threadText() + "|" + message);
    return code;
}

int32_t ApiTrace::failException(int32_t code, const std::string& text)
{
    // Stored before any text is built, so the leaving record shows the right code even when the
    // error record cannot be written.
    result_ = code;
    if (logger_.isEnabled(LevelError) && !recordedBelow()) {
        try {
            writeRecord(logger_, LevelError, "thread-id=" + threadText() + arguments_() + "|" + text);
        } catch (...) {
        }
    }
    return code;
}

bool unusable(const QgcBoardHandle* board)
{
    // The null test must come first, since the second test calls a method through the pointer.
    return !board || reinterpret_cast<const CDriver*>(board)->IsInherited();
}

bool unusable(const QgcCameraHandle* camera)
{
    return !camera || reinterpret_cast<const CCameraInterface*>(camera)->IsInherited();
}

int32_t refusedEmptyMask(ApiTrace& trace, QgcBoardHandle* board)
{
    std::string message = "Invalid Port Mask 0x0: the mask names no connector; bit k of the mask stands for connector k";
    // Only a usable board with a controller can add its port count; otherwise the general message
    // stands alone.
    if (IControllerInterface* controller = unusable(board) ? nullptr : driverOf(board)->GetController()) {
        const uint32_t ports = controller->GetPortCount();
        char all[16];
        // Four ports give (1 << 4) - 1 = 0xf. From 32 ports on all bits are set directly, because
        // shifting a 32-bit value by 32 is undefined.
        std::snprintf(all, sizeof all, "0x%x", ports >= 32 ? ~0u : (1u << ports) - 1);
        message += " (the board has " + std::to_string(ports) + ": " + all + ")";
    }
    return trace.fail(kInvalidPortMask, message.c_str());
}

int32_t refusedBoard(ApiTrace& trace, const QgcBoardHandle* board)
{
    if (!board)
        return trace.fail(kInvalidBoard, "Invalid board handle");
    if (reinterpret_cast<const CDriver*>(board)->IsInherited())
        return trace.fail(kInvalidBoard, "Invalid board handle: it belongs to the process this one was forked from");
    // Zero means not refused, so a caller can return any nonzero answer as it is.
    return kOk;
}

namespace {

int32_t refusedIfInherited(ApiTrace& trace, const QgcCameraHandle* camera)
{
    // A null camera passes here and counts as not refused; refusedCamera tests for null before
    // calling this.
    if (camera && reinterpret_cast<const CCameraInterface*>(camera)->IsInherited())
        return trace.fail(kInvalidCamera, "Invalid camera handle: it belongs to the process this one was forked from");
    return kOk;
}

}  // namespace

int32_t refusedCamera(ApiTrace& trace, const QgcCameraHandle* camera)
{
    if (!camera)
        return trace.fail(kInvalidCamera, "Invalid camera handle");
    return refusedIfInherited(trace, camera);
}

int32_t guarded(ApiTrace& trace, quon::templates::FunctionRef<int32_t()> body)
{
    // The call's budget: what it makes the GenICam layer do, whatever the
    // layers between catch or throw on the way.
    const GenApi::engine::CallBudget::Scope budget;
    // Held outside the handlers because the choice between this text and the budget's record is
    // made after them.
    std::string failure;
    try {
        const int32_t result = body();
        // A spent budget overrides even a body that returned success: if a layer below swallowed
        // the budget's exception, the result cannot be relied on.
        if (!budget.Spent())
            return trace.result(result);
    } catch (const HalRefusal& e) {
        // The hardware library's own answer (a board held elsewhere, say).
        if (!budget.Spent())
            return trace.fail(e.code(), e.what());
        failure = e.what();
    } catch (const quon::templates::platform::LockHolderStopped& e) {
        // A lock shared with other processes (the camera's communication),
        // held by one that is stopped: blocked by another process, named.
        if (!budget.Spent())
            return trace.fail(kBlockedByAnother, e.what());
        failure = e.what();
    } catch (const std::exception& e) {
        failure = std::string("Exception occurred when calling function: ") + e.what();
    } catch (const GenICam::GenericException& e) {
        failure = std::string("Exception occurred when calling function: ") + e.what();
    } catch (...) {
        failure = "Exception occurred when calling function";
    }
    // Tested before the general failure, so an exception raised after the budget ran out is
    // answered as too costly, not as an ordinary exception.
    if (budget.Spent())
        return trace.failException(kCallTooCostly, budget.Record());
    return trace.failException(kException, failure);
}

int32_t guardedOnCamera(ApiTrace& trace, const QgcCameraHandle* camera, quon::templates::FunctionRef<int32_t()> body)
{
    return guarded(trace, [&]() -> int32_t {
        // Checked inside the guarded body, so an exception from the check itself is also turned
        // into a code.
        if (const int32_t refused = refusedIfInherited(trace, camera))
            return refused;
        return body();
    });
}

void takeLibraryUse()
{
    templates::patterns::LibraryInitController use;
    // Dismissing keeps the use after this local object is destroyed; releaseLibraryUse gives it
    // back, so the two calls must be paired.
    use.dismiss();
}

void releaseLibraryUse()
{
    // The count is read only after this use is given back: going from 2 to 1 keeps the logger,
    // going from 1 to 0 forgets it.
    templates::patterns::LibraryInitController::deinit();
    // At zero the library's loggers are gone with its registry.
    if (templates::patterns::LibraryInitController::useCount() == 0)
        resetLibraryLogger();
}

}  // namespace quon::genicam::api
