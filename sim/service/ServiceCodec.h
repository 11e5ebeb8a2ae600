#pragma once
// The stand-in service's side of the line protocol, written independently of
// the client's codec so that the two check each other.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quon::sim::service {

std::string toBase64(std::string_view bytes);
// Strict: only the alphabet and trailing padding; false otherwise.
bool fromBase64(std::string_view text, std::string& bytes);

// Event-line builder: "<type> - name value ...".
class EventLine {
public:
    explicit EventLine(unsigned type) : line_(std::to_string(type) + " -") {}
    EventLine& number(const char* name, uint64_t value);
    EventLine& text(const char* name, std::string_view bytes);
    std::string str() const { return line_; }

private:
    std::string line_;
};

enum class ArgKind { Number, Text, Decimal };
struct ArgSpec {
    const char* name;
    ArgKind kind;
};

// A parsed command: its verb (without " - ") and its arguments by name,
// numbers in `numbers`, texts decoded in `texts`.
struct Command {
    std::string verb;
    std::map<std::string, uint64_t> numbers;
    std::map<std::string, std::string> texts;
};

// Parses "<verb> - " followed by exactly the arguments of the schema, in
// order, with the client's spacing; false (and a reason) for anything else.
bool parseArguments(const std::string& line, size_t argumentsStart, const std::vector<ArgSpec>& schema,
                    Command& command, std::string& reason);

}  // namespace quon::sim::service
