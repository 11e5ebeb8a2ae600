// The low-level link profile file of a board.
#include "Driver.h"
#include "HalRefusal.h"
#include "ScriptedBoard.h"
#include "TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace quon::genicam {
namespace {

using testing::ScriptedController;

// Binary mode keeps line ends as they are on disk, so the comparison is byte for byte. A file that
// cannot be opened reads as an empty text.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Leaves a gap in the middle: the count stays 3 while port 1 is null, so a store must test each
// port and go on to port 2.
struct NullPortController : ScriptedController {
    NullPortController() : ScriptedController(3) {}
    IPortInterface* GetPort(uint32_t index) override { return index == 1 ? nullptr : ScriptedController::GetPort(index); }
};

// No scan is run: the store reads the ports directly. The connected port gives its camera and link
// index, 0,0, and its speed; an unconnected one gives 65535 for both link numbers and -1 as its
// speed. The applet links of all ports come first, then all speeds.
TEST(LinkProfile, StoresPortMapAppletLinksAndSpeeds)
{
    std::string why;
    quon::testing::TempDir dir;
    const auto file = dir.path() / "profile.txt";
    auto owned = std::make_unique<ScriptedController>(4);
    owned->port(0).Connect(0, 0, 6250);
    CDriver board;
    ASSERT_EQ(board.Start(std::move(owned)), 0);

    ASSERT_EQ(board.StoreLowLevelLinkProfile(file.c_str(), why), 0);
    EXPECT_EQ(readFile(file), "# low level link profile v1.0\n"
                              "mux=0x7654321076543210\n"
                              "om_0=0,0\n"
                              "om_1=65535,65535\n"
                              "om_2=65535,65535\n"
                              "om_3=65535,65535\n"
                              "speed_0=6250\n"
                              "speed_1=-1\n"
                              "speed_2=-1\n"
                              "speed_3=-1\n");
    // Nothing is applied; the file only has to open.
    EXPECT_EQ(board.RestoreLowLevelLinkProfile(file.c_str()), -1991);
    // Restoring tells a file that cannot be opened (-1006) from one that opens but is not applied
    // (-1991 above).
    EXPECT_EQ(board.RestoreLowLevelLinkProfile((dir.path() / "missing.txt").c_str()), -1006);
    // The store does not create a missing folder; it answers the file code and leaves the reason
    // in the text.
    EXPECT_EQ(board.StoreLowLevelLinkProfile((dir.path() / "no" / "such.txt").c_str(), why), -1006);
    EXPECT_EQ(why, "the file cannot be created: the folder is not there (No such file or directory)");
}

// Throws as a real controller does when the hardware library refuses a register, with a code that
// differs from the board object's own so that its origin can be seen in the answer.
struct RefusedPortMapController : ScriptedController {
    RefusedPortMapController() : ScriptedController(2) {}
    uint64_t GetPortMap() override { throw HalRefusal(-77, "the discovery register 12 was refused (-77)"); }
};

// A value that cannot be read is no line left out: the store answers the
// hardware library's code, says which value, and the old profile stays.
TEST(LinkProfile, APortMapThatCannotBeReadKeepsTheOldProfile)
{
    std::string why;
    quon::testing::TempDir dir;
    const auto file = dir.path() / "profile.txt";
    const std::string old = "# low level link profile v1.0\nmux=0\n";
    // The stream is a temporary, closed at the end of this statement, so the old profile is on
    // disk before the store runs.
    std::ofstream(file, std::ios::binary) << old;
    CDriver board;
    ASSERT_EQ(board.Start(std::make_unique<RefusedPortMapController>()), 0);
    EXPECT_EQ(board.StoreLowLevelLinkProfile(file.c_str(), why), -77);
    EXPECT_EQ(why, "the port map could not be read (-77): the discovery register 12 was refused (-77)");
    EXPECT_EQ(readFile(file), old);
}

// Three borders share one file: a port that is missing, a board without ports, and a board object
// that was not started.
TEST(LinkProfile, MissingPortsAndEmptyBoards)
{
    std::string why;
    quon::testing::TempDir dir;
    const auto file = dir.path() / "profile.txt";
    {
        auto owned = std::make_unique<NullPortController>();
        // A port map of 0 is written as plain "mux=0", without the 0x that other values carry.
        owned->portMap = 0;
        CDriver board;
        ASSERT_EQ(board.Start(std::move(owned)), 0);
        ASSERT_EQ(board.StoreLowLevelLinkProfile(file.c_str(), why), 0);
        // A missing port is written as -1,-1, which keeps it apart from the 65535,65535 of a port
        // that exists but has no link.
        EXPECT_EQ(readFile(file), "# low level link profile v1.0\nmux=0\nom_0=65535,65535\nom_1=-1,-1\n"
                                  "om_2=65535,65535\nspeed_0=-1\nspeed_1=-1\nspeed_2=-1\n");
    }
    {
        CDriver board;
        ASSERT_EQ(board.Start(std::make_unique<ScriptedController>(0)), 0);
        ASSERT_EQ(board.StoreLowLevelLinkProfile(file.c_str(), why), 0);
        // Without ports just the heading and the port map remain. The longer profile stored before
        // must be gone completely, which shows that the file is replaced and not written over from
        // its start.
        EXPECT_EQ(readFile(file), "# low level link profile v1.0\nmux=0x7654321076543210\n");
    }
    // The missing controller is found before the file is touched, so both calls answer -1001 even
    // though the file exists.
    CDriver unstarted;
    EXPECT_EQ(unstarted.StoreLowLevelLinkProfile(file.c_str(), why), -1001);
    EXPECT_EQ(unstarted.RestoreLowLevelLinkProfile(file.c_str()), -1001);
}

}  // namespace
}  // namespace quon::genicam
