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
// While the files change, the thread holds the signals that end a program
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT): one sent then ends it after the set is
// whole. What a save ended at another moment leaves beside the files is
// removed by the next save or opening there (StagingNames.h). A device or a
// pipe of the set gets its bytes last, when nothing can fail after it; it
// cannot be put back.
//
// Thread guarantees: reentrant.
#include "FileReplace.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quon::templates::platform {

struct FileInSet {
    std::string path;
    std::string_view contents;
};

struct FileSetResult {
    size_t failed = 0;  // the index of the file whose step failed
    FileWriteResult result;
    bool ok() const { return result.ok(); }
};

FileSetResult replaceFiles(const std::vector<FileInSet>& files);

}  // namespace quon::templates::platform
