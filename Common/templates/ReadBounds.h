#pragma once
// The most each kind of file the libraries read may hold (FileOpen.h's
// ReadBound). Generous for what the formats need, small against what a
// sparse file or a lying header claims: a file past its bound is refused
// before a byte is read. A library's own kinds (image files) are beside their
// readers.
#include "FileOpen.h"

namespace quon::templates::platform {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;

// A configuration text (.mcf, .mfs, settings, camera parameters, link and
// connection profiles, board configurations): a few hundred KiB with every
// field of a large design; 64 MiB leaves room for lookup tables written out.
inline constexpr ReadBound kConfigurationFile{64 * kMiB, "a configuration file"};

// A save's own record and staging bytes: what a configuration file holds.
inline constexpr ReadBound kSavedFile{kConfigurationFile.most, "a saved configuration file"};

// A camera's description (its XML, or a zip of it): the node map refuses more.
inline constexpr ReadBound kCameraDescription{64 * kMiB, "a camera description"};

// An applet library or a hardware-applet file: a design's bitstreams for
// several boards take tens of MiB.
inline constexpr ReadBound kAppletFile{1024 * kMiB, "an applet file"};

// A lock or presence file: opened for its lock, never read; it holds nothing.
inline constexpr ReadBound kLockFile{4096, "a lock file"};

// A file in /dev/shm that a sweep opens only to lock it and remove it when
// no process holds it: a shared block of any size a killed process left, or
// a lock file. Nothing of it is ever read, so no size is refused: a block
// left behind must go however large it is.
inline constexpr ReadBound kSweptFile{UINT64_MAX, "a shared block or lock file"};

// A file of the kernel's (/proc/locks on a busy system is the largest read).
inline constexpr ReadBound kKernelText{16 * kMiB, "a /proc file"};

}  // namespace quon::templates::platform
