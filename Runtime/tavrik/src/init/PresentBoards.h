#pragma once
// The boards the hardware-abstraction library finds, named in the failure
// record of an opening on a board index that does not open, so that the
// user sees which indexes to choose from.
#include <string>

namespace quon::runtime::init {

// "0 TB12-QL-1A, 1 TB12-CXP-4" (index and short name of the board type), in
// index order; "none" when no board is found. Takes and gives back a counted
// reference of each board it looks at.
std::string describePresentBoards();

}  // namespace quon::runtime::init
