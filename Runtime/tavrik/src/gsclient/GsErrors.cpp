/*
 * Holds the two tables for error numbers: one turns a client code into text, the other turns a
 * service status into a client code. A status has to go through mapReplyCode before errorText,
 * because the two number ranges differ: 100 is success as a status, but has no text as a client
 * code.
 */
#include "GsException.h"

namespace quon::gsclient {

// The texts are string literals, so the pointer stays valid for the whole run and must not be
// freed. A negative int32_t code arrives here as a large unsigned number and takes the default, as
// do the unused values 7 to 11.
const char* errorText(uint32_t code)
{
    switch (code) {
    case 0: return "success";
    case 1: return "pending";
    case 2: return "busy";
    case 3: return "unknown handle";
    case 4: return "wrong handle type";
    case 5: return "service connection lost";
    case 6: return "service connection failed";
    case 12: return "no callback registered";
    case 13: return "illegal board index";
    case 14: return "illegal port group index";
    case 15: return "i/o error";
    case 16: return "illegal null pointer";
    case 17: return "unknown camera";
    case 18: return "illegal index combination";
    case 19: return "camera connection error";
    case 20: return "illegal camera channel";
    case 21: return "illegal camera interface";
    case 22: return "illegal board channel";
    case 23: return "control channel lost";
    case 24: return "illegal event type";
    case 25: return "illegal resource uid";
    case 26: return "illegal camera uid";
    case 27: return "handle invalidated";
    case 28: return "command not allowed from event callback";
    case 29: return "gvcp error";
    case 30: return "timeout";
    case 31: return "no free user udp port";
    case 32: return "udp port already in use";
    case 33: return "invalid udp port";
    case 34: return "udp port not in use";
    case 35: return "no route to host";
    case 998: return "service communication error";
    case 999: return "internal error";
    default: return "unknown error code";
    }
}

// Several statuses may share one client code, so the mapping cannot be reversed: 212, 213 and 214
// all give 25, "illegal resource uid".
int32_t mapReplyCode(uint32_t serviceStatus)
{
    switch (serviceStatus) {
    case 100: return GsSuccess;
    case 203: return GsUnknownCamera;
    case 204: return GsBusy;
    case 205: return GsCommunicationError;
    case 206: return GsPending;
    case 207: return GsIllegalCameraUid;
    case 208: return GsIllegalBoardIndex;
    case 209: return GsControlChannelLost;
    case 211: return GsIllegalPortGroupIndex;
    case 212:
    case 213:
    case 214: return GsIllegalResourceUid;
    case 215:
    case 219: return GsGvcpError;
    case 300: return GsNoFreeUserUdpPort;
    case 301: return GsUdpPortInUse;
    case 302: return GsInvalidUdpPort;
    case 303: return GsUdpPortNotInUse;
    case 304: return GsNoRouteToHost;
    case 305: return GsTimeout;
    // A status without a case, 0 included, becomes 999.
    default: return GsInternalError;
    }
}

}  // namespace quon::gsclient
