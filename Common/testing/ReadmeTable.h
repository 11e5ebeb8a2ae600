#pragma once
// The README's tables of error codes, as the tests that provoke every row
// read them: a row's first cell is "<code> (<text>)", the next ones say what
// happened and what to do.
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

// The rows of the ordinal-th table (0 the first) of the section "## <section>"
// whose rows start with a code; empty when the README or the table is missing.
std::vector<ReadmeErrorRow> readmeErrorTable(const std::filesystem::path& readme, const std::string& section,
                                             size_t ordinal);

}  // namespace quon::testing
