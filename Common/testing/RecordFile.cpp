/*
 * Directs a process's log to a file through environment variables, and later filters that file by
 * level.
 */
#include "RecordFile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quon::testing {

void recordTo(const std::filesystem::path& file, int level)
{
    ::setenv("QUON_LOG", ("*=" + std::to_string(level)).c_str(), 1);
    ::setenv("QUON_LOG_FILE", file.c_str(), 1);
}

std::vector<std::string> recordsAtLeast(const std::filesystem::path& file, int level)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string time, logger;
        int recordLevel = -1;
        // A line whose third field is not a number is passed over; "t net 5 x" is kept for level 5
        // but not for 6.
        if (fields >> time >> logger >> recordLevel && recordLevel >= level)
            lines.push_back(line);
    }
    return lines;
}

}  // namespace quon::testing
