#pragma once
// A GenICam engine device whose memory is a callback: the engine's port
// reads and writes reach the test's stand-in for the board.
#include <arv.h>

#ifdef __cplusplus
extern "C" {
#endif

// Returns FALSE when the address cannot be served.
typedef gboolean (*ArvTestMemoryAccess)(void* context, guint64 address, guint32 size, void* buffer, gboolean write);

ArvDevice* arv_test_device_new(ArvTestMemoryAccess access, void* context);

#ifdef __cplusplus
}
#endif
