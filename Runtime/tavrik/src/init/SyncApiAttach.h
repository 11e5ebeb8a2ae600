#pragma once
// The master/slave object of a new grabber, chosen by the opening flags: a
// server that answers the slaves' calls when bit 0 is clear, a client that
// forwards to the master when bits 0 and 1 are set, none for bit 0 alone.
// An object that cannot be made, its endpoint included (the master's pipe
// or UDP port, a slave's UDP port: set up while it is made), costs a
// level-4 record that names the path or port and the error; the grabber
// opens without one and serves no slaves.
#include "hap/HapRecords.h"

#include <cstdint>

struct ZuControl;

namespace quon::runtime::init {

void attachSyncApi(ZuControl& control, uint32_t flags, const hap::TraceContext& traceContext);

}  // namespace quon::runtime::init
