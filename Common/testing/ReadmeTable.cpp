/*
 * Reads Markdown documents line by line and picks out sections and error-code tables as data for
 * tests. Every lookup starts from readmeDocuments, which fixes the order of the documents. For
 * tables, readTables finds a header by its columns, splits each line with cells and lets parseRow
 * accept or refuse it.
 */
#include "ReadmeTable.h"

#include <algorithm>
#include <fstream>
#include <regex>

namespace quon::testing {
namespace {

namespace fs = std::filesystem;

// The cells of a table line; "\|" inside a cell is part of it.
std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> out;
    std::string cell;
    // Starts after the leading bar and stores a cell only at its closing bar, so text after the
    // last bar is dropped. "| -5 (a\|b) | x |" gives "-5 (a\|b)" and "x": the backslash stays in
    // the cell.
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

bool errorTableHeader(const std::vector<std::string>& header)
{
    return header.size() >= 3 && (header[0] == "code" || header[0] == "code (text)") &&
           header[1] == "what happened" && header[2] == "what to do";
}

// A row's first cell: "-5 (text)", "-5" or "-5, -6, -7 (text)".
bool parseRow(const std::vector<std::string>& row, ReadmeErrorRow& entry)
{
    static const std::regex codeCell(R"(^(-[0-9]+(?:, -[0-9]+)*)(?: \((.*)\))?$)");
    static const std::regex code(R"(-[0-9]+)");
    std::smatch m;
    if (row.empty() || !std::regex_match(row[0], m, codeCell))
        return false;
    const std::string codes = m[1];
    // For "-5, -6 (text)" the codes become -5 and -6, code is -5 and text is "text".
    for (std::sregex_iterator i(codes.begin(), codes.end(), code), end; i != end; ++i)
        entry.codes.push_back(std::stoi(i->str()));
    entry.code = entry.codes.front();
    entry.text = m[2];
    // The longer ending is tried first: cutting "no space, ..." at " ..." would leave the comma
    // behind.
    for (const char* cut : {", ...", " ..."})
        if (const size_t at = entry.text.find(cut); at != std::string::npos)
            entry.text.resize(at);
    entry.happened = row.size() > 1 ? row[1] : std::string();
    entry.advice = row.size() > 2 ? row[2] : std::string();
    return true;
}

void readTables(const fs::path& document, std::vector<ReadmeErrorTable>& tables)
{
    std::ifstream in(document);
    std::string heading;
    bool fenced = false;
    // Points into tables, which may move its elements when it grows. That holds because a table is
    // added only while this pointer is null.
    ReadmeErrorTable* table = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0)
            fenced = !fenced;
        // Skipping fenced lines keeps a "# comment" in a shell example from becoming the heading.
        if (fenced)
            continue;
        if (line.rfind("#", 0) == 0)
            heading = line;
        if (line.rfind("|", 0) != 0) {
            table = nullptr;
            continue;
        }
        const std::vector<std::string> row = cells(line);
        if (!table) {
            if (errorTableHeader(row)) {
                tables.push_back({document, heading, {}});
                table = &tables.back();
            }
            continue;
        }
        ReadmeErrorRow entry;
        // The "|---|" line under the header holds no code, so it is refused here like any other
        // row without one.
        if (parseRow(row, entry))
            table->rows.push_back(std::move(entry));
    }
}

}  // namespace

std::vector<fs::path> readmeDocuments(const fs::path& readme)
{
    std::vector<fs::path> documents{readme};
    std::vector<fs::path> more;
    std::error_code error;
    // With the error code given, a README without a docs folder yields just itself instead of an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(readme.parent_path() / "docs", error))
        if (entry.path().extension() == ".md")
            more.push_back(entry.path());
    std::sort(more.begin(), more.end());
    documents.insert(documents.end(), more.begin(), more.end());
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
                // Deeper headings such as "### " do not reach this test, so they stay among the
                // section's lines.
                inSection = line == "## " + section;
                continue;
            }
            if (inSection)
                lines.push_back(line);
        }
        // Still true after the break or at the end of the document, so a section that is found but
        // empty ends the search too.
        if (inSection)
            return lines;
    }
    return {};
}

std::vector<ReadmeErrorTable> readmeErrorTables(const fs::path& readme)
{
    std::vector<ReadmeErrorTable> tables;
    for (const fs::path& document : readmeDocuments(readme))
        readTables(document, tables);
    return tables;
}

std::vector<ReadmeErrorRow> readmeErrorTable(const fs::path& readme, int32_t anchor)
{
    std::vector<ReadmeErrorRow> found;
    size_t holding = 0;
    for (ReadmeErrorTable& table : readmeErrorTables(readme)) {
        const bool holds = std::any_of(table.rows.begin(), table.rows.end(), [&](const ReadmeErrorRow& row) {
            return std::find(row.codes.begin(), row.codes.end(), anchor) != row.codes.end();
        });
        // Counting goes on after the first match, since a second one makes the result empty; only
        // the first table's rows are moved out.
        if (holds && holding++ == 0)
            found = std::move(table.rows);
    }
    return holding == 1 ? found : std::vector<ReadmeErrorRow>();
}

}  // namespace quon::testing
