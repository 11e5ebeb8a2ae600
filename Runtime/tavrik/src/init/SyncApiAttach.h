#pragma once
// The master/slave object of a new grabber, chosen by the opening flags: a
// server that answers the slaves' calls when bit 0 is clear, a client that
// forwards to the master when bits 0 and 1 are set, none for bit 0 alone.
// An object that cannot be made costs a level-4 record; the grabber opens
// without one.
#include "hap/HapRecords.h"

#include <cstdint>

struct ZuControl;

namespace quon::runtime::init {

void attachSyncApi(ZuControl& control, uint32_t flags, const hap::TraceContext& traceContext);

}  // namespace quon::runtime::init
