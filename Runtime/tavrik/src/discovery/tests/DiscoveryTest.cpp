// Scans of an installation tree laid out by the test: sources, masks, order,
// partitions, lookups, additions, the record cache and the reconfiguration
// list.
#include "DiscoveryInstallation.h"

#include "core/ApiThreadState.h"
#include "discovery/AppletIterator.h"
#include "discovery/AppletRecordCache.h"
#include "discovery/DiscoveredAppletList.h"

#include <tavrik5_errors.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

using namespace quon::runtime;
using quon::testing::DiscoveryInstallation;
namespace fs = std::filesystem;

namespace {

// Each test gets a new tree, so load counts start at 0 and a test may change files without
// disturbing the others.
class Discovery : public ::testing::Test {
protected:
    // The boards used here: 0 has no applets in partitions, 1 has three partitions, 3 is of a type
    // the tables do not hold, and 9 does not exist.
    int32_t scan(AppletIterator& iterator, int32_t board, int32_t source, int32_t mask)
    {
        return scanBoardApplets(iterator, board, source, mask, tree.root().c_str());
    }
    // "<file name>" of each item, "<base name>@<partition>" for items without a file.
    std::vector<std::string> names(const AppletIterator& iterator)
    {
        std::vector<std::string> out;
        // getItem() gives null past the end, which is what ends the loop.
        for (uint32_t i = 0; const AppletRecord* r = iterator.getItem(i); ++i)
            out.push_back(r->path.empty() ? r->baseName + "@" + std::to_string(r->partition) : fileNamePart(r->path));
        return out;
    }
    // Also checks, for each scan made through it, that the returned number agrees with the
    // iterator's own count.
    std::vector<std::string> scanNames(int32_t board, int32_t source, int32_t mask)
    {
        AppletIterator iterator;
        const int32_t count = scan(iterator, board, source, mask);
        EXPECT_EQ(count, static_cast<int32_t>(iterator.count()));
        return names(iterator);
    }
    std::string path(const char* relative) { return tree.path(relative).string(); }

    DiscoveryInstallation tree;
};

using Names = std::vector<std::string>;

}  // namespace

// An item has to carry all bits of the mask: 0x10 selects libAreaApplet.so and DesignOne.hap, and
// 0x18 drops DesignOne.hap, which lacks 0x8. Mask 0 selects everything.
TEST_F(Discovery, InstalledFilesComeInTheirOrderAndMasksSelectOnStatus)
{
    // Libraries come before designs. Source 2 adds the bootstrap design between the other two, so
    // designs are not ordered by file name alone.
    const struct {
        int32_t source, mask;
        Names expected;
    } table[] = {
        {1, 0, {"libAreaApplet.so", "libLineApplet.so", "libNotAnApplet.so", "DesignOne.hap", "DesignTwo.hap"}},
        {2, 0,
         {"libAreaApplet.so", "libLineApplet.so", "libNotAnApplet.so", "DesignOne.hap", "Boot_TB12.hap",
          "DesignTwo.hap"}},
        {1, 0x4, {"libAreaApplet.so", "libLineApplet.so", "libNotAnApplet.so", "DesignOne.hap", "DesignTwo.hap"}},
        {1, 0x1, {"libAreaApplet.so", "libLineApplet.so", "DesignOne.hap", "DesignTwo.hap"}},
        {1, 0x10, {"libAreaApplet.so", "DesignOne.hap"}},
        {1, 0x18, {"libAreaApplet.so"}},
        {2, 0x12, {"libAreaApplet.so", "DesignOne.hap", "Boot_TB12.hap"}},
        {1, 0x80, {}},
        {0, 0, {}},  // board 0 keeps no designs in partitions
    };
    for (const auto& c : table)
        EXPECT_EQ(scanNames(0, c.source, c.mask), c.expected) << "source " << c.source << " mask " << c.mask;
}

