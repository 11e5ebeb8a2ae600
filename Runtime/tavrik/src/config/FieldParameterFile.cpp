/*
 * Reads, writes and checks text files that hold indexed numbers in one section per parameter name
 * and index, and converts single values to and from 64 bits. A read joins physical lines into
 * logical ones and takes them through header, type, size and contents in that fixed order, filling
 * a buffer the caller then owns. The same loop has a second form that copies out what lies around
 * one section; a write puts its new section in front of that copy and replaces the whole file. The
 * path checks are separate calls, and one of them can change the path or empty the file.
 */
#include "FieldParameterFile.h"
#include "ReadBounds.h"
#include "tavrik5_errors.h"
#include "FileOpen.h"
#include "FileSizeLimit.h"

#include "GenericException.h"
#include "FileReplace.h"
#include "WriteErrorCause.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::runtime {
namespace {

constexpr int32_t formatError = -5000;
constexpr int32_t ioError = -5001;
constexpr int32_t fileError = -101;
// Returned rather than thrown, so a caller can tell an absent section from a broken file.
constexpr int32_t sectionMissing = -9003;

using quon::templates::platform::describeWriteError;

[[noreturn]] void fail(int32_t code, const std::string& text) { throw GenericException(code, text); }

std::string trim(const std::string& s)
{
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Must match the pointer type parseFieldContents writes through: 4 bytes for type 2, 8 bytes for
// types 4 and 5.
size_t elementBytes(uint32_t type) { return type == 1 || type == 2 ? 4 : 8; }

// Unsigned number with automatic base, as the files have always been read.
// A zero counts only when the text starts with the digit itself.
struct ParsedNumber {
    bool ok = false;
    uint64_t value = 0;
    size_t end = 0;  // offset behind the number
};

// Reads from pos after optional blanks and one '+', and stops at the first character that is no
// digit of the base; the caller judges what follows at end. "0x1F" gives 31, "010" gives 8 and
// "10" gives 10. A minus sign leaves no digits and so fails.
ParsedNumber parseUnsigned(const std::string& text, size_t pos, unsigned bits)
{
    ParsedNumber r;
    const size_t start = pos;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    if (pos < text.size() && text[pos] == '+')
        ++pos;
    int base = 10;
    // The prefix counts only with a hex digit behind it; otherwise "0x" is read as the octal
    // number 0, ending before the x.
    if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
        pos + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos + 2]))) {
        base = 16;
        pos += 2;
    } else if (pos < text.size() && text[pos] == '0') {
        base = 8;
    }
    const uint64_t limit = bits == 64 ? std::numeric_limits<uint64_t>::max() : 0xFFFFFFFFull;
    size_t digits = 0;
    uint64_t v = 0;
    for (; pos < text.size(); ++pos, ++digits) {
        int d;
        char c = text[pos];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        if (d >= base)
            break;
        // Tested before multiplying, so v never wraps. With 32 bits, 4294967295 passes because
        // 429496729 is not above (limit - 5) / 10, while a last digit of 6 lowers that bound to
        // 429496728 and is refused.
        if (v > (limit - d) / base)
            return r;  // does not fit
        v = v * base + d;
    }
    if (digits == 0)
        return r;
    // start is the position before blanks and sign were skipped, so "0" and "0x0" pass but " 0"
    // and "+0" do not. Hand-made files therefore need a zero directly behind its separator.
    if (v == 0 && (start >= text.size() || text[start] != '0'))
        return r;
    r.ok = true;
    r.value = v;
    r.end = pos;
    return r;
}

struct ParsedDouble {
    bool ok = false;
    double value = 0;
    size_t end = 0;
};

// Works like parseUnsigned for floating-point text. Blanks and '+' are skipped by hand because
// from_chars accepts neither, and from_chars ignores the locale, so the decimal separator is the
// point. A value out of range for a double fails.
ParsedDouble parseDouble(const std::string& text, size_t pos)
{
    ParsedDouble r;
    const size_t start = pos;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    if (pos < text.size() && text[pos] == '+')
        ++pos;
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), v);
    if (ec != std::errc())
        return r;
    if (std::isinf(v) && v > 0)
        return r;
    // The zero rule again, with a minus allowed: "0.0" and "-0" pass, " 0" and ".0" do not.
    const bool startsWithZero = start < text.size() && (text[start] == '0' || (text[start] == '-' &&
                                                                                start + 1 < text.size() &&
                                                                                text[start + 1] == '0'));
    if (v == 0 && !startsWithZero)
        return r;
    r.ok = true;
    r.value = v;
    r.end = static_cast<size_t>(ptr - text.data());
    return r;
}

