#pragma once
// The generic service's text protocol: command lines, reply status lines and
// the named arguments of event lines. Pure codecs: no pipes, no state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quon::gsclient {

// Appends the base64 text (standard alphabet, '=' padding) of the bytes.
void base64Encode(const void* bytes, size_t count, std::string& out);
// Appends the decoded bytes; stops at the first '=' or non-alphabet character.
// A last group of 2 or 3 characters yields 1 or 2 bytes, a lone one nothing.
bool base64Decode(std::string_view text, std::string& out);

// Dotted decimal, most significant byte first.
std::string formatIpv4(uint32_t address);

// One command line: the verb (ending in " - "), then " name value" per
// argument, then "\n". Numbers in lower-case hexadecimal with 0x (zero is
// "0"); texts as the decimal length of their base64 text, a space and it.
class CommandLine {
public:
    explicit CommandLine(std::string verb) : line_(std::move(verb)) {}
    CommandLine& number(const char* name, uint64_t value);
    // Signed 32-bit values go as their two's-complement bit pattern.
    CommandLine& signedNumber(const char* name, int32_t value) { return number(name, static_cast<uint32_t>(value)); }
    CommandLine& text(const char* name, const void* bytes, size_t count);
    CommandLine& text(const char* name, std::string_view value) { return text(name, value.data(), value.size()); }
    CommandLine& decimalBool(const char* name, bool value);
    std::string finish() const { return line_ + "\n"; }

private:
    CommandLine& name(const char* name);
    std::string line_;
};

// Reads the named arguments of an event line, in order. Every failure is a
// std::runtime_error with the protocol's text.
class ArgumentReader {
public:
    explicit ArgumentReader(std::string_view text) : rest_(text) {}
    uint32_t readUint32Argument(const char* expectedName);
    uint64_t readUint64Argument(const char* expectedName);
    std::string readStringArgument(const char* expectedName);

private:
    bool nextToken(std::string_view& token);
    void readName(const char* expectedName);
    std::string_view rest_;
};

// Decimal number at the start of the text (leading white space allowed, the
// rest ignored); std::runtime_error "fromString(...) failed" otherwise.
uint32_t fromStringUint32(std::string_view text);
uint64_t fromStringUint64(std::string_view text);

// The text after the first marker, trimmed; empty without the marker.
std::string textAfter(std::string_view text, std::string_view marker);

// Leading unsigned decimal number (white space before it skipped); the
// position after it is stored in *end. False when there is none or it overflows.
bool readDecimal(std::string_view text, uint64_t& value, size_t* end = nullptr);

// A reply's evaluated (last) line: its status and, for 206, the transaction id.
struct ReplyStatus {
    uint32_t status = 0;
    uint64_t transactionId = 0;
};
// False when the line has no status, or a 206 has no transaction id.
bool parseReplyLine(std::string_view line, ReplyStatus& reply);

}  // namespace quon::gsclient
