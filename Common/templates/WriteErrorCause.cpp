/*
 * Puts a write's errno into words: a switch picks the fixed phrase, and the describing function
 * joins it to strerror's text.
 */
#include "WriteErrorCause.h"

#include <cerrno>
#include <cstring>

namespace quon::templates::platform {

const char* writeErrorCause(int error)
{
    switch (error) {
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is used up";
    case EFBIG:
        return "the file would pass the process's file-size limit";
    case ENOENT:
        return "the folder is not there";
    case EACCES:
    case EPERM:
        return "no permission";
    case EROFS:
        return "the file system is read-only";
    case EIO:
        return "the disk reported an input/output error";
    case ENXIO:
        return "the pipe has no reader, or the device is not there";
    case EPIPE:
        return "the pipe's reader has gone";
    default:
        // Null rather than a general phrase lets a caller tell that there are no words for this
        // error.
        return nullptr;
    }
}

std::string describeWriteError(int error)
{
    const char* cause = writeErrorCause(error);
    // The null test must come first, since a std::string cannot be built from a null pointer.
    return cause ? std::string(cause) + " (" + std::strerror(error) + ")" : std::string(std::strerror(error));
}

}  // namespace quon::templates::platform
