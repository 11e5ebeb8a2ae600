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
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <sys/types.h>

namespace quon::templates::platform {

// What a name holds that is no plain file.
enum class NotPlain { none, pipe, folder, device, socket, kernelFile };

// "a pipe", "a folder", "a device", "a socket", "a /proc file" ("" for none).
const char* notPlainText(NotPlain kind) noexcept;

// Opens a plain file for reading (O_RDONLY | O_CLOEXEC | O_NOCTTY, plus
// O_NOFOLLOW when `noFollow`); the descriptor blocks as usual once open.
// Anything else answers -1 at once: errno EISDIR for a folder, EINVAL for any
// other kind, which `kind` (when given) then names; errno of open(2) for a
// name that does not open (ENOENT, EACCES, ...), `kind` none.
[[nodiscard]] int openPlainFile(const char* path, NotPlain* kind = nullptr, bool noFollow = false) noexcept;

// A file of the kernel's own (/proc/..., /sys/...) the library reads about
// the process or the system: any other name answers -1, errno EINVAL.
[[nodiscard]] int openKernelFile(const char* path) noexcept;

// Opens for writing: `flags` hold O_WRONLY or O_RDWR (else -1, errno EINVAL).
// Writes go through FileSizeLimit.h.
[[nodiscard]] int openForWriting(const char* path, int flags, mode_t mode = 0) noexcept;

// Opens a folder (O_DIRECTORY or O_PATH in `flags`, else -1 and EINVAL),
// below `parent` when `name` is relative and `parent` is a folder's descriptor.
[[nodiscard]] int openFolder(const char* path, int flags) noexcept;
[[nodiscard]] int openFolderAt(int parent, const char* name, int flags) noexcept;

// std::ifstream's part that the libraries use, over openPlainFile (or
// openKernelFile): is_open() false when refused, `refusal()` names the kind.
class PlainFileInput : public std::istream {
public:
    enum class Source { plainFile, kernelFile };
    explicit PlainFileInput(const std::string& path, Source source = Source::plainFile);
    ~PlainFileInput() override;
    PlainFileInput(const PlainFileInput&) = delete;
    PlainFileInput& operator=(const PlainFileInput&) = delete;

    bool is_open() const noexcept { return fd_ >= 0; }
    NotPlain refusal() const noexcept { return refusal_; }

private:
    class Buffer;
    int fd_ = -1;
    NotPlain refusal_ = NotPlain::none;
    std::unique_ptr<Buffer> buffer_;
};

}  // namespace quon::templates::platform
