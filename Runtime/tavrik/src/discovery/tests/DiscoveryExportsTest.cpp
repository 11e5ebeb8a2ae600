// The applet-discovery exports of a runtime installed into a tree of the
// test's own, as an application calls them.
#include "CapturedRecords.h"
#include "DiscoveryInstallation.h"
#include "TavrikLibrary.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using quon::testing::DiscoveryInstallation;

namespace {

// Declared but never defined: the test can only hand these pointers back to the library, as an
// application does.
struct Iterator;
struct Item;

// Looks up each export by name when it is constructed. The member lib has to stay the first one,
// because members are initialised in the order of their declaration and the function pointers
// below are fetched through it.
struct Api {
    explicit Api(const fs::path& library) : lib(library) {}
    quon::testing::TavrikLibrary lib;
    int32_t (*getIterator)(int32_t, int32_t, Iterator**, int32_t) =
        lib.fn<int32_t (*)(int32_t, int32_t, Iterator**, int32_t)>("Zu_getAppletIterator");
    int32_t (*freeIterator)(Iterator*) = lib.fn<int32_t (*)(Iterator*)>("Zu_freeAppletIterator");
    Item* (*item)(Iterator*, int32_t) = lib.fn<Item* (*)(Iterator*, int32_t)>("Zu_getAppletIteratorItem");
    Item* (*find)(Iterator*, const char*) = lib.fn<Item* (*)(Iterator*, const char*)>("Zu_findAppletIteratorItem");
    Item* (*add)(Iterator*, const char*, int32_t*) =
        lib.fn<Item* (*)(Iterator*, const char*, int32_t*)>("Zu_addAppletIteratorItem");
    int64_t (*intProperty)(Item*, int32_t) = lib.fn<int64_t (*)(Item*, int32_t)>("Zu_getAppletIntProperty");
    const char* (*stringProperty)(Item*, int32_t) =
        lib.fn<const char* (*)(Item*, int32_t)>("Zu_getAppletStringProperty");
    int32_t (*findApplet)(int32_t, char*, uint32_t) = lib.fn<int32_t (*)(int32_t, char*, uint32_t)>("Zu_findApplet");
    int32_t (*lastError)() = lib.fn<int32_t (*)()>("getLastErrorNumber");

    // Only for items known to have a path: a std::string cannot be built from the null that
    // stringProperty gives on failure.
    std::string path(Item* item) { return stringProperty(item, 6); }
};

// One tree and one loaded runtime serve all tests of the suite. A test that puts a file into the
// tree must take it out again, or the tests after it scan a different installation.
class DiscoveryExports : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tree = new DiscoveryInstallation;
        api = new Api(tree->addRuntime());
    }
    static void TearDownTestSuite()
    {
        delete tree;  // the runtime stays loaded: it keeps handlers of its own
        tree = nullptr;
    }
    // Canonical form, so that a temporary folder reached through a symbolic link still compares
    // equal. The file has to exist, as fs::canonical throws otherwise.
    static std::string treePath(const char* relative) { return fs::canonical(tree->path(relative)).string(); }

    static DiscoveryInstallation* tree;
    static Api* api;
};
DiscoveryInstallation* DiscoveryExports::tree = nullptr;
Api* DiscoveryExports::api = nullptr;

}  // namespace

TEST_F(DiscoveryExports, AnIteratorListsTheInstalledAppletsWithTheirProperties)
{
    Iterator* iterator = nullptr;
    // Five items are the three libraries and the two readable designs. The result is a count and
    // thus a success, although the last error is set by the design that was left out.
    ASSERT_EQ(api->getIterator(0, 1, &iterator, 0), 5);
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(api->lastError(), -100) << "the design that cannot be read is reported and left out";
    EXPECT_EQ(api->path(api->item(iterator, 0)), treePath(DiscoveryInstallation::AreaApplet));
    EXPECT_EQ(api->path(api->item(iterator, 4)), treePath(DiscoveryInstallation::DesignTwo));

    Item* area = api->item(iterator, 0);
    EXPECT_EQ(api->lastError(), 0);
    // Board 0's area applet carries 0x35F here; the mask argument of getIterator, as in the next
    // test with 0x10, selects on such bits.
    EXPECT_EQ(api->intProperty(area, 0), 0x35F);
    EXPECT_LT(api->intProperty(area, 1), 0);
    EXPECT_EQ(api->lastError(), 0) << "a negative capability set is a value, not a failure";
    EXPECT_STREQ(api->stringProperty(area, 11), "libAreaApplet.so");
    // The sign of an integer property does not tell a failure from a value. Property 1 above is
    // negative with last error 0, while the unsupported property 15 returns -2070 and records it
    // as well, so a caller has to ask for the last error.
    EXPECT_EQ(api->intProperty(area, 15), -2070);
    EXPECT_EQ(api->lastError(), -2070);
    // Property 2 is an integer, read with intProperty in the partition test, so asking for it as
    // text fails.
    EXPECT_EQ(api->stringProperty(area, 2), nullptr);
    EXPECT_EQ(api->lastError(), -2070);
    // Null is not proof of a failure either: here the last error goes back from -2070 to 0.
    EXPECT_EQ(api->stringProperty(api->item(iterator, 1), 7), nullptr);
    EXPECT_EQ(api->lastError(), 0) << "no icon is no failure";

    // The edges of a list of five: 4 is the last index, 5 the first one past the end, and a
    // negative index is refused in the same way.
    const struct {
        int32_t index;
        bool found;
    } items[] = {{4, true}, {5, false}, {-1, false}};
    for (const auto& c : items) {
        EXPECT_EQ(api->item(iterator, c.index) != nullptr, c.found) << c.index;
        EXPECT_EQ(api->lastError(), c.found ? 0 : -2070) << c.index;
    }
    EXPECT_EQ(api->freeIterator(iterator), 0);
}

