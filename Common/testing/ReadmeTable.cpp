#include "ReadmeTable.h"

#include <fstream>
#include <regex>

namespace quon::testing {
namespace {

// The cells of a table line; "\|" inside a cell is part of it.
std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> out;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|' && line[i - 1] != '\\') {
            const size_t first = cell.find_first_not_of(' ');
            const size_t last = cell.find_last_not_of(' ');
            out.push_back(first == std::string::npos ? std::string() : cell.substr(first, last - first + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return out;
}

}  // namespace

std::vector<ReadmeErrorRow> readmeErrorTable(const std::filesystem::path& readme, const std::string& section,
                                             size_t ordinal)
{
    std::ifstream in(readme);
    std::vector<ReadmeErrorRow> rows;
    const std::regex codeCell(R"(^(-[0-9]+) \((.*)\)$)");
    bool inSection = false;
    bool inTable = false;
    size_t tablesPassed = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            if (inSection)
                break;
            inSection = line == "## " + section;
            continue;
        }
        if (!inSection)
            continue;
        const bool tableLine = line.rfind("|", 0) == 0;
        if (inTable && !tableLine) {
            if (tablesPassed++ == ordinal)
                break;
            inTable = false;
        }
        if (!tableLine)
            continue;
        inTable = true;
        if (tablesPassed != ordinal)
            continue;
        const std::vector<std::string> row = cells(line);
        std::smatch m;
        if (row.empty() || !std::regex_match(row[0], m, codeCell))
            continue;
        ReadmeErrorRow entry;
        entry.code = std::stoi(m[1]);
        entry.text = m[2];
        for (const char* cut : {", ...", " ..."})
            if (const size_t at = entry.text.find(cut); at != std::string::npos)
                entry.text.resize(at);
        entry.happened = row.size() > 1 ? row[1] : std::string();
        entry.advice = row.size() > 2 ? row[2] : std::string();
        rows.push_back(std::move(entry));
    }
    return rows;
}

}  // namespace quon::testing