TEST_F(Discovery, ADesignThatCannotBeReadIsLeftOutAndReported)
{
    // Cleared first, so that the code read below must come from this scan.
    recordLastError(nullptr, 0);
    AppletIterator iterator;
    // Six files lie in the folders of this board; Broken.hap is the one missing from the count,
    // and the scan still succeeds.
    EXPECT_EQ(scan(iterator, 0, 1, 0), 5);
    EXPECT_EQ(readLastError(nullptr), ZU_ERR_HAP_NOT_LOADED);
    // Not cached: the next scan tries it again.
    recordLastError(nullptr, 0);
    AppletIterator again;
    EXPECT_EQ(scan(again, 0, 1, 0), 5);
    EXPECT_EQ(readLastError(nullptr), ZU_ERR_HAP_NOT_LOADED);
}

TEST_F(Discovery, BadArgumentsAndMissingBoards)
{
    // Sources run from 0 to 2, so 3 and -1 are the values just outside. A missing board is told
    // apart from a bad argument by its own code.
    const struct {
        int32_t board, source, mask, result;
    } table[] = {
        {-1, 1, 0, ZU_ERR_INVALID_PARAMETER}, {0, 3, 0, ZU_ERR_INVALID_PARAMETER},
        {0, -1, 0, ZU_ERR_INVALID_PARAMETER}, {0, 1, -1, ZU_ERR_INVALID_PARAMETER},
        {9, 1, 0, ZU_ERR_INVALID_BOARD_NUMBER},
    };
    for (const auto& c : table) {
        AppletIterator iterator;
        EXPECT_EQ(scan(iterator, c.board, c.source, c.mask), c.result) << c.board << "/" << c.source << "/" << c.mask;
        EXPECT_EQ(iterator.count(), 0u);
    }
}

TEST_F(Discovery, PartitionsListTheirOwnAppletsAndTheInstalledOnesThatMatch)
{
    AppletIterator iterator;
    ASSERT_EQ(scan(iterator, 1, 0, 0), 6);
    // Bit 0x80 is set in the rows for a partition's own applet (0xA0, 0x39F, 0x80) and in none of
    // the generic rows, which have 0x40 instead. Bit 0x20 appears only in the two rows of
    // partition 0, and bit 0x8 only in the two of partition 1.
    const struct {
        const char* name;
        int32_t partition;
        uint64_t flags;
    } expected[] = {
        {"Bootstrap@0", 0, 0xA0},    // cold-boot partition, its applet not installed
        {"Generic.hap", 0, 0x377},   // a generic design fits every partition
        {"DesignX.hap", 1, 0x39F},   // the partition's own applet, running now
        {"Generic.hap", 1, 0x35F},
        {"Orphan@2", 2, 0x80},
        {"Generic.hap", 2, 0x357},
    };
    const Names listed = names(iterator);
    for (uint32_t i = 0; i < std::size(expected); ++i) {
        const AppletRecord* r = iterator.getItem(i);
        // Ends the test if the list is shorter than the table, before the record is read.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(listed[i], expected[i].name) << i;
        EXPECT_EQ(r->partition, expected[i].partition) << i;
        EXPECT_EQ(r->flags, expected[i].flags) << listed[i] << " 0x" << std::hex << r->flags;
    }
    // No installed file belongs to this one, so these values can only come from what the board
    // reports about the partition.
    const AppletRecord* orphan = iterator.getItem(4);
    EXPECT_EQ(orphan->bitstreamId, "p2-uuid");
    EXPECT_EQ(orphan->designId, "{orphan-design}");
    EXPECT_EQ(orphan->designVersion, 9);
    EXPECT_EQ(orphan->designRevision, 4);
    EXPECT_EQ(iterator.getItem(0)->designRevision, 0) << "revision -1 means none";

    // Of the six rows above, 0xA0 and 0x80 lack bit 0x10, which leaves the four that have an
    // installed file.
    EXPECT_EQ(scanNames(1, 0, 0x10), (Names{"Generic.hap", "DesignX.hap", "Generic.hap", "Generic.hap"}));
    // Only 0x39F and 0x35F contain 0x8, the two rows of partition 1.
    EXPECT_EQ(scanNames(1, 0, 0x8), (Names{"DesignX.hap", "Generic.hap"}));
    // The installed files carry what the partitions found.
    AppletIterator files;
    ASSERT_EQ(scan(files, 1, 1, 0), 2);
    EXPECT_EQ(names(files), (Names{"DesignX.hap", "Generic.hap"}));
    EXPECT_EQ(files.getItem(0)->partition, 1);
    EXPECT_EQ(files.getItem(0)->flags, 0x39Fu);
    // A file is one record here, however many partitions it fits. The generic design ends up with
    // the last partition, 2, and with the flags of its three partition rows combined: 0x377 |
    // 0x35F | 0x357 = 0x37F.
    EXPECT_EQ(files.getItem(1)->partition, 2);
    EXPECT_EQ(files.getItem(1)->flags, 0x37Fu);
}

