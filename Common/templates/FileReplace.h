#pragma once
// Saving a whole file so that a failed save loses nothing: the contents go to
// a new file beside the destination, every write, the flush to the disk and
// the close are checked, and only then does the new file take the old one's
// place with one rename. A failure removes the new file again and leaves the
// old one as it was. The new file gets the old one's owner and mode. Every
// file the libraries save for the user goes through here; a hand-made
// fopen/fwrite/fclose save is the fault this prevents. Files that belong
// together are saved as one set (FileSetReplace.h). The new file's name says
// which process made it, so that what a killed save left goes with the next
// save there (StagingNames.h); a set whose save ended half way beside the
// file is finished first (FileSetJournal.h).
//
// A destination that is a link is followed (the link stays, the file it names
// is replaced). Where a rename would change what the user's names see, the
// file is written in place instead:
//   - a name of one of this process's open descriptors (/dev/stdout,
//     /dev/fd/N, /proc/self/fd/N) is written through that descriptor, at its
//     position, so that the program's later output follows;
//   - a device or a pipe, which cannot be replaced; a pipe is opened without
//     waiting, and one with no reader fails at once (ENXIO);
//   - a file with more than one name (hard links);
//   - an existing file whose folder refuses a new file beside it (a shared
//     folder the user cannot write), or whose owner or group the new file
//     cannot take (where the user may not write it either, it is replaced and
//     becomes the user's own, as the folder allows).
// A plain file written in place (also behind a descriptor) gets its new bytes
// only at finish, all at once: their room on the disk is reserved first (a
// full disk or the size limit then fails before a byte changes), the bytes
// they overwrite are read first, and a write that still fails puts those back
// and the old length with them. A device or a pipe is written as it comes.
// Every write asks the file-size limit first: a save past `ulimit -f` fails
// with EFBIG instead of the signal, and a pipe whose reader went fails with
// EPIPE instead of SIGPIPE.
//
// What is written is a GatheredText (ValueGathering.h), never a plain string:
// only a gathering whose every value came, or a text whole as it stands
// through GatheredText::fromWholeText, reaches a file.
//
// Thread guarantees: reentrant; two saves of one path race as whole files
// (in place: as writes).
#include "FileOpen.h"
#include "ValueGathering.h"

#include <cstdint>
#include <sys/types.h>
#include <string>
#include <string_view>

namespace quon::templates::platform {

enum class FileWriteStage { Done, Create, Write, Sync, Close, Rename };

struct FileWriteResult {
    FileWriteStage stage = FileWriteStage::Done;
    int error = 0;  // errno of the failing step
    bool ok() const { return stage == FileWriteStage::Done; }
    // "the disk is full (No space left on device)" and the like, for records.
    std::string text() const;
};

// The whole file at once. Only a gathered text is written (ValueGathering.h):
// a save whose values could not all be read has none to give.
FileWriteResult replaceFile(const std::string& path, const GatheredText& contents);

class FileReplacement;

// A plain file's bytes replaced where they stand (FileReplacement's in-place
// ways). Its new bytes come only from a FileReplacement, whose are gathered.
class InPlaceWrite {
public:
    // Reads the bytes the write changes, reserves the room; 0 or the errno.
    int prepare(int fd, size_t newLength, bool whole);
    // The bytes that the old ones could not be read back for: a failure keeps only the length.
    bool restorable() const { return restorable_; }
    // Not restorable because the old bytes are past kSavedFile (ReadBounds.h).
    bool pastBound() const { return pastBound_; }
    // Puts the old bytes and length back after an apply that succeeded.
    void putBack();
    // Marks the steps of apply for the test hook of a set's commit (FileSetJournal.h).
    void countSteps() { countSteps_ = true; }
    // The whole file's old bytes (a prepare of the whole file that is restorable).
    const std::string& oldBytes() const { return kept_; }

private:
    friend class FileReplacement;
    // Writes, cuts, flushes; a failing step puts the old bytes back. 0 or the errno.
    int apply(std::string_view contents);

