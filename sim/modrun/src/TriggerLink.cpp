// The design's trigger module on the boards the design was put on: its
// writes reach the board's trigger system, its status values come from it.
#include "TriggerLink.h"

#include "Board.h"
#include "Trigger.h"

namespace quon::sim::modrun {
namespace {

bool isTriggerParameter(const DesignDocument& doc, uint32_t index)
{
    return index < doc.parameters.size() && doc.modules[doc.parameters[index].module].type == "Trigger";
}

uint64_t asTicks(const Value& v)
{
    const double d = toDouble(v);
    return d <= 0 ? 0 : d >= 18446744073709551615.0 ? UINT64_MAX : uint64_t(d);
}

// A board that has not yet seen this design's trigger module takes all its
// values first, so that the system starts from what the design holds.
void bringUp(LoadedDesign& design, Board& board)
{
    if (trigger::loaded(board))
        return;
    std::vector<std::pair<std::string, uint64_t>> values;
    const DesignDocument& doc = design.doc();
    for (uint32_t i = 0; i < doc.parameters.size(); ++i)
        if (isTriggerParameter(doc, i))
            values.emplace_back(doc.parameters[i].name, asTicks(design.params().value(i)));
    trigger::load(board, values);
}

template <typename F>
void forEachBoard(LoadedDesign& design, F f)
{
    const uint64_t boards = design.configuredBoards();
    for (uint32_t b = 0; b < 64; ++b)
        if (boards & (uint64_t(1) << b))
            if (Board* board = Board::open(b))
                f(*board);
}

}  // namespace

void publishTrigger(LoadedDesign& design, uint32_t index)
{
    if (!isTriggerParameter(design.doc(), index))
        return;
    const std::string& name = design.doc().parameters[index].name;
    const uint64_t value = asTicks(design.params().value(index));
    forEachBoard(design, [&](Board& board) {
        bringUp(design, board);
        trigger::write(board, name, value);
    });
}

void refreshTrigger(LoadedDesign& design, uint32_t index)
{
    if (!isTriggerParameter(design.doc(), index))
        return;
    bool done = false;
    forEachBoard(design, [&](Board& board) {
        uint64_t value = 0;
        if (done)
            return;
        bringUp(design, board);
        if (trigger::read(board, design.doc().parameters[index].name, value)) {
            design.params().set(index, kUInt64, &value, true);
            done = true;
        }
    });
}

}  // namespace quon::sim::modrun
