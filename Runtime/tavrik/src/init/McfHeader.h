#pragma once
// Values of the header of a configuration file (.mcf). A key is whole: it
// stands at the start of a line or after the ';' of another value on the line
// (blanks before it allowed), so "ConfigFileVersion=" never answers for
// "Version=". Its value is the text up to the next ';' of the same line, with
// surrounding single quotes removed; a value never runs on into the next line.
#include <cstddef>
#include <string>

namespace quon::runtime::init {

// The first line that holds the key decides. False for a missing file or
// key, an empty value, a line without the value's ';', a value with an
// opening quote and no closing one, a value holding a zero byte, and a value
// that does not fit output (size less one): a cut value could name another
// file. note then says why a line that holds the key was not taken ("line 3
// (Typ='Zarnex_A1') has no ';'"), or stays empty. The file is opened
// close-on-exec. output is always terminated when size is not 0.
bool readMcfHeaderValue(const char* path, const char* key, char* output, std::size_t size,
                        std::string* note = nullptr);

// What the header lacks, as an opening from the file refuses it: "Hersteller
// is missing", "HapName, FileName or Typ is missing", "Version is missing" or
// "Version is empty", followed by ": " and the line that held the key where
// one did; empty for a whole header, whose applet (HapName, else FileName,
// else Typ) is then in applet. passedOver, when given, names for a whole
// header the line of an earlier key that was not taken ("named by FileName
// since line 5 (HapName='Acq_QuadCxpArea.hap') has no ';'"), and is empty
// otherwise.
std::string mcfHeaderProblem(const char* path, char* applet, std::size_t size, std::string* passedOver = nullptr);

}  // namespace quon::runtime::init
