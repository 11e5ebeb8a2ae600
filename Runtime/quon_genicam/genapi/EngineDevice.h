#pragma once
// The engine's device object for one node map: an ArvDevice whose memory
// reads and writes go to the GenApi IPort the node map is connected to.
#include "GenApi.h"

#include <exception>

typedef struct _ArvDevice ArvDevice;

namespace GenApi::engine {

class RegisterCache;

// A new device without a port (reads and writes fail until SetPort). The
// caller owns the reference (g_object_unref).
ArvDevice* NewPortDevice();
// A new port starts with an empty cache.
void SetPort(ArvDevice* device, IPort* port);
// The cache that reads are served from and writes keep up to date (borrowed;
// null: every read goes to the port).
void SetCache(ArvDevice* device, RegisterCache* cache);
IPort* GetPort(ArvDevice* device);
// Forgets what the writes the port logged since the last call (made past
// this node map) may have changed. Called under the node map's lock.
void CatchUpWithPort(ArvDevice* device);
// The exception that the port threw during the last engine call, if any; the
// engine saw it as a failed transfer. Taking it clears it.
std::exception_ptr TakePortException(ArvDevice* device);

}  // namespace GenApi::engine
