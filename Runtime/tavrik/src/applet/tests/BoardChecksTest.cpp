// The board checks that need no board: board-type classes and the family
// rule, bitstream id comparison, letter-case comparison, and the file-name
// rules of applet arguments.
#include "TempDir.h"
#include "applet/AppletLibrary.h"
#include "applet/BoardChecks.h"
#include "applet/CompareNoCase.h"
#include "boards/BoardTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace quon::runtime;

// Each row gives an applet type, a board type and the verdict. A variant id is its base type with
// one more hex digit, so 0x7511 shifted right by four bits is 0x751, which is 1873; two types fit
// when both reduce to the same base.
TEST(BoardTypeFamily, AppletTypeAgainstBoardType)
{
    const struct {
        int32_t applet, board;
        bool fits;
        // The types after reduction to the base. The loop reads them for rows that do not fit,
        // because the mismatch message is built from them.
        int32_t comparedApplet, comparedBoard;
    } cases[] = {
        {2915, 2915, true, 2915, 2915},
        {1873, 0x7511, true, 1873, 1873},     // base type runs on its variant
        {0x7510, 1873, true, 1873, 1873},     // a variant's applet runs on the base type
        {0x7510, 0x7511, true, 1873, 1873},   // and on the other variants
        {0xB570, 2903, true, 2903, 2903},
        {1873, 1872, false, 1873, 1872},      // two base types never match
        {0x7511, 2915, false, 1873, 2915},
        {2915, 0x7511, false, 2915, 1873},
        {-99, 2915, false, -99, 2915},        // a faulting Info gives -99
        {0x1751, 0x751, false, 0x1751, 0x751},  // not a listed variant id: no shift
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.applet) + " on " + std::to_string(c.board));
        const BoardTypeMatch match = matchAppletBoardType(c.applet, c.board);
        EXPECT_EQ(match.fits, c.fits);
        if (!c.fits) {
            EXPECT_EQ(match.appletType, c.comparedApplet);
            EXPECT_EQ(match.boardType, c.comparedBoard);
        }
    }
}

TEST(BoardTypeFamily, MismatchMessageNamesShortNamesAndSurvivesMissingNames)
{
    // The variant 0x7511 is reduced to 1873 before its name is looked up, so the message carries
    // the base board's short name, not the variant's own "OVe-CL-M".
    EXPECT_EQ(boardTypeMismatchMessage(matchAppletBoardType(0x7511, 2915)),
              std::string("Applet was built for ") + getBoardShortName(1873) + " but board is a TB12-QL-1A");
    // 2882 has no short name: the message must still be whole.
    ASSERT_EQ(getBoardShortName(2882), nullptr);
    EXPECT_EQ(boardTypeMismatchMessage(matchAppletBoardType(2882, 2915)),
              "Applet was built for unknown but board is a TB12-QL-1A");
}

TEST(BoardTypeClasses, SamplesOfEachClass)
{
    // The class mixes base types such as 1873 with variant ids such as 29968 (0x7510), so
    // membership does not mean that the id itself is a variant.
    for (int32_t t : {1873, 1876, 1881, 2896, 2910, 29968, 46561})
        EXPECT_TRUE(isShiftedBoardType(t)) << t;
    for (int32_t t : {1872, 1874, 2915, 2897, 46562})
        EXPECT_FALSE(isShiftedBoardType(t)) << t;
    for (int32_t t : {1872, 1881, 2641, 2650, 2896, 2899, 2911, 30097, 46337})
        EXPECT_TRUE(normaliseBoardType(t)) << t;
    // The values sit next to accepted ones: 1871 and 1882 enclose 1872 to 1881, 2640 and 2651
    // enclose 2641 to 2650, and 2900 follows 2899.
    for (int32_t t : {1871, 1882, 2640, 2651, 2900, 2910, 2915, 46448})
        EXPECT_FALSE(normaliseBoardType(t)) << t;
    for (int32_t t : {2657, 2663, 2913, 2915, 2920})
        EXPECT_TRUE(boardHasAppletUuid(t)) << t;
    // 2659 and 2914 lie between accepted types, so a plain range check from 2657 to 2663 or from
    // 2913 to 2920 would fail here.
    for (int32_t t : {2659, 2664, 2914, 1873})
        EXPECT_FALSE(boardHasAppletUuid(t)) << t;
}

