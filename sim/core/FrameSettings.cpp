// Frame settings of the DMA channels, kept in the board's shared state.
#include "Board.h"
#include "quon_sim_board.h"

namespace quon::sim {

void setFrameSettings(uint32_t board, uint32_t dma, const FrameSettings& settings)
{
    Board* b = Board::open(board);
    if (!b || dma >= b->state().dmaChannels)
        return;
    Board::Lock lock(*b);
    b->state().channels[dma].settings = toC(settings);
    b->broadcastChanged();
}

FrameSettings frameSettings(uint32_t board, uint32_t dma)
{
    Board* b = Board::open(board);
    if (!b || dma >= b->state().dmaChannels)
        return FrameSettings{};
    Board::Lock lock(*b);
    return fromC(b->state().channels[dma].settings);
}

}  // namespace quon::sim
