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

}  // namespace quon::testing
