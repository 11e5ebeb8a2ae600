// The camera identity record.
#include "CameraInfo.h"

#include <gtest/gtest.h>

using quon::genicam::CCameraInfo;

TEST(CameraInfoTest, StartsEmptyAndClearsBackToEmpty)
{
    CCameraInfo info;
    EXPECT_EQ(info.GetControlPacketSizeMax(), 0);
    EXPECT_EQ(info.GetVersionUsed(), 0);
    for (const char* text : {info.GetVendorName(), info.GetModelName(), info.GetManufacturerInfo(),
                             info.GetDeviceVersion(), info.GetSerialNumber(), info.GetUserId(),
                             info.GetFirmwareVersion(), info.GetFamilyName()}) {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    }
    info.SetVendorName("Tarvex");
    info.SetUserId("first");
    info.SetUserId("second");
    // Gives Clear a number to reset as well as texts.
    info.SetRevision(0x20000);
    EXPECT_STREQ(info.GetUserId(), "second");
    EXPECT_STREQ(info.GetVendorName(), "Tarvex");
    // The family name was not set before, so this shows that null is accepted and reads back as an
    // empty text, not as a null pointer.
    info.SetFamilyName(nullptr);
    EXPECT_STREQ(info.GetFamilyName(), "");
    info.Clear();
    EXPECT_STREQ(info.GetVendorName(), "");
    EXPECT_EQ(info.GetRevision(), 0);
}

TEST(CameraInfoTest, VersionSupportNeedsEveryBitOfTheMask)
{
    CCameraInfo info;
    // Bits 0 and 16 are set. Version 0 asks for no bit and passes; 0x20000 needs bit 17, which is
    // absent; 0x30000 needs bits 16 and 17, and having one of them is not enough.
    info.SetVersionsSupported(0x10001);
    EXPECT_TRUE(info.IsVersionSupported(0));
    EXPECT_TRUE(info.IsVersionSupported(0x10000));
    EXPECT_FALSE(info.IsVersionSupported(0x20000));
    EXPECT_FALSE(info.IsVersionSupported(0x30000));
}
