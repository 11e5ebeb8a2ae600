// A configuration's save (the .mcf and its .mfs) ended at every step of its
// commit: the saving process stops itself before step k (the test hook), for
// k = 1, 2, ... until a save passes every step, and is then ended by SIGKILL,
// or by SIGTERM at its default action, with the board acquiring (the
// library's threads take the signal) and without; then a process loads the
// configuration. After that load, both files hold the old bytes or both the
// new ones, every time, with their mode as before and nothing beside them.
// Three rounds in every run; QUON_SOAK=long runs 20.
#include "ChildProcess.h"
#include "DiskFailures.h"
#include "OpenGrabber.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using quon::testing::OpenGrabber;
using quon::testing::TestDesign;
using quon::testing::textOf;

namespace {

int rounds()
{
    const char* soak = std::getenv("QUON_SOAK");
    return soak && std::string(soak) == "long" ? 20 : 3;
}

}  // namespace

// args: design, folder, acquire (0/1), step. Saves the configuration to
// "reference/saved.mcf" (the new pair's bytes), then, stopping before the
// commit's step `step`, to "saved.mcf".
QUON_TEST_CHILD(save_pair_stopping)
{
    std::signal(SIGTERM, SIG_DFL);
    OpenGrabber grabber(static_cast<TestDesign>(std::stoi(args.at(0))));
    if (!grabber)
        return 2;
    const fs::path folder = args.at(1);
    dma_mem* memory = nullptr;
    if (args.at(2) == "1") {
        memory = Zu_AllocMemEx(grabber.get(), size_t{16} << 20, 4);
        if (!memory || Zu_AcquireEx(grabber.get(), 0, 0, ZU_ACQ_STANDARD, memory) != 0 ||
            Zu_getLastPicNumberBlockingEx(grabber.get(), 1, 0, 10, memory) < 1)
            return 4;
    }
    if (Zu_saveConfig(grabber.get(), (folder / "reference" / "saved.mcf").c_str()) != 0)
        return 3;
    ::setenv("QUON_TEST_STOP_AT_SET_STEP", args.at(3).c_str(), 1);
    const int32_t saved = Zu_saveConfig(grabber.get(), (folder / "saved.mcf").c_str());
    ::unsetenv("QUON_TEST_STOP_AT_SET_STEP");
    if (memory) {
        Zu_stopAcquireEx(grabber.get(), 0, memory, 0);
        Zu_FreeMemEx(grabber.get(), memory);
    }
    return saved == 0 ? 0 : 5;
}

// args: design, configuration. Answers 0 when it loads.
QUON_TEST_CHILD(load_pair)
{
    OpenGrabber grabber(static_cast<TestDesign>(std::stoi(args.at(0))));
    if (!grabber)
        return 2;
    if (Zu_loadConfig(grabber.get(), args.at(1).c_str()) != 0) {
        std::fprintf(stderr, "%s\n", Zu_getLastErrorDescription(grabber.get()));
        return 1;
    }
    return 0;
}

// args: design, reader, configuration. Each way to read or write one of the
// pair's files; answers 0 when it succeeds.
QUON_TEST_CHILD(use_pair)
{
    const std::string reader = args.at(1);
    const std::string mcf = args.at(2);
    const std::string mfs = mcf.substr(0, mcf.size() - 4) + ".mfs";
    if (reader == "open") {
        Zu_Struct_s* opened = Zu_InitConfig(mcf.c_str(), 0);
        if (!opened) {
            std::fprintf(stderr, "%s\n", Zu_getLastErrorDescription(nullptr));
            return 1;
        }
        Zu_FreeGrabber(opened);
        return 0;
    }
    OpenGrabber grabber(static_cast<TestDesign>(std::stoi(args.at(0))));
    if (!grabber)
        return 2;
    Zu_Struct_s* fg = grabber.get();
    const int32_t field = quon::testing::firstFieldParameter(fg);
    if (reader.find("field") != std::string::npos && field <= 0)
        return quon::testing::skippedExitCode;
    int32_t result = 0;
    if (reader == "load")
        result = Zu_loadConfig(fg, mcf.c_str());
    else if (reader == "save")
        result = Zu_saveConfig(fg, mcf.c_str());
    else if (reader == "load field")
        result = Zu_loadFieldParameterFromFile(fg, field, 0, mfs.c_str());
    else if (reader == "save field")
        result = Zu_saveFieldParameterToFile(fg, field, 0, mfs.c_str());
    // The applet library's field parameters are the system monitor's, which are saved but never loaded.
    if (reader == "load field" && result == ZU_ERR_INVALID_PARAMETER)
        result = 0;
    if (result != 0)
        std::fprintf(stderr, "%s: %s\n", reader.c_str(), Zu_getLastErrorDescription(fg));
    return result == 0 ? 0 : 1;
}

