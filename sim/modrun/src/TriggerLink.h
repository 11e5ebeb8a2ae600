#pragma once
// Parameters of the design's trigger module (module type "Trigger") and the
// trigger system of the boards the design was put on.
#include "LoadedDesign.h"

#include <cstdint>

namespace quon::sim::modrun {

// After a write of parameter `index`: the boards' trigger systems take it.
void publishTrigger(LoadedDesign& design, uint32_t index);
// Before a read: a value the trigger system produces replaces the stored one.
void refreshTrigger(LoadedDesign& design, uint32_t index);

}  // namespace quon::sim::modrun
