/*
 * Decides from a document's first bytes whether checks that go byte by byte may take it for ASCII
 * text. ReadDocumentEncoding tries the signatures, drops a UTF-8 mark, then looks for a
 * declaration and has ReadsAsAscii judge the encoding it names; a document that names none counts
 * as UTF-8. Nothing is kept between calls, so after an undecided answer the caller asks again with
 * a longer start.
 */
#include "DescriptionEncoding.h"

#include <array>
#include <cstdint>

namespace GenApi::engine {

namespace {

DocumentEncoding decided(DocumentEncoding::Reading reading, std::string name)
{
    return DocumentEncoding{reading, std::move(name)};
}

// The reader's own signatures of a document's first four bytes (a mark, or
// "<?" written in the encoding), ASCII's own and UTF-8's mark excepted.
const char* signedEncoding(std::string_view start)
{
    struct Signature {
        std::array<uint8_t, 4> bytes;
        size_t length;
        const char* name;
    };
    // Only the first length bytes of an entry count; the zeros that fill up the two-byte marks are
    // never compared.
    static constexpr Signature kSignatures[] = {
        {{0x00, 0x00, 0x00, 0x3C}, 4, "UCS-4BE"},        {{0x3C, 0x00, 0x00, 0x00}, 4, "UCS-4LE"},
        {{0x00, 0x00, 0x3C, 0x00}, 4, "UCS-4 (2143)"},   {{0x00, 0x3C, 0x00, 0x00}, 4, "UCS-4 (3412)"},
        {{0x4C, 0x6F, 0xA7, 0x94}, 4, "EBCDIC"},         {{0x00, 0x3C, 0x00, 0x3F}, 4, "UTF-16BE"},
        {{0x3C, 0x00, 0x3F, 0x00}, 4, "UTF-16LE"},       {{0xFE, 0xFF, 0, 0}, 2, "UTF-16BE"},
        {{0xFF, 0xFE, 0, 0}, 2, "UTF-16LE"},
    };
    for (const Signature& signature : kSignatures) {
        bool same = true;
        // Needs four bytes in start, which the caller has checked. The cast matters where char is
        // signed: 0xFE would otherwise compare as -2.
        for (size_t i = 0; i < signature.length; ++i)
            same = same && static_cast<uint8_t>(start[i]) == signature.bytes[i];
        if (same)
            return signature.name;
    }
    return nullptr;
}

// Changes ASCII letters only, so the result does not hang on the locale.
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool ReadsAsAscii(std::string_view name)
{
    std::string key;
    for (char c : name)
        key += upper(c);
    for (const char* plain : {"UTF-8", "UTF8", "US-ASCII", "ASCII", "LATIN1", "ISO-LATIN-1"})
        if (key == plain)
            return true;
    // The prefix must be followed by one or two digits, without a leading zero, in the given
    // range: ISO-8859-15 passes, ISO-8859-01 and ISO-8859-17 do not.
    auto numbered = [&](std::string_view prefix, int first, int last) {
        if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0)
            return false;
        const std::string number = key.substr(prefix.size());
        // Two digits at most also keep value below 100, so it cannot overflow.
        if (number.size() > 2 || (number.size() > 1 && number[0] == '0'))
            return false;
        int value = 0;
        for (char digit : number) {
            if (digit < '0' || digit > '9')
                return false;
            value = value * 10 + (digit - '0');
        }
        return value >= first && value <= last;
    };
    // These last prefixes already hold the first three digits: WINDOWS-1252 leaves "2", which is
    // within 0 to 8.
    return numbered("ISO-8859-", 1, 16) || numbered("ISO8859-", 1, 16) || numbered("ISO_8859-", 1, 16) ||
           numbered("WINDOWS-125", 0, 8) || numbered("CP125", 0, 8);
}

DocumentEncoding ReadDocumentEncoding(std::string_view start, bool complete)
{
    using Reading = DocumentEncoding::Reading;
    // The reader looks at four bytes before it decides anything.
    if (start.size() < 4)
        return complete ? decided(Reading::kReadable, "UTF-8") : DocumentEncoding{};
    // Must come before the declaration test: UTF-16 text does not match "<?xml" byte for byte and
    // would pass as UTF-8 there.
    if (const char* name = signedEncoding(start))
        return decided(Reading::kUnreadable, name);
    std::string_view rest = start;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF")
        rest.remove_prefix(3);
    constexpr std::string_view kDeclaration = "<?xml";
    // Compares only as many bytes as there are, so "<?xm" still counts as a possible declaration
    // and the next test asks for more.
    if (rest.substr(0, kDeclaration.size()) != kDeclaration.substr(0, rest.size()))
        return decided(Reading::kReadable, "UTF-8");
    if (rest.size() < kDeclaration.size())
        return complete ? decided(Reading::kReadable, "UTF-8") : DocumentEncoding{};
    // The declaration, to its first '>': the reader stops at most there.
    const size_t close = rest.find('>');
    if (close == std::string_view::npos) {
        // Waiting for the '>' ends at kLongestEncodingPrologue bytes, so an endless declaration
        // cannot keep the answer undecided.
        if (!complete && start.size() < kLongestEncodingPrologue)
            return DocumentEncoding{};
        return decided(Reading::kUnreadable, "an XML declaration the check cannot read");
    }
    const std::string_view declaration = rest.substr(0, close);
    constexpr std::string_view kEncoding = "encoding";
    const size_t named = declaration.find(kEncoding);
    if (named == std::string_view::npos)
        return decided(Reading::kReadable, "UTF-8");
    // One encoding declaration, written plainly: anything else might be
    // read otherwise by the reader.
    const auto unreadable = decided(Reading::kUnreadable, "an XML declaration the check cannot read");
    // A second "encoding" anywhere before the '>' is enough, even inside a quoted value.
    if (declaration.find(kEncoding, named + 1) != std::string_view::npos)
        return unreadable;
    size_t at = named + kEncoding.size();
    while (at < declaration.size() && blank(declaration[at]))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return unreadable;
    ++at;
    while (at < declaration.size() && blank(declaration[at]))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return unreadable;
    // The closing quote must be of the opening one's kind. A '>' inside the value ends up here
    // too: encoding="a>b" was cut after the a, so no closing quote is found.
    const size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos)
        return unreadable;
    const std::string name(declaration.substr(at + 1, end - at - 1));
    // An empty name matches nothing in ReadsAsAscii and comes out unreadable.
    return decided(ReadsAsAscii(name) ? Reading::kReadable : Reading::kUnreadable, name);
}

}  // namespace GenApi::engine
