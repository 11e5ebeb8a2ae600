// Camera control on the simulated CoaXPress camera (board type 2915 with the
// Zarnex design), each figure beside its limit measured in the same run:
// - feature reads through Qgc_getIntegerValue per second, for a feature whose
//   description lets its register be cached and for one that costs a packet
//   on every read;
// - one Qgc_registerReadFromCamera beside the same read packet sent and its
//   acknowledge read through quon_hal directly;
// - Qgc_setIntegerValue per second, beside a read of the same feature;
// - the packets one feature access costs for a feature whose availability
//   and lock depend on other registers: each register at most once;
// - one read of the head of a chain of integers as long as the description
//   loader lets a chain be (the engine's time grows with the square of it).
//
// Times are the calling thread's CPU time (user and system), best of a few
// rounds taken in turn, and a ratio is the median of the rounds' ratios: the
// whole path is synchronous, so on an idle machine that is its wall time,
// and on a loaded one the wall time of a microsecond-long call mostly
// measures the scheduler.
//
// With --short (the build's tests): fewer and smaller rounds, and only the
// ratios held, each at kShortMargin times its limit: a build of any kind
// (Debug, the sanitizers) on a loaded machine stays far within that, and a
// cost added on every call of the library passes it. The program ends 1
// when a line it holds misses its limit.
#include "QuonHalBinding.h"
#include "ModrunBinding.h"
#include "protocol/CxpBufferRW.h"
#include "quon_sim_control.h"
#include "RegisterLengthGuard.h"
#include "RuntimeFolder.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

int rounds = 9;  // fewer in the short form
int callsPerBatch = 20000;
constexpr double kShortMargin = 2.0;
constexpr uint32_t kPlainBoard = 0;  // the camera with its own description
constexpr uint32_t kChainBoard = 1;  // the same camera with the description below
constexpr uint64_t kWidthRegister = 0x6000;

// Registers of the features the benchmark adds to the camera's description.
// The camera answers only the registers of its own map, so they lie on
// registers of its own features that the benchmark does not otherwise use
// (the writable ones set to the values the benchmark needs).
constexpr uint32_t kUncachedRegister = 0x6008;  // OffsetX
constexpr uint32_t kGainRegister = 0x6040;      // BlackLevelRaw
constexpr uint32_t kModeRegister = 0x603C;      // ReverseX
constexpr uint32_t kActiveRegister = 0x6038;    // SensorHeight, read-only (set to 0 past the link)

// BenchUncached: an integer whose register is read every time.
// BenchGain: available while the mode register says 1 and the camera's
// capability register (the sensor's width, 4096) has bit 12; locked while the
// camera reports an active acquisition, which only AcquisitionStart and
// AcquisitionStop change.
constexpr const char* kBenchFeatures = R"xml(
  <Integer Name="BenchUncached">
    <pValue>BenchUncachedReg</pValue>
    <Min>0</Min>
    <Max>65535</Max>
  </Integer>
  <IntReg Name="BenchUncachedReg">
    <Address>0x6008</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="BenchGain">
    <pIsAvailable>BenchGainAvailable</pIsAvailable>
    <pIsLocked>BenchAcquisitionActive</pIsLocked>
    <pValue>BenchGainReg</pValue>
    <Min>0</Min>
    <Max>255</Max>
  </Integer>
  <IntReg Name="BenchGainReg">
    <Address>0x6040</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <IntSwissKnife Name="BenchGainAvailable">
    <pVariable Name="MODE">BenchModeReg</pVariable>
    <pVariable Name="CAPS">BenchCapabilityReg</pVariable>
    <Formula>(MODE = 1) &amp;&amp; ((CAPS &amp; 4096) = 4096)</Formula>
  </IntSwissKnife>
  <IntReg Name="BenchModeReg">
    <Address>0x603C</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="BenchCapabilityReg">
    <Address>0x6034</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="BenchAcquisitionActive">
    <Address>0x6038</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <pInvalidator>AcquisitionStart</pInvalidator>
    <pInvalidator>AcquisitionStop</pInvalidator>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
)xml";

