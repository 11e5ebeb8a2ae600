/*
 * Reads and writes settings files made of sections with key=value lines. A lookup rewinds the one
 * open stream, scans it from the top and copies the value's text into a buffer; the typed lookups
 * then turn that text into a number. So lookups may come in any order, but they share the file
 * position. A save runs setSaveFile, then the write calls, which only gather text in memory, then
 * finishSave, which hands the whole text to the replacement file. setSaveFile closes the read
 * stream, so lookups must come before it.
 */
#include "ConfigFileParser.h"
#include "ReadBounds.h"

#include "FileSizeLimit.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace zarnex {
namespace {

constexpr const char* errorText = "Error";

// The blanks of the C locale.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skipBlanks(const char* text)
{
    while (*text && isBlank(*text))
        ++text;
    return text;
}

bool isDelimiter(char c, const char* delimiters)
{
    // strchr also finds the terminating zero of its string, so without the first test the end of a
    // line would count as a delimiter and nextToken would run past it.
    return c != '\0' && std::strchr(delimiters, c) != nullptr;
}

// strtok's rule without its hidden state: leading delimiters skipped, the
// token ends before the next delimiter or at the end. Null when none is left.
const char* nextToken(const char*& cursor, const char* delimiters, std::size_t& length)
{
    while (isDelimiter(*cursor, delimiters))
        ++cursor;
    if (!*cursor)
        return nullptr;
    const char* start = cursor;
    while (*cursor && !isDelimiter(*cursor, delimiters))
        ++cursor;
    length = static_cast<std::size_t>(cursor - start);
    // Steps over one delimiter only, and not over the final zero, so a call after the last token
    // returns null again.
    if (*cursor)
        ++cursor;
    return start;
}

void storeText(char* value, const char* text, std::size_t length)
{
    // The buffer needs length + 1 bytes. A token cut from a line always fits into lineSize, the
    // size parseTyped gives its own buffer.
    std::memcpy(value, text, length);
    value[length] = '\0';
}

void storeError(char* value)
{
    std::strcpy(value, errorText);
}

// A real at the start of text (after blanks and an optional '+'), in the C
// locale's form; the end of what was read, or null when nothing was.
const char* readReal(const char* text, double& out)
{
    const char* p = skipBlanks(text);
    // from_chars accepts a '-' but no '+', so the '+' is stepped over by hand.
    const char* digits = (*p == '+') ? p + 1 : p;
    if (*digits == '-' && p != digits)
        return nullptr;  // "+-1" is no number
    double value = 0.0;
    // A number out of range counts as read: from_chars leaves value alone then, so "1e999" gives
    // 0.0 together with its end.
    const auto [end, error] = std::from_chars(digits, digits + std::strlen(digits), value);
    if (end == digits || (error != std::errc() && error != std::errc::result_out_of_range))
        return nullptr;
    out = value;
    return end;
}

}  // namespace

std::string formatNumber(int64_t value)
{
    return std::to_string(value);
}

std::string formatNumber(uint64_t value)
{
    return std::to_string(value);
}