TEST(BitstreamIds, ComparedWithoutBracesAndCase)
{
    const std::string id = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    std::string lower = id;
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string longId(100, 'a');
    // The first difference is at index 70, so a comparison that stopped at 70 characters or fewer
    // would wrongly call the two ids equal.
    const std::string longOther = std::string(70, 'a') + std::string(30, 'b');
    // The braced ids are named strings because the table keeps raw pointers from c_str(); a
    // temporary would be gone before the loop reads it.
    const std::string bracedLower = "{" + lower + "}";
    const std::string bracedId = "{" + id + "}";
    const struct {
        const char* board;
        const char* applet;
        bool equal;
        const char* messageStart;
    } cases[] = {
        {id.c_str(), id.c_str(), true, ""},
        {bracedLower.c_str(), id.c_str(), true, ""},
        {lower.c_str(), bracedId.c_str(), true, ""},
        {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F1}", id.c_str(), false,
         "Applet and FPGA design bitstream IDs don't match; Applet ID 0F1E2D3C"},
        {id.c_str(), "", false, "Applet has no bitstream ID; FPGA design ID 0F1E2D3C"},
        {"", id.c_str(), false, "Applet and FPGA design bitstream IDs don't match"},
        {nullptr, id.c_str(), false, "FPGA design has no bitstream ID; Applet ID 0F1E2D3C"},
        {id.c_str(), nullptr, false, "FPGA design has no bitstream ID; Applet ID "},
        // Long ids are compared whole: neither cut nor written past a buffer.
        {longId.c_str(), longId.c_str(), true, ""},
        {longId.c_str(), longOther.c_str(), false, "Applet and FPGA design bitstream IDs don't match"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // A marker value: equal ids must leave the caller's message as it was, while unequal ids
        // must replace it with text that begins as the row says.
        std::string message = "untouched";
        EXPECT_EQ(compareBitstreamIds(cases[i].board, cases[i].applet, message), cases[i].equal);
        if (cases[i].equal)
            EXPECT_EQ(message, "untouched");
        else
            EXPECT_EQ(message.rfind(cases[i].messageStart, 0), 0u) << message;
    }
}

TEST(CompareNoCase, AsciiLettersOnly)
{
    EXPECT_EQ(compareNoCase("AbC-{x}", "aBc-{X}"), 0);
    EXPECT_LT(compareNoCase("abc", "abd"), 0);
    EXPECT_GT(compareNoCase("abd", "ABC"), 0);
    EXPECT_LT(compareNoCase("ab", "abc"), 0);
    EXPECT_GT(compareNoCase("abc", "AB"), 0);
    // "[" is 0x5B and "{" is 0x7B, the same distance of 0x20 as between an upper and a lower case
    // letter. Folding by flipping that bit without a letter check would make them equal.
    EXPECT_NE(compareNoCase("[", "{"), 0);  // not letters: no folding
    // These bytes are also 0x20 apart and are a letter pair in Latin-1, so this fails if folding
    // goes beyond ASCII or follows such a locale.
    EXPECT_NE(compareNoCase("\xC4", "\xE4"), 0);
    EXPECT_EQ(compareNoCase("", ""), 0);
    // Null sorts before the empty string and equals only itself, which keeps the order consistent
    // for null arguments.
    EXPECT_LT(compareNoCase(nullptr, ""), 0);
    EXPECT_EQ(compareNoCase(nullptr, nullptr), 0);
}

