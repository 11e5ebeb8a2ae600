/*
 * Reads from /proc whether a process is stopped, and polls a condition up to a deadline on the
 * steady clock, which changes of the wall clock do not move.
 */
#include "StoppedProcess.h"

#include <fstream>
#include <string>
#include <thread>

namespace quon::testing {

bool processStopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command's closing parenthesis and a blank.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // Tested before the deadline, so a limit of zero still checks once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace quon::testing
