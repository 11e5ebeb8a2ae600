// A GigE port against a real GigE Vision peer: aravis's fake camera
// (arv-fake-gv-camera-0.8) runs in a network namespace that the test makes
// and removes; the frames of simulated GigE port 0 are bridged to a TAP
// device inside that namespace. Our client takes a link-local address,
// discovers the camera, reads its identity and description, connects, and
// reads and writes features: first through the GigE controller and the
// camera model, then through the camera-control exports on a board object of
// the same board. No traffic leaves the namespace.
#include "CameraInterface.h"
#include "FeatureAccess.h"
#include "GbeController.h"
#include "LibraryInitController.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "TempDir.h"
#include "quon_sim_control.h"
#include "quon_sim_gige.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quon::genicam {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr const char* kPeerAddress = "169.254.200.1";

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The namespace, the TAP device inside it and the fake camera; everything
// is removed again in the destructor.
class PeerNetwork {
public:
    PeerNetwork()
        : ns_("quon-gige-" + std::to_string(getpid())), tap_("qgige" + std::to_string(getpid() % 100000))
    {
    }
    ~PeerNetwork()
    {
        if (camera_ > 0) {
            kill(camera_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(camera_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(milliseconds(20));
            if (waitpid(camera_, &status, WNOHANG) == 0) {
                kill(camera_, SIGKILL);
                waitpid(camera_, &status, 0);
            }
        }
        if (fd_ >= 0)
            close(fd_);
        if (made_)
            run("ip netns del " + ns_);
    }
    // Empty when the machine can make both; else why not.
    std::string Make()
    {
        if (!run("ip netns add " + ns_))
            return "cannot make a network namespace (needs root and iproute2)";
        made_ = true;
        // The TAP device is made from a thread inside the namespace, so it
        // never exists outside it.
        std::string error;
        std::thread([&] {
            const int nsFd = open(("/var/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
            if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) {
                error = "cannot enter the namespace";
                if (nsFd >= 0)
                    close(nsFd);
                return;
            }
            close(nsFd);
            fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
            if (fd_ < 0) {
                error = "cannot open /dev/net/tun";
                return;
            }
            ifreq ifr{};
            ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
            std::strncpy(ifr.ifr_name, tap_.c_str(), IFNAMSIZ - 1);
            if (ioctl(fd_, TUNSETIFF, &ifr) != 0)
                error = "cannot make a TAP device";
        }).join();
        if (!error.empty())
            return error;
        const std::string in = "ip netns exec " + ns_ + " ";
        if (!run(in + "sysctl -w net.ipv6.conf.all.disable_ipv6=1") || !run(in + "ip link set lo up")
            || !run(in + "ip addr add " + kPeerAddress + "/16 broadcast 169.254.255.255 dev " + tap_)
            || !run(in + "ip link set " + tap_ + " up"))
            return "cannot set the TAP device up in the namespace";
        return {};
    }
    bool StartCamera()
    {
        const std::vector<std::string> args = {"ip", "netns", "exec", ns_, "arv-fake-gv-camera-0.8", "-i", tap_,
                                               "-s", "QUONPEER1"};
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&camera_, "ip", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    // Stops the camera's process where it stands (true when it has stopped),
    // or lets it go on: a camera that does not answer, with its state kept.
    bool PauseCamera(bool pause)
    {
        if (kill(camera_, pause ? SIGSTOP : SIGCONT) != 0)
            return false;
        int status = 0;
        return !pause || (waitpid(camera_, &status, WUNTRACED) == camera_ && WIFSTOPPED(status));
    }
    int fd() const { return fd_; }

private:
    std::string ns_, tap_;
    bool made_ = false;
    int fd_ = -1;
    pid_t camera_ = -1;
};

// Moves frames between simulated port 0 and the TAP device.
class Bridge {
public:
    explicit Bridge(int fd) : fd_(fd), thread_([this] { loop(); }) {}
    ~Bridge()
    {
        run_ = false;
        thread_.join();
    }

private:
    void loop()
    {
        uint64_t after = 0;
        std::vector<QuonSimGigeFrame> frames(16);
        std::vector<uint8_t> in(2048);
        while (run_) {
            const size_t n = quonSimGigeSentFrames(0, 0, after, frames.data(), frames.size());
            for (size_t i = 0; i < n; ++i) {
                after = frames[i].sequence;
                (void)!write(fd_, frames[i].bytes, frames[i].length);
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, n ? 0 : 2) > 0)
                for (;;) {
                    const ssize_t got = read(fd_, in.data(), in.size());
                    if (got <= 0)
                        break;
                    quonSimGigeInjectFrame(0, 0, in.data(), static_cast<uint32_t>(got));
                }
        }
    }
    int fd_;
    std::atomic<bool> run_{true};
    std::thread thread_;
};

// A board object made through Qgc_initBoardEx, freed with the library's
// state when it goes out of scope.
struct BoardObject {
    explicit BoardObject(Zu_Struct_s& record) { EXPECT_EQ(Qgc_initBoardEx(&record, 0, &handle, 0x1, 0), 0); }
    ~BoardObject()
    {
        if (handle)
            Qgc_freeBoard(handle);
        while (templates::patterns::LibraryInitController::useCount() > 0)
            GenICamDeinit();
    }
    QgcBoardHandle* handle = nullptr;
};

TEST(GbeRealPeer, FakeCameraInANamespace)
{
    if (std::system("command -v arv-fake-gv-camera-0.8 >/dev/null 2>&1") != 0)
        FAIL() << "arv-fake-gv-camera-0.8 is missing (package aravis-tools; scripts/install-deps installs it)";
    PeerNetwork net;
    if (const std::string why = net.Make(); !why.empty())
        GTEST_SKIP() << "no real-peer test on this machine: " << why;
    ASSERT_TRUE(net.StartCamera());

    const auto dir = quon::testing::programRuntimeDir();
    fs::create_directories(dir);
    const auto config = dir / "quon-sim-gige-peer-test.json";
    std::ofstream(config) << R"({ "boards": [ { "index": 0, "type": 3650, "gigePorts": 1 } ] })";
    setenv("QUON_SIM_CONFIG", config.c_str(), 1);
    setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
    quonSimResetBoard(0);
    ASSERT_EQ(quonSimGigeSetExternal(0, 0, true), 0);
    ASSERT_EQ(quonSimGigeSetLink(0, 0, true), 0);
    Bridge bridge(net.fd());
    // Give the camera a moment to bind its sockets.
    std::this_thread::sleep_for(milliseconds(300));

    QHalDevice* device = QHalInitDevice(0);
    const auto file = quon::testing::sdkDir() / "Hardware Applets" / "MX-CXP-4" / "Acq_GigeVision.hap";
    HapDesign* hap = HapLoadHapFileWithType(file.c_str(), 3650, 0);
    {
        CGbeController controller(device, hap);
        IPortInterface* port = controller.GetPort(0);
        ASSERT_NE(port, nullptr);
        ASSERT_EQ(port->GetLinkRole(), LinkRoleMaster) << "the fake camera did not answer the discovery";
        uint32_t index = 0;
        uint32_t ip[3] = {};
        ASSERT_EQ(controller.GetProperty("GbeIpDest", ip, 1, &index), 0);
        EXPECT_EQ(ip[0], 0xA9FEC801u);
        ASSERT_EQ(controller.GetProperty("GbeIpSource", ip, 1, &index), 0);
        EXPECT_EQ(ip[0] >> 16, 0xA9FEu);
        EXPECT_STREQ(port->GetCameraInfo()->GetSerialNumber(), "QUONPEER1");
        EXPECT_STRNE(port->GetCameraInfo()->GetVendorName(), "");
        char url[512] = {};
        ASSERT_EQ(controller.GetProperty("XmlFile", url, 3, &index), 0);
        EXPECT_NE(std::string(url).find("ocal:"), std::string::npos) << url;

        std::string xml;
        ASSERT_EQ(port->LoadXML(xml, 0), 0);
        EXPECT_NE(xml.find("RegisterDescription"), std::string::npos);

        CCameraInterface camera(port, &controller);
        ASSERT_EQ(camera.Connect(), 0);
        auto fields = [] { return std::string(); };
        int64_t width = 0;
        ASSERT_EQ(GetIntegerFeature(&camera, "Width", &width, fields), 0);
        EXPECT_GT(width, 0);
        ASSERT_EQ(SetIntegerFeature(&camera, "Width", 256, fields), 0);
        ASSERT_EQ(GetIntegerFeature(&camera, "Width", &width, fields), 0);
        EXPECT_EQ(width, 256);
        int64_t height = 0;
        ASSERT_EQ(GetIntegerFeature(&camera, "Height", &height, fields), 0);
        EXPECT_GT(height, 0);
    }

    // The same camera through the exports, on a board object of the same board.
    Zu_Struct_s record{};
    record.device = device;
    record.hapHandle = hap;
    {
        BoardObject board(record);
        ASSERT_NE(board.handle, nullptr);
        // The link was up before the board object existed, so there is no
        // link event to wait for: the scan is repeated until the network of
        // the port is up and the camera answers.
        const auto until = steady_clock::now() + seconds(30);
        while (Qgc_getCameraCount(board.handle) < 1 && steady_clock::now() < until) {
            ASSERT_EQ(Qgc_scanPorts(board.handle, 0x1, 0, 0), 0);
            if (Qgc_getCameraCount(board.handle) < 1)
                std::this_thread::sleep_for(milliseconds(100));
        }
        ASSERT_EQ(Qgc_getCameraCount(board.handle), 1);
        QgcCameraHandle* camera = nullptr;
        ASSERT_EQ(Qgc_getCamera(board.handle, 0, &camera), 0);
        const QgcCameraInfo* info = Qgc_getCameraInfo(camera);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->serialNumber, "QUONPEER1");

        ASSERT_EQ(Qgc_connectCamera(camera), 0);
        const char* model = nullptr;
        ASSERT_EQ(Qgc_getStringValue(camera, "DeviceModelName", &model), 0);
        EXPECT_STREQ(model, info->modelName);
        int64_t width = 0, height = 0;
        ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &width), 0);
        EXPECT_EQ(width, 256);  // as the controller's camera object left it
        ASSERT_EQ(Qgc_getIntegerValue(camera, "Height", &height), 0);
        EXPECT_GT(height, 0);
        ASSERT_EQ(Qgc_setIntegerValue(camera, "Width", 320), 0);
        ASSERT_EQ(Qgc_setFloatValue(camera, "ExposureTimeAbs", 20000.0), 0);
        ASSERT_EQ(Qgc_setEnumerationValue(camera, "PixelFormat", "Mono16"), 0);

        // A fresh node map reads the values back from the camera, not from a cache.
        ASSERT_EQ(Qgc_disconnectCamera(camera), 0);
        ASSERT_EQ(Qgc_connectCamera(camera), 0);
        ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &width), 0);
        EXPECT_EQ(width, 320);
        double exposure = 0;
        ASSERT_EQ(Qgc_getFloatValue(camera, "ExposureTimeAbs", &exposure), 0);
        EXPECT_EQ(exposure, 20000.0);
        const char* format = nullptr;
        ASSERT_EQ(Qgc_getEnumerationValueAsString(camera, "PixelFormat", &format), 0);
        EXPECT_STREQ(format, "Mono16");

        // The error path this camera has: it refuses nothing with a status
        // (every acknowledge it sends says success), it falls silent. A read
        // then ends with the link's time-out code (2 s, after at most one
        // heartbeat read of 2 s that holds the port), and the camera is
        // reached again once it answers.
        uint32_t privilege = 0;
        ASSERT_TRUE(net.PauseCamera(true));
        const auto start = steady_clock::now();
        EXPECT_EQ(Qgc_registerReadFromCamera(camera, &privilege, 0x0A00), -1998);
        EXPECT_LT(steady_clock::now() - start, seconds(20));
        ASSERT_TRUE(net.PauseCamera(false));
        EXPECT_EQ(Qgc_registerReadFromCamera(camera, &privilege, 0x0A00), 0);
    }
    HapUnloadHapFile(hap);
    QHalFreeDevice(device);
}

}  // namespace
}  // namespace quon::genicam
