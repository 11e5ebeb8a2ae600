// A process that ends without closing anything ends cleanly while the
// libraries' threads still run: a camera connected (the camera library's
// link and board monitors), a grabber acquiring (the master's pipe server,
// the simulated board's producers) or a slave acquiring through its master.
// Each ends by returning from main, by exit() on another thread while main
// is inside a library call, or in an atexit handler that still uses what it
// holds, or inside its frame callback while an atexit handler uses it. In
// use at the end: a frame wait, a camera register, a board property of the
// CoaXPress controller, an applet parameter of a Zarnex_A1 grabber, the
// freeing (and opening again) of the grabber, or a parameter a slave forwards
// while its master returns from main. The process answers 0 and writes nothing on standard error (the
// sanitizer build writes its reports there); afterwards the runtime folder
// keeps nothing but the empty folder "pipe".
#include "ChildProcess.h"
#include "TempDir.h"

#include <genicam.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quon::testing::waitForFile;

namespace {

// What the process holds when it ends.
enum class Holding {
    Camera,     // board 0 open, its camera connected
    Acquiring,  // board 0 acquiring as the master of its pipe
    Slave,      // a slave acquiring through another process's master
};

// How it ends.
enum class Ending {
    ReturnFromMain,
    ExitOnAnotherThread,  // while main waits inside the library
    InAtexitHandler,      // registered before the first library call
    ExitInFrameCallback,  // the same handler; exit() inside the frame callback
};

// What the process uses while it ends.
enum class InUse {
    FrameWait,
    CameraRegister,
    BoardProperty,     // the CoaXPress controller's power reading of port 0
    AppletParameter,   // ZU_WIDTH read and written
    FreeingGrabber,    // Zu_FreeGrabber, then the grabber opened again
    SlaveParameter,    // forwarded to a master that returns from main meanwhile
};

constexpr int32_t kWidthId = 100;  // ZU_WIDTH of the applet library

constexpr uint32_t kSlaveClientFlags = 0x3;
constexpr uint32_t kPortMask = 0x1;

// What the process holds; globals, as an application's would be.
Holding holding;
InUse inUse;
Zu_Struct_s* grabber = nullptr;
dma_mem* memory = nullptr;
QgcBoardHandle* board = nullptr;
QgcCameraHandle* camera = nullptr;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// The row's own runtime folder, and the installed boards: for a camera,
// board 0 with a CoaXPress camera on its connector; otherwise board 0 with
// its camera port carrying the test pattern. No records on standard error,
// and master and slave meet on the pipe, whatever the user has set.
void useRow(const fs::path& row, Holding what)
{
    for (const char* name : {"QUON_LOG", "QUON_LOG_FILE", "QUON_PARAM_SYNC_SERVER_ADDRESS"})
        ::unsetenv(name);
    ::setenv("QUON_RUNTIME_DIR", (row / "runtime").c_str(), 1);
    const char* boards = what == Holding::Camera ? "quon-sim-camera.json" : "quon-sim.json";
    ::setenv("QUON_SIM_CONFIG", (quon::testing::sdkDir() / "etc" / boards).c_str(), 1);
}

// Standard error goes to a file of the row, so that a sanitizer's report
// (written even while the process ends) is seen by the test.
void keepErrorsIn(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
}

Ending ending;
std::atomic<bool> endInCallback{false};

// Once the process is set up, the next picture's callback ends it.
int32_t exitInCallback(int32_t, void*)
{
    if (endInCallback)
        std::exit(0);
    return 0;
}

// The step of setUp that failed, as the process's exit code (a run that
// failed once says where).
enum SetUpFailure {
    SetUpDone = 0,
    NoGrabber = 10,
    NoBoardObject = 12,
    NoPower = 13,
    NoScan = 14,
    NoCamera = 15,
    NoConnection = 16,
    NoMemory = 17,
    NoCallback = 18,
    NoStart = 19,
    NoFirstPicture = 20,
};

// The frame callback is registered before the acquisition starts.
SetUpFailure acquireOnBoardZero(uint32_t flags)
{
    grabber = Zu_InitEx("Zarnex_A1", 0, flags);
    if (!grabber)
        return NoGrabber;
    ApcControl control{0, exitInCallback, nullptr, 1000, ZU_APC_QUIET_TIMEOUTS};
    memory = Zu_AllocMemEx(grabber, size_t{16} << 20, 4);
    if (!memory)
        return NoMemory;
    if (ending == Ending::ExitInFrameCallback && Zu_registerApcHandler(grabber, 0, &control, 0) != 0)
        return NoCallback;
    if (Zu_AcquireEx(grabber, 0, 0, ZU_ACQ_STANDARD, memory) != 0)
        return NoStart;
    return Zu_getLastPicNumberBlockingEx(grabber, 1, 0, 10, memory) >= 1 ? SetUpDone : NoFirstPicture;
}

SetUpFailure connectCamera()
{
    grabber = Zu_InitEx("Zarnex_A1", 0, 0);
    if (!grabber)
        return NoGrabber;
    if (Qgc_initBoardEx(grabber, 0, &board, kPortMask, 0) != 0)
        return NoBoardObject;
    if (Qgc_powerSwitchExt(board, kPortMask, 1) != 0)
        return NoPower;
    if (Qgc_scanPorts(board, kPortMask, 0, 0) != 0)
        return NoScan;
    if (Qgc_getCameraByIndex(board, 0, &camera) != 0)
        return NoCamera;
    return Qgc_connectCamera(camera) == 0 ? SetUpDone : NoConnection;
}

SetUpFailure setUp()
{
    switch (holding) {
    case Holding::Camera: return connectCamera();
    case Holding::Acquiring: return acquireOnBoardZero(0);
    case Holding::Slave: return acquireOnBoardZero(kSlaveClientFlags);
    }
    return NoGrabber;
}

// One call that uses what the process holds.
void useWhatIsHeld()
{
    switch (inUse) {
    case InUse::CameraRegister: {
        uint32_t value = 0;
        Qgc_registerReadFromCamera(camera, &value, 0);
        break;
    }
    case InUse::BoardProperty: {
        double value = 0;
        uint32_t port = 0;
        Qgc_getBoardPropertyWithType(board, "CxpPowerVin", &value, QGC_PROPERTY_DOUBLE, &port);
        break;
    }
    case InUse::FrameWait:
        if (grabber && memory) {
            const int32_t seen = Zu_getLastPicNumberEx(grabber, 0, memory);
            Zu_getLastPicNumberBlockingEx(grabber, seen + 1, 0, 1, memory);
        }
        break;
    case InUse::AppletParameter:
    case InUse::SlaveParameter: {
        uint32_t width = 0;
        if (Zu_getParameter(grabber, kWidthId, &width, 0) == 0)
            Zu_setParameter(grabber, kWidthId, &width, 0);
        break;
    }
    case InUse::FreeingGrabber:
        if (grabber)
            Zu_FreeGrabber(grabber);
        memory = nullptr;
        grabber = Zu_InitEx("Zarnex_A1", 0, 0);
        break;
    }
}


void atexitHandler()
{
    for (int i = 0; i < 3; ++i)
        useWhatIsHeld();
}

// What the folder keeps besides the empty folder of the pipes.
std::vector<std::string> leftBehind(const fs::path& runtime)
{
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(runtime))
        if (entry.path() != runtime / "pipe")
            left.push_back(entry.path().lexically_relative(runtime).string());
    return left;
}

