/*
 * Turns values into the text of the service's line protocol and back. Outgoing events are built by
 * chaining number and text calls, which write numbers in hex and texts as a length followed by
 * base64. Incoming commands go the other way: the schema leads the parser through the line
 * argument by argument, and each value passes a strict decoder before it lands in the command's
 * maps. A line that deviates in spacing, order or number form is refused with a reason.
 */
#include "ServiceCodec.h"

#include <cstdio>
#include <cstring>

namespace quon::sim::service {
namespace {

// A character's position here is its 6-bit value, for encoding and decoding alike.
const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Zero is written as a bare "0", other values as 0x with lower-case digits, the same form that
// strictHex accepts. The longest result, 0x and 16 digits, fits the buffer.
std::string hex(uint64_t value)
{
    if (value == 0)
        return "0";
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

bool strictHex(const std::string& text, uint64_t& value)
{
    if (text == "0") {
        value = 0;
        return true;
    }
    // The client writes lower-case digits after 0x, never a leading zero.
    if (text.size() < 3 || text.size() > 18 || text.compare(0, 2, "0x") != 0 || text[2] == '0')
        return false;
    value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return true;
}

}  // namespace

std::string toBase64(std::string_view bytes)
{
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the unsigned casts a byte of 0x80 or more could be sign-extended and overwrite
        // the bits of its neighbours.
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                     static_cast<uint8_t>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += alphabet[(v >> s) & 63];
    }
    // One byte left over fills two characters and two bytes fill three; '=' brings the group to
    // four. The single byte 'A' (0x41) becomes "QQ==".
    if (bytes.size() - i == 1) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// An empty text decodes to no bytes and succeeds. After a failure the output may hold the groups
// decoded so far, so callers must not use it.
bool fromBase64(std::string_view text, std::string& bytes)
{
    if (text.size() % 4 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // strchr would also find the alphabet's terminating zero, so a zero byte is sorted out
            // first.
            const char* at = c ? std::strchr(alphabet, c) : nullptr;
            // Padding counts only in the last group and from its third character on. It shifts in
            // zeros, so "QQ==" gives 0x410000 and the top byte 'A'.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            // Refuses characters outside the alphabet and also a letter after a '='.
            if (!at || pad)
                return false;
            v = v << 6 | static_cast<uint32_t>(at - alphabet);
        }
        bytes += static_cast<char>(v >> 16);
        if (pad < 2)
            bytes += static_cast<char>((v >> 8) & 255);
        if (pad < 1)
            bytes += static_cast<char>(v & 255);
    }
    return true;
}

EventLine& EventLine::number(const char* name, uint64_t value)
{
    line_ += ' ';
    line_ += name;
    line_ += ' ';
    line_ += hex(value);
    return *this;
}

// The length written is that of the base64 text, not of the raw bytes. An empty text ends with its
// "0", without the trailing space that commands carry.
EventLine& EventLine::text(const char* name, std::string_view bytes)
{
    const std::string encoded = toBase64(bytes);
    line_ += ' ';
    line_ += name;
    line_ += ' ';
    line_ += std::to_string(encoded.size());
    if (!encoded.empty()) {
        line_ += ' ';
        line_ += encoded;
    }
    return *this;
}

// The position must lie just behind the verb's " - ". Each argument brings its own leading space,
// so a valid line has two spaces there, as in "toggle servicestate -  enable 0x1". On failure the
// command keeps the arguments parsed before the bad one.
bool parseArguments(const std::string& line, size_t at, const std::vector<ArgSpec>& schema, Command& command,
                    std::string& reason)
{
    auto until = [&](size_t from) {
        const size_t end = line.find(' ', from);
        return end == std::string::npos ? line.size() : end;
    };
    for (const ArgSpec& spec : schema) {
        const std::string prefix = std::string(" ") + spec.name + " ";
        if (line.compare(at, prefix.size(), prefix) != 0) {
            reason = std::string("expected argument ") + spec.name + " at: '" + line.substr(at) + "'";
            return false;
        }
        at += prefix.size();
        size_t end = until(at);
        const std::string value = line.substr(at, end - at);
        // Stays on the space after the value, because that space begins the next argument's
        // prefix.
        at = end;
        if (spec.kind == ArgKind::Number) {
            uint64_t number = 0;
            if (!strictHex(value, number)) {
                reason = std::string("bad number for ") + spec.name + ": '" + value + "'";
                return false;
            }
            command.numbers[spec.name] = number;
        } else if (spec.kind == ArgKind::Decimal) {
            if (value != "0" && value != "1") {
                reason = std::string("bad decimal flag for ") + spec.name;
                return false;
            }
            command.numbers[spec.name] = value == "1";
        } else {
            // "<length> <base64>"; an empty text is "0 " with nothing after the space.
            if (at >= line.size()) {
                reason = std::string("no space after the length of ") + spec.name;
                return false;
            }
            ++at;
            end = until(at);
            const std::string encoded = line.substr(at, end - at);
            at = end;
            std::string bytes;
            // Comparing as text also refuses lengths with leading zeros or signs.
            if (value != std::to_string(encoded.size()) || !fromBase64(encoded, bytes)) {
                reason = std::string("bad text for ") + spec.name;
                return false;
            }
            command.texts[spec.name] = bytes;
        }
    }
    // Even a single trailing space is refused.
    if (at != line.size()) {
        reason = "unexpected text after the last argument";
        return false;
    }
    return true;
}

}  // namespace quon::sim::service