// BenchChain0 .. BenchChain(n-1), each the value of the next, the last the
// width register: the longest chain of reads the loader accepts.
constexpr uint32_t kChainNodes = GenApi::engine::RegisterLengthGuard::kDeepestReads;

std::string chainFeatures()
{
    std::string nodes;
    for (uint32_t i = 0; i + 1 < kChainNodes; ++i)
        nodes += "  <Integer Name=\"BenchChain" + std::to_string(i) + "\"><pValue>" +
                 (i + 2 < kChainNodes ? "BenchChain" + std::to_string(i + 1) : std::string("BenchUncachedReg")) +
                 "</pValue></Integer>\n";
    return nodes;
}

[[noreturn]] void die(const char* what, long code)
{
    std::fprintf(stderr, "%s failed: %ld\n", what, code);
    std::exit(2);
}

fs::path sdkDir()
{
    const char* sdk = std::getenv("QUON_SDK_DIR");
    return fs::absolute(sdk ? sdk : "build/sdk");
}

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A runtime folder and a board description of the benchmark's own: board 0
// carries the simulated camera with its own description, board 1 the same
// camera with the benchmark's features added to it.
void useOwnBoards()
{
    const fs::path folder = quon::bench::ownFolder("quon-camera-bench");
    quon::bench::useAsRuntimeFolder(folder);

    std::string xml = readFile(fs::path(QUON_SIM_CAMERA_XML));
    const size_t port = xml.find("<Port Name=\"Device\"");
    if (port == std::string::npos)
        die("the simulated camera's description has no port", 0);
    xml.insert(port, kBenchFeatures + chainFeatures());
    const fs::path chain = folder / "chain.xml";
    std::ofstream(chain, std::ios::binary) << xml;

    const fs::path config = folder / "boards.json";
    std::ofstream(config) << R"({ "boards": [
  { "index": 0, "type": 2915, "cameras": [ { "port": 0, "discoverySpeed": 1250 } ] },
  { "index": 1, "type": 2915, "cameras": [ { "port": 0, "discoverySpeed": 1250, "description": ")"
                          << chain.string() << R"(" } ] } ] })";
    setenv("QUON_SIM_CONFIG", config.c_str(), 1);
    setenv("QUONDIR5", sdkDir().c_str(), 1);
    setenv("QUON_CXP_WAIT_AFTER_UPLINK_SPEED_RESET", "0", 0);
    setenv("QUON_CXP_WAIT_AFTER_LINK_RESET_DONE", "0", 0);
}

// One board with its camera scanned and connected.
class CameraBoard {
public:
    explicit CameraBoard(uint32_t index) : index_(index)
    {
        quonSimResetBoard(index);
        device_ = QHalInitDevice(static_cast<int>(index));
        if (!device_)
            die("QHalInitDevice", index);
        const fs::path design = sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Zarnex_A1.hap";
        hap_ = HapLoadHapFileWithType(design.c_str(), 2915, 0);
        if (!hap_)
            die("HapLoadHapFileWithType", 0);
        QHalConfigureFpga(device_, hap_);
        QHalCameraCtrlReset(device_);
        QHalCameraCtrlSetPortPowerState(device_, 0, 2);
        grabber_.device = device_;
        grabber_.hapHandle = hap_;
        if (int32_t r = Qgc_initBoardEx(&grabber_, 0, &board_, 1, 0); r != 0)
            die("Qgc_initBoardEx", r);
        if (int32_t r = Qgc_scanPorts(board_, 1, 0, 0); r != 0)
            die("Qgc_scanPorts", r);
        if (int32_t r = Qgc_getCamera(board_, 0, &camera_); r != 0 || !camera_)
            die("Qgc_getCamera", r);
        if (int32_t r = Qgc_connectCamera(camera_); r != 0)
            die("Qgc_connectCamera", r);
    }
    ~CameraBoard()
    {
        Qgc_freeBoard(board_);
        HapUnloadHapFile(hap_);
        QHalFreeDevice(device_);
    }
    CameraBoard(const CameraBoard&) = delete;
    CameraBoard& operator=(const CameraBoard&) = delete;

