/*
 * Reads "key = value" lines into a map and answers lookups from it, with keys held as
 * "section::key" when sections are in use. load takes in the whole file before loadText touches
 * the map, so a failed read leaves the earlier entries as they were. loadText cuts the text into
 * lines and hands each to parseLine, which carries the current section from one line to the next.
 * The mutex guards the map; parseLine takes no lock itself and relies on loadText holding it.
 */
#include "IniFile.h"

#include "ReadBounds.h"
#include "FileOpen.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quon::templates::platform {
namespace {

// The carriage return counts as white space, so lines ending in CR LF parse like those ending in
// LF.
std::string trim(const std::string& s)
{
    const char* ws = " \t\r\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Settings files are small; a line longer than this is not a setting and is
// dropped rather than stored.
constexpr size_t maxLineLength = 64 * 1024;

}  // namespace

// Stored and looked-up keys both pass through here, so "Port" finds "port" unless case is kept.
// The unsigned char matters: tolower is undefined for negative values other than EOF.
std::string IniFile::normalise(const std::string& s) const
{
    if (keepCase_)
        return s;
    std::string out = s;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

void IniFile::parseLine(std::string line, std::string& section, bool overwrite)
{
    // A # starts a comment wherever it stands, even inside a value: "a = b#c" stores "b".
    if (size_t hash = line.find('#'); hash != std::string::npos)
        line.erase(hash);
    line = trim(line);
    if (line.empty())
        return;
    if (sections_) {
        if (line.front() == '[') {
            // "[Net]" has 5 characters, so the 3 after the bracket are the name. "[]" leaves the
            // section unchanged, and a longer line without the closing bracket is read on as a
            // setting.
            if (line.size() > 2 && line.back() == ']') {
                section = normalise(trim(line.substr(1, line.size() - 2)));
                return;
            }
            if (line.size() <= 2)
                return;
        }
        // Settings before the first section header are dropped.
        if (section.empty())
            return;
    }
    // The first = splits the line, so "a=b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return;
    std::string key = normalise(trim(line.substr(0, eq)));
    if (sections_)
        key = section + "::" + key;
    std::string value = trim(line.substr(eq + 1));
    // With overwrite the last duplicate wins; without it the first does, also within one text.
    if (overwrite)
        entries_[key] = value;
    else
        entries_.emplace(key, value);
}

void IniFile::loadText(const std::string& text, bool append, bool overwrite)
{
    patterns::RecursiveMutexGuard guard(mutex_);
    if (!append)
        entries_.clear();
    // Each text starts outside any section, so appended text does not continue the previous one's
    // last section.
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        // The length leaves out the line feed: 65536 characters are parsed, 65537 are skipped.
        if (end - pos <= maxLineLength)
            parseLine(text.substr(pos, end - pos), section, overwrite);
        pos = end + 1;
    }
}

bool IniFile::load(const std::string& path, bool append, bool overwrite)
{
    platform::PlainFileInput in(path, platform::kConfigurationFile);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    // A read that broke off midway is dropped here, before the map changes.
    if (in.bad() || in.refusal() != platform::NotPlain::none)
        return false;
    loadText(content.str(), append, overwrite);
    return true;
}

std::string IniFile::get(const std::string& key, bool* found)
{
    patterns::RecursiveMutexGuard guard(mutex_);
    auto it = entries_.find(normalise(key));
    // Tells a missing key from one stored with an empty value.
    if (found)
        *found = it != entries_.end();
    return it == entries_.end() ? std::string() : it->second;
}

void IniFile::set(const std::string& key, const std::string& value)
{
    patterns::RecursiveMutexGuard guard(mutex_);
    if (key.empty())
        return;
    if (sections_) {
        // Both halves must be present: "port", "::port" and "net::" are ignored without a word.
        const size_t split = key.find("::");
        if (split == std::string::npos || split == 0 || split + 2 == key.size())
            return;
    }
    // Unlike a parsed line, key and value are stored untrimmed, and a # stays in the value.
    entries_[normalise(key)] = value;
}

std::vector<std::string> IniFile::getSectionKeys(const std::string& section)
{
    patterns::RecursiveMutexGuard guard(mutex_);
    std::vector<std::string> keys;
    if (!sections_)
        return keys;
    const std::string wanted = normalise(section);
    for (const auto& [key, value] : entries_) {
        const size_t split = key.find("::");
        // The lengths must agree too, so "net" does not match "network::port".
        if (split != std::string::npos && key.compare(0, split, wanted) == 0 && split == wanted.size())
            keys.push_back(key.substr(split + 2));
    }
    return keys;
}

}  // namespace quon::templates::platform
