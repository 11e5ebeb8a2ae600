/*
 * Turns values into the service's command text and takes its reply and event text apart.
 * CommandLine appends to one string, sending numbers through appendHex and texts through
 * base64Encode. ArgumentReader goes the other way, consuming white-space separated tokens from a
 * view, so arguments must be read in the order they were written. Two number formats are in play:
 * numeric arguments are hexadecimal, while text lengths and reply statuses are decimal and go
 * through readDecimal.
 */
#include "GsProtocol.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace quon::gsclient {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Index(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// 255 becomes 0xff, while zero is written without the prefix.
void appendHex(std::string& out, uint64_t value)
{
    if (value == 0) {
        out += '0';
        return;
    }
    // Sixteen hexadecimal digits hold any 64-bit value, so to_chars cannot run out of room.
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
    out += "0x";
    out.append(digits, end);
}

// A hexadecimal token, digits of either case, with or without 0x.
bool parseHex(std::string_view token, uint64_t max, uint64_t& value)
{
    // A bare "0x" keeps its prefix and fails below, because parsing stops at the x before the end
    // of the token.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        token.remove_prefix(2);
    if (token.empty())
        return false;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
    // The whole token must be digits: "12g" is refused instead of being read as 0x12.
    return ec == std::errc() && end == token.data() + token.size() && value <= max;
}

template <typename T>
T fromStringAs(std::string_view text)
{
    // Text after the number is accepted, so "42abc" gives 42. A number too large for T throws
    // instead of being cut down.
    uint64_t value = 0;
    if (!readDecimal(text, value) || value > std::numeric_limits<T>::max())
        throw std::runtime_error("fromString(...) failed");
    return static_cast<T>(value);
}

}  // namespace