    QgcCameraHandle* camera() const { return camera_; }
    QHalDevice* device() const { return device_; }

    // Whether the port sends its packets with a tag (as the camera last saw them).
    bool tagged() const
    {
        QuonSimCxpPacket last{};
        return quonSimCxpReceived(index_, 0, &last, 1) == 1 && last.tagged;
    }

    void poke(uint32_t address, uint32_t value) const
    {
        const uint32_t raw = __builtin_bswap32(value);
        if (quonSimCxpWriteCamera(index_, 0, address, &raw, 4) != 0)
            die("quonSimCxpWriteCamera", address);
    }

    // Packets of the camera's register reads and writes during `access`, by address.
    template <class Access>
    std::map<uint32_t, int> packetsOf(Access&& access) const
    {
        const uint64_t before = quonSimCxpReceivedCount(index_, 0);
        access();
        const uint64_t after = quonSimCxpReceivedCount(index_, 0);
        QuonSimCxpPacket log[16];
        const size_t n = quonSimCxpReceived(index_, 0, log, 16);
        if (after - before > n)
            die("more packets than the camera keeps", static_cast<long>(after - before));
        std::map<uint32_t, int> count;
        for (size_t i = 0; i < n; ++i)
            if (log[i].sequence > before)
                ++count[log[i].address];
        return count;
    }

private:
    uint32_t index_;
    QHalDevice* device_ = nullptr;
    HapDesign* hap_ = nullptr;
    Zu_Struct_s grabber_{};
    QgcBoardHandle* board_ = nullptr;
    QgcCameraHandle* camera_ = nullptr;
};

// One read packet on the camera-control core's queues of connector 0,
// straight through quon_hal: the packet the port builds for the same read,
// sent, and its acknowledge taken as the port takes it.
class DirectPacket {
public:
    DirectPacket(QHalDevice* device, bool tagged, uint32_t address) : device_(device)
    {
        quon::genicam::CCxpBufferRW codec(address, nullptr, 1, 512 / 4 - 2, tagged, 0, false);
        uint32_t dataWords = 0;
        const uint32_t descriptor = tagged ? 1u << 21 : 0;
        if (!codec.BuildCommand(packet_, dataWords, descriptor))
            die("BuildCommand", 0);
        packet_[0] = descriptor | static_cast<uint32_t>(packet_.size() - 1);
    }

    void roundTrip()
    {
        const uint32_t bytes = static_cast<uint32_t>(4 * packet_.size());
        if (QHalDataQueueWriteBufferLong(device_, kSendQueue, packet_.data(), bytes, 200) != static_cast<int>(bytes))
            die("QHalDataQueueWriteBufferLong", 0);
        while (QHalDataQueueGetNrOfWords(device_, kReceiveQueue) <= 0) {
        }
        uint32_t header = 0;
        if (QHalDataQueueReadBufferLong(device_, kReceiveQueue, &header, 4, 0) != 4)
            die("QHalDataQueueReadBufferLong", 0);
        const uint32_t want = 4 * (header & 0xFFFF);
        if (want > sizeof ack_ || QHalDataQueueReadBufferLong(device_, kReceiveQueue, ack_, want, 200) != int(want))
            die("QHalDataQueueReadBufferLong", want);
    }

private:
    static constexpr int kReceiveQueue = 0;  // 4 x connector
    static constexpr int kSendQueue = 3;     // 4 x connector + 3
    QHalDevice* device_;
    std::vector<uint32_t> packet_;
    uint32_t ack_[64] = {};
};

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Nanoseconds of CPU time per call in rounds batches of each call, the
// calls taking turns batch by batch so that all see the same load.
template <size_t N>
struct Timings {
    std::array<double, N> best;                 // the fastest batch of each call
    std::vector<std::array<double, N>> rounds;  // every round's batches

