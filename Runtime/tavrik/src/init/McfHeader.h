#pragma once
// Values of the header of a configuration file (.mcf): the text between a key
// such as "HapName=" and the next ';', with surrounding single quotes removed.
// The file is read in overlapping windows, so a key that straddles two reads
// is still found.
#include <cstddef>
#include <string>

namespace quon::runtime::init {

// False for a missing file or key, an empty value, a value with an opening
// quote and no closing one, a value holding a zero byte, and a value that
// does not fit output (size less one): a cut value could name another file.
// The file is opened close-on-exec. output is always terminated
// when size is not 0.
bool readMcfHeaderValue(const char* path, const char* key, char* output, std::size_t size);

// What the header lacks, as an opening from the file refuses it: "Hersteller
// is missing", "HapName, FileName or Typ is missing", "Version is missing" or
// "Version is empty"; empty for a whole header, whose applet (HapName, else
// FileName, else Typ) is then in applet.
std::string mcfHeaderProblem(const char* path, char* applet, std::size_t size);

}  // namespace quon::runtime::init
