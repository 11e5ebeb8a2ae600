#pragma once
// The board's applet list that a reconfiguration searches, read through
// this library's applet-discovery exports. Without those exports the list
// cannot be opened (a reconfiguration then finds no design to switch to).
#include "hap/Reconfiguration.h"

#include <memory>

namespace quon::runtime::init {

std::unique_ptr<hap::AppletList> makeBoardAppletList();

}  // namespace quon::runtime::init