std::string formatReal(double value)
{
    // Twelve significant digits, with a point in any locale: a third becomes 0.333333333333. The
    // longest form, such as -1.23456789012e-308, takes 19 characters, so 32 are enough.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 12);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

bool parseStrictInt(const char* text, int32_t* out)
{
    const char* p = skipBlanks(text);
    // The test itself moves p past the '+', which from_chars would refuse; "+5" goes on at the 5,
    // "+-5" ends here.
    if (*p == '+' && *++p == '-')
        return false;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(p, p + std::strlen(p), value);
    // Read in 64 bits and then checked, so 2147483648 is refused instead of wrapping. Only blanks
    // may follow: "12 " passes, "12.5" does not. out keeps its value on failure.
    if (end == p || error != std::errc() || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max() || *skipBlanks(end) != '\0')
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

bool parseStrictReal(const char* text, double* out)
{
    double value = 0.0;
    const char* end = readReal(text, value);
    if (!end || *skipBlanks(end) != '\0')
        return false;
    *out = value;
    return true;
}

Zu_ConfigFileParser::Zu_ConfigFileParser(const char* fileName, bool readOnly)
{
    // The name is checked first, so a null or a name without .mcf is not opened even for the
    // existence test.
    if (checkFileType(fileName) && checkFileExist(fileName))
        // Read only either way: a save writes through its own replacement (setSaveFile).
        file_ = (void(readOnly), quon::templates::platform::openReadStream(fileName, quon::templates::platform::kConfigurationFile, "re"));
}

Zu_ConfigFileParser::~Zu_ConfigFileParser()
{
    if (file_)
        (void)quon::templates::platform::closeStream(file_);  // never written through: nothing to lose
}

bool Zu_ConfigFileParser::checkFileExist(const char* fileName)
{
    if (!fileName)
        return false;
    std::FILE* f = quon::templates::platform::openReadStream(fileName, quon::templates::platform::kConfigurationFile, "re");
    if (!f)
        return false;
    (void)quon::templates::platform::closeStream(f);  // read only
    return true;
}

bool Zu_ConfigFileParser::checkFileType(const char* fileName)
{
    return fileName && std::strstr(fileName, ".mcf") != nullptr;
}

bool Zu_ConfigFileParser::setSaveFile(const char* fileName)
{
    // Cleared before the name check, so false with saveError_ at 0 means a refused name, and any
    // other value a failed open.
    saveError_ = 0;
    if (!checkFileType(fileName))
        return false;
    // A refused name has returned by now and leaves the reader usable; from here on lookups fail,
    // even if the open below does.
    if (file_)
        (void)quon::templates::platform::closeStream(file_);
    file_ = nullptr;
    gathered_ = {};
    saveError_ = save_.open(fileName).error;
    return saveError_ == 0;
}

int32_t Zu_ConfigFileParser::finishSave()
{
    // After a result of -1, saveError_ still at 0 means that there was no complete text to write;
    // an error of the file leaves its number here.
    saveError_ = 0;
    const auto text = gathered_.take();
    if (!text) {
        save_.discard();  // a value is missing: the old file stays
        return -1;
    }
    (void)save_.write(*text);  // finish answers for the write
    saveError_ = save_.finish().error;
    return saveError_ == 0 ? 0 : -1;
}

void Zu_ConfigFileParser::valueFailed(const char* key, int32_t code, std::string cause)
{
    gathered_.fail(code, key ? key : "", std::move(cause));
}

bool Zu_ConfigFileParser::rewind()
{
    if (!file_)
        return false;
    // Also clears the end-of-file mark that the previous lookup may have left.
    std::rewind(file_);
    return true;
}

bool Zu_ConfigFileParser::readLine(char (&line)[lineSize])
{
    if (!std::fgets(line, lineSize, file_))
        return false;
    const std::size_t length = std::strlen(line);
    // The rest of a longer line is no line of its own: a key there would be
    // found by the end of the text before it.
    if (length > 0 && line[length - 1] != '\n')
        for (int c = std::getc(file_); c != EOF && c != '\n'; c = std::getc(file_)) {
        }
    // "A=1;\r\n" becomes "A=1;\n", so the callers meet one form of line end.
    if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
        line[length - 2] = '\n';
        line[length - 1] = '\0';
    }
    return true;
}

int32_t Zu_ConfigFileParser::parseKey(const char* section, const char* key, char* value)
{
    char line[lineSize];
    bool inSection = false;
    if (section && key && rewind()) {
        const std::size_t keyLength = std::strlen(key);
        while (readLine(line)) {
            if (!inSection) {
                // Compares from the first column and only over the section's length, so anything
                // may follow the name on its line.
                inSection = std::strncmp(line, section, std::strlen(section)) == 0;
                continue;
            }
            // The key must start the line and be followed directly by '=': neither "  Width=5;"
            // nor "Width2=5;" matches "Width".
            if (std::strstr(line, key) != line || line[keyLength] != '=')
                continue;
            const char* cursor = line + keyLength + 1;
            std::size_t length = 0;
            // From "Width='abc';" the quote is skipped and the token is abc; "Width=12;" gives 12
            // by the same rule.
            const char* token = nextToken(cursor, "=;'", length);
            // "Width=;" leaves the newline as its only token. That is a key with an empty value,
            // which is stored as "" and reported as found.
            if (!token || length == 0 || *token == '\r' || *token == '\n')
                length = 0;
            storeText(value, token ? token : "", length);
            return 0;
        }
    }
    storeError(value);
    return keyNotFound;
}

// Searches the whole file without regard to sections; the first line with the key decides.
int32_t Zu_ConfigFileParser::parseKeyFromLine(const char* key, char* value)
{
    char line[lineSize];
    if (key && rewind()) {
        const std::size_t keyLength = std::strlen(key);
        while (readLine(line)) {
            // A whole key only: "ConfigFileVersion=" is no line of "Version".
            if (std::strncmp(line, key, keyLength) != 0 || line[keyLength] != '=')
                continue;
            const char* cursor = line;
            std::size_t length = 0;
            // The first token is the key itself, the second its value: "Name='abc'" gives Name,
            // then abc.
            if (nextToken(cursor, "='", length)) {
                if (const char* second = nextToken(cursor, "='", length)) {
                    storeText(value, second, length);
                    return 0;
                }
            }
            break;  // the line that mentions the key carries no value
        }
    }
    storeError(value);
    return keyNotFound;
}

// Describes the key's line for a message. Unlike parseKey it also finds a key behind spaces or
// tabs, and reports that through indented, which is set only when a line is found.
std::string Zu_ConfigFileParser::keyLine(const char* key, bool* indented)
{
    char line[lineSize];
    if (!key || !*key || !rewind())
        return {};
    const std::size_t keyLength = std::strlen(key);
    // readLine swallows the rest of an overlong line, so number stays the line number in the file.
    for (std::size_t number = 1; readLine(line); ++number) {
        const char* start = line;
        while (*start == ' ' || *start == '\t')
            ++start;
        if (std::strncmp(start, key, keyLength) != 0 || start[keyLength] != '=')
            continue;
        if (indented)
            *indented = start != line;
        std::string text(line, std::strcspn(line, "\r\n"));
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?';
        return "line " + std::to_string(number) + " (" + text + ")";
    }
    return {};
}

template <typename T>
int32_t Zu_ConfigFileParser::parseTyped(const char* section, const char* key, T* out)
{
    char value[lineSize];
    parseKey(section, key, value);
    // Failure is recognized by the text parseKey stores, not by its return code; out is left as it
    // was.
    if (std::strstr(value, errorText))
        return -1;
    // The type of out picks the getIntValue overload, and these differ in number base and in what
    // they do with text that is no number.
    if constexpr (std::is_same_v<T, double>)
        getDoubleValue(value, out);
    else
        getIntValue(value, out);
    return 0;
}

int32_t Zu_ConfigFileParser::parseIntKey(const char* section, const char* key, int32_t* out)
{
    return parseTyped(section, key, out);
}

int32_t Zu_ConfigFileParser::parseIntKey(const char* section, const char* key, int64_t* out)
{
    return parseTyped(section, key, out);
}

int32_t Zu_ConfigFileParser::parseIntKey(const char* section, const char* key, uint64_t* out)
{
    return parseTyped(section, key, out);
}

int32_t Zu_ConfigFileParser::parseDoubleKey(const char* section, const char* key, double* out)
{
    return parseTyped(section, key, out);
}

int32_t Zu_ConfigFileParser::parseIntKeyFromHeader(const char* key, int32_t* out)
{
    return parseIntKey(headerSection, key, out);
}

int32_t Zu_ConfigFileParser::parsePortKey(int32_t port, const char* key, char* value)
{
    // A null key returns before parseKey runs, so value is not filled with the error text here.
    return key ? parseKey(portSectionName(port).c_str(), key, value) : -1;
}

int32_t Zu_ConfigFileParser::parsePortIntKey(int32_t port, const char* key, int32_t* out)
{
    return key ? parseIntKey(portSectionName(port).c_str(), key, out) : -1;
}

int32_t Zu_ConfigFileParser::parsePortIntKey(int32_t port, const char* key, int64_t* out)
{
    return key ? parseIntKey(portSectionName(port).c_str(), key, out) : -1;
}

int32_t Zu_ConfigFileParser::parsePortIntKey(int32_t port, const char* key, uint64_t* out)
{
    return key ? parseIntKey(portSectionName(port).c_str(), key, out) : -1;
}

int32_t Zu_ConfigFileParser::parsePortDoubleKey(int32_t port, const char* key, double* out)
{
    return key ? parseDoubleKey(portSectionName(port).c_str(), key, out) : -1;
}

int32_t Zu_ConfigFileParser::getIntValue(const char* text, int32_t* out)
{
    const char* p = skipBlanks(text);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    int64_t value = 0;
    // Stops at the first non-digit. Capping at 2^32 in each step keeps the product within 64 bits
    // however many digits follow: "99999999999" ends as 4294967296 and is clamped to 2147483647.
    // Text without digits gives 0.
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min<int64_t>(value * 10 + (*p - '0'), int64_t{1} << 32);
    value = negative ? -value : value;
    *out = static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
    return 0;
}

int32_t Zu_ConfigFileParser::getIntValue(const char* text, int64_t* out)
{
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8. Without a number out
    // keeps its value, so the caller's default survives.
    const long long value = std::strtoll(text, &end, 0);
    if (end != text)
        *out = value;
    return 0;
}

int32_t Zu_ConfigFileParser::getIntValue(const char* text, uint64_t* out)
{
    char* end = nullptr;
    // Always decimal, unlike the signed overload: "010" is 10 here.
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end != text)
        *out = value;
    return 0;
}

