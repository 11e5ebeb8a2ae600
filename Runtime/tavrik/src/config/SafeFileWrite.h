#pragma once
// Whole-file reads and atomic replacement of the runtime's configuration
// files: the new contents go to "<path>.tmp" (never through a link), are
// flushed to the disk, and take the file's place with one rename, so readers
// see the old file or the new one and never half of either.
//
// Thread guarantees: reentrant; two writers of one path race as whole files.
#include <string>

namespace quon::runtime {

// False when the file does not open for reading or a read fails.
bool readWholeFile(const std::string& path, std::string& contents);

enum class ReplaceResult { Done, CannotOpen, WriteFailed, RenameFailed };
// The temporary file is removed again on every failure.
ReplaceResult replaceFileContents(const std::string& path, const std::string& contents);

}  // namespace quon::runtime
