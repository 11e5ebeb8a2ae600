// The simulated installation as an application finds it: on each board of
// the installed board description, applet discovery lists every installed
// design that opening can load on the board's type, and each of them opens
// on the board and delivers frames (on the boards that keep their designs in
// flash partitions, by switching the board to the design's partition).
#include "TavrikLibrary.h"

#include <json/json.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Iterator;
struct Item;

Json::Value readJson(const fs::path& file)
{
    std::ifstream in(file);
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << file << errors;
    return value;
}

// File names of the installed designs that have a configuration for each
// board type.
std::map<int32_t, std::set<std::string>> designsByBoardType()
{
    std::map<int32_t, std::set<std::string>> designs;
    for (const auto& entry : fs::recursive_directory_iterator(quon::testing::sdkDir() / "Hardware Applets"))
        if (entry.path().extension() == ".hap") {
            const Json::Value design = readJson(entry.path());
            for (const Json::Value& configuration : design["configurations"])
                designs[configuration["boardType"].asInt()].insert(entry.path().filename().string());
        }
    return designs;
}

}  // namespace

TEST(InstalledBoards, DiscoveryListsTheDesignsOfEachBoardsType)
{
    ASSERT_TRUE(quon::testing::boardLibrariesInstalled()) << "simulated board libraries not installed";
    quon::testing::TavrikLibrary lib;
    const auto getIterator = lib.fn<int32_t (*)(int32_t, int32_t, Iterator**, int32_t)>("Zu_getAppletIterator");
    const auto freeIterator = lib.fn<int32_t (*)(Iterator*)>("Zu_freeAppletIterator");
    const auto find = lib.fn<Item* (*)(Iterator*, const char*)>("Zu_findAppletIteratorItem");

    const auto designs = designsByBoardType();
    const Json::Value boards = readJson(quon::testing::sdkDir() / "etc" / "quon-sim.json")["boards"];
    ASSERT_GE(boards.size(), 5u);
    for (const Json::Value& board : boards) {
        const int32_t index = board["index"].asInt();
        const int32_t type = board["type"].asInt();
        SCOPED_TRACE("board " + std::to_string(index) + ", type " + std::to_string(type));
        const auto own = designs.find(type);
        if (index == 3 || index == 4) {  // the Camera Link boards
            ASSERT_NE(own, designs.end()) << "no design installed for the board";
        }
        if (own == designs.end())
            continue;
        Iterator* iterator = nullptr;
        ASSERT_GE(getIterator(index, 1, &iterator, 0), static_cast<int32_t>(own->second.size()));
        for (const std::string& design : own->second)
            EXPECT_NE(find(iterator, design.c_str()), nullptr) << design;
        EXPECT_EQ(freeIterator(iterator), 0);
    }
}

// The listing of a board's flash partitions names each partition once: by the
// installed design that is the partition's own (the partition's applet id is
// the design's id), or, when none is installed, by an item of its own without
// a file. A board description whose partitions do not carry their designs' ids
// would list the installed design and the partition's own item side by side.
TEST(InstalledBoards, ThePartitionListingNamesEachPartitionOnce)
{
    ASSERT_TRUE(quon::testing::boardLibrariesInstalled()) << "simulated board libraries not installed";
    quon::testing::TavrikLibrary lib;
    const auto getIterator = lib.fn<int32_t (*)(int32_t, int32_t, Iterator**, int32_t)>("Zu_getAppletIterator");
    const auto freeIterator = lib.fn<int32_t (*)(Iterator*)>("Zu_freeAppletIterator");
    const auto item = lib.fn<Item* (*)(Iterator*, int32_t)>("Zu_getAppletIteratorItem");
    const auto number = lib.fn<int64_t (*)(Item*, int32_t)>("Zu_getAppletIntProperty");
    const auto text = lib.fn<const char* (*)(Item*, int32_t)>("Zu_getAppletStringProperty");

    std::map<std::string, std::string> designByBitstream;
    for (const auto& entry : fs::recursive_directory_iterator(quon::testing::sdkDir() / "Hardware Applets"))
        if (entry.path().extension() == ".hap")
            designByBitstream[readJson(entry.path())["bitstreamId"].asString()] = entry.path().filename().string();

    size_t partitioned = 0;
    const Json::Value boards = readJson(quon::testing::sdkDir() / "etc" / "quon-sim.json")["boards"];
    for (const Json::Value& board : boards) {
        if (board["partitions"].empty())
            continue;
        ++partitioned;
        const int32_t index = board["index"].asInt();
        SCOPED_TRACE("board " + std::to_string(index));
        Iterator* iterator = nullptr;
        const int32_t count = getIterator(index, 0, &iterator, 0);
        EXPECT_EQ(count, static_cast<int32_t>(board["partitions"].size()));
        for (Json::ArrayIndex partition = 0; partition < board["partitions"].size(); ++partition) {
            const auto found = designByBitstream.find(board["partitions"][partition]["uuid"].asString());
            const std::string expected = found == designByBitstream.end() ? "" : found->second;
            int listed = 0;
            for (int32_t i = 0; i < count; ++i) {
                Item* entry = item(iterator, i);
                if (number(entry, ZU_APPLET_INT_PARTITION) != static_cast<int64_t>(partition))
                    continue;
                ++listed;
                EXPECT_NE(number(entry, ZU_APPLET_INT_STATUS) & 0x80, 0) << "the partition's own";
                EXPECT_STREQ(text(entry, ZU_APPLET_STRING_FILE_NAME), expected.c_str()) << "partition " << partition;
            }
            EXPECT_EQ(listed, 1) << "partition " << partition;
        }
        EXPECT_EQ(freeIterator(iterator), 0);
    }
    EXPECT_GE(partitioned, 2u);
}