TEST_F(DiscoveryExports, ItemsAreFoundAndAddedByPath)
{
    Iterator* iterator = nullptr;
    // Mask 0x10 leaves libAreaApplet.so at index 0 and DesignOne.hap at index 1. DesignTwo.hap is
    // installed but not listed, which makes it the file to add further down.
    ASSERT_EQ(api->getIterator(0, 1, &iterator, 0x10), 2);
    const struct {
        std::string path;
        int32_t index;  // -1: none
        int32_t error;
    } finds[] = {
        {"DesignOne.hap", 1, 0},       {"libAreaApplet", 0, 0},     {treePath(DiscoveryInstallation::DesignOne), 1, 0},
        {"DesignTwo.hap", -1, -12},    {"C:\\apps\\x", -1, -2076},  {"", -1, -2070},
    };
    for (const auto& c : finds) {
        Item* found = api->find(iterator, c.path.c_str());
        EXPECT_EQ(found, c.index < 0 ? nullptr : api->item(iterator, c.index)) << c.path;
        // The code is checked for misses only. For a hit the comparison above also calls item(),
        // an export that sets the last error itself.
        if (!found) {
            EXPECT_EQ(api->lastError(), c.error) << c.path;
        }
    }
    int32_t count = 0;
    const std::string two = treePath(DiscoveryInstallation::DesignTwo);
    Item* added = api->add(iterator, two.c_str(), &count);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(count, 3);
    // Set back to 0 so that the 3 below proves the second call wrote the count, even though it
    // added nothing.
    count = 0;
    EXPECT_EQ(api->add(iterator, two.c_str(), &count), added);
    EXPECT_EQ(count, 3) << "the same file twice is one item";
    EXPECT_EQ(api->find(iterator, "DesignTwo"), added);
    // The count pointer is required even for a file that is already an item.
    EXPECT_EQ(api->add(iterator, two.c_str(), nullptr), nullptr);
    EXPECT_EQ(api->lastError(), -2070);
    EXPECT_EQ(api->add(iterator, (two + ".missing.hap").c_str(), &count), nullptr);
    EXPECT_EQ(api->lastError(), -100);
    // This file exists but holds no design, unlike the missing one before it, so opening succeeds
    // and reading fails. It lies in the folder scanned for board 0 and is removed below, because
    // the other tests share the tree.
    const std::string garbage = (fs::path(two).parent_path() / "garbage.hap").string();
    std::ofstream(garbage) << "not a hardware-applet file";
    EXPECT_EQ(api->add(iterator, garbage.c_str(), &count), nullptr);
    EXPECT_LT(api->lastError(), 0);
    fs::remove(garbage);
    EXPECT_EQ(api->item(iterator, 2), added);
    EXPECT_EQ(api->item(iterator, 3), nullptr) << "failed adds add nothing";
    EXPECT_EQ(api->freeIterator(iterator), 0);
}

TEST_F(DiscoveryExports, PartitionsOfAReconfigurableBoard)
{
    Iterator* iterator = nullptr;
    // Six items for three partitions: each partition's own applet, plus the generic design once
    // per partition. Item 0 is the one stored in partition 0, and item 2 is the first of partition
    // 1.
    ASSERT_EQ(api->getIterator(1, 0, &iterator, 0), 6);
    EXPECT_STREQ(api->stringProperty(api->item(iterator, 0), 3), "Bootstrap");
    EXPECT_EQ(api->intProperty(api->item(iterator, 2), 2), 1);
    EXPECT_EQ(api->freeIterator(iterator), 0);
    // An empty list is a success with result 0 and still hands out an iterator that has to be
    // freed.
    ASSERT_EQ(api->getIterator(0, 0, &iterator, 0), 0) << "a board without partitions lists none";
    EXPECT_EQ(api->freeIterator(iterator), 0);
}

