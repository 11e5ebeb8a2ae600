/*
 * Puts error numbers into words for error records and tells from file status what a descriptor or
 * name stands for. The error and kind filled in by openToRead are what withReadCause words, and it
 * leaves most errors to withCause. The status checks go by the open descriptor, so a name that has
 * changed since does not mislead them.
 */
#include "WriteFailure.h"

#include "WriteErrorCause.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::imgstore {

std::string withCause(std::string_view message, int error)
{
    std::string text(message);
    if (error == 0)
        return text;
    char buffer[128];
    // The GNU strerror_r: returns the text, which may not be in the buffer.
    const char* system = strerror_r(error, buffer, sizeof buffer);
    text += ": ";
    if (const char* cause = templates::platform::writeErrorCause(error)) {
        text += cause;
        text += " (";
        text += system;
        text += ")";
    } else {
        text += system;
    }
    return text;
}

ReadOpening openToRead(const char* path, const templates::platform::ReadBound& bound)
{
    ReadOpening opening;
    opening.fd = templates::platform::openPlainFile(path, bound, &opening.kind);
    // errno is read before another call can change it, and only after a failure, since success
    // leaves an old value there.
    opening.error = opening.fd < 0 ? errno : 0;
    return opening;
}

std::string withReadCause(std::string_view message, int error, const std::string& path,
                          templates::platform::NotPlain kind)
{
    if (kind != templates::platform::NotPlain::none)
        return std::string(message) + ": " + templates::platform::refusedFileText(path, kind);
    if (error != ENOENT)
        return withCause(message, error);
    const size_t slash = path.find_last_of('/');
    // "a.raw" gives ".", "/a.raw" gives "/" and "dir/a.raw" gives "dir".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return withCause(message, error);
    char buffer[128];
    return std::string(message) + ": the file is not there (" + strerror_r(error, buffer, sizeof buffer) + ")";
}

bool removeIfStillOurs(const std::string& path, int fd)
{
    struct stat open {};
    struct stat named {};
    // lstat does not follow links, so a symbolic link fails the regular-file test below.
    if (fd < 0 || ::fstat(fd, &open) != 0 || ::lstat(path.c_str(), &named) != 0)
        return false;
    // Device and inode together identify a file, whatever its name.
    if (!S_ISREG(named.st_mode) || named.st_dev != open.st_dev || named.st_ino != open.st_ino)
        return false;
    return ::unlink(path.c_str()) == 0;
}

bool removedWhileOpen(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0;
}

bool isRegularFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace quon::imgstore
