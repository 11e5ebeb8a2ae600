#pragma once
// What a failed write tells its caller: the cause in words for the error
// record, and the removal of a file that holds nothing usable.
#include "FileOpen.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quon::imgstore {

// "<message>: <cause> (<strerror>)", the cause in words for the errors a
// write meets (a full disk, the process's file-size limit, a missing folder).
// error 0: the message alone.
std::string withCause(std::string_view message, int error);

// A file opened to be read: a plain file's descriptor, never after a wait
// (FileOpen.h); -1 with errno and the kind of what is no plain file.
struct ReadOpening {
    int fd = -1;
    int error = 0;
    templates::platform::NotPlain kind = templates::platform::NotPlain::none;
};
ReadOpening openToRead(const char* path, const templates::platform::ReadBound& bound);

// The most each image file may hold, by its format's own limits: an image
// is at most 2 GiB (IoCalculateBufferSize's int), a BMP's and a classic
// TIFF's offsets are 32 bits, a raw file is its header and one image. A
// sequence and an OpenDML AVI are recordings that the formats do not bound:
// a TiB, more than any disk a camera records to in one file.
inline constexpr uint64_t kGiB = uint64_t{1} << 30;
inline constexpr templates::platform::ReadBound kRawImageFile{16 + uint64_t{INT32_MAX}, "a raw image file"};
inline constexpr templates::platform::ReadBound kBmpFile{4 * kGiB, "a BMP file"};
inline constexpr templates::platform::ReadBound kTiffFile{4 * kGiB, "a TIFF file"};
inline constexpr templates::platform::ReadBound kRecordingFile{1024 * kGiB, "a sequence or AVI file"};

// The code of every reader for a name that holds no plain file, as for a
// file that cannot be opened to be read.
constexpr int kNotPlainFile = -1000002;

// As withCause for a file opened to be read: a name missing from a folder
// that is there is "the file is not there", not its folder; a name that
// holds no plain file is named with its kind ("... is a pipe, not a file").
std::string withReadCause(std::string_view message, int error, const std::string& path,
                          templates::platform::NotPlain kind = templates::platform::NotPlain::none);

// Removes `path` when it still names the regular file open as `fd` (not a
// symbolic link, a device or a file put there since); true when it did.
bool removeIfStillOurs(const std::string& path, int fd);

// True when the file open as `fd` was removed (its folder with it) while it
// was written: what reaches it is lost with its last close.
bool removedWhileOpen(int fd);

// A regular file (which can be truncated and synced), not a device or pipe.
bool isRegularFile(int fd);

}  // namespace quon::imgstore