TEST_F(DiscoveryExports, FailuresLeaveNothingBehind)
{
    // A value that is neither null nor a real iterator, and is never dereferenced. It shows that a
    // failing call leaves the caller's pointer untouched; starting from null would hide a call
    // that writes null.
    Iterator* sentinel = reinterpret_cast<Iterator*>(0x1234);
    Iterator* iterator = sentinel;
    // One bad argument per row: a board that does not exist, an unknown source, a negative board
    // index and a negative mask. Only the missing board has a code of its own, -21.
    const struct {
        int32_t board, source, flags, result;
    } table[] = {{9, 1, 0, -21}, {0, 5, 0, -2070}, {-1, 1, 0, -2070}, {0, 1, -2, -2070}};
    for (const auto& c : table) {
        EXPECT_EQ(api->getIterator(c.board, c.source, &iterator, c.flags), c.result) << c.board << "/" << c.source;
        EXPECT_EQ(api->lastError(), c.result);
        EXPECT_EQ(iterator, sentinel);
    }
    EXPECT_EQ(api->getIterator(0, 1, nullptr, 0), -2070);
    // A null iterator or item gives -6, apart from the -2070 for other bad arguments such as the
    // null result pointer above.
    EXPECT_EQ(api->freeIterator(nullptr), -6);
    EXPECT_EQ(api->item(nullptr, 0), nullptr);
    EXPECT_EQ(api->lastError(), -6);
    EXPECT_EQ(api->find(nullptr, "x.hap"), nullptr);
    EXPECT_EQ(api->lastError(), -6);
    int32_t count = 0;
    EXPECT_EQ(api->add(nullptr, "x.hap", &count), nullptr);
    EXPECT_EQ(api->lastError(), -6);
    // Integer results carry the code themselves; the pointer results around this line can only be
    // null and leave the code to lastError().
    EXPECT_EQ(api->intProperty(nullptr, 0), -6);
    EXPECT_EQ(api->stringProperty(nullptr, 0), nullptr);
    EXPECT_EQ(api->lastError(), -6);
}

TEST_F(DiscoveryExports, TheInstalledAppletOfTheRunningDesignIsFound)
{
    char path[512];
    // Both sides are compared in canonical form, because the path handed out need not be spelled
    // like the one the test builds.
    ASSERT_EQ(api->findApplet(0, path, sizeof path), 0);
    EXPECT_EQ(fs::canonical(path), treePath(DiscoveryInstallation::AreaApplet));
    EXPECT_EQ(api->lastError(), 0);
    ASSERT_EQ(api->findApplet(1, path, sizeof path), 0) << "ids compared without regard to case";
    // The answer is a hardware-applet file this time, where board 0 gave a library: the tree holds
    // no libraries for the folder of board 1.
    EXPECT_EQ(fs::canonical(path), treePath(DiscoveryInstallation::DesignX));

    // Taken from the path of the call before, and before the next call overwrites that buffer. A
    // path of 60 characters needs 61 bytes, so a size of 60 is the largest that must still fail.
    const uint32_t exact = static_cast<uint32_t>(std::strlen(path));
    EXPECT_EQ(api->findApplet(1, path, exact), -2020) << "no room for the terminating zero";
    // A buffer that is too small is emptied and not filled with a cut path.
    EXPECT_STREQ(path, "");
    // Board 2 exists but is of another family, board 9 does not exist, and the last two rows have
    // no buffer or no room in it.
    const struct {
        int32_t board;
        char* buffer;
        uint32_t size;
        int32_t result;
    } table[] = {{2, path, sizeof path, -2130}, {9, path, sizeof path, -21}, {0, nullptr, 8, -2070}, {0, path, 0, -2070}};
    for (const auto& c : table) {
        EXPECT_EQ(api->findApplet(c.board, c.buffer, c.size), c.result) << c.board;
        EXPECT_EQ(api->lastError(), c.result);
    }
}

