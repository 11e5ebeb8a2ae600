// Whether a record that quon-sim-event would put in can reach a wait: the
// design on the board must have the group, the members the bits name, and
// take the payload given. A record that fits no event is dropped by every
// grabber without a trace.
#pragma once

#include "DesignOnBoard.h"
#include "EventOptions.h"

#include <string>

namespace quon::sim::event {

// Why no wait can receive the record, naming what the group has (its
// members, their bits, the words their payload takes); empty when one can.
std::string eventRefusal(const DesignOnBoard& design, uint32_t board, const EventOptions& options);

}  // namespace quon::sim::event
