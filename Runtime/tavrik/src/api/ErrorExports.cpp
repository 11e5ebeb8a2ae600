// The error exports. None of them opens the export frame or changes a last
// error; the texts are constant or the calling thread's exception text.
#include "core/ApiThreadState.h"
#include "core/ErrorTable.h"

#include <tavrik5.h>

using namespace quon::runtime;

extern "C" {

const char* getErrorDescription(int32_t code) { return describeError(code); }

int32_t getLastErrorNumber(void) { return apiThreadState().threadLastError; }

const char* Zu_getErrorDescription(Zu_Struct_s*, int32_t code) { return describeError(code); }

int32_t Zu_getLastErrorNumber(Zu_Struct_s* handle) { return readLastError(handle); }

const char* Zu_getLastErrorDescription(Zu_Struct_s* handle) { return describeError(readLastError(handle)); }

}  // extern "C"
