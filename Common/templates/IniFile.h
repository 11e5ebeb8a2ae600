#pragma once
// INI-style settings file: '#' starts a comment, "[name]" starts a group,
// other lines are key=value. Thread-safe.
#include "RecursiveMutex.h"

#include <map>
#include <string>
#include <vector>

namespace quon::templates::platform {

class IniFile {
public:
    IniFile(bool sections = true, bool keepCase = false) : sections_(sections), keepCase_(keepCase) {}

    // False when the file cannot be opened (the entries stay as they were).
    bool load(const std::string& path, bool append = true, bool overwrite = true);
    // Parses text as a file's content would be.
    void loadText(const std::string& text, bool append = true, bool overwrite = true);
    // The value stored for key, or the empty text; found tells which.
    std::string get(const std::string& key, bool* found = nullptr);
    // Stores value under key in memory (no file is written). With sections a
    // key must be "<section>::<name>" with both parts present; other keys
    // change nothing.
    void set(const std::string& key, const std::string& value);
    // The names of the keys of one section, in key order; empty without sections.
    std::vector<std::string> getSectionKeys(const std::string& section);

private:
    void parseLine(std::string line, std::string& section, bool overwrite);
    std::string normalise(const std::string& s) const;

    RecursiveMutex mutex_;
    std::map<std::string, std::string> entries_;
    bool sections_;
    bool keepCase_;
};

}  // namespace quon::templates::platform
