/*
 * Runs single service commands, each on a connection made for that call alone. The public
 * functions hand a lambda to onTemporaryConnection, which creates the connection, runs the lambda
 * and closes the connection on every path. Its false result means that no connection was made,
 * which queries and requests then treat differently.
 */
#include "GsOneShot.h"

#include "GsException.h"
#include "GsServiceConnection.h"

namespace quon::gsclient {
namespace {

// Runs the command on a temporary connection; false when none could be made.
template <typename Command>
bool onTemporaryConnection(Command command)
{
    auto connection = GsServiceConnection::create();
    if (!connection->isConnected()) {
        connection->close();
        return false;
    }
    try {
        command(*connection);
    } catch (...) {
        // Closed here as well, then the command's own exception goes on unchanged to the caller.
        connection->close();
        throw;
    }
    connection->close();
    return true;
}

}  // namespace

void queryServiceBoardState(uint32_t boardIndex, uint32_t* state)
{
    // Tested before connecting, so a null pointer is reported whether or not a service is running.
    if (!state)
        throw GsException(GsNullPointer);
    if (!onTemporaryConnection([&](GsServiceConnection& c) { c.getServiceBoardState(boardIndex, state); }))
        *state = 0;
}

void queryServiceState(uint32_t* state)
{
    if (!state)
        throw GsException(GsNullPointer);
    if (!onTemporaryConnection([&](GsServiceConnection& c) { c.getServiceState(state); }))
        *state = 0;
}

void requestServiceShutdown()
{
    if (!onTemporaryConnection([](GsServiceConnection& c) { c.shutdown(); }))
        throw GsException(GsConnectionFailed);
}

void requestToggleServiceBoardState(uint32_t boardIndex, bool enable)
{
    if (!onTemporaryConnection([&](GsServiceConnection& c) { c.toggleServiceBoardState(boardIndex, enable); }))
        throw GsException(GsConnectionFailed);
}

void requestToggleServiceState(bool enable)
{
    if (!onTemporaryConnection([&](GsServiceConnection& c) { c.toggleServiceState(enable); }))
        throw GsException(GsConnectionFailed);
}

}  // namespace quon::gsclient