std::string formatDouble(double v)
{
    // Shortest text that reads back to the same double, independent of the locale.
    char buf[64];
    // Both zeros come out as "0" and "-0", the two forms parseDouble takes for a zero.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, ptr) : std::string("0");
}

// A header line of this parameter: "[" name ":" index "]" with the name exact.
enum class Header { None, Ours, BadIndex, NoColon };

// For the name AB, "[AB:1]" is Ours with index 1, "[AB:x]" is BadIndex, "[AB]" is NoColon and
// "[ABC:1]" is None. index is set for Ours alone. The closing bracket is not looked at.
Header classifyHeader(const std::string& line, const std::string& name, uint32_t& index)
{
    if (line.size() < name.size() + 1 || line[0] != '[' || line.compare(1, name.size(), name) != 0)
        return Header::None;
    const size_t after = 1 + name.size();
    if (after >= line.size())
        return Header::NoColon;
    if (line[after] == ']')
        return Header::NoColon;
    if (line[after] != ':')
        return Header::None;  // another parameter whose name starts with this one
    ParsedNumber n = parseUnsigned(line, after + 1, 32);
    if (!n.ok)
        return Header::BadIndex;
    index = static_cast<uint32_t>(n.value);
    return Header::Ours;
}

// Reads the file as logical lines; each comes with the raw physical lines it was made of.
class LogicalLineReader {
public:
    // Keeps a reference, so the stream must outlive the reader.
    explicit LogicalLineReader(std::istream& in) : in_(in) {}
    // Joins lines ending in a backslash until one ends without it. Comments and outer blanks are
    // gone from logical but kept in raw, which lets the rest form copy other sections unchanged.
    // False means the input has ended or failed; badRead tells which.
    bool next(std::string& logical, std::string& raw)
    {
        logical.clear();
        raw.clear();
        std::string physical;
        bool continuing = false;
        while (std::getline(in_, physical)) {
            raw += physical + "\n";
            std::string cleaned = physical;
            // The comment goes before the backslash is looked for, so a continued line may carry a
            // comment behind its backslash.
            if (size_t hash = cleaned.find('#'); hash != std::string::npos)
                cleaned.erase(hash);
            cleaned = trim(cleaned);
            if (!cleaned.empty() && cleaned.back() == '\\') {
                cleaned.pop_back();
                logical += cleaned;
                continuing = true;
                continue;
            }
            logical += cleaned;
            // raw is not cleared here: blank and comment lines travel with the next logical line.
            if (logical.empty() && !continuing)
                continue;
            return true;
        }
        if (in_.bad())
            badRead_ = true;
        // A file that ends on a continued line still delivers the text gathered so far.
        return continuing && !logical.empty();
    }
    bool badRead() const { return badRead_; }

private:
    std::istream& in_;
    bool badRead_ = false;
};

// Position behind the whole key and its '=' (blanks allowed around the key):
// a line of another key that ends in this one ("subtype=") is not its line.
size_t valueAfter(const std::string& line, const char* key, int32_t missingCode, const char* missingText,
                  const char* noSeparatorText)
{
    const size_t at = line.find_first_not_of(" \t");
    const size_t length = std::strlen(key);
    if (at == std::string::npos || line.compare(at, length, key) != 0)
        fail(missingCode, missingText);
    // The next character after the key and blanks must be '=', so "typeface=" is refused when the
    // key is "type".
    const size_t eq = line.find_first_not_of(" \t", at + length);
    if (eq == std::string::npos || line[eq] != '=')
        fail(formatError, noSeparatorText);
    return eq + 1;
}

}  // namespace

// Frees the types the parser allocates: 2, 4 and 5. Values of another type stay untouched and
// remain the caller's. The pointer is cleared, so a second call frees null, which does nothing.
int32_t releaseFieldParameterAccess(FieldParameterAccess& access)
{
    if (access.elementType == 2 || access.elementType == 4 || access.elementType == 5) {
        std::free(access.values);
        access.values = nullptr;
    }
    return 0;
}