std::string contentOf(const fs::path& path)
{
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

}  // namespace

// args: row folder, holding, ending, in use.
QUON_TEST_CHILD(endWhileHolding)
{
    ending = static_cast<Ending>(std::stoi(args[2]));
    if (ending == Ending::InAtexitHandler || ending == Ending::ExitInFrameCallback)
        std::atexit(atexitHandler);
    const fs::path row = args[0];
    keepErrorsIn(row / "stderr");
    holding = static_cast<Holding>(std::stoi(args[1]));
    inUse = static_cast<InUse>(std::stoi(args[3]));
    useRow(row, holding);
    if (const SetUpFailure failed = setUp())
        return failed;
    if (inUse == InUse::SlaveParameter) {
        // The master returns once the slave forwards.
        useWhatIsHeld();
        touch(row / "slave-forwarding");
        const auto until = std::chrono::steady_clock::now() + 200ms;
        while (std::chrono::steady_clock::now() < until)
            useWhatIsHeld();
    }
    if (ending == Ending::ExitInFrameCallback) {
        endInCallback = true;
        for (;;)
            std::this_thread::sleep_for(10ms);
    }
    if (ending == Ending::ExitOnAnotherThread) {
        std::thread([] {
            std::this_thread::sleep_for(20ms);
            std::exit(0);
        }).detach();
        for (;;)
            useWhatIsHeld();
    }
    return 0;
}

