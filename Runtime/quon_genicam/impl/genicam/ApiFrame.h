#pragma once
// The common frame of the exported camera-control functions.
//
//     int32_t Qgc_something(QgcBoardHandle* board, uint32_t mask)
//     {
//         QGC_TRACE("Qgc_something", [&] { return argMask(mask, board); });
//         return guarded(trace, [&]() -> int32_t {
//             if (!board)
//                 return trace.fail(-1001, "Invalid board handle");
//             return driverOf(board)->Something(mask);
//         });
//     }
//
// A trace writes the "Entering " record when it opens and the "Leaving "
// record with ",return=" when it ends, each only while the library logger
// lets level 1 through; the argument text is built again for the leaving
// record. A failure writes one level-5 record: the trace's own, unless a
// layer below (or a nested export) wrote it during the call. There is no
// last error and no nesting guard.
#include "CameraInterface.h"
#include "Driver.h"
#include "FunctionRef.h"

#include <genicam.h>

#include <cstdint>
#include <functional>
#include <string>

namespace quon::tools::logging {
class Logger;
}

namespace quon::genicam::api {

using TextFn = std::function<std::string()>;

// Pointer as 16 upper-case hexadecimal digits.
std::string pointerText(const void* pointer);
// The argument texts of the handles and their companions.
std::string argBoard(const QgcBoardHandle* board);
std::string argCamera(const QgcCameraHandle* camera);
std::string argGrabberPlain(const Zu_Struct_s* grabber);
std::string argProfile(const QgcConnectionProfile* profile);
std::string argCameraInfo(const QgcCameraInfo* info);
std::string argMask(uint32_t portMask, const QgcBoardHandle* board);
std::string argPort(const QgcBoardHandle* board, uint32_t port);
std::string argIndex(const QgcBoardHandle* board, uint32_t index);
// The grabber with its board's index, serial and type, the port mask and the
// plain grabber handle.
std::string argGrabber(const Zu_Struct_s* grabber, uint32_t portMask);

class ApiTrace {
public:
    ApiTrace(const char* file, int line, const char* name, TextFn arguments, TextFn detail = {});
    ~ApiTrace();
    ApiTrace(const ApiTrace&) = delete;
    ApiTrace& operator=(const ApiTrace&) = delete;

    // A failed check: one level-5 record with (or without) the argument text;
    // returns the code, which becomes the result.
    int32_t fail(int32_t code, const char* message);
    int32_t failBare(int32_t code, const char* message);
    // A caught exception: one level-5 record "<text><what>".
    int32_t failException(int32_t code, const std::string& text);
    int32_t result(int32_t value)
    {
        result_ = value;
        return value;
    }
    // Text the leaving record shows before ",return=".
    void append(const std::string& text);
    bool traced() const { return traced_; }

private:
    // A record of this call's failure was written during the call already.
    bool recordedBelow() const;

    tools::logging::Logger& logger_;
    const char* name_;
    TextFn arguments_;
    std::string header_;
    int32_t result_ = 0;
    bool traced_ = false;
    uint64_t errorRecordsAtEntry_;
};

#define QGC_TRACE(name, ...) ::quon::genicam::api::ApiTrace trace(__FILE_NAME__, __LINE__, name, __VA_ARGS__)

// Runs an export's body and keeps every exception inside the library: one
// that escapes the body becomes -1999 with a level-5 record.
int32_t guarded(ApiTrace& trace, quon::templates::FunctionRef<int32_t()> body);

// The check of a board or camera handle every export makes first: 0 when the
// handle can be used; -1001 "Invalid board handle" (-1000 "Invalid camera
// handle") for a null one, and for one that the process this one was forked
// from made, whose threads and locks are that process's (the child would
// wait for them for ever, or act on the parent's board), with a record that
// says so.
int32_t refusedBoard(ApiTrace& trace, const QgcBoardHandle* board);
// A null handle or an inherited one, for the exports whose check of a null
// handle answers another code.
bool unusable(const QgcBoardHandle* board);
bool unusable(const QgcCameraHandle* camera);
int32_t refusedCamera(ApiTrace& trace, const QgcCameraHandle* camera);
// A port mask of 0: -1208 with a record that says the mask names no
// connector and, for a usable board, which connectors it has.
int32_t refusedEmptyMask(ApiTrace& trace, QgcBoardHandle* board);
// guarded() for the feature exports: a camera that the process this one was
// forked from made is refused before the body takes its node-map lock (a
// thread of that process may have held it at the fork); a null one is left
// to the body, whose model answers it.
int32_t guardedOnCamera(ApiTrace& trace, const QgcCameraHandle* camera, quon::templates::FunctionRef<int32_t()> body);

inline CDriver* driverOf(QgcBoardHandle* board) { return reinterpret_cast<CDriver*>(board); }
inline QgcBoardHandle* handleOf(CDriver* driver) { return reinterpret_cast<QgcBoardHandle*>(driver); }
inline CCameraInterface* cameraOf(QgcCameraHandle* camera) { return reinterpret_cast<CCameraInterface*>(camera); }
inline QgcCameraHandle* handleOf(CCameraInterface* camera) { return reinterpret_cast<QgcCameraHandle*>(camera); }

// The library's use count: one use taken, one given back (at zero the
// library's singletons are torn down and the kept logger is forgotten).
void takeLibraryUse();
void releaseLibraryUse();

}  // namespace quon::genicam::api
