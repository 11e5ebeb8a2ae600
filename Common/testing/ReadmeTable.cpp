#include "ReadmeTable.h"

#include <algorithm>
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

std::vector<std::filesystem::path> readmeDocuments(const std::filesystem::path& readme)
{
    std::vector<std::filesystem::path> documents{readme};
    std::error_code error;
    std::vector<std::filesystem::path> docs;
    for (const auto& entry : std::filesystem::directory_iterator(readme.parent_path() / "docs", error))
        if (entry.path().extension() == ".md")
            docs.push_back(entry.path());
    std::sort(docs.begin(), docs.end());
    documents.insert(documents.end(), docs.begin(), docs.end());
    return documents;
}

std::vector<std::string> readmeSection(const std::filesystem::path& readme, const std::string& section)
{
    for (const auto& document : readmeDocuments(readme)) {
        std::ifstream in(document);
        std::vector<std::string> lines;
        bool inSection = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("## ", 0) == 0 || line.rfind("# ", 0) == 0) {
                if (inSection)
                    break;
                inSection = line == "## " + section;
                continue;
            }
            if (inSection)
                lines.push_back(line);
        }
        if (inSection)
            return lines;
    }
    return {};
}

std::vector<ReadmeErrorRow> readmeErrorTable(const std::filesystem::path& readme, const std::string& section,
                                             size_t ordinal)
{
    std::vector<ReadmeErrorRow> rows;
    const std::regex codeCell(R"(^(-[0-9]+) \((.*)\)$)");
    bool inTable = false;
    size_t tablesPassed = 0;
    for (const std::string& line : readmeSection(readme, section)) {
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
