#pragma once
// The README's tables of error codes, as the tests that provoke every row
// read them: a row's first cell is "<code> (<text>)", the next ones say what
// happened and what to do. The README keeps its long references in the
// documents of docs/ beside it, so a section is looked for in README.md and
// in every docs/*.md.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quon::testing {

struct ReadmeErrorRow {
    int32_t code = 0;
    std::string text;      // the text in parentheses, up to a ", ..." or " ..." that shortens it
    std::string happened;  // the row's second cell
    std::string advice;    // its third cell
};

// README.md and then the docs/*.md beside it, in name order.
std::vector<std::filesystem::path> readmeDocuments(const std::filesystem::path& readme);

// The lines of the section "## <section>" (without its heading), from the
// first of the README's documents that has it; empty when none has.
std::vector<std::string> readmeSection(const std::filesystem::path& readme, const std::string& section);

// The rows of the ordinal-th table (0 the first) of the section "## <section>"
// whose rows start with a code; empty when the documents or the table are missing.
std::vector<ReadmeErrorRow> readmeErrorTable(const std::filesystem::path& readme, const std::string& section,
                                             size_t ordinal);

}  // namespace quon::testing