namespace {

struct Pair {
    std::string mcf, mfs;
    bool operator==(const Pair&) const = default;
};

Pair pairIn(const fs::path& folder) { return {textOf(folder / "saved.mcf"), textOf(folder / "saved.mfs")}; }

mode_t modeOf(const fs::path& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ConfigPairEndedSave : public ::testing::TestWithParam<TestDesign> {
protected:
    // The old pair: the new one with an empty line more at the end of each file, which loads as well.
    void setUp(const fs::path& folder)
    {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != "reference")
                fs::remove_all(entry.path());
        std::FILE* mcf = std::fopen((folder / "saved.mcf").c_str(), "w");
        std::FILE* mfs = std::fopen((folder / "saved.mfs").c_str(), "w");
        ASSERT_TRUE(mcf && mfs);
        std::fputs(oldPair.mcf.c_str(), mcf);
        std::fputs(oldPair.mfs.c_str(), mfs);
        std::fclose(mcf);
        std::fclose(mfs);
        ::chmod((folder / "saved.mcf").c_str(), 0640);
        ::chmod((folder / "saved.mfs").c_str(), 0604);
    }

    // Stopped before `step` and ended by `signal`; false when the save passed every step.
    bool endedAt(const fs::path& folder, long step, int signal, bool acquiring)
    {
        const pid_t child = quon::testing::spawnChild(
            "save_pair_stopping",
            {std::to_string(static_cast<int>(GetParam())), folder.string(), acquiring ? "1" : "0", std::to_string(step)});
        int status = 0;
        if (!quon::testing::endWhenStopped(child, signal, status)) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the saving process answered " << status;
            return false;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "step " << step << ": status " << status;
        return true;
    }

    bool loads(const fs::path& folder)
    {
        return quon::testing::runChild("load_pair", {std::to_string(static_cast<int>(GetParam())),
                                                     (folder / "saved.mcf").string()}) == 0;
    }

    // "old", "new", or what is wrong.
    std::string pairAfterTheLoad(const fs::path& folder)
    {
        if (!loads(folder))
            return "the load failed";
        const Pair now = pairIn(folder);
        const std::string kind = now == oldPair ? "old" : now == pairIn(folder / "reference") ? "new" : "mixed";
        if (kind == "mixed")
            return kind + (now.mcf == oldPair.mcf ? " (the old .mcf)" : now.mfs == oldPair.mfs ? " (the old .mfs)" : "");
        if (modeOf(folder / "saved.mcf") != 0640 || modeOf(folder / "saved.mfs") != 0604)
            return kind + ", but a mode changed";
        if (const auto left = quon::testing::leftovers(folder, {"saved.mcf", "saved.mfs", "reference"}); !left.empty())
            return kind + ", but " + left.front() + " is left";
        return kind;
    }

    // The pair a whole save writes, kept in <folder>/reference; oldPair as a load finds it.
    void saveReference(const fs::path& folder)
    {
        fs::create_directory(folder / "reference");
        ASSERT_EQ(quon::testing::runChild("save_pair_stopping",
                                          {std::to_string(static_cast<int>(GetParam())), folder.string(), "0", "0"}),
                  0);
        oldPair = pairIn(folder / "reference");
        oldPair.mcf += "\n";
        oldPair.mfs += "\n";
    }

    Pair oldPair;
};

TEST_P(ConfigPairEndedSave, EveryStepEndedLeavesBothFilesOldOrBothNewOnceLoaded)
{
    quon::testing::TempDir dir;
    const fs::path folder = dir.path();
    ASSERT_NO_FATAL_FAILURE(saveReference(folder));
    ASSERT_TRUE(loads(folder)) << "the reference pair loads";
    int mixed = 0, ends = 0, oldPairs = 0, newPairs = 0;
    long steps = 0;
    for (int round = 0; round < rounds(); ++round)
        for (const int signal : {SIGKILL, SIGTERM})
            for (const bool acquiring : {false, true}) {
                long step = 1;
                for (;; ++step) {
                    setUp(folder);
                    if (!endedAt(folder, step, signal, acquiring))
                        break;
                    ++ends;
                    const std::string after = pairAfterTheLoad(folder);
                    oldPairs += after == "old";
                    newPairs += after == "new";
                    if (after != "old" && after != "new") {
                        ++mixed;
                        ADD_FAILURE() << strsignal(signal) << (acquiring ? ", acquiring" : "") << ", round " << round
                                      << ", ended before step " << step << ": " << after;
                    }
                }
                EXPECT_EQ(pairAfterTheLoad(folder), "new") << "the save that passed every step";
                steps = std::max(steps, step - 1);
            }
    EXPECT_GE(steps, 5);
    EXPECT_GT(oldPairs, 0);
    EXPECT_GT(newPairs, 0);
    std::printf("%ld steps, %d ends, %d old pairs, %d new, %d mixed\n", steps, ends, oldPairs, newPairs, mixed);
}

// A save ended where the .mcf is new and the .mfs old; then each way to use
// the pair: it finishes the save before it reads or writes (the .mcf is the
// new one and nothing is left beside the files).
TEST_P(ConfigPairEndedSave, EveryUseOfThePairFinishesAnEndedSaveFirst)
{
    quon::testing::TempDir dir;
    const fs::path folder = dir.path();
    ASSERT_NO_FATAL_FAILURE(saveReference(folder));
    const Pair newPair = pairIn(folder / "reference");
    long mixedStep = 0;
    for (long step = 1; step < 64 && mixedStep == 0; ++step) {
        setUp(folder);
        if (!endedAt(folder, step, SIGKILL, false))
            break;
        const Pair now = pairIn(folder);
        if (now.mcf == newPair.mcf && now.mfs == oldPair.mfs)
            mixedStep = step;
    }
    ASSERT_GT(mixedStep, 0) << "no step leaves the new .mcf beside the old .mfs";
    for (const char* use : {"load", "open", "save", "load field", "save field"}) {
        SCOPED_TRACE(use);
        setUp(folder);
        ASSERT_TRUE(endedAt(folder, mixedStep, SIGKILL, false));
        const int used = quon::testing::runChild(
            "use_pair", {std::to_string(static_cast<int>(GetParam())), use, (folder / "saved.mcf").string()});
        if (used == quon::testing::skippedExitCode)
            continue;  // the design has no field parameter
        EXPECT_EQ(used, 0);
        EXPECT_EQ(textOf(folder / "saved.mcf"), newPair.mcf);
        EXPECT_EQ(quon::testing::leftovers(folder, {"saved.mcf", "saved.mfs", "reference"}), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ConfigPairEndedSave,
                         ::testing::Values(TestDesign::QuadDmaEvents, TestDesign::ZarnexLibrary),
                         [](const auto& info) {
                             return info.param == TestDesign::ZarnexLibrary ? std::string("AppletLibrary")
                                                                            : std::string("Design");
                         });

}  // namespace