// Each failure row of the discovery exports: the code as result and as the
// thread's last error, and the one record with its text (or none, where the
// failure is an ordinary answer: an index past the end, no match).
TEST_F(DiscoveryExports, FailuresAreRecordedWithTheirTexts)
{
    // The rows below depend on this list having two items: index 2 is the first one past the end,
    // and DesignTwo.hap is not among them.
    Iterator* iterator = nullptr;
    ASSERT_EQ(api->getIterator(0, 1, &iterator, 0x10), 2);
    Item* first = api->item(iterator, 0);
    ASSERT_NE(first, nullptr);
    // Stays null through the whole table; the check at the end relies on no row writing to it.
    Iterator* unused = nullptr;
    int32_t count = 0;
    char path[64];
    // Generic, because both item pointers and text pointers go through it. The error itself is
    // then in the lastError column.
    const auto code = [](auto* pointer) { return pointer ? 0 : -1; };
    // The calls are only stored here. Each one runs later between the start and stop of a capture,
    // and they take the locals above by reference, so those must outlive the loop.
    const struct {
        const char* what;
        std::function<int64_t()> call;  // the result, or for pointer results 0 / -1 for null
        int64_t result;
        int32_t lastError;
        const char* text;  // null: no record
        bool prefix;       // the text is followed by more: the code's text or the board's name
    } table[] = {
        {"iterator for no board", [&] { return api->getIterator(9, 1, &unused, 0); }, -21, -21,
         "Failed to get applet iterator: ", true},
        {"iterator of an unknown source", [&] { return api->getIterator(0, 5, &unused, 0); }, -2070, -2070,
         "Failed to get applet iterator: ", true},
        {"free no iterator", [&] { return api->freeIterator(nullptr); }, -6, -6,
         "Failed to free applet iterator. iterator is null", false},
        {"item of no iterator", [&] { return code(api->item(nullptr, 0)); }, -1, -6,
         "Failed to get applet iterator item: Applet iterator type is null", false},
        {"item at a negative index", [&] { return code(api->item(iterator, -1)); }, -1, -2070,
         "Failed to get applet iterator item: Index of applet is invalid", false},
        {"item past the end", [&] { return code(api->item(iterator, 2)); }, -1, -2070, nullptr, false},
        {"find in no iterator", [&] { return code(api->find(nullptr, "x.hap")); }, -1, -6,
         "Failed to find the applet: Applet iterator type is null", false},
        {"find an empty path", [&] { return code(api->find(iterator, "")); }, -1, -2070,
         "Failed to find the applet: Invalid path parameter", false},
        {"find a folder without extension", [&] { return code(api->find(iterator, "/apps/x")); }, -1, -2076,
         "Failed to find the applet: ", true},
        {"find without a match", [&] { return code(api->find(iterator, "DesignTwo.hap")); }, -1, -12, nullptr, false},
        {"add to no iterator", [&] { return code(api->add(nullptr, "x.hap", &count)); }, -1, -6,
         "Failed to get applet info: Applet iterator is null", false},
        {"add without a count", [&] { return code(api->add(iterator, "x.hap", nullptr)); }, -1, -2070,
         "Failed to get applet info: Name of applet or number of applet pointer is invalid", false},
        {"property of no item", [&] { return api->intProperty(nullptr, 0); }, -6, -6,
         "Failed to get applet property: Applet iterator item is null", false},
        {"unknown integer property", [&] { return api->intProperty(first, 999); }, -2070, -2070,
         "Failed to get applet property: Applet property is not supported", false},
        {"unknown text property", [&] { return code(api->stringProperty(first, 999)); }, -1, -2070,
         "Failed to get applet property: Applet property is not supported", false},
        {"find applet without buffer", [&] { return api->findApplet(0, nullptr, 8); }, -2070, -2070,
         "Failed to find applet: Value of path or size parameter is invalid", false},
        {"find applet on no board", [&] { return api->findApplet(9, path, sizeof path); }, -21, -21,
         "Failed to find applet: No board for index 9 found", false},
        {"find applet on another family", [&] { return api->findApplet(2, path, sizeof path); }, -2130, -2130,
         "Failed to find applet: Function only supports Tessara 5 boards, board is a ", true},
    };
    ASSERT_EQ(LoggingDispatcher_SetLevels("quon.tavrik.lib=5"), 0);
    for (const auto& c : table) {
        // The capture encloses a single call, so the records counted below belong to this row
        // alone. The last error is read after the capture has stopped.
        LoggingDispatcherTest_StartCapture();
        EXPECT_EQ(c.call(), c.result) << c.what;
        LoggingDispatcherTest_StopCapture();
        EXPECT_EQ(api->lastError(), c.lastError) << c.what;
        const std::vector<std::string> records = quon::testing::capturedLibraryFailures();
        // An index past the end and a search without a match set an error code but must stay
        // silent in the log.
        if (!c.text) {
            EXPECT_TRUE(records.empty()) << c.what << ": " << (records.empty() ? "" : records[0]);
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << c.what;
        const std::string message = quon::testing::messageOf(records[0]);
        if (c.prefix) {
            // rfind with position 0 looks at the start of the message only, so a result of 0 means
            // that the message begins with the text. The size check then makes sure that something
            // follows it.
            EXPECT_EQ(message.rfind(c.text, 0), 0u) << c.what << ": " << message;
            EXPECT_GT(message.size(), std::strlen(c.text)) << c.what << ": " << message;
        } else {
            EXPECT_EQ(message, c.text) << c.what;
        }
    }
    EXPECT_EQ(unused, nullptr) << "a failed call hands out no iterator";
    EXPECT_EQ(api->freeIterator(iterator), 0);
}