TEST_F(Discovery, AnUnlistedBoardTypeUsesTheUnknownFolder)
{
    AppletIterator iterator;
    ASSERT_EQ(scan(iterator, 3, 1, 0), 1);
    const AppletRecord* design = iterator.getItem(0);
    EXPECT_EQ(fileNamePart(design->path), "Unlisted.hap");
    EXPECT_EQ(design->bitstreamId, "") << "a design without configuration has no bitstream id";
    // A board that reports no running design counts every design without bitstream id as running.
    EXPECT_EQ(design->flags, 0x35Fu);
    // The type reported by the board is kept, even though it only led to the folder for unknown
    // types.
    EXPECT_EQ(iterator.boardType(), 4660);
}

TEST_F(Discovery, ReconfigurationFindsTheFlashedDesignsThroughTheList)
{
    DiscoveredAppletList list(tree.root().c_str());
    // Selects like source 0 with mask 0x10 in the partition test, so the same four items are
    // expected: Generic, DesignX, Generic, Generic. That puts DesignX at index 1 in the checks
    // below.
    ASSERT_TRUE(list.open(1));
    std::vector<hap::FlashedApplet> applets;
    hap::FlashedApplet applet;
    // The end of the list is the first false. One object can be reused for all items, because
    // item() fills it on success and the vector keeps a copy.
    for (int32_t i = 0; list.item(i, applet); ++i)
        applets.push_back(applet);
    list.close();
    ASSERT_EQ(applets.size(), 4u);
    EXPECT_EQ(applets[1].bitstreamId, "p1-uuid");
    EXPECT_EQ(applets[1].partition, 1);
    EXPECT_TRUE(applets[1].flags & hap::AppletRunsOnBoard);
    EXPECT_EQ(applets[1].name, "DesignX");
    // close() dropped the iterator, so even index 0 is refused. The failed open() after it shows
    // that a scan error reaches the caller as false.
    EXPECT_FALSE(list.item(0, applet)) << "closed";
    EXPECT_FALSE(list.open(9));
}

