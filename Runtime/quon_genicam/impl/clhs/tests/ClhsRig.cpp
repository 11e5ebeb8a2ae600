/*
 * Sets up a simulated Camera Link HS board for a test and gives access to both of its sides. The
 * constructor points the simulator at a generated configuration, resets the board, opens the
 * device and loads the applet file for the chosen design. Register access then goes through the
 * device handle, while the request log, link state and camera memory come straight from the
 * simulator, so tests can check a port without relying on it.
 */
#include "ClhsRig.h"

#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "TempDir.h"
#include "quon_sim_control.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace quon::genicam::testing {
namespace {

namespace fs = std::filesystem;

// The ports in linkPorts are listed master first. A board's type here must equal the entry of
// kBoardTypes at its index.
const char* kConfig = R"({ "boards": [
  { "index": 0, "type": 1874, "folder": "CLHS-2",
    "cameras": [ { "port": 1, "link": "clhs", "linkPorts": [1, 0], "zipped": true, "serial": "CLHS-0001" } ] },
  { "index": 1, "type": 2657, "folder": "CLHS-2",
    "cameras": [ { "port": 0, "link": "clhs", "links": 2, "vendor": "Second Vendor" } ] },
  { "index": 2, "type": 2658, "folder": "CLHS-2" },
  { "index": 3, "type": 1880, "folder": "CLHS-2", "cameras": [ { "port": 0, "link": "clhs" } ] }
] })";

void useSimulatedBoards()
{
    // A static initialiser runs once per process, however many rigs are made. The temporary stream
    // is closed at the end of its statement, so the file is complete before the variable names it.
    static const bool done = [] {
        const auto dir = quon::testing::programRuntimeDir();
        fs::create_directories(dir);
        const auto path = dir / "quon-sim-clhs-test.json";
        std::ofstream(path) << kConfig;
        setenv("QUON_SIM_CONFIG", path.c_str(), 1);
        setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
        return true;
    }();
    (void)done;
}

const uint32_t kBoardTypes[] = {1874, 2657, 2658, 1880};

}  // namespace

// Failures are noted with EXPECT because ASSERT returns from the function, which a constructor
// does not allow.
ClhsRig::ClhsRig(uint32_t board, Design design) : board_(board)
{
    useSimulatedBoards();
    EXPECT_EQ(quonSimResetBoard(board), 0);
    device_ = QHalInitDevice(static_cast<int>(board));
    EXPECT_NE(device_, nullptr);
    const char* file = design == Design::OwnGtxStatus ? "Acq_ClhsDualGtx.hap" : "Acq_ClhsSharedGtx.hap";
    const auto path = quon::testing::sdkDir() / "Hardware Applets" / "CLHS-2" / file;
    hap_ = HapLoadHapFileWithType(path.c_str(), static_cast<int>(kBoardTypes[board]), 0);
    EXPECT_NE(hap_, nullptr) << path;
    // What the design sets when it is configured: the links it expects.
    write("DiscoveryAppletMasterID", 0x11);
    write("DiscoveryAppletExtensionID", 0x10);
}

ClhsRig::~ClhsRig()
{
    if (hap_)
        HapUnloadHapFile(hap_);
    QHalFreeDevice(device_);
}

uint64_t ClhsRig::read(const std::string& name) const
{
    uint64_t v = 0;
    QHalRegisterRead(device_, reg(name), &v);
    return v;
}

void ClhsRig::write(const std::string& name, uint64_t value) const
{
    QHalRegisterWrite(device_, reg(name), value);
}

std::vector<QuonSimClhsRequest> ClhsRig::received(uint32_t port) const
{
    // Has room for 16 requests; a test that expects more needs a larger buffer.
    std::vector<QuonSimClhsRequest> log(16);
    log.resize(quonSimClhsReceived(board_, port, log.data(), log.size()));
    return log;
}

QuonSimClhsLink ClhsRig::link(uint32_t port) const
{
    // A snapshot: call again after each action to see its effect.
    QuonSimClhsLink l{};
    EXPECT_EQ(quonSimClhsLinkState(board_, port, &l), 0);
    return l;
}

std::vector<uint8_t> ClhsRig::cameraMemory(uint32_t port, uint64_t address, size_t size) const
{
    std::vector<uint8_t> bytes(size);
    EXPECT_EQ(quonSimClhsReadCamera(board_, port, address, bytes.data(), size), 0);
    return bytes;
}

}  // namespace quon::genicam::testing
