// The reader of the README's error tables finds a table by its columns and a
// code it holds, in README.md or in a document under docs/, so that a table
// moved from one to the other is still read whole.
#include "ReadmeTable.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The first row holds an escaped pipe, which must not split its cell; the second holds a text that
// goes on after a comma.
const char* const runtimeTable = "Intro.\n\n"
                                 "| code (text) | what happened | what to do |\n"
                                 "|---|---|---|\n"
                                 "| -2001 (Frame grabber handle is not initialized) | a null handle | check \\| it |\n"
                                 "| -100 (HAP-file not loaded, ...) | no design | the record |\n"
                                 "\nAfter.\n";
// Three forms of the code cell: a code alone, a code with a text in parentheses, and several codes
// that share one row.
const char* const imageTable = "| code | what happened | what to do |\n"
                               "|---|---|---|\n"
                               "| -1000018 | no name (\"Invalid file name\") | a name |\n"
                               "| -2 (the C library's error number, negated) | no folder | a folder |\n"
                               "| -5, -6, -7 | three codes | one row |\n";

}  // namespace

TEST(ReadmeTable, ATableIsFoundByACodeItHoldsInTheReadmeOrInADocumentUnderDocs)
{
    struct Case {
        const char* title;
        std::string readme, errors, images;  // README.md, docs/errors.md, docs/images.md
    };
    // The same two tables in three layouts; an empty string means that the document is not made at
    // all.
    const Case cases[] = {
        {"both in the README", std::string("# SDK\n\n## Errors\n\n") + runtimeTable + "\n## Image files\n\n" + imageTable,
         "", ""},
        {"both moved to docs", "# SDK\n\nSee [errors](docs/errors.md).\n", std::string("# Errors\n\n") + runtimeTable,
         std::string("# Images\n\n") + imageTable},
        {"one moved", std::string("# SDK\n\n## Errors\n\n") + runtimeTable, "", imageTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        quon::testing::TempDir dir;
        fs::create_directories(dir.path() / "docs");
        std::ofstream(dir.path() / "README.md") << c.readme;
        if (!c.errors.empty())
            std::ofstream(dir.path() / "docs" / "errors.md") << c.errors;
        if (!c.images.empty())
            std::ofstream(dir.path() / "docs" / "images.md") << c.images;
        // Were this copy read, there would be three tables instead of two, and -6 would stand in
        // two of them.
        std::ofstream(dir.path() / "docs" / "notes.txt") << imageTable;  // not a document

        EXPECT_EQ(quon::testing::readmeErrorTables(dir.path() / "README.md").size(), 2u);
        // Asking for one code gives the whole table, so the row of -100 comes along with that of
        // -2001.
        const auto runtime = quon::testing::readmeErrorTable(dir.path() / "README.md", -2001);
        ASSERT_EQ(runtime.size(), 2u);
        EXPECT_EQ(runtime[0].code, -2001);
        EXPECT_EQ(runtime[0].text, "Frame grabber handle is not initialized");
        // The escaped pipe stays in the cell as written, backslash included.
        EXPECT_EQ(runtime[0].advice, "check \\| it");
        // The text ends before the comma: "HAP-file not loaded, ..." loses its last part.
        EXPECT_EQ(runtime[1].text, "HAP-file not loaded");
        // -6 stands in the middle of "-5, -6, -7", so this finds the table only if each code of a
        // row counts, not just the first.
        const auto images = quon::testing::readmeErrorTable(dir.path() / "README.md", -6);
        ASSERT_EQ(images.size(), 3u);
        EXPECT_EQ(images[0].codes, std::vector<int32_t>{-1000018});
        EXPECT_EQ(images[0].happened, "no name (\"Invalid file name\")");
        EXPECT_EQ(images[1].code, -2);
        EXPECT_EQ(images[2].codes, (std::vector<int32_t>{-5, -6, -7}));
        // A code in neither table gives an empty result, not some other table.
        EXPECT_TRUE(quon::testing::readmeErrorTable(dir.path() / "README.md", -3).empty());
    }
}

// With the same table in README.md and docs/copy.md the code does not tell which one is meant, so
// the answer is empty rather than the first match.
TEST(ReadmeTable, ACodeThatTwoTablesHoldFindsNeither)
{
    quon::testing::TempDir dir;
    fs::create_directories(dir.path() / "docs");
    std::ofstream(dir.path() / "README.md") << runtimeTable;
    std::ofstream(dir.path() / "docs" / "copy.md") << runtimeTable;
    EXPECT_TRUE(quon::testing::readmeErrorTable(dir.path() / "README.md", -2001).empty());
}
