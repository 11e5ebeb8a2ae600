// A design that is not the one running on a board of a reconfigurable
// family (open-boards.json): refused on a board that cannot switch, and
// switched to on one that can (once the board's applet list is available).
#include "OpenGrabber.h"

#include <quon_sim_control.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string quadCxpDesign()
{
    return (quon::testing::sdkDir() / "Hardware Applets" / "TB12-CXP-4" / "Acq_QuadCxpArea.hap").string();
}

// Whether this runtime lists the applets of a board (applet discovery).
bool runtimeListsApplets()
{
    void* self = dlopen((quon::testing::sdkDir() / "lib" / "libtavrik5.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    const bool found = self && dlsym(self, "Zu_getAppletIterator");
    if (self)
        dlclose(self);
    return found;
}

// What the logging dispatcher stand-in wrote to $QUON_LOG_FILE so far.
std::string loggedText()
{
    const char* path = std::getenv("QUON_LOG_FILE");
    std::ifstream in(path ? path : "");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(OpenOnReconfigurableBoard, MismatchOnBoardThatCannotSwitchIsRefused)
{
    if (const char* path = std::getenv("QUON_LOG_FILE"))
        std::ofstream(path, std::ios::trunc).flush();  // records of earlier runs go
    quonSimClearCallLog();
    EXPECT_EQ(Zu_InitEx(quadCxpDesign().c_str(), 2, 0), nullptr);
    EXPECT_EQ(getLastErrorNumber(), -102);
    const std::string log = loggedText();
    EXPECT_NE(log.find(",board-index=2,applet=" + quadCxpDesign() + ",flags=0,error=-102|Failed to initialize "
                       "frame grabber: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("; reconfiguration is not supported on board"), std::string::npos) << log;
    EXPECT_EQ(quonSimCallCount("QHalReconfigureFpga"), 0u);
    EXPECT_EQ(quonSimCallCount("QHalInitDeviceEx"), quonSimCallCount("QHalFreeDevice"));
}

TEST(OpenOnReconfigurableBoard, MismatchOnReconfigurableBoardSwitchesPartition)
{
    quonSimClearCallLog();
    Zu_Struct_s* handle = Zu_InitEx(quadCxpDesign().c_str(), 1, 0);
    if (!runtimeListsApplets()) {
        // Without the board's applet list there is no partition to switch to.
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(getLastErrorNumber(), -102);
        EXPECT_EQ(quonSimCallCount("QHalReconfigureFpga"), 0u);
        return;
    }
    ASSERT_NE(handle, nullptr) << getLastErrorNumber();
    EXPECT_EQ(quonSimCallCount("QHalReconfigureFpga"), 1u);
    EXPECT_EQ(quonSimCallCount("QHalInitDeviceEx"), 2u) << "opened once before and once after the switch";
    EXPECT_EQ(quonSimCallCount("QHalFreeDevice"), 1u) << "the first grabber object is gone";
    EXPECT_EQ(Zu_FreeGrabber(handle), 0);
}
