// The last-error store: per handle when a grabber stands behind it, per
// thread otherwise; threads never see each other's slot.
#include "core/ApiThreadState.h"

#include <tavrik5_errors.h>

#include <gtest/gtest.h>

#include <thread>

using namespace quon::runtime;

namespace {

TEST(LastError, WithoutGrabberEachThreadKeepsItsOwn)
{
    Zu_Struct_s withoutGrabber{};
    EXPECT_EQ(recordLastError(nullptr, -2001), -2001);
    EXPECT_EQ(readLastError(nullptr), -2001);
    // A record whose control is null shares the thread's slot.
    EXPECT_EQ(readLastError(&withoutGrabber), -2001);
    recordLastError(&withoutGrabber, -61);
    EXPECT_EQ(readLastError(nullptr), -61);

    int32_t seenByOther = 1;
    std::thread other([&] {
        seenByOther = readLastError(nullptr);
        recordLastError(nullptr, -2120);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(readLastError(nullptr), -61);
}

TEST(LastError, AppletErrorWithoutGrabberIsNotInitialized)
{
    recordLastError(nullptr, 0);
    takeAppletLastError(nullptr);
    EXPECT_EQ(readLastError(nullptr), ZU_ERR_NOT_INITIALIZED);
}

}  // namespace
