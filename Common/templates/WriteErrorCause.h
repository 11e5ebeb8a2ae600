#pragma once
// The cause of a failed write in words, for the error records of every file
// writer: what a full disk or the file-size limit means to the user.

namespace quon::templates::platform {

// "the disk is full" for ENOSPC and the like; nullptr for an error without
// words of its own (the caller then gives strerror's text alone).
const char* writeErrorCause(int error);

}  // namespace quon::templates::platform
