#pragma once
// Saving files that belong together (a configuration and its companion) as
// one: every file of the set holds its new bytes, or every one its old ones.
// Each file goes the way FileReplace.h gives it, in two halves: first every
// file is prepared (its new file written beside it and flushed, or, where it
// is written in place, its room reserved and its old bytes read, with the old
// file kept under a second name where it is replaced), and only when all are
// ready does any take the old one's place; a failure then puts every file
// that changed back. Saving the files one by one is the fault this prevents:
// a failure at the second would leave the first new.
//
// The files change through a record beside them (FileSetJournal.h): a save
// ended at any moment (a signal taken by any thread, SIGKILL) is finished or
// undone by whoever comes to these files next, before they are read or
// written, so that the set is whole. What else an ended save leaves beside
// the files is removed by the next save or opening there (StagingNames.h).
// Only where a folder refuses the record (every file then written in place)
// do the files change one by one, with the signals that end a program
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT) held by the saving thread. A pipe, a
// device or a descriptor's name is refused (EINVAL): its bytes can be neither
// taken back nor written again after an end.
//
// Thread guarantees: reentrant.
#include "FileReplace.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quon::templates::platform {

// Each file's text is a gathered one (ValueGathering.h), as replaceFile's.
struct FileInSet {
    std::string path;
    const GatheredText& contents;
};

struct FileSetResult {
    size_t failed = 0;  // the index of the file whose step failed
    FileWriteResult result;
    std::string note;  // where the set itself refused: why (a file that is none, a held folder)
    bool ok() const { return result.ok(); }
    std::string text() const { return note.empty() ? result.text() : note; }
};

FileSetResult replaceFiles(const std::vector<FileInSet>& files);

}  // namespace quon::templates::platform
