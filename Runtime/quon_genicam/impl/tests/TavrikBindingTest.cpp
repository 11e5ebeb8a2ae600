// Binding of the runtime library by name.
#include "TavrikBinding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace quon::genicam;

TEST(TavrikBindingTest, LoadsTheRuntimeFromTheInstallation)
{
    // The refused loads come first because IsTavrikEntryBound takes no library handle: once a load
    // has succeeded, the unbound check below would no longer test them.
    EXPECT_EQ(LoadTavrikLibraryFrom(nullptr), -5);
    EXPECT_EQ(LoadTavrikLibraryFrom("/nonexistent"), -2130);
    EXPECT_FALSE(IsTavrikEntryBound("Zu_InitEx"));

    // The asserts end the test here, since the forwarder called further down needs the runtime to
    // be loaded.
    ASSERT_NE(std::getenv("QUONDIR5"), nullptr);
    ASSERT_EQ(LoadTavrikLibrary(nullptr), 0);
    for (const char* name : {"Zu_InitEx", "Zu_FreeGrabber", "Shad_GetAccess", "Zu_getAppletStringProperty"})
        EXPECT_TRUE(IsTavrikEntryBound(name)) << name;
    EXPECT_FALSE(IsTavrikEntryBound("Zu_NoSuchFunction"));

    // A forwarder reaches the runtime's own function.
    const char* version = tavrik::Zu_getSWVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_GT(std::string(version).size(), 0u);
}

TEST(TavrikBindingTest, AnswersForMissingEntries)
{
    using namespace tavrik_binding;
    // The extra parentheses keep the macro from splitting its arguments at the template list's
    // comma.
    EXPECT_EQ((MissingResult<int32_t, Missing::MISSING>()), -2130);
    EXPECT_EQ((MissingResult<int32_t, Missing::ZERO>()), 0);
    EXPECT_EQ((MissingResult<const char*, Missing::MISSING>()), nullptr);
}
