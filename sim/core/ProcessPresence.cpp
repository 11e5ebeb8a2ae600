#include "ProcessPresence.h"

#include "PerProcess.h"
#include "PresenceFile.h"
#include "ProcessId.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quon::sim {
namespace {

std::string presenceName(const ProcessIdentity& process)
{
    return "quon_sim_process_" + std::to_string(process.pid) + "_" + std::to_string(process.startTime);
}

struct Presence {
    std::mutex mutex;
    std::unique_ptr<templates::platform::PresenceFile> file;
};

}  // namespace

void announcePresence()
{
    static PerProcess<Presence> presence;  // held to the process's end (its library end gives it back)
    Presence& p = presence.get();
    std::lock_guard<std::mutex> guard(p.mutex);
    if (p.file)
        return;
    try {
        p.file = std::make_unique<templates::platform::PresenceFile>(presenceName(currentProcess()));
    } catch (const std::runtime_error&) {
        // A refused folder: the board refuses the opening later for the same reason.
    }
}

bool processPresent(const ProcessIdentity& process)
{
    if (!process.known())
        return false;
    return process == currentProcess() || templates::platform::presenceHeld(presenceName(process));
}

}  // namespace quon::sim
