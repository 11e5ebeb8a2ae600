// Each line of the input answers the next new path the readers ask for (a
// line "-" answers that the parameter cannot be read; after the last line
// every further path cannot be read). Both readers must end with a table
// that holds only what fits, whatever the texts.
#include "DebugEntries.h"
#include "OutputFormats.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(data[i]));
        }
    }
    lines.push_back(line);
    std::size_t next = 0;
    std::map<std::string, std::optional<std::string>> answers;
    const zarnex::DesignTextSource texts = [&](const std::string& path) -> std::optional<std::string> {
        auto it = answers.find(path);
        if (it == answers.end()) {
            std::optional<std::string> answer;
            if (next < lines.size() && lines[next] != "-")
                answer = lines[next];
            ++next;
            it = answers.emplace(path, answer).first;
        }
        return it->second;
    };
    const zarnex::DesignIdLookup ids = [](const std::string& path) { return static_cast<int32_t>(path.size()); };

    std::vector<zarnex::DebugEntry> entries;
    if (zarnex::readDebugEntries(texts, entries) && entries.size() > zarnex::debugEntryCapacity)
        std::abort();
    zarnex::OutputFormatTable table;
    if (zarnex::readOutputFormatTable(texts, ids, table)) {
        if (table.inputCount < 0 || table.inputCount > zarnex::OutputFormatTable::capacity)
            std::abort();
        for (int32_t i = 0; i < table.inputCount; ++i)
            if (table.inputs[static_cast<std::size_t>(i)].format == 0)
                std::abort();  // every input read has its format
    } else if (table.inputCount != 0) {
        std::abort();
    }
    return 0;
}