void base64Encode(const void* bytes, size_t count, std::string& out)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Four characters for each group of three bytes begun: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve(out.size() + (count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        // Three bytes make 24 bits, cut into four indexes of 6 bits: "Man" is 0x4D616E, giving 19,
        // 22, 5, 46 and so "TWFu".
        const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (count - i == 1) {
        const uint32_t v = p[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (count - i == 2) {
        const uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
}

bool base64Decode(std::string_view text, std::string& out)
{
    int group[4];
    int filled = 0;
    for (char c : text) {
        const int index = base64Index(c);
        if (index < 0)
            break;  // '=' or the first foreign character ends the text
        group[filled++] = index;
        if (filled == 4) {
            // The reverse of the encoder: 19, 22, 5, 46 give 19 * 4 + 1 = 77, then 6 * 16 + 1 =
            // 97, then 1 * 64 + 46 = 110, which is "Man". The masks drop bits that already went
            // into the byte before.
            out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
            out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
            out += static_cast<char>(((group[2] & 3) << 6) | group[3]);
            filled = 0;
        }
    }
    // Two leftover characters carry 12 bits, enough for one byte, and three carry 18, enough for
    // two. A single one has only 6 bits and is dropped.
    if (filled >= 2)
        out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
    if (filled == 3)
        out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
    return true;
}

std::string formatIpv4(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Brings the spaces on both sides, so values are appended without a trailing one.
CommandLine& CommandLine::name(const char* name)
{
    line_ += ' ';
    line_ += name;
    line_ += ' ';
    return *this;
}

CommandLine& CommandLine::number(const char* argName, uint64_t value)
{
    name(argName);
    appendHex(line_, value);
    return *this;
}

// Encoded separately first, because the length goes in front. It counts base64 characters, not
// bytes: "Man" is sent as "4 TWFu".
CommandLine& CommandLine::text(const char* argName, const void* bytes, size_t count)
{
    std::string encoded;
    base64Encode(bytes, count, encoded);
    name(argName);
    line_ += std::to_string(encoded.size());
    line_ += ' ';
    line_ += encoded;
    return *this;
}

CommandLine& CommandLine::decimalBool(const char* argName, bool value)
{
    name(argName);
    line_ += value ? '1' : '0';
    return *this;
}

// The token is a view into the text given to the constructor, which must outlive the reader and
// its tokens. At the end of the text token is left untouched.
bool ArgumentReader::nextToken(std::string_view& token)
{
    size_t start = 0;
    while (start < rest_.size() && isSpace(rest_[start]))
        ++start;
    size_t end = start;
    while (end < rest_.size() && !isSpace(rest_[end]))
        ++end;
    if (start == end) {
        rest_ = {};
        return false;
    }
    token = rest_.substr(start, end - start);
    rest_.remove_prefix(end);
    return true;
}

// Names are never searched for: a different name in this place throws, and its token is already
// consumed.
void ArgumentReader::readName(const char* expectedName)
{
    std::string_view token;
    if (!nextToken(token))
        throw std::runtime_error("reading argument name failed");
    if (token != expectedName)
        throw std::runtime_error("wrong argument name found: '" + std::string(token) + "' vs. '" + expectedName);
}

uint32_t ArgumentReader::readUint32Argument(const char* expectedName)
{
    readName(expectedName);
    std::string_view token;
    uint64_t value = 0;
    if (!nextToken(token) || !parseHex(token, std::numeric_limits<uint32_t>::max(), value))
        throw std::runtime_error("reading uint32_t argument failed");
    return static_cast<uint32_t>(value);
}

uint64_t ArgumentReader::readUint64Argument(const char* expectedName)
{
    readName(expectedName);
    std::string_view token;
    uint64_t value = 0;
    if (!nextToken(token) || !parseHex(token, std::numeric_limits<uint64_t>::max(), value))
        throw std::runtime_error("reading uint64_t argument failed");
    return value;
}

std::string ArgumentReader::readStringArgument(const char* expectedName)
{
    readName(expectedName);
    std::string_view token;
    uint64_t length = 0;
    if (!nextToken(token) || !readDecimal(token, length))
        throw std::runtime_error("reading length of string argument failed");
    std::string value;
    // Must return before the next token is taken, since after a length of 0 that token would be
    // the name of the following argument.
    if (length == 0)
        return value;
    // Only the name and the length are checked: a missing text reads as empty.
    if (nextToken(token) && !base64Decode(token, value))
        throw std::runtime_error("decoding string argument failed");
    return value;
}

// A plus sign is skipped by hand because from_chars accepts none; a minus sign fails. *end counts
// from the start of text, including what was skipped: "  42 x" gives 42 and 4.
bool readDecimal(std::string_view text, uint64_t& value, size_t* end)
{
    size_t start = 0;
    while (start < text.size() && isSpace(text[start]))
        ++start;
    if (start < text.size() && text[start] == '+')
        ++start;
    auto [last, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value, 10);
    if (ec != std::errc())
        return false;
    if (end)
        *end = static_cast<size_t>(last - text.data());
    return true;
}

uint32_t fromStringUint32(std::string_view text)
{
    return fromStringAs<uint32_t>(text);
}

uint64_t fromStringUint64(std::string_view text)
{
    return fromStringAs<uint64_t>(text);
}

// Returns a copy, so the result does not depend on the lifetime of text.
std::string textAfter(std::string_view text, std::string_view marker)
{
    const size_t at = text.find(marker);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = text.substr(at + marker.size());
    while (!rest.empty() && isSpace(rest.front()))
        rest.remove_prefix(1);
    while (!rest.empty() && isSpace(rest.back()))
        rest.remove_suffix(1);
    return std::string(rest);
}

// For "206 17" the status ends at position 3, and the rest, " 17", gives transaction id 17. When
// that second number is missing the result is false, though reply.status already holds 206.
bool parseReplyLine(std::string_view line, ReplyStatus& reply)
{
    uint64_t status = 0;
    size_t end = 0;
    if (!readDecimal(line, status, &end) || status > std::numeric_limits<uint32_t>::max())
        return false;
    reply.status = static_cast<uint32_t>(status);
    if (status == 206)
        return readDecimal(line.substr(end), reply.transactionId);
    return true;
}

}  // namespace quon::gsclient