    // Call a beside call b: the median over the rounds of the ratio of their
    // batches in the same round. Where the scheduler puts the simulated
    // camera's thread beside the caller changes the cost of a round trip by
    // half, and may change within a run: the best batch of one call may come
    // from a better placement than the best of the other.
    double ratio(size_t a, size_t b) const
    {
        std::vector<double> ratios;
        for (const auto& round : rounds)
            ratios.push_back(round[a] / round[b]);
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        return ratios[ratios.size() / 2];
    }
};

template <size_t N, class Call>
Timings<N> timeCalls(const Call (&calls)[N])
{
    Timings<N> timings;
    timings.best.fill(1e30);
    for (int round = 0; round < rounds; ++round) {
        std::array<double, N> batch{};
        for (size_t k = 0; k < N; ++k) {
            const size_t c = (k + size_t(round)) % N;
            const double begin = threadCpuSeconds();
            for (int i = 0; i < callsPerBatch; ++i)
                calls[c]();
            batch[c] = (threadCpuSeconds() - begin) * 1e9 / callsPerBatch;
            timings.best[c] = std::min(timings.best[c], batch[c]);
        }
        timings.rounds.push_back(batch);
    }
    return timings;
}

bool missed = false;

// held: the line counts toward the program's answer.
const char* verdict(bool met, bool held = true)
{
    if (!met && held)
        missed = true;
    return met ? "ok" : held ? "MISSED" : "not held";
}

