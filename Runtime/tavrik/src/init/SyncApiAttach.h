#pragma once
// The master/slave object of a new grabber, chosen by the opening flags: a
// server that answers the slaves' calls when bit 0 is clear, a client that
// forwards to the master when bits 0 and 1 are set, none for bit 0 alone.
// An endpoint that cannot be set up (the master's pipe or UDP port, a
// slave's UDP port) fails the opening: its slaves, or the slave itself,
// could never be reached. One that another live master serves already, and
// another object that cannot be made, cost a level-4 record (a pipe of
// another master: one of level 3); the grabber opens without one.
#include "hap/HapRecords.h"

#include <cstdint>
#include <optional>
#include <string>

struct ZuControl;

namespace quon::runtime::init {

// The code and text of an endpoint that cannot be set up, for the opening's
// one record (the text names the path or port and the error number).
struct SyncEndpointFailure {
    int32_t code;
    std::string text;
};

[[nodiscard]] std::optional<SyncEndpointFailure> attachSyncApi(ZuControl& control, uint32_t flags,
                                                               const hap::TraceContext& traceContext);

}  // namespace quon::runtime::init