int32_t Zu_ConfigFileParser::getDoubleValue(const char* text, double* out)
{
    // out is set in either case, to 0.0 when no number starts the text; what follows the number is
    // ignored.
    double value = 0.0;
    *out = readReal(text, value) ? value : 0.0;
    return 0;
}

std::string Zu_ConfigFileParser::portSectionName(int32_t port)
{
    // Port 0 gives "[Port A]", port 1 "[Port B]". The range is not checked, and only 0 to 25 yield
    // letters.
    return std::string("[Port ") + static_cast<char>(65u + static_cast<uint32_t>(port)) + "]";
}

int32_t Zu_ConfigFileParser::write(const std::string& text)
{
    gathered_.append(text);
    // Tells the state of the gathered text as a whole, not just of this piece.
    return gathered_.failed() ? -1 : 0;
}

int32_t Zu_ConfigFileParser::writeConfigFileHeader()
{
    const int32_t header = write(headerSection);
    // The leading newline ends the section's own line, so the version starts in the first column,
    // where lookups expect a key.
    const int32_t version = write("\nConfigFileVersion=2.0;\n");
    return header != 0 ? header : version;
}

int32_t Zu_ConfigFileParser::writeConfigFile(const char* key, const char* text)
{
    // The quotes are delimiters to parseKey and vanish on reading. The text itself must hold no
    // '=', ';' or quote, since parseKey would end the value there.
    return write(std::string(key ? key : "") + "='" + (text ? text : "") + "';\n");
}