// args: row folder, the file it waits for. The master the slave row's process
// acquires through; it too ends without closing anything, once the slave has
// ended or, for a forwarded parameter, once the slave forwards.
QUON_TEST_CHILD(masterOfRow)
{
    const fs::path row = args[0];
    keepErrorsIn(row / "master-stderr");
    useRow(row, Holding::Acquiring);
    grabber = Zu_InitEx("Zarnex_A1", 0, 0);
    if (!grabber)
        return 10;
    touch(row / "master-ready");
    return waitForFile(row / args[1], 60s) ? 0 : 11;
}

TEST(ExitWithLibraryThreads, AProcessEndsCleanlyWhatEverItLeftRunning)
{
    struct Use {
        const char* title;
        Holding holding;
        InUse inUse;
    };
    const Use uses[] = {
        {"camera connected, register read", Holding::Camera, InUse::CameraRegister},
        {"camera connected, CXP board property", Holding::Camera, InUse::BoardProperty},
        {"acquiring, frame wait", Holding::Acquiring, InUse::FrameWait},
        {"acquiring, applet parameter", Holding::Acquiring, InUse::AppletParameter},
        {"acquiring, Zu_FreeGrabber and open again", Holding::Acquiring, InUse::FreeingGrabber},
        {"slave, frame wait", Holding::Slave, InUse::FrameWait},
        {"slave, forwarded parameter while the master returns", Holding::Slave, InUse::SlaveParameter},
    };
    const std::pair<const char*, Ending> endings[] = {
        {"return from main", Ending::ReturnFromMain},
        {"exit on another thread", Ending::ExitOnAnotherThread},
        {"atexit handler", Ending::InAtexitHandler},
        {"exit() inside the frame callback", Ending::ExitInFrameCallback},
    };
    for (const Use& use : uses) {
        for (const auto& [endingTitle, ending] : endings) {
            // A frame callback needs an acquisition (a slave's ends with its
            // master); at a return from main only the forwarding slave still
            // uses anything.
            if (ending == Ending::ExitInFrameCallback &&
                (use.holding == Holding::Camera || use.inUse == InUse::SlaveParameter))
                continue;
            if (ending == Ending::ReturnFromMain && (use.inUse == InUse::BoardProperty ||
                                                     use.inUse == InUse::AppletParameter ||
                                                     use.inUse == InUse::FreeingGrabber))
                continue;
            SCOPED_TRACE(std::string(use.title) + ", " + endingTitle);
            quon::testing::TempDir dir;
            const fs::path runtime = dir.path() / "runtime";
            ASSERT_TRUE(fs::create_directories(runtime));
            fs::permissions(runtime, fs::perms::owner_all);

            pid_t master = -1;
            const bool masterReturnsEarly = use.inUse == InUse::SlaveParameter;
            if (use.holding == Holding::Slave) {
                master = quon::testing::spawnChild(
                    "masterOfRow", {dir.str(), masterReturnsEarly ? "slave-forwarding" : "slave-ended"});
                ASSERT_TRUE(waitForFile(dir.path() / "master-ready", 60s));
            }
            const pid_t process = quon::testing::spawnChild(
                "endWhileHolding", {dir.str(), std::to_string(static_cast<int>(use.holding)),
                                    std::to_string(static_cast<int>(ending)),
                                    std::to_string(static_cast<int>(use.inUse))});
            EXPECT_EQ(quon::testing::waitChild(process, 60s), 0);
            EXPECT_EQ(contentOf(dir.path() / "stderr"), "");
            if (master > 0) {
                touch(dir.path() / "slave-ended");
                EXPECT_EQ(quon::testing::waitChild(master, 60s), 0);
                EXPECT_EQ(contentOf(dir.path() / "master-stderr"), "");
            }
            EXPECT_EQ(leftBehind(runtime), std::vector<std::string>{});
        }
    }
}
