#include "init/McfHeader.h"
#include "ReadBounds.h"

#include "FileSizeLimit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace quon::runtime::init {

namespace {

// Bytes of a line that are searched; the rest of a longer line is skipped
// (no header value comes near this length).
constexpr std::size_t MaxLineLength = 65536;
// Characters of a line that a note quotes.
constexpr std::size_t QuotedLength = 80;

struct FileCloser {
    void operator()(std::FILE* file) const { (void)quon::templates::platform::closeStream(file); }  // read only
};

// The lines of a file, each without its end (LF, or CR LF), read a line at a
// time (getline: a search for the end, not a call per byte); the buffer is
// kept from line to line.
class LineReader {
public:
    explicit LineReader(std::FILE* file) : file_(file) {}
    ~LineReader() { std::free(text_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, cut to MaxLineLength (cut says so); false at the end.
    bool next(std::string& line, bool& cut)
    {
        const ssize_t read = ::getline(&text_, &capacity_, file_);
        if (read < 0)
            return false;
        std::size_t length = static_cast<std::size_t>(read);
        if (length > 0 && text_[length - 1] == '\n')
            --length;
        cut = length > MaxLineLength;
        line.assign(text_, std::min(length, MaxLineLength));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }

private:
    std::FILE* file_;
    char* text_ = nullptr;
    std::size_t capacity_ = 0;
};

// Where the whole key starts in the line: at its start or after a ';', blanks
// before it allowed.
std::size_t findWholeKey(std::string_view line, std::string_view key)
{
    for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
        std::size_t before = at;
        while (before > 0 && (line[before - 1] == ' ' || line[before - 1] == '\t'))
            --before;
        if (before == 0 || line[before - 1] == ';')
            return at;
    }
    return std::string_view::npos;
}

// The line as a record may quote it: control bytes shown as '?', cut short.
std::string quoted(std::string_view line)
{
    std::string text(line.substr(0, QuotedLength));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return line.size() > QuotedLength ? text + "..." : text;
}

// The value of the key line; empty with why set when it is refused.
std::string_view lineValue(std::string_view rest, bool cut, const char*& why)
{
    const std::size_t end = rest.find(';');
    if (end == std::string_view::npos) {
        why = cut ? "is too long" : "has no ';'";
        return {};
    }
    std::string_view value = rest.substr(0, end);
    why = "has an empty value";
    if (value.empty())
        return {};
    if (value.front() == '\'') {
        why = "has a quote that is not closed";
        if (value.size() < 2 || value.back() != '\'')
            return {};
        value = value.substr(1, value.size() - 2);
    }
    // The caller reads the value as a C string: a zero inside would cut it,
    // and a cut path could name another file.
    why = "has a zero byte in its value";
    if (value.find('\0') != std::string_view::npos)
        return {};
    why = nullptr;
    return value;
}

}  // namespace

bool readMcfHeaderValue(const char* path, const char* key, char* output, std::size_t size, std::string* note)
{
    if (output && size)
        output[0] = '\0';
    if (note)
        note->clear();
    if (!path || !*path || !key || !*key || !output || size == 0)
        return false;
    std::unique_ptr<std::FILE, FileCloser> file(
        quon::templates::platform::openReadStream(path, quon::templates::platform::kConfigurationFile, "re"));
    if (!file)
        return false;

    const std::string_view wanted(key);
    std::string line;
    bool cut = false;
    LineReader lines(file.get());
    for (std::size_t number = 1; lines.next(line, cut); ++number) {
        const std::size_t at = findWholeKey(line, wanted);
        if (at == std::string_view::npos)
            continue;
        const char* why = nullptr;
        std::string_view value = lineValue(std::string_view(line).substr(at + wanted.size()), cut, why);
        if (!why && value.size() > size - 1)
            why = "has a value too long to take";
        if (why) {
            if (note)
                *note = "line " + std::to_string(number) + " (" + quoted(line) + ") " + why;
            return false;
        }
        std::memcpy(output, value.data(), value.size());
        output[value.size()] = '\0';
        return true;
    }
    // A file that grew past its bound while read: cut there, and refused.
    if (std::ferror(file.get()) && note)
        *note = quon::templates::platform::refusedFileText(path, quon::templates::platform::NotPlain::tooLarge);
    return false;
}

std::string mcfHeaderProblem(const char* path, char* applet, std::size_t size, std::string* passedOver)
{
    if (passedOver)
        passedOver->clear();
    const auto withNote = [](const char* problem, const std::string& note) {
        return note.empty() ? std::string(problem) : std::string(problem) + ": " + note;
    };
    char value[256];
    std::string note;
    if (!readMcfHeaderValue(path, "Hersteller=", value, sizeof value, &note))
        return withNote("Hersteller is missing", note);
    std::string notes, passed;
    bool named = false;
    for (const char* key : {"HapName=", "FileName=", "Typ="}) {
        named = readMcfHeaderValue(path, key, applet, size, &note);
        if (named) {
            if (!notes.empty())
                passed = "named by " + std::string(key, std::strlen(key) - 1) + " since " + notes;
            break;
        }
        if (!note.empty())
            notes += (notes.empty() ? "" : ", ") + note;
    }
    if (!named)
        return withNote("HapName, FileName or Typ is missing", notes);
    if (!readMcfHeaderValue(path, "Version=", value, sizeof value, &note))
        return withNote("Version is missing", note);
    if (!*value)
        return "Version is empty";
    if (passedOver)
        *passedOver = passed;
    return {};
}

}  // namespace quon::runtime::init