TEST_F(Discovery, ItemsAreFoundByFileNameNameAndFullPath)
{
    AppletIterator iterator;
    ASSERT_EQ(scan(iterator, 0, 1, 0), 5);
    // The same full path written with backslashes has to find the same item.
    std::string backslashed = path(DiscoveryInstallation::DesignOne);
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // A search with a folder in it must be the full path: the relative one finds nothing although
    // the file is installed. Upper and lower case are told apart, and a path without an extension
    // is refused as a file name.
    const struct {
        std::string search;
        const char* found;  // file name of the item, null: none
        int32_t error;
    } table[] = {
        {"DesignOne.hap", "DesignOne.hap", 0},
        {"libAreaApplet", "libAreaApplet.so", 0},
        {"libLineApplet.so", "libLineApplet.so", 0},
        {"libNotAnApplet.so", "libNotAnApplet.so", 0},
        {"libNotAnApplet", nullptr, ZU_ERR_NOT_AVAILABLE},  // its name keeps the extension
        {path(DiscoveryInstallation::LineApplet), "libLineApplet.so", 0},
        {backslashed, "DesignOne.hap", 0},
        {"DESIGNONE.HAP", nullptr, ZU_ERR_NOT_AVAILABLE},
        {"Hardware Applets/TB12-QL-1A/DesignOne.hap", nullptr, ZU_ERR_NOT_AVAILABLE},
        {"C:\\apps\\x", nullptr, ZU_ERR_INVALID_FILENAME},
        {"", nullptr, ZU_ERR_INVALID_HANDLE},
    };
    for (const auto& c : table) {
        // Cleared for each row, so that a code left by the row before cannot pass for this one's.
        recordLastError(nullptr, 0);
        const AppletRecord* r = iterator.findItem(c.search.c_str());
        EXPECT_EQ(r ? fileNamePart(r->path) : std::string("none"), c.found ? c.found : "none") << c.search;
        EXPECT_EQ(readLastError(nullptr), c.error) << c.search;
    }
    EXPECT_EQ(iterator.findItem(nullptr), nullptr);
}

TEST_F(Discovery, AddingAFileTwiceGivesTheSameItem)
{
    AppletIterator iterator;
    ASSERT_EQ(scan(iterator, 0, 1, 0x10), 2);
    // A scanned file comes from the cache and is already there.
    EXPECT_EQ(iterator.addItem(path(DiscoveryInstallation::DesignOne).c_str()), iterator.getItem(1));
    EXPECT_EQ(iterator.count(), 2u);
    // A file of the caller's own is read as a design, then found again.
    quon::testing::TempDir own;
    // This is the text of DesignTwo with another id. The scan's mask 0x10 kept DesignTwo out, yet
    // the copy can be added: additions are not held to the mask of the scan.
    const fs::path design = own.write("mine/Own.hap", DiscoveryInstallation::designTwoText("{own}"));
    const AppletRecord* added = iterator.addItem(design.c_str());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->designId, "{own}");
    EXPECT_EQ(iterator.count(), 3u);
    std::string backslashed = design.string();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // Separators are evened out before the comparison with the listed paths, so both spellings
    // give one item.
    EXPECT_EQ(iterator.addItem(backslashed.c_str()), added);
    EXPECT_EQ(iterator.addItem(design.c_str()), added);
    EXPECT_EQ(iterator.count(), 3u);
    // A library that no scan has read is not a design.
    const struct {
        std::string path;
        int32_t error;
    } failures[] = {
        {(own.path() / "missing.hap").string(), ZU_ERR_HAP_NOT_LOADED},
        {(own.path() / "folder").string(), ZU_ERR_INVALID_PARAMETER},
        {"", ZU_ERR_INVALID_PARAMETER},
        {own.write("NoConfig.hap", R"({"format": "quon-sim-design/1", "designId": "{n}", "bitstreamId": "n",
                    "name": "NoConfig"})").string(), ZU_ERR_INCOMPATIBLE_BOARD_TYPE},
    };
    for (const auto& f : failures) {
        recordLastError(nullptr, 0);
        EXPECT_EQ(iterator.addItem(f.path.c_str()), nullptr) << f.path;
        EXPECT_EQ(readLastError(nullptr), f.error) << f.path;
    }
    // None of the failures may leave a partly filled item behind.
    EXPECT_EQ(iterator.count(), 3u);
}