TEST(AppletArguments, HardwareAppletFilesAndLibraryNames)
{
    // The extension matches in any case, must end the argument and needs a name before it. A .hap
    // on a folder does not count.
    const struct {
        const char* argument;
        bool hap;
    } haps[] = {
        {"/opt/designs/Camera.HAP", true}, {"Camera.hap", true},   {"C:\\designs\\a.Hap", true},
        {".hap", false},                   {"dir/.hap", false},    {"camera.hap.so", false},
        {"camera", false},                 {"dir.hap/camera", false}, {nullptr, false},
    };
    for (const auto& c : haps)
        EXPECT_EQ(isHardwareAppletFile(c.argument), c.hap) << (c.argument ? c.argument : "null");

    // A .dll ending is dropped in either case and a complete library file name is left alone.
    // Other dots belong to the name, so "a.b" gains the prefix and suffix around it.
    const struct {
        const char* name;
        const char* file;
    } names[] = {
        {"Zarnex_A1", "libZarnex_A1.so"},   {"Zarnex_A1.dll", "libZarnex_A1.so"}, {"Zarnex_A1.DLL", "libZarnex_A1.so"},
        {"libZarnex_A1.so", "libZarnex_A1.so"}, {"a.b", "liba.b.so"},            {"name.", "libname..so"},
    };
    for (const auto& c : names)
        EXPECT_EQ(appletLibraryFileName(c.name), c.file) << c.name;
}

TEST(AppletFiles, PathLookupTriesAppletFolderThenAlternativeFolder)
{
    quon::testing::TempDir dir;
    // The parent folders are made first because ofstream does not create them. The stream is a
    // temporary, so the file is written and closed when the statement ends.
    auto touch = [&](const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    // 2624 has both an applet folder, "TS-CL", and an alternative one, "TSC-CL", which the test
    // needs to tell the two search steps apart.
    const char* folder = getBoardAppletFolder(2624);
    const char* alternative = getBoardAlternativeFolder(2624);
    ASSERT_NE(alternative, nullptr);
    ASSERT_STRNE(folder, alternative);
    // One library exists in the alternative folder alone, to force the second step; the other
    // exists in both, to show which folder wins.
    touch(dir.path() / "dll" / alternative / "libOnlyAlt.so");
    touch(dir.path() / "dll" / folder / "libBoth.so");
    touch(dir.path() / "dll" / alternative / "libBoth.so");
    std::filesystem::create_directories(dir.path() / "dll" / folder / "libFolder.so");

    auto lookup = [&](const char* name, int32_t type) {
        // The returned string belongs to the caller and is released with free. Null means not
        // found, and the helper turns it into an empty string for the comparisons.
        char* p = appletLibraryPath(name, type, dir.path().c_str());
        std::string result = p ? p : "";
        std::free(p);
        return result;
    };
    EXPECT_EQ(lookup("OnlyAlt", 2624), (dir.path() / "dll" / alternative / "libOnlyAlt.so").string());
    EXPECT_EQ(lookup("Both.dll", 2624), (dir.path() / "dll" / folder / "libBoth.so").string());
    EXPECT_EQ(lookup("Missing", 2624), "");
    EXPECT_EQ(lookup("Folder", 2624), "") << "a folder is no library";
    EXPECT_EQ(lookup("OnlyAlt", 2915), "") << "2915 has no alternative folder";
}

TEST(AppletFiles, ScanGivesTheSamePathsWithOrWithoutTrailingSeparator)
{
    quon::testing::TempDir dir;
    // Two names should be found. The text file misses the pattern, and the dot file ends in .so
    // but must still be left out as hidden.
    for (const char* name : {"libA.so", "libB.so", "notes.txt", ".libHidden.so"})
        std::ofstream(dir.path() / name) << "x";
    std::filesystem::create_directories(dir.path() / "libDir.so");
    auto scan = [](const std::string& folder) {
        // The existing entry shows that a scan appends to the list and does not clear it.
        std::vector<std::string> files{"kept"};
        scanAppletDirectory(files, folder.c_str(), "*.so");
        // Directory order is unspecified, so the found paths are sorted; starting at the second
        // element keeps the old entry in front.
        std::sort(files.begin() + 1, files.end());
        return files;
    };
    const std::string base = dir.path().string();
    const std::vector<std::string> expected{"kept", base + "/libA.so", base + "/libB.so"};
    EXPECT_EQ(scan(base), expected);
    EXPECT_EQ(scan(base + "/"), expected);
    // A trailing backslash counts as a separator too and must not show up in the resulting paths.
    EXPECT_EQ(scan(base + "\\"), expected);
    // A missing folder adds nothing and leaves the earlier entries in place.
    EXPECT_EQ(scan(base + "/missing"), std::vector<std::string>{"kept"});
}