// Needs access.values to hold access.count elements of access.elementType already, zeroed if gaps
// are to read as zero. With count 3, "0:7,2:9}" stores 7 and 9 and leaves element 1 alone. A
// repeated index overwrites the earlier value. On an error the elements stored before it stay
// stored.
int32_t parseFieldContents(FieldParameterAccess& access, const std::string& text)
{
    size_t pos = 0;
    auto skipBlanks = [&] {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
    };
    skipBlanks();
    if (access.count == 0 && pos < text.size() && text[pos] == '}')
        return 0;  // an empty field reads back as it was written
    for (;;) {
        ParsedNumber index = parseUnsigned(text, pos, 32);
        if (!index.ok)
            return formatError;
        pos = index.end;
        while (pos < text.size() && text[pos] != ':') {
            // The reader has removed the backslashes at line ends, so one found here stands inside
            // a line and is an error.
            if (text[pos] == '}' || text[pos] == '\\')
                return formatError;
            ++pos;
        }
        if (pos >= text.size())
            return formatError;
        ++pos;
        // This bound keeps the store inside the buffer. An index at or above count is no error:
        // its value is passed over unread up to the next ',' or '}'.
        if (index.value < access.count) {
            if (access.elementType == 5) {
                ParsedDouble d = parseDouble(text, pos);
                if (!d.ok)
                    return formatError;
                static_cast<double*>(access.values)[index.value] = d.value;
                pos = d.end;
            } else {
                const unsigned bits = access.elementType == 4 ? 64 : 32;
                ParsedNumber v = parseUnsigned(text, pos, bits);
                if (!v.ok)
                    return formatError;
                if (bits == 64)
                    static_cast<uint64_t*>(access.values)[index.value] = v.value;
                else
                    static_cast<uint32_t*>(access.values)[index.value] = static_cast<uint32_t>(v.value);
                pos = v.end;
            }
        }
        while (pos < text.size() && text[pos] != ',' && text[pos] != '}') {
            if (text[pos] == '\\')
                return formatError;
            ++pos;
        }
        if (pos >= text.size())
            return formatError;
        if (text[pos] == '}')
            return 0;
        // Behind a comma another index must follow, so "0:1,}" is an error.
        ++pos;
    }
}

