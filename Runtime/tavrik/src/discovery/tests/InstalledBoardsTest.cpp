// The simulated installation as an application finds it: on each board of
// the installed board description, applet discovery lists every installed
// design that opening can load on the board's type.
#include "TavrikLibrary.h"

#include <json/json.h>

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
