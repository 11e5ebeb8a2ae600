// quon-sim-event [-b board] [-m member-bits] [-p words] [-t time-stamp] [-l] [-w seconds] group
// Puts one event record into a simulated board's data queue, as the board's
// hardware would, for a grabber of any process in the same runtime folder.
// It waits for a grabber that has the group's events switched on: switching
// them on drops what the queue held before. It refuses a record that the
// design on the board has no event for: every grabber would drop it.
#include "BoardConfig.h"
#include "DesignOnBoard.h"
#include "EventFit.h"
#include "EventOptions.h"
#include "quon_sim_control.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

using namespace quon::sim;
using namespace quon::sim::event;

namespace {

std::string boardsThereAre()
{
    const SimConfig& config = simConfig();
    std::string list;
    for (const BoardConfig& b : config.boards)
        list += (list.empty() ? "" : ", ") + std::to_string(b.index);
    return "the boards of " + config.source + ": " + (list.empty() ? "none" : list);
}

// Why the design on the board cannot take the record; empty when it can.
std::string refusal(const EventOptions& options)
{
    const std::optional<DesignOnBoard> design = designOnBoard(options.board);
    return design ? eventRefusal(*design, options.board, options) : std::string("the board is gone");
}

// The process that has the record's events switched on, waiting up to the
// given seconds for one. Holding the queue is not enough: switching on
// empties it after taking it, and would drop a record put in meanwhile.
// -1 as soon as the design on the board (a grabber configured it) has no
// event that takes the record: no wait would change that.
int waitForHolder(const EventOptions& options)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.waitSeconds);
    for (;;) {
        int holder = quonSimEventsSwitchedOn(options.board, options.group, options.memberBits);
        if (holder == 0) {
            const std::optional<DesignOnBoard> design = designOnBoard(options.board);
            const bool held = quonSimQueueHolder(options.board, options.group) > 0;
            if (!design || ((design->loaded || held) && !eventRefusal(*design, options.board, options).empty()))
                return -1;
        }
        if (holder != 0 || std::chrono::steady_clock::now() >= deadline)
            return holder;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    EventOptions options;
    std::string problem;
    if (!parseEventOptions(argc - 1, argv + 1, options, problem)) {
        std::fprintf(stderr, "quon-sim-event: %s\n%s", problem.c_str(), eventUsage);
        return 2;
    }
    reportSimConfigProblem();
    if (!simConfig().board(options.board)) {
        std::fprintf(stderr, "quon-sim-event: no board %u (%s)\n", options.board, boardsThereAre().c_str());
        return 1;
    }
    int holder = 0;
    if (options.waitSeconds > 0) {
        holder = waitForHolder(options);
        if (holder == 0) {
            const std::string why = refusal(options);
            std::fprintf(stderr,
                         "quon-sim-event: no grabber switched on the events of group %u on board %u within %u s "
                         "(Zu_activateEvents, in the same runtime folder)%s%s; nothing put in\n",
                         options.group, options.board, options.waitSeconds, why.empty() ? "" : "; ", why.c_str());
            return 1;
        }
    }
    if (const std::string why = refusal(options); !why.empty()) {
        std::fprintf(stderr, "quon-sim-event: %s; nothing put in\n", why.c_str());
        return 1;
    }
    const int accepted = quonSimInjectEvent(options.board, options.group, options.memberBits, options.payload.data(),
                                            static_cast<uint32_t>(options.payload.size()), options.timestamp,
                                            options.timestampValue, options.lost);
    if (accepted < 0) {
        std::fprintf(stderr, "quon-sim-event: board %u refused the record: %d\n", options.board, accepted);
        return 1;
    }
    // Words of the record: the member header, the payload (one word at least), the time stamp.
    const size_t body = options.payload.size() + (options.memberBits ? 1 : 0);
    const size_t words = (body ? body : 1) + (options.timestamp ? 4 : 0);
    if (static_cast<size_t>(accepted) < words) {
        std::fprintf(stderr, "quon-sim-event: the queue of group %u on board %u had room for %d of the record's %zu words\n",
                     options.group, options.board, accepted, words);
        return 1;
    }
    std::string what = "group " + std::to_string(options.group) + " of board " + std::to_string(options.board);
    char bits[16];
    std::snprintf(bits, sizeof bits, "0x%x", options.memberBits);
    what += std::string(", member bits ") + bits;
    if (!options.payload.empty())
        what += ", " + std::to_string(options.payload.size()) + " payload words";
    if (options.timestamp)
        what += ", time stamp " + std::to_string(options.timestampValue);
    if (holder > 0)
        what += "; process " + std::to_string(holder) + " has the group's events switched on";
    std::printf("quon-sim-event: put an event record into %s\n", what.c_str());
    return 0;
}
