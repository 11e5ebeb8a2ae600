#include "StoppedBoardHolder.h"

#include "Board.h"
#include "ChildProcess.h"

#include <string>

// args: test's pid, folder. Takes board 0's lock, says so, and stops itself with the lock held.
QUON_TEST_CHILD(stoppedBoardLockHolder)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    quon::sim::Board* board = quon::sim::Board::open(0);
    if (!board)
        return 2;
    quon::sim::Board::Lock lock(*board);
    quon::testing::stopHolding(args[1]);
    return 0;
}