TEST_F(Discovery, ASecondScanLoadsNoLibraryAndAChangedFileIsReadAgain)
{
    AppletIterator first;
    ASSERT_EQ(scan(first, 0, 1, 0), 5);
    // Three libraries, each loaded once by the first scan; the counts below must not move in the
    // second one.
    EXPECT_EQ(tree.loads("AreaApplet"), 1);
    EXPECT_EQ(tree.loads("LineApplet"), 1);
    EXPECT_EQ(tree.loads("NotAnApplet"), 1);

    AppletIterator second;
    ASSERT_EQ(scan(second, 0, 1, 0), 5);
    EXPECT_EQ(tree.loads("AreaApplet"), 1);
    EXPECT_EQ(tree.loads("LineApplet"), 1);
    // The library that is no applet is not tried again either, so a negative answer is cached too.
    // A design that cannot be read is treated differently and retried by the next scan.
    EXPECT_EQ(tree.loads("NotAnApplet"), 1);
    // Board-dependent flags are worked out again for every scan.
    EXPECT_EQ(second.getItem(0)->flags, first.getItem(0)->flags);

    // Only the time changes here and not the content, so the second load below shows that a new
    // modification time is enough to have a file read again. The line applet stays untouched and
    // at one load.
    tree.touch(DiscoveryInstallation::AreaApplet);
    tree.rewrite(DiscoveryInstallation::DesignTwo, DiscoveryInstallation::designTwoText("{changed-design}"));
    AppletIterator third;
    ASSERT_EQ(scan(third, 0, 1, 0), 5);
    EXPECT_EQ(tree.loads("AreaApplet"), 2);
    EXPECT_EQ(tree.loads("LineApplet"), 1);
    // The area applet is at index 0 in each of these scans, so the two records describe the same
    // file, a minute apart.
    EXPECT_GT(third.getItem(0)->fileTime, first.getItem(0)->fileTime);
    EXPECT_EQ(third.findItem("DesignTwo")->designId, "{changed-design}");
    EXPECT_EQ(first.findItem("DesignTwo")->designId, "{d2d2d2d2-0000-4000-8000-000000000002}")
        << "records handed out stay as they were";
}

TEST_F(Discovery, ALibraryLinkedFromOutsideTheApplicationFolderIsNotLoaded)
{
    quon::testing::TempDir outside;
    const fs::path foreign = outside.path() / "libForeign.so";
    // The copy would write the same name into the load log as the installed library. If the link
    // were followed and loaded, the count below would be 2.
    fs::copy_file(tree.path(DiscoveryInstallation::AreaApplet), foreign);
    fs::create_symlink(foreign, tree.path("dll/TB12-QL-1A/libLinked.so"));
    AppletIterator iterator;
    // Five items as before plus the link: it is listed, just not loaded.
    ASSERT_EQ(scan(iterator, 0, 1, 0), 6);
    EXPECT_EQ(tree.loads("AreaApplet"), 1) << "only the installed copy ran";
    const AppletRecord* linked = iterator.findItem("libLinked.so");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->flags & appletflags::Read, 0u);
    // Without a load the name is taken from the file and keeps its extension, whereas the
    // installed area applet is found as "libAreaApplet".
    EXPECT_EQ(linked->baseName, "libLinked.so");
}

TEST_F(Discovery, ScansOfSeveralThreadsShareTheCache)
{
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized; each thread writes its own element, so no
    // lock is needed. The -1 would show a thread that stored no result.
    std::vector<int32_t> counts(6, -1);
    for (std::size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                AppletIterator iterator;
                // Even threads scan board 0 and odd ones board 1, so scans of different folders
                // mix in the cache.
                counts[t] = scan(iterator, t % 2, 1, 0);
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < counts.size(); ++t)
        EXPECT_EQ(counts[t], t % 2 ? 2 : 5) << t;
    // Threads that start together may each load the library before the first record is stored, so
    // the count can exceed 1. Three threads with three rounds make nine scans of board 0; a limit
    // of 6 therefore still fails if no scan is served from the cache.
    EXPECT_LE(tree.loads("AreaApplet"), static_cast<int>(counts.size()));
}