// With rest given, the loop copies raw text and leaves access alone; otherwise it reads the
// section, and with a null access it merely checks it. The first section with the right name and
// index counts. *access is overwritten on success without freeing what it held, and is left as it
// was on an exception or -9003.
int32_t parseFieldParameterFile(const std::string& name, uint32_t dmaIndex, const std::string& path,
                                FieldParameterAccess* access, std::string* rest, uint32_t maxCount)
{
    quon::templates::platform::PlainFileInput in(path, quon::templates::platform::kConfigurationFile);
    if (in.refusal() != quon::templates::platform::NotPlain::none)
        fail(ZU_ERR_INVALID_FILENAME, "File " + quon::templates::platform::refusedFileText(path, in.refusal()));
    if (!in)
        fail(fileError, "File " + path + " could not be open");
    LogicalLineReader reader(in);
    std::string line, raw;
    enum class Stage { Before, Type, Size, Contents, After } stage = Stage::Before;
    bool contentsRead = false;
    // Owns the buffer until the end of the function, so each way out has to hand it over or
    // release it.
    FieldParameterAccess parsed{0, 0, 0, nullptr};
    try {
        while (reader.next(line, raw)) {
            uint32_t index = 0;
            if (rest) {
                switch (stage) {
                case Stage::Before:
                    // Malformed headers are copied here like other lines, although the read form
                    // refuses them.
                    if (classifyHeader(line, name, index) == Header::Ours && index == dmaIndex)
                        stage = Stage::Contents;  // inside the section: dropped
                    else
                        *rest += raw;
                    break;
                case Stage::Contents:
                    // The section ends with "};" in a logical line. If that is missing, the next
                    // line with a '[' ends it and is kept, since it opens another section.
                    if (line.find("};") != std::string::npos) {
                        stage = Stage::After;
                    } else if (line.find('[') != std::string::npos) {
                        *rest += raw;
                        stage = Stage::After;
                    }
                    break;
                default:
                    *rest += raw;
                }
                continue;
            }
            switch (stage) {
            case Stage::Before:
                switch (classifyHeader(line, name, index)) {
                case Header::None: break;
                case Header::NoColon: fail(formatError, "Parameter name is incorrect formated");
                case Header::BadIndex: fail(formatError, "Dmaindex is invalid");
                case Header::Ours:
                    // The right name with another index keeps the stage at Before, so the search
                    // goes on.
                    if (index == dmaIndex)
                        stage = Stage::Type;
                }
                break;
            case Stage::Type: {
                std::string value =
                    trim(line.substr(valueAfter(line, "type", formatError, "Could not parse type",
                                                "Parameter type is bad formated")));
                if (value == "ZU_PARAM_TYPE_UINT32_T" || value == "ZU_PARAM_TYPE_INT32_T")
                    parsed.elementType = 2;
                else if (value == "ZU_PARAM_TYPE_UINT64_T" || value == "ZU_PARAM_TYPE_INT64_T")
                    parsed.elementType = 4;
                else if (value == "ZU_PARAM_TYPE_DOUBLE")
                    parsed.elementType = 5;
                else
                    fail(formatError, "Value of type is invalid");
                stage = Stage::Size;
                break;
            }
            case Stage::Size: {
                size_t at = valueAfter(line, "size", formatError, "Could not parse size key word", "Size is bad formated");
                ParsedNumber n = parseUnsigned(line, at, 32);
                // The size comes from the file: never allocate more than the parameter holds.
                if (!n.ok || n.value > maxCount)
                    fail(formatError, "Value of size is invalid");
                parsed.count = static_cast<uint32_t>(n.value);
                // Zeroed memory makes elements the contents do not list read as 0. The type line
                // has to come first because it sets the element width. A size of 0 allocates
                // nothing and leaves values null.
                parsed.values = parsed.count ? std::calloc(parsed.count, elementBytes(parsed.elementType)) : nullptr;
                if (parsed.count && !parsed.values)
                    throw std::bad_alloc();
                stage = Stage::Contents;
                break;
            }
            case Stage::Contents: {
                size_t at = valueAfter(line, "contents", formatError, "Could not parse content key word",
                                       "Content is bad formated");
                size_t open = line.find('{', at);
                if (open == std::string::npos)
                    fail(formatError, "Content section has bad format. Missing { symbols");
                // Both braces are looked for in one logical line, so contents spread over several
                // physical lines need a backslash at the end of each but the last.
                if (line.find('}', open) == std::string::npos)
                    fail(formatError, "Content section has bad format. Missing } symbols");
                if (parseFieldContents(parsed, line.substr(open + 1)) != 0)
                    fail(formatError, "Content section empty or its format is invalid");
                contentsRead = true;
                stage = Stage::After;
                break;
            }
            case Stage::After:
                // Leftover text directly behind the section means its contents were broken off
                // wrongly. A line with '[' ends the reading, and what follows it is not examined.
                if (line.find('[') == std::string::npos)
                    fail(formatError, "Invalid content after the requested parameter section");
                goto done;
            }
        }
    done:
        // Asked again before any result is given: a read that was cut short must not pass for a
        // file without the section, nor give writeFieldParameterFile a rest that lacks other
        // sections.
        if (in.refusal() != quon::templates::platform::NotPlain::none)
            fail(ZU_ERR_INVALID_FILENAME, "File " + quon::templates::platform::refusedFileText(path, in.refusal()));
        if (reader.badRead())
            fail(ioError, "A failure occurred while reading file " + path);
    } catch (...) {
        releaseFieldParameterAccess(parsed);
        throw;
    }
    if (rest)
        return 0;
    // Also reached when the file ends inside the section, for instance after the size line; the
    // buffer is then allocated and must go.
    if (!contentsRead) {
        releaseFieldParameterAccess(parsed);
        return sectionMissing;
    }
    if (access)
        *access = parsed;
    else
        releaseFieldParameterAccess(parsed);
    return 0;
}

