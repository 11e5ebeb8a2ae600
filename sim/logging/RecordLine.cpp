/*
 * Reads the wall clock in microseconds and formats a record as a single line with a UTC time stamp
 * and escaped text.
 */
#include "RecordLine.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quon::sim::logging {

int64_t wallClockMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string formatRecordLine(int64_t timeMicros, std::string_view loggerName, int32_t level, std::string_view text)
{
    time_t seconds = static_cast<time_t>(timeMicros / 1000000);
    long micros = static_cast<long>(timeMicros % 1000000);
    // Division truncates towards zero, so times before 1970 leave a negative remainder. For -1
    // this borrows a second: seconds becomes -1 and micros 999999.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    struct tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
    std::string line;
    line.reserve(64 + loggerName.size() + text.size());
    line += stamp;
    line += ' ';
    line += loggerName;
    line += ' ';
    line += std::to_string(level);
    line += ' ';
    // Unsigned, because with a signed char bytes from 0x80 up would be negative and pass the <
    // 0x20 test; this way UTF-8 text goes through unchanged.
    for (unsigned char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            line += hex;
        } else {
            line += static_cast<char>(c);
        }
    }
    line += '\n';
    return line;
}

}  // namespace quon::sim::logging
