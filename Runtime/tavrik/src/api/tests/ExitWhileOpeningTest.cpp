// A program whose main thread calls exit() while other threads open boards
// (the first opening of the process loads the applet's library): it ends
// normally, whatever moment the exit meets (under the address sanitizer no
// constructor of a library runs a second time), and leaves nothing in
// /dev/shm. Each round is a child of its own with another moment; the long
// form (QUON_SOAK=long, label soak-long) runs many more rounds.
#include "ChildProcess.h"
#include "OwnRuntimeFolder.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// args: runtime folder, microseconds before the exit.
QUON_TEST_CHILD(exitWhileOpening)
{
    ::setenv("QUON_RUNTIME_DIR", args[0].c_str(), 1);
    const auto delay = std::chrono::microseconds(std::stoi(args[1]));
    for (int board : {0, 0, 2}) {
        // Never joined: the exit comes while they open.
        std::thread([board] {
            for (;;) {
                Zu_Struct_s* grabber = Zu_InitEx(board == 0 ? "Zarnex_A1" : "Acq_MarinXGray.hap", board, 0x1);
                if (grabber)
                    Zu_FreeGrabber(grabber);
            }
        }).detach();
    }
    std::this_thread::sleep_for(delay);
    std::exit(0);
}

TEST(ExitWhileOpening, TheProgramEndsNormallyAndLeavesNothingBehind)
{
    const char* soak = std::getenv("QUON_SOAK");
    const int rounds = soak && std::strcmp(soak, "long") == 0 ? 200 : 16;
    for (int round = 0; round < rounds; ++round) {
        // From before the first opening has begun to well into the openings.
        const int delayUs = (round * 7919) % 60000;
        SCOPED_TRACE("round " + std::to_string(round) + ", exit after " + std::to_string(delayUs) + " us");
        quon::testing::TempDir dir;
        const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
        const pid_t child = quon::testing::spawnChild("exitWhileOpening", {runtime.string(), std::to_string(delayUs)});
        ASSERT_EQ(quon::testing::waitChild(child, 60s), 0) << "the program did not end normally";
        EXPECT_EQ(quon::testing::sharedFilesOf(runtime), std::vector<std::string>{});
    }
}
