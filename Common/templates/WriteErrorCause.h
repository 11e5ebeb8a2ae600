#pragma once
// The cause of a failed write in words, for the error records of every file
// writer: what a full disk or the file-size limit means to the user.
#include <string>

namespace quon::templates::platform {

// "the disk is full" for ENOSPC and the like; nullptr for an error without
// words of its own (the caller then gives strerror's text alone).
const char* writeErrorCause(int error);

// The cause and the C library's text: "the disk is full (No space left on
// device)"; strerror's text alone for an error without words of its own.
std::string describeWriteError(int error);

}  // namespace quon::templates::platform
