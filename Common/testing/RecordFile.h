#pragma once
// The records a child process wrote to its QUON_LOG_FILE, as the tests that
// count a failure's records read them: "<time> <logger> <level> <text>".
#include <filesystem>
#include <string>
#include <vector>

namespace quon::testing {

// Makes this process's records go to file, every record from level on.
void recordTo(const std::filesystem::path& file, int level);

// The lines of the file whose level is at least level (5: the error records).
std::vector<std::string> recordsAtLeast(const std::filesystem::path& file, int level);

}  // namespace quon::testing
