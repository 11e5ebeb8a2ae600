/*
 * Adapts the generic-service client's functions to the signatures of the facade's pointers and
 * keeps them in one process-wide table, which can be swapped as a whole.
 */
#include "ServiceFacade.h"

#include "gsclient/GsFacade.h"

#include <atomic>

namespace quon::runtime {
namespace {

// The generic-service client's facade; start-up speaks to the service through it.
int serviceState(uint32_t* state) { return gsGetServiceState(state); }
int boardState(uint32_t board, uint32_t* state) { return gsGetServiceBoardState(static_cast<int32_t>(board), state); }
int toggleBoard(uint32_t board, uint32_t enable)
{
    return gsToggleServiceBoardState(static_cast<int32_t>(board), static_cast<int32_t>(enable));
}
int shutdown() { return gsShutdownService(); }
int openConnection(uint64_t* handle) { return gsOpenServiceConnection(handle); }
int closeHandle(uint64_t handle) { return gsCloseHandle(handle); }

ServiceFacade current{serviceState, boardState, toggleBoard, shutdown, openConnection, closeHandle};

}  // namespace

const ServiceFacade& serviceFacade() { return current; }

// Copies all six pointers into the one table, so references handed out earlier by serviceFacade()
// see the new ones too.
void setServiceFacade(const ServiceFacade& facade) { current = facade; }

}  // namespace quon::runtime
