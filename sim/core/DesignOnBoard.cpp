/*
 * Copies the loaded flag, name and event table out of the shared board state under the board lock,
 * so the caller holds a snapshot needing no lock.
 */
#include "DesignOnBoard.h"

#include "Board.h"

namespace quon::sim {

std::optional<DesignOnBoard> designOnBoard(uint32_t board)
{
    Board* b = Board::open(board);
    if (!b)
        return std::nullopt;
    Board::Lock lock(*b);
    const BoardState& st = b->state();
    DesignOnBoard design;
    design.loaded = st.designLoaded != 0;
    design.name = st.designName;
    for (uint32_t i = 0; i < st.eventCount && i < kMaxEvents; ++i)
        design.events.push_back(st.events[i]);
    return design;
}

}  // namespace quon::sim