// access.values must hold access.count elements. The section is built in memory and the old file
// read completely before anything is replaced, so a failure up to that point leaves the file as it
// was.
void writeFieldParameterFile(const FieldParameterAccess& access, uint32_t dmaIndex, const std::string& name,
                             const std::string& path)
{
    std::ostringstream section;
    section << "[" << name << ":" << dmaIndex << "]\n";
    switch (access.elementType) {
    case 1:
    case 2: section << "type=ZU_PARAM_TYPE_UINT32_T\n"; break;
    case 3:
    case 4: section << "type=ZU_PARAM_TYPE_UINT64_T\n"; break;
    case 5: section << "type=ZU_PARAM_TYPE_DOUBLE\n"; break;
    default: break;
    }
    section << "size=" << access.count << "\n";
    section << "contents={";
    for (uint32_t i = 0; i < access.count; ++i) {
        if (i > 0)
            section << ",";
        // Starts a new physical line before elements 0, 28, 56 and so on. The backslash lets
        // LogicalLineReader join them again, and the index directly at the line start meets the
        // zero rule of parseUnsigned.
        if (i % 28 == 0)
            section << "\\\n";
        section << i << ":";
        switch (access.elementType) {
        case 1:
        case 2: section << static_cast<const uint32_t*>(access.values)[i]; break;
        case 3:
        case 4: section << static_cast<const uint64_t*>(access.values)[i]; break;
        case 5: section << formatDouble(static_cast<const double*>(access.values)[i]); break;
        default: section << 0;
        }
    }
    section << "};\n";

    // The other sections stay; only a plain file has any (a device or a pipe
    // would be read without end).
    std::string rest;
    struct stat st {};
    // The old version of this section is left out of rest; without that the file would hold it
    // twice. If the path does not exist yet, rest stays empty.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        parseFieldParameterFile(name, dmaIndex, path, nullptr, &rest);  // a failed read throws

    // The values came whole in one record; the other sections as read back.
    quon::templates::platform::ValueGathering file;
    // The new section goes first, so a read finds it before any section in the rest with the same
    // header.
    file.append(section.str());
    file.append(rest);
    using quon::templates::platform::FileWriteStage;
    const auto written = quon::templates::platform::replaceFile(path, *file.take());
    switch (written.stage) {
    case FileWriteStage::Done: return;
    case FileWriteStage::Create: fail(fileError, "A temporary file could not be opened: " + written.text());
    case FileWriteStage::Rename:
        fail(ioError, "A failure occurred during replacing filed access parameter file with temporary file: " +
                          written.text());
    default: fail(ioError, "A failure during writing parameter to file: " + written.text());
    }
}

