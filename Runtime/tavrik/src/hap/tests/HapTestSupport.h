#pragma once
// Shared pieces of the design-file tests: records captured by the logging
// dispatcher stand-in, environment changes undone at scope end, the library's
// logging attached for a whole test program.
#include "hap/HapRecords.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quon::runtime::hap::testing {

struct Record {
    std::string logger;
    int level;
    std::string text;
    bool operator==(const Record&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Record& r);

// Starts capturing with every logger at level 1; stops in the destructor.
class RecordCapture {
public:
    RecordCapture();
    ~RecordCapture();
    std::vector<Record> records(const std::string& logger = "quon.tavrik.lib") const;
    // True when a record of the logger at the level has text ending in tail.
    bool has(int level, const std::string& tail, const std::string& logger = "quon.tavrik.lib") const;
};

// Sets (or unsets with nullopt) an environment variable until destroyed.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Keeps the library's use (and with it the logging dispatcher) for the
// whole test program.
void attachLibraryLogging();

// The context text the tests hand to the steps.
inline std::string testContext() { return ",board-index=0"; }
inline TraceContext testTraceContext() { return [] { return testContext(); }; }

std::string envOrEmpty(const char* name);

}  // namespace quon::runtime::hap::testing
