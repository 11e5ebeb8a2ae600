/*
 * Reads a file whole into a string, and replaces one through a temporary beside it, using POSIX
 * calls. The replacement keeps a fixed order of create, set mode, write, sync and rename, and the
 * result tells which stage failed.
 */
#include "SafeFileWrite.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::runtime {

bool readWholeFile(const std::string& path, std::string& contents)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Cleared after the open succeeds, so a failed open leaves the caller's string alone; a failed
    // read leaves the part read so far.
    contents.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        contents.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

ReplaceResult replaceFileContents(const std::string& path, const std::string& contents)
{
    const std::string temporary = path + ".tmp";
    // Keep the permissions of the file being replaced, whatever the umask
    // (open's mode passes through it); new files get the usual 0666 less the
    // umask.
    mode_t mode = 0666;
    struct stat existing {};
    const bool replacing = ::stat(path.c_str(), &existing) == 0;
    // Keeps the permission bits and drops the file type bits of st_mode.
    if (replacing)
        mode = existing.st_mode & 07777;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return ReplaceResult::CannotOpen;
    // With umask 022, open would turn 0664 into 0644; fchmod restores it, also on a leftover
    // temporary.
    if (replacing && ::fchmod(fd, mode) != 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return ReplaceResult::CannotOpen;
    }
    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // write may take fewer bytes than asked, so the loop goes on from the new offset.
        written += static_cast<size_t>(n);
    }
    // Synced before the rename, so that after a crash the name does not lead to data that never
    // reached the disk.
    const bool ok = written == contents.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(temporary.c_str());
        return ReplaceResult::WriteFailed;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return ReplaceResult::RenameFailed;
    }
    return ReplaceResult::Done;
}

}  // namespace quon::runtime