namespace {

// 0 when the save may write `path`: an existing file that opens for writing
// (a pipe only with a reader), or a new one in a folder the user may write;
// else the errno that says why.
int openableForWriting(const std::string& path)
{
    // No O_CREAT, so asking creates nothing. O_NONBLOCK makes a pipe without a reader fail at once
    // with ENXIO instead of waiting.
    const int fd = quon::templates::platform::openForWriting(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    // Saved at once, because the calls below overwrite errno.
    const int refused = errno;
    if (refused != ENOENT && refused != EACCES)
        return refused;
    const size_t slash = path.rfind('/');
    // "a.mfs" gives ".", "/a.mfs" gives "/" and "/x/a.mfs" gives "/x".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // Replacing a file needs write and search rights on its folder, not on the file. AT_EACCESS
    // asks for the effective user, the one the later save runs as.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return refused == EACCES ? refused : errno;
    if (refused == ENOENT)
        return 0;
    // A plain file the user may not write in the user's own folder is
    // replaced as the user's own, as every save does; a sticky folder keeps
    // another user's file from being replaced.
    struct stat file {}, place {};
    // A file with further hard links does not count as replaceable: a rename would give this name
    // a new file and leave the other names on the old one.
    const bool replaceable = ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_nlink == 1 &&
                             ::stat(folder.c_str(), &place) == 0 &&
                             (!(place.st_mode & S_ISVTX) || file.st_uid == ::geteuid() || place.st_uid == ::geteuid());
    return replaceable ? 0 : EACCES;
}

// Opens a file for reading without waiting for a pipe's writer. A name that
// holds no plain file, which a reader would wait on or read without end, is
// refused with the runtime's code for a name that is no file, its kind named.
int openPlainForReading(const std::string& path)
{
    quon::templates::platform::NotPlain kind{};
    const int fd = quon::templates::platform::openPlainFile(path.c_str(), quon::templates::platform::kConfigurationFile, &kind);
    if (kind != quon::templates::platform::NotPlain::none)
        fail(ZU_ERR_INVALID_FILENAME, "File name is invalid: " + quon::templates::platform::refusedFileText(path, kind));
    return fd;
}

}  // namespace

// The path may be changed even if the call then fails. False comes back in one case, a file that
// cannot be opened for reading; other refusals throw. Writing without strict empties an existing
// file, so its old sections are gone after this call.
bool checkParameterFileName(std::string& path, bool forWriting, bool strict)
{
    size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        fail(fileError, "File name is invalid there is no extension");
    if (path.compare(dot, std::string::npos, ".mfs") != 0) {
        if (strict)
            fail(fileError, "File name is invalid and not field parameter");
        // "x.mcf" becomes "x.mfs", while another extension is kept and extended: "x.txt" becomes
        // "x.txt.mfs".
        if (path.compare(dot, std::string::npos, ".mcf") == 0)
            path.replace(dot, 4, ".mfs");
        else
            path += ".mfs";
    }
    if (forWriting && !strict) {
        // A configuration's file starts empty: made so by the shared save.
        const auto empty = quon::templates::platform::GatheredText::fromWholeText({});  // no value in an empty file
        if (const auto emptied = quon::templates::platform::replaceFile(path, empty); !emptied.ok())
            fail(fileError, "File name is invalid, cannot be opened: " + emptied.text());
        return true;
    }
    if (forWriting) {
        // A field parameter's file is asked without making or changing it (the
        // save does that, whole or not at all) and without waiting: a pipe with
        // no reader fails here.
        if (const int error = openableForWriting(path); error != 0)
            fail(fileError, "File name is invalid, cannot be opened: " + describeWriteError(error));
        return true;
    }
    // Without waiting for a pipe's writer; a pipe or a device is no file of parameters.
    const int fd = openPlainForReading(path);
    if (fd < 0)
        return false;
    ::close(fd);  // read only
    return true;
}

void checkFieldParameterFileReadable(const char* path)
{
    const size_t length = path ? std::strlen(path) : 0;
    // Refuses null and a bare ".mfs", and keeps path + length - 4 below from pointing before the
    // text.
    if (length <= 4)
        fail(fileError, "File name is invalid");
    if (std::strcmp(path + length - 4, ".mfs") != 0)
        fail(fileError, "File name extension is invalid");
    const int fd = openPlainForReading(path);
    if (fd < 0)
        fail(fileError, "File not opened may not exists");
    ::close(fd);  // read only
}

// value must point to as many bytes as the type is wide. The 32-bit types are read as unsigned, so
// 0xFFFFFFFF becomes 4294967295 and not -1.
int64_t paramValueToInt64(const void* value, uint32_t valueType)
{
    switch (valueType) {
    case 1:
    case 2:
    case 7: return static_cast<int64_t>(*static_cast<const uint32_t*>(value));
    case 3:
    case 4: return *static_cast<const int64_t*>(value);
    default: throw std::runtime_error("Invalid parameter type, failed to cast from parameter value");
    }
}

// The 32-bit types keep the low 32 bits without a range check: 4294967301 is stored as 5 and -1 as
// 0xFFFFFFFF.
void int64ToParamValue(int64_t value, void* out, uint32_t valueType)
{
    switch (valueType) {
    case 1:
    case 2:
    case 7: *static_cast<uint32_t*>(out) = static_cast<uint32_t>(value); return;
    case 3:
    case 4: *static_cast<int64_t*>(out) = value; return;
    default: throw std::runtime_error("Invalid parameter type, failed to cast to parameter value");
    }
}

// "/x/libFoo.so" gives "Foo". Both kinds of slash separate folders, and the name is cut at its
// last dot, so "libFoo.so.1" gives "Foo.so".
std::string appletFileNameForConfig(const std::string& appletPath)
{
    size_t slash = appletPath.find_last_of("/\\");
    std::string base = slash == std::string::npos ? appletPath : appletPath.substr(slash + 1);
    // Only the "lib" of a shared-library file name goes, not "lib" inside a name.
    if (base.compare(0, 3, "lib") == 0)
        base.erase(0, 3);
    if (size_t dot = base.rfind('.'); dot != std::string::npos)
        base.erase(dot);
    return base;
}

}  // namespace quon::runtime