TEST(InstalledBoards, EveryDesignOfABoardsTypeOpensOnTheBoardAndDeliversFrames)
{
    ASSERT_TRUE(quon::testing::boardLibrariesInstalled()) << "simulated board libraries not installed";
    quon::testing::TavrikLibrary lib;
    const auto initLibraries = lib.fn<decltype(&Zu_InitLibraries)>("Zu_InitLibraries");
    const auto freeLibraries = lib.fn<decltype(&Zu_FreeLibraries)>("Zu_FreeLibraries");
    const auto open = lib.fn<decltype(&Zu_InitEx)>("Zu_InitEx");
    const auto lastError = lib.fn<decltype(&Zu_getLastErrorNumber)>("Zu_getLastErrorNumber");
    const auto description = lib.fn<decltype(&Zu_getLastErrorDescription)>("Zu_getLastErrorDescription");
    const auto allocate = lib.fn<decltype(&Zu_AllocMemEx)>("Zu_AllocMemEx");
    const auto acquire = lib.fn<decltype(&Zu_AcquireEx)>("Zu_AcquireEx");
    const auto waitFor = lib.fn<decltype(&Zu_getLastPicNumberBlockingEx)>("Zu_getLastPicNumberBlockingEx");
    const auto stop = lib.fn<decltype(&Zu_stopAcquireEx)>("Zu_stopAcquireEx");
    const auto freeMemory = lib.fn<decltype(&Zu_FreeMemEx)>("Zu_FreeMemEx");
    const auto freeGrabber = lib.fn<decltype(&Zu_FreeGrabber)>("Zu_FreeGrabber");
    ASSERT_EQ(initLibraries(nullptr), 0);

    const auto designs = designsByBoardType();
    const Json::Value boards = readJson(quon::testing::sdkDir() / "etc" / "quon-sim.json")["boards"];
    size_t opened = 0;
    for (const Json::Value& board : boards) {
        const int32_t index = board["index"].asInt();
        const auto own = designs.find(board["type"].asInt());
        if (own == designs.end())
            continue;
        // Twice round, so that each design also opens after the others ran.
        for (int round = 0; round < 2; ++round)
            for (const std::string& design : own->second) {
                SCOPED_TRACE("board " + std::to_string(index) + ", " + design);
                Zu_Struct_s* fg = open(design.c_str(), index, 0);
                ASSERT_NE(fg, nullptr) << lastError(nullptr) << " " << description(nullptr);
                ++opened;
                dma_mem* memory = allocate(fg, size_t{4} << 20, 4);
                ASSERT_NE(memory, nullptr) << description(fg);
                ASSERT_EQ(acquire(fg, 0, 2, ZU_ACQ_STANDARD, memory), 0) << description(fg);
                EXPECT_GE(waitFor(fg, 2, 0, 5, memory), 2) << description(fg);
                EXPECT_EQ(stop(fg, 0, memory, 0), 0);
                EXPECT_EQ(freeMemory(fg, memory), 0);
                EXPECT_EQ(freeGrabber(fg), 0);
            }
    }
    EXPECT_GE(opened, 2 * 10u);  // the installed boards' designs
    freeLibraries();
}
