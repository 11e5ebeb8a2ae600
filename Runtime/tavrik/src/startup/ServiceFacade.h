#pragma once
// The calls of library start-up into the generic-service client. Results are
// 0, a service error code (6: no connection to the service) or 999.
#include <cstdint>

namespace quon::runtime {

struct ServiceFacade {
    int (*getServiceState)(uint32_t* state);
    int (*getServiceBoardState)(uint32_t board, uint32_t* state);
    int (*toggleServiceBoardState)(uint32_t board, uint32_t enable);
    int (*shutdownService)();
    int (*openServiceConnection)(uint64_t* handle);
    int (*closeHandle)(uint64_t handle);
};

constexpr int serviceNotConnected = 6;

// The facade in use: the generic-service client (tests may replace it).
const ServiceFacade& serviceFacade();
// Replaces the facade (the runtime wires its client in; tests a fake).
void setServiceFacade(const ServiceFacade& facade);

}  // namespace quon::runtime
