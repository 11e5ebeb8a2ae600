/*
 * Repeats one library workload, chosen by its name, so that the process keeps coming back to the
 * lock under test. The child routine passes the test's pid to endWithParent and sets the runtime
 * folder before its first library call, then enters the loop. The marker file is written ahead of
 * any library work.
 */
#include "LockHolderChild.h"

#include "ChildProcess.h"

#include <tavrik5.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace quon::testing {
namespace {

constexpr uint32_t BesideFlags = 0x1;
constexpr size_t FrameBytes = size_t{1} << 16;

Zu_Struct_s* openBoardZero()
{
    Zu_InitLibraries(nullptr);
    return Zu_InitEx("Zarnex_A1", 0, BesideFlags);
}

}  // namespace

int lockHolderWork(const std::filesystem::path& folder, const std::string& work)
{
    std::ofstream(folder / "holder.started") << "x";
    if (work == "startup") {
        for (;;) {
            Zu_InitLibraries(nullptr);
            Zu_FreeLibraries();
        }
    }
    if (work == "open") {
        for (;;) {
            // The libraries are freed after a failed opening too, because openBoardZero starts
            // them up in each round.
            if (Zu_Struct_s* fg = openBoardZero())
                Zu_FreeGrabber(fg);
            Zu_FreeLibraries();
        }
    }
    if (work == "iterator") {
        Zu_InitLibraries(nullptr);
        for (;;) {
            AppletIterator* iterator = nullptr;
            if (Zu_getAppletIterator(0, 1, &iterator, 0) >= 0 && iterator)
                Zu_freeAppletIterator(iterator);
        }
    }
    // Any name other than the three above ends up here. The grabber is opened once, so the loop
    // repeats just the allocation and its release.
    Zu_Struct_s* fg = openBoardZero();
    if (!fg)
        return 20;
    for (;;) {
        dma_mem* memory = Zu_AllocMemEx(fg, 2 * FrameBytes, 2);
        if (memory)
            Zu_FreeMemEx(fg, memory);
    }
}

}  // namespace quon::testing

// args: test's pid, folder, runtime folder, work.
QUON_TEST_CHILD(lockHolder)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    return quon::testing::lockHolderWork(args[1], args[3]);
}
