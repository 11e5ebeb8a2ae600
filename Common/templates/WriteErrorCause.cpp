#include "WriteErrorCause.h"

#include <cerrno>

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
    default:
        return nullptr;
    }
}

}  // namespace quon::templates::platform
