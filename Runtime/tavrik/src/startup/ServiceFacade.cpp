#include "ServiceFacade.h"

#include <atomic>

namespace quon::runtime {
namespace {

int noState(uint32_t*) { return serviceNotConnected; }
int noBoardState(uint32_t, uint32_t*) { return serviceNotConnected; }
int noToggle(uint32_t, uint32_t) { return serviceNotConnected; }
int noShutdown() { return serviceNotConnected; }
int noConnection(uint64_t* handle)
{
    if (handle)
        *handle = 0;
    return serviceNotConnected;
}
int noClose(uint64_t) { return serviceNotConnected; }

const ServiceFacade unconnected{noState, noBoardState, noToggle, noShutdown, noConnection, noClose};
ServiceFacade current = unconnected;

}  // namespace

const ServiceFacade& serviceFacade() { return current; }

void setServiceFacade(const ServiceFacade& facade)
{
    current = facade;
}

}  // namespace quon::runtime
