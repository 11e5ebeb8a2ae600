// Configurations of a simulated design opened on the simulated board: the
// design's own section, the runtime's section after it, and a load that puts
// the saved values back.
#include "FileText.h"
#include "OpenGrabber.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <filesystem>
#include <gtest/gtest.h>

using quon::runtime::testing::fileText;

namespace {

// Width goes 1000, save, 200, load, and must read 1000 again; the asserts stop the test at the
// first call that fails, since each later step builds on it.
TEST(ConfigOnSimulatedBoard, DesignConfigurationSavesAndLoads)
{
    quon::testing::OpenGrabber grabber;
    ASSERT_TRUE(grabber) << grabber.failure();
    quon::testing::TempDir dir;
    const std::string mcf = dir.str() + "/design.mcf";
    const int32_t width = Zu_getParameterIdByName(grabber.get(), "Device1_Process0_Buffer_0_XLength");
    ASSERT_GT(width, 0);
    uint32_t value = 1000;
    ASSERT_EQ(Zu_setParameterWithType(grabber.get(), width, &value, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    ASSERT_EQ(Zu_saveConfig(grabber.get(), mcf.c_str()), 0) << Zu_getLastErrorDescription(grabber.get());
    const std::string text = fileText(mcf);
    // Searching backwards from position 0 can match only at the very start, so the result is 0 or
    // npos.
    EXPECT_EQ(text.rfind("[Acq_QuadDmaEvents]\n", 0), 0u) << text;
    const std::string section = "\n[tavrik5]\nFileName='Acq_QuadDmaEvents';\n";
    // Without this check a shorter text would wrap the unsigned subtraction below, and substr
    // would throw out_of_range.
    ASSERT_GE(text.size(), section.size());
    EXPECT_EQ(text.substr(text.size() - section.size()), section) << "the runtime's section comes last";
    // The save was given only the .mcf path; the .mfs appears beside it under the same stem.
    EXPECT_TRUE(std::filesystem::exists(dir.str() + "/design.mfs"));
    // A width other than the saved one, or the last check would pass even if the load changed
    // nothing.
    value = 200;
    ASSERT_EQ(Zu_setParameterWithType(grabber.get(), width, &value, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    ASSERT_EQ(Zu_loadConfig(grabber.get(), mcf.c_str()), 0) << Zu_getLastErrorDescription(grabber.get());
    // value still holds 200 here, so a read that left it untouched would also fail the comparison.
    ASSERT_EQ(Zu_getParameterWithType(grabber.get(), width, &value, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    EXPECT_EQ(value, 1000u) << "the saved value is back";
}

}  // namespace
