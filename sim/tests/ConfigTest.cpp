// Board descriptions from a configuration document.
#include "BoardConfig.h"

#include <gtest/gtest.h>

namespace {

using quon::sim::parseSimConfig;

TEST(SimConfig, BuiltInBoardIsTheSinglePortCoaXPressBoard)
{
    const auto cfg = quon::sim::builtInConfig();
    ASSERT_EQ(cfg.boards.size(), 1u);
    const auto& b = cfg.boards[0];
    EXPECT_EQ(b.index, 0u);
    EXPECT_EQ(b.type, 2915u);
    EXPECT_EQ(b.folder, "TB12-QL-1A");
    EXPECT_EQ(b.infoInt.at("board/type"), 2915);
    EXPECT_EQ(b.infoString.at("applet/uuid"), "");
}

TEST(SimConfig, DocumentSetsKeysPartitionsAndRegisters)
{
    std::string error;
    const auto cfg = parseSimConfig(R"({"boards":[{"index":2,"type":3650,"reconfigurable":true,
        "partitions":[{"version":1,"appuuid":"{a}"},{"version":2,"dname":"D"}],"warmboot":1,
        "info":{"pocl":0,"applet/uuid":"{x}"},"registers":{"0x10":5}}]})", error);
    ASSERT_TRUE(cfg) << error;
    const auto* b = cfg->board(2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->infoInt.at("pocl"), 0);
    EXPECT_EQ(b->infoInt.at("board/partitions/count"), 2);
    EXPECT_EQ(b->infoInt.at("board/partitions/warmboot"), 1);
    EXPECT_EQ(b->infoString.at("board/partitions/appuuid/0"), "{a}");
    EXPECT_EQ(b->infoString.at("applet/uuid"), "{x}");
    EXPECT_EQ(b->registers.at(16), 5u);
    EXPECT_EQ(cfg->board(0), nullptr);
}

TEST(SimConfig, BadDocumentsAreRefusedWithAMessage)
{
    const char* bad[] = {
        "", "{", "[]", R"({"boards":[]})", R"({"boards":[1]})", R"({"boards":[{"index":-1}]})",
        R"({"boards":[{"index":0},{"index":0}]})", R"({"boards":[{"dmaChannels":99}]})",
        R"({"boards":[{"registers":{"x":1}}]})", R"({"boards":[{"registers":{"99999":1}}]})",
        R"({"boards":[{"info":{"k":[1]}}]})", R"({"boards":[{"folder":3}]})",
    };
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(parseSimConfig(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
