#pragma once
// The runtime's part of ".mcf" configuration files: the header values that
// name the applet of a configuration, and the section "[tavrik5]" that the
// runtime appends after the applet has written its own sections.
//
// Thread guarantees: reentrant; nothing here keeps state.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quon::runtime {

// Header values are found by key anywhere in the file: the value follows the
// key and ends at the next ';'. The file is read in overlapping windows so
// that memory stays bounded whatever the file's size; a key that straddles two
// reads is still found. A value in single quotes loses them; an empty value, a
// lone quote or an unclosed quote counts as not found.
//
// Reads up to `capacity` bytes into `buffer` and returns how many; 0 ends.
using McfByteSource = std::function<size_t(char* buffer, size_t capacity)>;
std::optional<std::string> findMcfHeaderValue(const McfByteSource& source, std::string_view key);
// The same over bytes already in memory (the fuzzing entry of the reader).
std::optional<std::string> findMcfHeaderValue(std::string_view contents, std::string_view key);

// C form for the grabber-opening code: false for a null or empty path, a file
// that does not open, a missing or unusable value, or a value that does not
// fit the output with its terminating zero (an applet name is never cut short,
// or it could name another applet). The output's first byte is 0 unless true.
bool readMcfHeaderValue(const char* path, const char* key, char* output, size_t outputSize);

// What the header of a configuration file says: the applet to open (the value
// of "HapName=", else "FileName=", else "Typ="), or the code and message of
// the first missing key ("Hersteller=", the applet, "Version=").
struct McfHeader {
    int32_t code = 0;
    std::string message;
    std::string applet;
};
McfHeader readMcfHeader(const std::string& path);

// True when an applet name taken from a file names no folder: no '/', no '\\',
// not "." or "..". Such a name is resolved under the installation's applet
// folders; a file must not steer the runtime to load a library elsewhere.
bool isBareAppletName(std::string_view name);

// "\n[tavrik5]\nFileName='<name>';\n" for the applet library's path.
std::string runtimeSectionText(const std::string& appletPath);

// Appends the runtime's section to the configuration file: the file is copied
// with the section added into "<path>.tmp", which then replaces it, so that a
// failure never leaves a half-written configuration. 0, or -101 ("Cannot open
// file <path>") / -1 ("Not all configuration data is written to mcf file")
// with the text in errorText.
int32_t appendRuntimeSection(const std::string& mcfPath, const std::string& appletPath, std::string& errorText);

}  // namespace quon::runtime
