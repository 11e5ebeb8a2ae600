#pragma once
// The holder of the tests beside a process stopped while it holds one of the
// runtime's locks shared between processes: the child routine "lockHolder"
// (args: test's pid, folder, runtime folder, work) does its work in a loop,
// and the lock primitive's hook stops it inside (StoppedChild::AfterLock).
#include <filesystem>
#include <string>

namespace quon::testing {

// The work: "startup" (library start-ups and ends), "open" (openings of board
// 0 beside others), "iterator" (applet iterators of board 0), "alloc"
// (allocations on an opened board 0). Says "holder.started" in the folder
// first; returns only when the opening for "alloc" failed.
int lockHolderWork(const std::filesystem::path& folder, const std::string& work);

struct Held {
    const char* lock;       // QUON_TEST_STOP_AFTER_LOCK
    const char* operation;  // the holder's work
};

// Every lock shared between processes that an export takes, held where a
// holder takes it: the start-up lock, the board's opening lock, the board's
// state in an opening and in an allocation, the scan's lock, the board
// library's own lock of the board.
inline constexpr Held heldLocks[] = {
    {"quon_tavrik_init_lock", "startup"},
    {"quon_tavrik_board_0_lock", "open"},
    {"board_0", "open"},
    {"board_0@150", "alloc"},
    {"quon_reconfiguration_lock", "iterator"},
    {"quon_sim_board_0_lock", "open"},
};

// Locks inside the board's library: its refusal says EBUSY and names no
// holder (its interface has no word for one); the record names the entry.
inline bool insideBoardLibrary(const Held& held) { return std::string(held.lock).rfind("quon_sim_", 0) == 0; }

}  // namespace quon::testing