    int fd_ = -1;
    bool whole_ = true;
    off_t offset_ = 0, length_ = 0, oldSize_ = 0, keptEnd_ = 0;
    std::string kept_;
    bool restorable_ = false;
    bool pastBound_ = false;
    bool countSteps_ = false;
};

class FileSetReplacement;

// The same for a writer that writes piece by piece: open, write, then finish,
// which answers for every write before it. A replacement that ends without
// finish is discarded (the old file stays).
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement() { discard(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    FileWriteResult open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // False (and every later write too) once a write failed. Gathered texts
    // only, as replaceFile.
    bool write(const GatheredText& part);
    FileWriteResult finish();
    void discard();

private:
    friend class FileSetReplacement;

    FileWriteResult fail(FileWriteStage stage, int error);

    // The two halves of finish, for a set of files: prepare does every step
    // that may fail before the destination changes; commit changes it.
    // Undoable: prepare also keeps the old file (or its bytes) so that
    // putBack can restore it after a commit; settle then lets it go.
    FileWriteResult prepare(bool undoable);
    FileWriteResult commit();
    void putBack();
    void settle();
    int keepOld();
    // Changes nothing before commit: a device or a pipe gets its bytes then too.
    void holdUntilCommit() { held_ = true; }
    bool replacesInPlace() const { return way_ != Way::Beside; }
    bool isStream() const { return way_ == Way::Stream; }

    FileWriteResult openInPlace(bool regular);

    // How the bytes reach the destination.
    enum class Way {
        Beside,      // a new file beside it, renamed over it at finish
        WholeFile,   // a plain file rewritten from its start at finish
        AtPosition,  // a plain file behind a descriptor, at its position, at finish
        Stream,      // a device or a pipe, as the bytes come
    };

    std::string destination_;
    std::string temporary_;  // the new file of Way::Beside
    int fd_ = -1;
    Way way_ = Way::Beside;
    std::string pending_;  // the bytes of WholeFile and AtPosition (and of a held Stream)
    FileWriteResult failure_;
    bool held_ = false;
    bool prepared_ = false;
    bool committed_ = false;
    bool hadOld_ = false;    // Beside: a file was there to replace
    std::string oldCopy_;    // Beside, undoable: a name that holds the old file
    InPlaceWrite inPlace_;
};

// Writes all of `contents` at `offset` of `fd`, asking the file-size limit
// first; false with errno (ENOSPC for a write that takes nothing).
bool writeAllAt(int fd, std::string_view contents, off_t offset);

// The file a save of `path` replaces: a link is followed to the file it names.
std::string replacedFileOf(const std::string& path);

// A new, empty file beside `beside` under a staging name (StagingNames.h)
// with `ending`; its descriptor, or -1 with errno.
int createStagingFile(const std::string& beside, const std::string& ending, std::string& made);


// A new, empty file for a writer that must write a file of its own before the
// caller adds to it and puts it in place at `path`: hidden, named after the
// name as given with its ending, so that name checks of the writer see the
// destination's kind. It lies beside the name as given, unless that names a
// descriptor, a device or a pipe (nothing is ever made in /dev), or its folder
// refuses a new file while a file is there to be written in place: then in a
// folder of its own (mode 0700) under $TMPDIR or /tmp. Removed again (with
// its folder) when the object ends. error() says why none was made: ENOENT
// where the folder is not there, EACCES where it refuses and no file is there.
class TemporaryBeside {
public:
    explicit TemporaryBeside(const std::string& path);
    ~TemporaryBeside();
    TemporaryBeside(const TemporaryBeside&) = delete;
    TemporaryBeside& operator=(const TemporaryBeside&) = delete;
    bool made() const { return error_ == 0; }
    int error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string folder_;  // the folder of its own, when it has one
    int error_ = 0;
};

}  // namespace quon::templates::platform
