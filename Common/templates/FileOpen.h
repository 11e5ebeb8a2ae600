#pragma once
// Every opening of a file in the libraries. A load is handed a name; what the
// name holds is the caller's: a pipe whose open waits for a writer and whose
// read waits for bytes, a device that reads without end (/dev/zero), a folder,
// a socket, a /proc file whose size says 0 and whose bytes change as they are
// read. So a file opened for reading is a plain file's, decided on the opened
// descriptor (no name looked at twice) and at once, never after a wait.
//
// The raw openings (open, openat, std::ifstream) are referenced nowhere else
// in the libraries (Common/templates/tests/object_references/check.py).
// Thread guarantees: reentrant.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <sys/types.h>

namespace quon::templates::platform {

// The most a kind of file may hold (ReadBounds.h): every opening for reading
// states it, so that a sparse file of gigabytes, or one that claims a huge
// size, is refused before anything is read or allocated for it.
struct ReadBound {
    uint64_t most;     // bytes
    const char* what;  // "a configuration file", for records
};

// What a name holds that is no plain file, or a file past its bound.
enum class NotPlain { none, pipe, folder, device, socket, kernelFile, tooLarge };

// "a pipe", "a folder", "a device", "a socket", "a /proc file", "a file past
// its bound" ("" for none).
const char* notPlainText(NotPlain kind) noexcept;

// The refusal's words for a record: "<path> is a pipe, not a file", or for a
// file past its bound (refused on this thread last) "<path> holds 8589934592
// bytes, more than the 67108864 a configuration file may hold".
std::string refusedFileText(const std::string& path, NotPlain kind);

// Opens a plain file for reading (O_RDONLY | O_CLOEXEC | O_NOCTTY, plus
// O_NOFOLLOW when `noFollow`); the descriptor blocks as usual once open.
// Anything else answers -1 at once: errno EISDIR for a folder, EINVAL for any
// other kind, EFBIG for a file larger than `bound` (kind tooLarge), which
// `kind` (when given) then names; errno of open(2) for a name that does not
// open (ENOENT, EACCES, ...), `kind` none. A reader of the descriptor reads
// counts the file's format gives; one that reads to the end reads through
// PlainFileInput, openReadStream or readWholeFile, which stop at the bound.
[[nodiscard]] int openPlainFile(const char* path, const ReadBound& bound, NotPlain* kind = nullptr,
                                bool noFollow = false) noexcept;

// A file of the kernel's own (/proc/..., /sys/...) the library reads about
// the process or the system: any other name answers -1, errno EINVAL.
[[nodiscard]] int openKernelFile(const char* path) noexcept;

// read(2) of `count` bytes at `at`, the descriptor's position, that never
// goes past the bound: -1 with errno EFBIG (and `past` set) where the file
// holds more than the bound there, since it grew while read.
ssize_t readWithinBound(int fd, void* bytes, size_t count, off_t at, const ReadBound& bound, bool& past) noexcept;

// The whole of a plain file, at most `bound` bytes of it: false with errno
// (EFBIG, kind tooLarge, for a file past the bound, also one that grows past
// it while read; EINVAL/EISDIR for no plain file) and `kind` when given.
bool readWholeFile(const std::string& path, const ReadBound& bound, std::string& contents, NotPlain* kind = nullptr);

// Opens for writing: `flags` hold O_WRONLY or O_RDWR (else -1, errno EINVAL).
// Writes go through FileSizeLimit.h.
[[nodiscard]] int openForWriting(const char* path, int flags, mode_t mode = 0) noexcept;

// Opens a folder (O_DIRECTORY or O_PATH in `flags`, else -1 and EINVAL),
// below `parent` when `name` is relative and `parent` is a folder's descriptor.
[[nodiscard]] int openFolder(const char* path, int flags) noexcept;
[[nodiscard]] int openFolderAt(int parent, const char* name, int flags) noexcept;

// std::ifstream's part that the libraries use, over openPlainFile (or
// openKernelFile): is_open() false when refused, `refusal()` names the kind.
// Reads end at the bound: a file that grows past it while read ends there as
// at its end, with refusal() tooLarge, which a reader asks after the reading
// too, so that it never takes a cut file for a whole one.
class PlainFileInput : public std::istream {
public:
    enum class Source { plainFile, kernelFile };
    PlainFileInput(const std::string& path, const ReadBound& bound, Source source = Source::plainFile);
    ~PlainFileInput() override;
    PlainFileInput(const PlainFileInput&) = delete;
    PlainFileInput& operator=(const PlainFileInput&) = delete;

    bool is_open() const noexcept { return fd_ >= 0; }
    NotPlain refusal() const noexcept;

private:
    class Buffer;
    int fd_ = -1;
    NotPlain refusal_ = NotPlain::none;
    std::unique_ptr<Buffer> buffer_;
};

}  // namespace quon::templates::platform
