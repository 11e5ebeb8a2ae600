#pragma once
// Service calls that need no handle: each opens a temporary connection, runs
// one command and closes the connection again, also when the command fails.
#include <cstdint>

namespace quon::gsclient {

// Without a service the queries store 0 and succeed; the requests throw 6.
void queryServiceBoardState(uint32_t boardIndex, uint32_t* state);
void queryServiceState(uint32_t* state);
void requestServiceShutdown();
void requestToggleServiceBoardState(uint32_t boardIndex, bool enable);
void requestToggleServiceState(bool enable);

}  // namespace quon::gsclient
