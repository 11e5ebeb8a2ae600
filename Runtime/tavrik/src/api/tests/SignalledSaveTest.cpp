// A configuration's save ended by a signal at a random moment (SIGTERM at its
// default action, SIGKILL), 20 times each, then one more save and an
// opening: nothing is left beside the .mcf and its .mfs, and the pair that
// stays is whole (what the last save wrote, both files).
#include "ChildProcess.h"
#include "DiskFailures.h"
#include "OpenGrabber.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using quon::testing::OpenGrabber;
using quon::testing::TestDesign;

namespace {

constexpr int kRunsPerSignal = 20;

}  // namespace

// args: design, folder. Saves into the folder until it is ended.
QUON_TEST_CHILD(saving_until_ended)
{
    std::signal(SIGTERM, SIG_DFL);
    OpenGrabber grabber(static_cast<TestDesign>(std::stoi(args.at(0))));
    if (!grabber)
        return 2;
    const fs::path folder = args.at(1);
    const std::string name = (folder / "saved.mcf").string();
    std::ofstream(folder / "ready") << "saving\n";
    for (;;)
        if (Zu_saveConfig(grabber.get(), name.c_str()) != 0)
            return 3;
}

namespace {

class SignalledSave : public ::testing::TestWithParam<TestDesign> {
protected:
    // Starts a saving process and ends it with `signal` at a random moment
    // of its saves; answers its exit status.
    int endASaveAtRandom(const fs::path& folder, int signal)
    {
        fs::remove(folder / "ready");
        const pid_t child = quon::testing::spawnChild(
            "saving_until_ended", {std::to_string(static_cast<int>(GetParam())), folder.string()});
        if (!quon::testing::waitForFile(folder / "ready")) {
            ::kill(child, SIGKILL);
            quon::testing::waitChild(child);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random_() % 20000));
        ::kill(child, signal);
        const int status = quon::testing::waitChild(child);
        fs::remove(folder / "ready");
        return status;
    }

    const unsigned seed_ = std::random_device{}();
    std::mt19937 random_{seed_};
};

TEST_P(SignalledSave, LeavesNothingThatTheNextSaveAndOpeningDoNotClear)
{
    quon::testing::TempDir dir;
    const fs::path folder = dir.path() / "saves";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    SCOPED_TRACE("seed " + std::to_string(seed_));
    size_t strayBeforeTheLastSave = 0;
    for (const int signal : {SIGTERM, SIGKILL}) {
        for (int run = 0; run < kRunsPerSignal; ++run) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", run " + std::to_string(run));
            EXPECT_EQ(endASaveAtRandom(folder, signal), 128 + signal) << "the saves went on without a failure";
        }
        strayBeforeTheLastSave += quon::testing::leftovers(folder, {"saved.mcf", "saved.mfs"}).size();
    }
    std::printf("stray files left by %d ended saves: %zu\n", 2 * kRunsPerSignal, strayBeforeTheLastSave);
    const std::string name = (folder / "saved.mcf").string();
    {
        OpenGrabber grabber(GetParam());
        ASSERT_TRUE(grabber) << grabber.failure();
        ASSERT_EQ(Zu_saveConfig(grabber.get(), name.c_str()), 0) << Zu_getLastErrorDescription(grabber.get());
        EXPECT_EQ(quon::testing::leftovers(folder, {"saved.mcf", "saved.mfs"}), std::vector<std::string>{});
    }
    // Staging that an ended save left, then an opening: it clears it too.
    for (int run = 0; run < 3; ++run)
        endASaveAtRandom(folder, SIGKILL);
    OpenGrabber grabber(GetParam());
    ASSERT_TRUE(grabber) << grabber.failure();
    EXPECT_EQ(Zu_loadConfig(grabber.get(), name.c_str()), 0) << Zu_getLastErrorDescription(grabber.get());
    EXPECT_EQ(quon::testing::leftovers(folder, {"saved.mcf", "saved.mfs"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SignalledSave, ::testing::Values(TestDesign::QuadDmaEvents, TestDesign::ZarnexLibrary),
                         [](const auto& info) {
                             return info.param == TestDesign::ZarnexLibrary ? std::string("AppletLibrary") : std::string("Design");
                         });

}  // namespace