void check(int32_t result, const char* what)
{
    if (result != 0)
        die(what, result);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool brief = argc == 2 && std::strcmp(argv[1], "--short") == 0;
    if (argc > 1 && !brief) {
        std::fprintf(stderr, "usage: camera_bench [--short]\n");
        return 2;
    }
    // The short form holds the ratios only, at a wide margin.
    const double margin = brief ? kShortMargin : 1.0;
    if (brief) {
        rounds = 5;
        callsPerBatch = 2000;
    }
    useOwnBoards();
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("machine: %ld processors, load average %.1f %.1f %.1f\n", sysconf(_SC_NPROCESSORS_ONLN), load[0],
                    load[1], load[2]);

    constexpr double kLeastReadsPerSecond = 200000;
    const double kLatencyRatio = 2.0 * margin;
    const double kSetRatio = 1.5 * margin;
    {
        CameraBoard rig(kPlainBoard);
        QgcCameraHandle* camera = rig.camera();
        int64_t width = 0;
        uint32_t raw = 0;
        DirectPacket directRead(rig.device(), rig.tagged(), kWidthRegister);
        using Call = std::function<void()>;
        const Call calls[] = {
            [&] { check(Qgc_getIntegerValue(camera, "Width", &width), "Qgc_getIntegerValue"); },
            [&] { check(Qgc_registerReadFromCamera(camera, &raw, kWidthRegister), "Qgc_registerReadFromCamera"); },
            [&] { directRead.roundTrip(); },
        };
        const auto timings = timeCalls(calls);
        const auto& ns = timings.best;
        const double readsPerSecond = 1e9 / ns[0];
        std::printf("camera Qgc_getIntegerValue \"Width\" (register cached by its description): %9.0f reads/s "
                    "(least %.0f: %s)\n",
                    readsPerSecond, kLeastReadsPerSecond, verdict(readsPerSecond >= kLeastReadsPerSecond, !brief));
        const double readRatio = timings.ratio(1, 2);
        std::printf("camera Qgc_registerReadFromCamera %7.0f ns, the same read packet through quon_hal %7.0f ns: "
                    "ratio %.2f (median of %d rounds; limit %.1f: %s)\n",
                    ns[1], ns[2], readRatio, rounds, kLatencyRatio, verdict(readRatio <= kLatencyRatio));
        std::fflush(stdout);
    }
    {
        CameraBoard rig(kChainBoard);
        QgcCameraHandle* camera = rig.camera();
        rig.poke(kModeRegister, 1);
        rig.poke(kActiveRegister, 0);
        rig.poke(kGainRegister, 7);
        // A narrow image leaves OffsetX room for the writes below.
        rig.poke(static_cast<uint32_t>(kWidthRegister), 640);
        rig.poke(kUncachedRegister, 0);
        int64_t value = 0;
        int64_t next = 0;
        uint32_t raw = 0;
        using Call = std::function<void()>;
        const Call calls[] = {
            [&] { check(Qgc_getIntegerValue(camera, "BenchUncached", &value), "Qgc_getIntegerValue"); },
            [&] { check(Qgc_registerReadFromCamera(camera, &raw, kUncachedRegister), "Qgc_registerReadFromCamera"); },
            [&] {
                check(Qgc_setIntegerValue(camera, "BenchUncached", next), "Qgc_setIntegerValue");
                next = next == 0 ? 16 : 0;
            },
        };
        // Reads of each register per access: the first access after the
        // connect, a later one, a write, and a read after the acquisition
        // started (the lock's register is read again, once).
        int worst = 0;
        std::string seen;
        auto count = [&](const char* what, auto&& access) {
            const auto packets = rig.packetsOf(access);
            int total = 0;
            for (const auto& [address, n] : packets) {
                worst = std::max(worst, n);
                total += n;
            }
            seen += std::string(seen.empty() ? "" : ", ") + what + " " + std::to_string(total);
        };
        count("first read", [&] { check(Qgc_getIntegerValue(camera, "BenchGain", &value), "Qgc_getIntegerValue"); });
        count("next read", [&] { check(Qgc_getIntegerValue(camera, "BenchGain", &value), "Qgc_getIntegerValue"); });
        count("write", [&] { check(Qgc_setIntegerValue(camera, "BenchGain", 9), "Qgc_setIntegerValue"); });
        check(Qgc_executeCommand(camera, "AcquisitionStart"), "Qgc_executeCommand");
        count("read after AcquisitionStart",
              [&] { check(Qgc_getIntegerValue(camera, "BenchGain", &value), "Qgc_getIntegerValue"); });
        check(Qgc_executeCommand(camera, "AcquisitionStop"), "Qgc_executeCommand");
        const auto timings = timeCalls(calls);
        const auto& ns = timings.best;
        const double readsPerSecond = 1e9 / ns[0];
        std::printf("camera Qgc_getIntegerValue of a register read every time: %9.0f reads/s, %.0f ns beside "
                    "Qgc_registerReadFromCamera %.0f ns (least %.0f reads/s: %s)\n",
                    readsPerSecond, ns[0], ns[1], kLeastReadsPerSecond,
                    verdict(readsPerSecond >= kLeastReadsPerSecond, !brief));
        // A verified write is one packet as well: it may cost a little more
        // than a read (the checks of its value), not another round trip.
        const double setRatio = timings.ratio(2, 0);
        std::printf("camera Qgc_setIntegerValue of a register written every time: %9.0f sets/s, %.0f ns beside "
                    "the read %.0f ns: ratio %.2f (median of %d rounds; limit %.1f: %s)\n",
                    1e9 / ns[2], ns[2], ns[0], setRatio, rounds, kSetRatio, verdict(setRatio <= kSetRatio));
        std::printf("camera feature with availability and lock chains, packets per access: %s; reads of one "
                    "register in one access at most %d (limit 1: %s)\n",
                    seen.c_str(), worst, verdict(worst <= 1));

        // A few reads, not a batch: each takes milliseconds.
        constexpr double kLongestChainReadMs = 10;
        double bestMs = 1e30;
        for (int round = 0; round < rounds; ++round) {
            const double begin = threadCpuSeconds();
            check(Qgc_getIntegerValue(camera, "BenchChain0", &value), "Qgc_getIntegerValue");
            bestMs = std::min(bestMs, (threadCpuSeconds() - begin) * 1e3);
        }
        std::printf("camera Qgc_getIntegerValue of the head of a chain of %u nodes (the longest the loader "
                    "accepts): %.2f ms (limit %.0f ms: %s)\n",
                    kChainNodes, bestMs, kLongestChainReadMs, verdict(bestMs <= kLongestChainReadMs, !brief));
    }
    if (missed)
        std::printf("camera_bench: a limit was missed\n");
    return missed ? 1 : 0;
}