int32_t Zu_ConfigFileParser::writeConfigFileValue(const char* key, const char* value)
{
    return write(std::string(key ? key : "") + "=" + (value ? value : "") + ";\n");
}

int32_t Zu_ConfigFileParser::writeConfigFileIntKey(const char* key, int32_t value)
{
    return writeConfigFileValue(key, formatNumber(int64_t{value}).c_str());
}

int32_t Zu_ConfigFileParser::writeConfigFileUInt64Key(const char* key, int64_t value)
{
    // The signed type selects the signed formatNumber, so a negative value keeps its minus sign.
    return writeConfigFileValue(key, formatNumber(value).c_str());
}

int32_t Zu_ConfigFileParser::writeConfigFileUInt64Key(const char* key, uint64_t value)
{
    return writeConfigFileValue(key, formatNumber(value).c_str());
}

int32_t Zu_ConfigFileParser::wrtiteConfigFileDoubleKey(const char* key, double value)
{
    // Only the 12 digits of formatReal are kept, so a value read back may differ slightly.
    return writeConfigFileValue(key, formatReal(value).c_str());
}

int32_t Zu_ConfigFileParser::writeConfigFilePortSection(int32_t port)
{
    // Appended piece by piece: GCC 12 reports a false overlap (-Wrestrict) for "\n" + name + "\n".
    std::string section(1, '\n');
    // The newline before it leaves a blank line after the previous entry and puts the name in the
    // first column, where parseKey compares it.
    section += portSectionName(port);
    section += '\n';
    return write(section);
}

}  // namespace zarnex
