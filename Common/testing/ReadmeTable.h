#pragma once
// The README's tables of error codes, as the tests that provoke every row
// read them: a row's first cell is "<code> (<text>)" (or codes alone, "-1" or
// "-5, -6"), the next ones say what happened and what to do. A table is found
// by its columns and a code it holds, in README.md or in any document under
// docs/ beside it, so that the tables may move between them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quon::testing {

struct ReadmeErrorRow {
    int32_t code = 0;            // the first code of the first cell
    std::vector<int32_t> codes;  // every code of the first cell, before its parenthesis
    std::string text;            // the text in parentheses, up to a ", ..." or " ..." that shortens it
    std::string happened;        // the row's second cell
    std::string advice;          // its third cell
};

struct ReadmeErrorTable {
    std::filesystem::path document;
    std::string heading;  // the heading the table stands under ("## Errors")
    std::vector<ReadmeErrorRow> rows;
};

// README.md and the documents under docs/ beside it (in name order).
std::vector<std::filesystem::path> readmeDocuments(const std::filesystem::path& readme);

// The lines of the section "## <section>" (without its heading), from the
// first of the README's documents that has it; empty when none has.
std::vector<std::string> readmeSection(const std::filesystem::path& readme, const std::string& section);

// Every table of those documents whose columns are "code" (or "code (text)"),
// "what happened" and "what to do", in document order.
std::vector<ReadmeErrorTable> readmeErrorTables(const std::filesystem::path& readme);

// The rows of the one error table that has a row of the code anchor; empty
// when no table, or more than one, has such a row.
std::vector<ReadmeErrorRow> readmeErrorTable(const std::filesystem::path& readme, int32_t anchor);

}  // namespace quon::testing
