#pragma once
// The lines of a simulated design's configuration file, without the design's
// values: what the header says for the runtime's opening, and which lines
// carry a setting of the design.
//
// A file reads
//   [<design name>]
//   Hersteller='<maker>';
//   Version='<design version>';
//   HapName='<design file>';
//   <parameter path>=<value>;
//   ...
//   [tavrik5]            (appended by the runtime; its keys are not the design's)
//
// Thread guarantees: reentrant; nothing here keeps state.
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace quon::sim::oms {

// The maker that the header names.
inline constexpr const char* ConfigMaker = "Tarvex GmbH";

// One "key=value;" line of the design's part, both trimmed; the value ends
// at the line's end, and one ';' there ends it too (files of earlier saves
// have none). A line without '=' has an empty key and the line as its value.
// line counts the file's lines from 1; text is the line as the file has it,
// trimmed.
struct DesignSetting {
    std::string key;
    std::string value;
    std::size_t line = 0;
    std::string text;
};

// The line of a setting as a save writes it, "key=value;": the line's own
// ';' follows the value, so a value that ends in ';' reads back whole.
std::string settingLine(const std::string& key, const std::string& value);

// The header lines that name the design for the runtime: each ends in ';' and
// holds its value in single quotes. Empty when a text cannot be written so
// that the runtime reads each value back unchanged (a quote, ';' or a line end
// in a value; '=' in the name or the version, where it could start a key).
std::string configHeader(const std::string& designName, const std::string& designFile, const std::string& version);

// A line as a record quotes it: control bytes shown as '?', long ones cut.
std::string quotedLine(const std::string& line);

// The settings of the design in the order of the file: comments ('#', ';'),
// blank lines, section lines, the header keys and everything in the runtime's
// section "[tavrik5]" are left out.
std::vector<DesignSetting> readDesignSettings(std::istream& in);

}  // namespace quon::sim::oms
