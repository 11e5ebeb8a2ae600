#pragma once
// The child routine of the tests beside a process stopped while it holds a
// simulated board's lock: "stoppedBoardLockHolder" (args as StoppedChild
// gives them) takes board 0's lock and stops itself holding it.
#include "StoppedChild.h"

namespace quon::testing {

// A process stopped with board 0's lock held; goes on (and gives it back)
// at the end.
class StoppedBoardHolder : public StoppedChild {
public:
    StoppedBoardHolder() : StoppedChild("stoppedBoardLockHolder") {}
};

}  // namespace quon::testing
