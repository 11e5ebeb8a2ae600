#pragma once
// The record through which a set of files (FileSetReplace.h) changes as one,
// whatever ends the saving process and whenever. Before the first file of a
// set changes, a record of every file's change is written beside the files
// (".<name>.quon~<owner>~<unique>.quon-set~", one in each folder of the set),
// flushed, and only then put under its name: from then on the set can be
// finished from the record alone. The files change; then the record goes.
// A save that fails while the files change first turns its record into one
// that puts them back; a record whose new files are not all there any more
// (one taken away) puts them back too. Whoever comes next to these files (a
// save of a set or of one file there, a load, an opening) finishes a record
// that is left (roll forward; a record that puts back: roll back) before it
// reads or writes, under the lock of the folders, so that it never meets
// half a set. The record's text: FileSetRecord.h.
//
// The lock: flock on each folder of the set (in one order), held by a save
// from before its files are prepared until its record is gone, and by a
// recovery while it finishes records. The kernel drops it when its holder
// ends: a record seen under the lock is one whose save has ended. A holder
// that is stopped (SIGSTOP, a debugger) keeps it: a waiter refuses then,
// naming it, instead of waiting without end.
//
// Thread guarantees: reentrant.
#include "FileSetRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quon::templates::platform {

// The names that records in `folder` name there, which the remover of what
// ended saves left must spare until the records are finished.
std::vector<std::string> namesKeptByRecords(const std::string& folder);

// Why a set could not be made whole or locked: empty when it could.
struct SetRecovery {
    int error = 0;     // errno-like cause (EAGAIN: the folder's lock is held)
    std::string text;  // for records, naming the file or the holder
    bool ok() const { return error == 0; }
};

// The folders of the files a set replaces (links followed), locked while the
// object lives. Records in them are finished on `recover`.
class SetFolders {
public:
    explicit SetFolders(const std::vector<std::string>& paths);
    ~SetFolders();
    SetFolders(const SetFolders&) = delete;
    SetFolders& operator=(const SetFolders&) = delete;
    // Takes the locks (bounded wait), then finishes every record left there.
    SetRecovery lockAndRecover();
    const std::vector<std::string>& folders() const { return folders_; }
    // The first folder that does not open to be listed (a record there could
    // not be found again), or empty.
    std::string unlistable() const;

private:
    void add(const std::string& folder);

    std::vector<std::string> folders_;
    std::vector<std::pair<dev_t, ino_t>> keys_;
    std::vector<int> locks_;
};

// What every reader of a set and every save of a file calls first: the
// records beside `paths` (none: nothing is locked; the usual case costs a
// listing of each folder) are finished, then what else ended saves left
// there goes (StagingNames.h).
SetRecovery finishLeftSets(const std::vector<std::string>& paths);

// Test hook: a process whose QUON_TEST_STOP_AT_SET_STEP is N (or a list
// "N,M,...") stops itself (SIGSTOP) before the N-th step of its sets' commits that changes a file
// (counted from its first), so that a test ends it there; a save that passes
// every step without stopping has fewer. Read at each step (a fork child's
// own setting counts): one getenv per step of a commit.
void setCommitStep();

}  // namespace quon::templates::platform
