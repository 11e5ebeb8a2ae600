// Exports whose work (properties, power and links, the GenICam connection,
// feature, memory and register access, configuration files and connection
// profiles) is not in this library yet: each writes its trace and answers
// -2000 ("Not implemented").
#include "ApiFrame.h"

#include <sstream>

using namespace quon::genicam;
using namespace quon::genicam::api;

namespace {

// The unscoped enum with an int32_t base lets the code convert to the exports' return type without
// a cast.
enum : int32_t { kNotImplemented = -2000 };

// Building a std::string from a null pointer is undefined, so a null name, path or value from the
// caller becomes the word "(null)" and still reaches the trace. Other input must end in a zero
// byte.
std::string text(const char* value) { return value ? value : "(null)"; }

// Gives up to six significant digits and switches to exponents by itself: 0.5 gives "0.5",
// 1234567.0 gives "1.23457e+06". The text is for the trace and does not always convert back to the
// same double.
std::string number(double value)
{
    std::ostringstream stream;
    // A new stream takes the global locale, which the host application may have changed. The
    // classic one keeps the point as decimal separator and adds no digit grouping, so 0.5 is never
    // written as "0,5".
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

// Goes through text(), so a null feature name reads "Feature: (null)".
std::string feature(const char* name) { return "Feature: " + text(name); }

}  // namespace

// Expands to two statements, the second of which returns, so it must be the last thing in a braced
// function body and never the branch of an unbraced if. The trace and detail expressions are
// wrapped in lambdas that capture by reference and can use the export's parameters. __VA_OPT__
// drops the comma and the second lambda when no detail is given.
#define QGC_PENDING(name, arguments, ...)                                                                      \
    QGC_TRACE(name, [&] { return arguments; } __VA_OPT__(, [&] { return __VA_ARGS__; }));                   \
    return trace.result(kNotImplemented)

extern "C" {

// The unnamed parameters are neither read nor written: a caller's value keeps its old content, and
// null pointers there are accepted. The return code is the sole sign that nothing was fetched.
int32_t Qgc_getBoardPropertyWithType(QgcBoardHandle* board, const char* name, void*, int32_t, void*)
{
    QGC_PENDING("Qgc_getBoardPropertyWithType", argBoard(board), "Property: " + text(name));
}
int32_t Qgc_setBoardPropertyWithType(QgcBoardHandle* board, const char* name, void*, int32_t, void*)
{
    QGC_PENDING("Qgc_setBoardPropertyWithType", argBoard(board), "Property: " + text(name));
}
// The type is a pointer here, while the other three property exports take it by value. It is left
// untouched too.
int32_t Qgc_getCameraPropertyWithType(QgcCameraHandle* camera, const char* name, void*, int32_t*, void*)
{
    QGC_PENDING("Qgc_getCameraPropertyWithType", argCamera(camera), "Property: " + text(name));
}
int32_t Qgc_setCameraPropertyWithType(QgcCameraHandle* camera, const char* name, void*, int32_t, void*)
{
    QGC_PENDING("Qgc_setCameraPropertyWithType", argCamera(camera), "Property: " + text(name));
}
// The mask goes into the trace together with the board; a mask of 0 gets the same answer as
// another.
int32_t Qgc_powerSwitch(QgcBoardHandle* board, uint32_t mask) { QGC_PENDING("Qgc_powerSwitch", argMask(mask, board)); }
int32_t Qgc_powerSwitchExt(QgcBoardHandle* board, uint32_t mask, uint32_t command)
{
    QGC_PENDING("Qgc_powerSwitchExt", argMask(mask, board), "Command: " + std::to_string(command));
}
// The trace names the board alone, since the camera handle is not looked at.
int32_t Qgc_LinkConnect(QgcBoardHandle* board, QgcCameraHandle*) { QGC_PENDING("Qgc_LinkConnect", argBoard(board)); }
int32_t Qgc_LinkDisconnect(QgcCameraHandle* camera) { QGC_PENDING("Qgc_LinkDisconnect", argCamera(camera)); }
// Does not forward to Qgc_LinkConnect, so one call leaves one trace, under this name.
int32_t Qgc_CxpConnect(QgcBoardHandle* board, QgcCameraHandle*) { QGC_PENDING("Qgc_CxpConnect", argBoard(board)); }
int32_t Qgc_CxpDisconnect(QgcCameraHandle* camera) { QGC_PENDING("Qgc_CxpDisconnect", argCamera(camera)); }

int32_t Qgc_connectCamera(QgcCameraHandle* camera) { QGC_PENDING("Qgc_connectCamera", argCamera(camera)); }
int32_t Qgc_connectCameraWithExternalXml(QgcCameraHandle* camera, const char* fileName)
{
    QGC_PENDING("Qgc_connectCameraWithExternalXml", argCamera(camera), "File: " + text(fileName));
}
int32_t Qgc_disconnectCamera(QgcCameraHandle* camera) { QGC_PENDING("Qgc_disconnectCamera", argCamera(camera)); }
int32_t Qgc_loadCameraXml(QgcCameraHandle* camera) { QGC_PENDING("Qgc_loadCameraXml", argCamera(camera)); }
int32_t Qgc_getGenICamXML(QgcCameraHandle* camera, char*, uint32_t*)
{
    // The explicit std::string makes the lambda return a string object, as the concatenated
    // details elsewhere do, and not a const char pointer. The buffer and its size stay as the
    // caller set them.
    QGC_PENDING("Qgc_getGenICamXML", argCamera(camera), std::string("Xml: "));
}
int32_t Qgc_setGenICamXML(QgcCameraHandle* camera, const char* xml, uint32_t)
{
    // The length argument is ignored and the text is read up to its terminating zero, so the whole
    // description ends up in the detail.
    QGC_PENDING("Qgc_setGenICamXML", argCamera(camera), "Xml: " + text(xml));
}

int32_t Qgc_getIntegerValue(QgcCameraHandle* camera, const char* name, int64_t*)
{
    QGC_PENDING("Qgc_getIntegerValue", argCamera(camera), feature(name));
}
int32_t Qgc_getFloatValue(QgcCameraHandle* camera, const char* name, double*)
{
    QGC_PENDING("Qgc_getFloatValue", argCamera(camera), feature(name));
}
int32_t Qgc_getBooleanValue(QgcCameraHandle* camera, const char* name, bool*)
{
    QGC_PENDING("Qgc_getBooleanValue", argCamera(camera), feature(name));
}
int32_t Qgc_getStringValue(QgcCameraHandle* camera, const char* name, const char**)
{
    QGC_PENDING("Qgc_getStringValue", argCamera(camera), feature(name));
}
int32_t Qgc_getEnumerationValue(QgcCameraHandle* camera, const char* name, int64_t*)
{
    QGC_PENDING("Qgc_getEnumerationValue", argCamera(camera), feature(name));
}
int32_t Qgc_getEnumerationValueAsString(QgcCameraHandle* camera, const char* name, const char**)
{
    QGC_PENDING("Qgc_getEnumerationValueAsString", argCamera(camera), feature(name));
}
int32_t Qgc_setIntegerValue(QgcCameraHandle* camera, const char* name, int64_t value)
{
    // For the name "Gain" and the value 5 the detail reads "Feature: Gain; Value: 5".
    QGC_PENDING("Qgc_setIntegerValue", argCamera(camera), feature(name) + "; Value: " + std::to_string(value));
}
int32_t Qgc_setFloatValue(QgcCameraHandle* camera, const char* name, double value)
{
    // number() keeps small values visible: 0.0000001 gives "1e-07", where std::to_string would
    // give "0.000000".
    QGC_PENDING("Qgc_setFloatValue", argCamera(camera), feature(name) + "; Value: " + number(value));
}
int32_t Qgc_setBooleanValue(QgcCameraHandle* camera, const char* name, uint32_t value)
{
    // The value is traced as the integer passed in, so 2 appears as "2" and is not reduced to true
    // or 1.
    QGC_PENDING("Qgc_setBooleanValue", argCamera(camera), feature(name) + "; Value: " + std::to_string(value));
}
int32_t Qgc_setStringValue(QgcCameraHandle* camera, const char* name, const char* value)
{
    QGC_PENDING("Qgc_setStringValue", argCamera(camera), feature(name) + "; Value: " + text(value));
}
int32_t Qgc_setEnumerationValue(QgcCameraHandle* camera, const char* name, const char* value)
{
    QGC_PENDING("Qgc_setEnumerationValue", argCamera(camera), feature(name) + "; Value: " + text(value));
}
int32_t Qgc_executeCommand(QgcCameraHandle* camera, const char* name)
{
    QGC_PENDING("Qgc_executeCommand", argCamera(camera), feature(name));
}
// The done flag is not written, so a caller polling it must check the return code first.
int32_t Qgc_isCommandDone(QgcCameraHandle* camera, const char* name, uint32_t*)
{
    QGC_PENDING("Qgc_isCommandDone", argCamera(camera), feature(name));
}
// Leaves no trace under its own name: the record is that of Qgc_executeCommand with "Feature:
// AcquisitionStart". The second argument is dropped.
int32_t Qgc_startAcquisition(QgcCameraHandle* camera, uint32_t) { return Qgc_executeCommand(camera, "AcquisitionStart"); }
int32_t Qgc_stopAcquisition(QgcCameraHandle* camera, uint32_t) { return Qgc_executeCommand(camera, "AcquisitionStop"); }

}  // extern "C"

namespace {

// Decimal and with all 64 bits: 0x1000 gives "Address: 4096".
std::string address(uint64_t value) { return "Address: " + std::to_string(value); }

// Shared by the three buffer reads below, which therefore leave the same trace name and can't be
// told apart by it.
int32_t readFromCamera(QgcCameraHandle* camera, uint64_t at)
{
    QGC_PENDING("__impl_Qgc_memoryReadFromCameraWithOrWithoutTimeout", argCamera(camera), address(at));
}

}  // namespace

extern "C" {

int32_t Qgc_memoryReadFromCamera(QgcCameraHandle* camera, void*, uint64_t at, uint32_t)
{
    return readFromCamera(camera, at);
}
int32_t Qgc_memoryReadFromCameraWithTimeout(QgcCameraHandle* camera, void*, uint64_t at, uint32_t, uint32_t)
{
    return readFromCamera(camera, at);
}
int32_t Qgc_stringReadFromCamera(QgcCameraHandle* camera, char*, uint64_t at, uint32_t)
{
    return readFromCamera(camera, at);
}
int32_t Qgc_memoryWriteToCameraWithTimeout(QgcCameraHandle* camera, const void*, uint64_t at, uint32_t, uint32_t)
{
    QGC_PENDING("Qgc_memoryWriteToCameraWithTimeout", argCamera(camera), address(at));
}
int32_t Qgc_memoryWriteToCamera(QgcCameraHandle* camera, const void* buffer, uint64_t at, uint32_t length)
{
    // The trace appears under the name of the function called here, not under this one.
    return Qgc_memoryWriteToCameraWithTimeout(camera, buffer, at, length, 2000);
}
int32_t Qgc_registerReadFromCamera(QgcCameraHandle* camera, uint32_t*, uint64_t at)
{
    QGC_PENDING("Qgc_registerReadFromCamera", argCamera(camera), address(at));
}
int32_t Qgc_registerWriteToCamera(QgcCameraHandle* camera, uint32_t, uint64_t at)
{
    QGC_PENDING("Qgc_registerWriteToCamera", argCamera(camera), address(at));
}

int32_t Qgc_DirectRegisterRead(QgcBoardHandle* board, uint32_t, uint32_t, uint32_t*)
{
    QGC_PENDING("Qgc_DirectRegisterRead", argBoard(board));
}
// The cast keeps the low 32 bits, so 0x100000010 becomes 0x10. The call is traced once, as
// Qgc_DirectRegisterRead.
int32_t Qgc_DirectRegisterRead64(QgcBoardHandle* board, uint32_t port, uint64_t at, uint32_t* value)
{
    return Qgc_DirectRegisterRead(board, port, static_cast<uint32_t>(at), value);
}
int32_t Qgc_DirectRegisterWrite(QgcBoardHandle* board, uint32_t, uint32_t, uint32_t, uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWrite", argBoard(board));
}
// Unlike the 64-bit read, this one does not forward to its 32-bit counterpart and is traced under
// its own name.
int32_t Qgc_DirectRegisterWrite64(QgcBoardHandle* board, uint32_t, uint64_t, uint32_t, uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWrite64", argBoard(board));
}
// The length pointer is not followed, so null is accepted and a caller's count remains as it was.
int32_t Qgc_DirectRegisterReadMem(QgcBoardHandle* board, uint32_t, uint32_t, void*, uint32_t*)
{
    QGC_PENDING("Qgc_DirectRegisterReadMem", argBoard(board));
}
int32_t Qgc_DirectRegisterReadMem64(QgcBoardHandle* board, uint32_t, uint64_t, void*, uint32_t*)
{
    QGC_PENDING("Qgc_DirectRegisterReadMem64", argBoard(board));
}
int32_t Qgc_DirectRegisterReadMemWithTimeOut(QgcBoardHandle* board, uint32_t, uint32_t, void*, uint32_t*, uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterReadMemWithTimeOut", argBoard(board));
}
int32_t Qgc_DirectRegisterReadMemWithTimeOut64(QgcBoardHandle* board, uint32_t, uint64_t, void*, uint32_t*,
                                               uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterReadMemWithTimeOut64", argBoard(board));
}
int32_t Qgc_DirectRegisterWriteMem(QgcBoardHandle* board, uint32_t, uint32_t, const void*, uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWriteMem", argBoard(board));
}
int32_t Qgc_DirectRegisterWriteMem64(QgcBoardHandle* board, uint32_t, uint64_t, const void*, uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWriteMem64", argBoard(board));
}
int32_t Qgc_DirectRegisterWriteMemWithTimeOut(QgcBoardHandle* board, uint32_t, uint32_t, const void*, uint32_t,
                                              uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWriteMemWithTimeOut", argBoard(board));
}
int32_t Qgc_DirectRegisterWriteMemWithTimeOut64(QgcBoardHandle* board, uint32_t, uint64_t, const void*, uint32_t,
                                                uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWriteMemWithTimeOut64", argBoard(board));
}

// The file name is left out of the trace, and no file is opened or created.
int32_t Qgc_SaveBoardConfiguration(QgcBoardHandle* board, const char*)
{
    QGC_PENDING("Qgc_SaveBoardConfiguration", argBoard(board));
}
int32_t Qgc_LoadBoardConfiguration(QgcBoardHandle* board, const char*)
{
    QGC_PENDING("Qgc_LoadBoardConfiguration", argBoard(board));
}
int32_t Qgc_SaveCameraParameters(QgcCameraHandle* camera, const char*)
{
    QGC_PENDING("Qgc_SaveCameraParameters", argCamera(camera));
}
int32_t Qgc_LoadCameraParameters(QgcCameraHandle* camera, const char*, uint32_t)
{
    QGC_PENDING("Qgc_LoadCameraParameters", argCamera(camera));
}
int32_t Qgc_LoadConnectionProfile(Zu_Struct_s* grabber, const char*, QgcConnectionProfile** profile)
{
    // Must come before the macro, which returns. Clearing the output keeps a caller that ignores
    // the code from using a stale or uninitialized profile pointer; a null output pointer is
    // allowed.
    if (profile)
        *profile = nullptr;
    QGC_PENDING("Qgc_LoadConnectionProfile", argGrabberPlain(grabber));
}
// Releases nothing: the handle serves the trace alone.
int32_t Qgc_UnloadConnectionProfile(QgcConnectionProfile* profile)
{
    QGC_PENDING("Qgc_UnloadConnectionProfile", argProfile(profile));
}

}  // extern "C"
