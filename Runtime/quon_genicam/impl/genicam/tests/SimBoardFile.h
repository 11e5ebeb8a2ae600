#pragma once
// Points the simulated boards of the test program at a board file of its own
// and the library at the build's installation tree.
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>

namespace quon::genicam::testing {

inline void useSimBoardFile(const std::filesystem::path& boards)
{
    setenv("QUON_SIM_CONFIG", boards.c_str(), 1);
    setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
    // The simulated links settle at once: no need for the waits real
    // transceivers ask for (a user's own setting stays).
    setenv("QUON_CXP_WAIT_AFTER_UPLINK_SPEED_RESET", "0", 0);
    setenv("QUON_CXP_WAIT_AFTER_LINK_RESET_DONE", "0", 0);
}

}  // namespace quon::genicam::testing
