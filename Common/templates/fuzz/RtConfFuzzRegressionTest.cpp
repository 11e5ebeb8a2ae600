// Findings of the rt.conf fuzz target, with the behaviour they now have.
#include "TempDir.h"
#include "TweakProperties.h"

#include <gtest/gtest.h>

using namespace quon::templates::platform;

namespace {

const TweakDefinition table[] = {
    {"HW::Logging", "", "", "0"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// A NUL character once counted as a blank, so "\0 7" read as 7.
TEST(RtConfFuzzRegression, NulCharacterIsNoBlankBeforeAnInteger)
{
    int32_t value = -1;
    EXPECT_FALSE(parseTweakInt(std::string("\0 7", 3), value));
    EXPECT_FALSE(parseTweakInt(std::string(1, '\0'), value));
    EXPECT_TRUE(parseTweakInt(" \t7x", value));
    EXPECT_EQ(value, 7);

    quon::testing::TempDir dir;
    const std::string path = dir.write("rt.conf", std::string("[HW]\nLogging=\0\0 7\n", 19)).string();
    TweakProperties properties;
    EXPECT_EQ(properties.getInt(table, path, "", "HW::Logging"), 0) << "an unreadable value falls back to the default";
}
