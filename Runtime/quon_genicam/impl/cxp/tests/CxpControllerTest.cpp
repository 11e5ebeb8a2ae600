// The CoaXPress controller on the simulated boards: port detection per board
// type and design, the applet's camera layout, power switching, port maps
// and the named properties.
#include "CxpBringUpRig.h"
#include "CxpController.h"
#include "XmlFileProperty.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace quon::genicam {
namespace {

using namespace testing;
using namespace std::chrono;

// Discovery is not part of these tests: a controller that finds nothing.
class Controller : public CxpController {
public:
    using CxpController::CxpController;
    using CxpController::CountAppletLinks;
    using CxpController::CountCameraPorts;
    using CxpController::HoldControlCores;
    using CxpController::LockPortsAtSpeed;
    using CxpController::RestoreControlCores;
    int32_t Discovery(PortMask, int32_t) override { return -1210; }
    // Hands out the port as a CCxpPort, so a test can lock its link, set its role or read its
    // control core state directly.
    CCxpPort* cxpPort(uint32_t i) { return port(i); }
};

// One row of the detection table. The name serves as design file name, as part of the bitstream id
// and as label in failure messages; core 0 together with 0 ports means that nothing is to be
// detected.
struct Detection {
    const char* name;
    SimBoard board;
    int type;
    std::vector<std::string> registers;
    int32_t core;
    uint32_t ports;
};

// The first list is taken by value, so a caller's list stays as it was and can be extended
// differently for several designs. Duplicates are kept and the order is that of the arguments.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each row writes a design holding only the listed registers, loads it on a fresh board and builds
// a controller on it. The outcome therefore depends on the board type and on which register names
// the design offers, not on register values.
TEST(CxpController, DetectsPortsAndCoreForEachBoardType)
{
    const std::vector<std::string> drp = forPorts({"CxpTransceiverGtxDrpAddress_", "CxpTransceiverGtxDrpWriteData_"}, 4);
    // The same board type yields different cores. On 1875 the address and write data pair gives 2,
    // the bit rate registers with their done flag give 3, and adding CxpTransceiverRxStatus gives
    // 6. On 2660 the downlink bit rate registers decide between 10 and 16. In DualHalf both ports
    // have a status register but only port 0 has a downlink bit rate, so one port counts. Other
    // offers the registers of QuadA and still gets nothing, because of its board type.
    const Detection cases[] = {
        {"QuadA", kQuadA, 2641, drp, 1, 4},
        {"QuadAWithoutDrp", kQuadA, 2641, forPorts({"CxpTransceiverStatus_"}, 4), 0, 0},
        {"QuadB", kQuadB, 1875, drp, 2, 4},
        {"QuadBRate6", kQuadB, 1875,
         join(forPorts({"CxpTransceiverGtxSetBitRate_"}, 2), {"CxpTransceiverGtxSetBitRateDone", "CxpTransceiverRxStatus"}), 6, 2},
        {"QuadBRate3", kQuadB, 1875,
         join(forPorts({"CxpTransceiverGtxSetBitRate_"}, 4), {"CxpTransceiverGtxSetBitRateDone"}), 3, 4},
        {"QuadCRegisters", kQuadC, 2660, forPorts({"CxpTransceiverStatus_", "CxpTransceiverDownLinkBitRate_"}, 4), 10, 4},
        {"QuadCQueues", kQuadC, 2660, forPorts({"CxpTransceiverStatus_"}, 4), 16, 4},
        {"DualRegisters", kDual, 2920, forPorts({"CxpTransceiverStatus_", "CxpTransceiverDownLinkBitRate_"}, 2), 10, 2},
        {"DualHalf", kDual, 2920,
         join(forPorts({"CxpTransceiverStatus_"}, 2), {"CxpTransceiverDownLinkBitRate_0"}), 10, 1},
        {"Other", kOther, 3650, drp, 0, 0},
    };
    for (const auto& c : cases) {
        Board board(c.board, writeDesign(c.name, c.type, c.registers), c.type);
        // Declared after the board and so destroyed before it: the board's destructor unloads the
        // design and frees the device that the controller was given. The other tests keep the same
        // order.
        Controller controller(board.device(), board.hap());
        EXPECT_EQ(controller.GetCoreType(), c.core) << c.name;
        EXPECT_EQ(controller.GetPortCount(), c.ports) << c.name;
        EXPECT_EQ(controller.GetBoardType(), c.type) << c.name;
        for (uint32_t i = 0; i < c.ports; ++i)
            EXPECT_EQ(controller.GetPort(i)->GetPortIndex(), static_cast<int32_t>(i)) << c.name;
        // One past the last port gives null instead of a port; in the rows without ports this is
        // already index 0.
        EXPECT_EQ(controller.GetPort(c.ports), nullptr) << c.name;
    }
    // The designs of the single-connector board.
    {
        Board board(kSingle, zarnexDesign(), 2915);
        Controller controller(board.device(), board.hap());
        EXPECT_EQ(controller.GetCoreType(), kCxpDataQueueCore);
        EXPECT_EQ(controller.GetPortCount(), 1u);
    }
    {
        Board board(kSingle, registerCoreDesign(), 2915);
        Controller controller(board.device(), board.hap());
        EXPECT_EQ(controller.GetCoreType(), 10);
        EXPECT_EQ(controller.GetPortCount(), 1u);
    }
    // Without a design nothing is found.
    Board bare(kSingle, fs::path(), 2915);
    // An empty design path makes Board skip the loading, so its design handle stays null as well.
    // The controller must still be constructible, and port 0 is then refused with -1991, the code
    // that an index past the last port gets.
    Controller none(bare.device(), nullptr);
    EXPECT_EQ(none.GetCoreType(), 0);
    EXPECT_EQ(none.GetPortCount(), 0u);
    EXPECT_EQ(none.GetPort(0), nullptr);
    EXPECT_EQ(none.SetLinkSpeed(0, 1250), -1991);
}

TEST(CxpController, AppletLayoutOfCamerasAndLinks)
{
    const auto ports = forPorts({"CxpTransceiverStatus_"}, 4);
    {
        // Two cameras of two links each: ports 0, 1 and 2, 3.
        Board board(kQuadC, writeDesign("Layout", 2660, join(ports, {"DiscoveryAppletMasterID", "DiscoveryAppletExtensionID"}),
                                         {{"DiscoveryAppletMasterID", 0x1100}, {"DiscoveryAppletExtensionID", 0x1010}}),
                    2660);
        Controller controller(board.device(), board.hap());
        const auto& links = controller.GetAppletLinks();
        ASSERT_EQ(links.size(), 4u);
        // Both registers hold one nibble per applet port, lowest nibble first. Masters 0x1100 read
        // as cameras 0, 0, 1, 1 and extensions 0x1010 as links 0, 1, 0, 1. The id has the camera
        // in its upper 16 bits and the link in the lower ones, so port 3 with camera 1 and link 1
        // becomes 0x10001.
        const uint32_t ids[] = {0x00000, 0x00001, 0x10000, 0x10001};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(links[i].appletLinkId, ids[i]) << i;
            EXPECT_EQ(links[i].boardPort, i);
        }
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(controller.GetAppletCameraIds()[i], i) << i;
        // Only the camera half of the id selects: link 3 does not exist in this layout, yet
        // 0x10003 counts the two links of camera 1. A camera that the layout lacks counts 0.
        EXPECT_EQ(controller.CountAppletLinks(0x10003), 2u);
        EXPECT_EQ(controller.CountAppletLinks(0x50000), 0u);
    }
    {
        // Without the layout register: port 0 feeds camera 1, the others camera 0.
        Board board(kQuadC, writeDesign("NoLayout", 2660, ports), 2660);
        Controller controller(board.device(), board.hap());
        const auto& links = controller.GetAppletLinks();
        ASSERT_EQ(links.size(), 4u);
        EXPECT_EQ(links[0].appletLinkId, 0x10000u);
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(links[i].appletLinkId, 0u);
        // Without the layout the list starts with 1 and then counts up from 0, so entry i holds i
        // - 1 from the second entry on. The check of entry 15 against 14 shows that this goes on
        // to the end.
        const int32_t expected[] = {1, 0, 1, 2, 3};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(controller.GetAppletCameraIds()[i], expected[i]) << i;
        EXPECT_EQ(controller.GetAppletCameraIds()[15], 14);
    }
}

// On the register core the enable mask is read back from the board; on the camera-control core the
// state of the simulated link tells the result.
TEST(CxpController, PowerSwitchingWithItsWaits)
{
    {
        // Register core of two ports: bits beyond the board's ports are cleared.
        Board board(kDual, writeDesign("DualPower", 2920,
                                       join(forPorts({"CxpTransceiverStatus_", "CxpTransceiverDownLinkBitRate_"}, 2),
                                            {"wCxpPowerEnablePower", "rCxpPowerEnablePower"})),
                    2920);
        Controller controller(board.device(), board.hap());
        auto start = steady_clock::now();
        // 0x30 names only bits 4 and 5, and with two ports just bits 0 and 1 remain, so the mask
        // written is 0. The wait of at least 100 ms takes place even so.
        controller.PowerOn(0x30);
        EXPECT_GE(steady_clock::now() - start, milliseconds(100));
        // Starts at a value that no expected mask has, so a read that delivers nothing cannot pass
        // for 0.
        uint64_t enabled = 99;
        QHalRegisterRead(board.device(), QUON_SIM_CXP_REG_POWER_ENABLE_R, &enabled);
        EXPECT_EQ(enabled, 0u);
        // 0x32 & 0x3 leaves 2: port 1 is switched on and the surplus bits vanish.
        controller.PowerOn(0x32);
        QHalRegisterRead(board.device(), QUON_SIM_CXP_REG_POWER_ENABLE_R, &enabled);
        EXPECT_EQ(enabled, 2u);
        // Switching on adds to what is already powered: 2 becomes 3, and port 1 must not lose its
        // camera when port 0 is switched.
        controller.PowerOn(1);
        EXPECT_EQ(board.link(0).power, 1u);
        EXPECT_EQ(board.link(1).power, 1u);
        start = steady_clock::now();
        // Switching off clears only the named bits, 3 becoming 1, and waits just as switching on
        // does.
        controller.PowerOff(2);
        EXPECT_GE(steady_clock::now() - start, milliseconds(100));
        EXPECT_EQ(board.link(0).power, 1u);
        EXPECT_EQ(board.link(1).power, 0u);
    }
    {
        // Camera-control core: per port, through the core.
        setenv("QUON_CXP_WAIT_AFTER_POWERUP", "0", 1);
        Board board(kSingle, zarnexDesign(), 2915);
        Controller controller(board.device(), board.hap());
        // The variable is removed right after the construction, before any power is switched. A
        // controller that looked it up only in PowerOn would log the default wait, and later tests
        // in this process are not affected by the setting.
        unsetenv("QUON_CXP_WAIT_AFTER_POWERUP");
        // The wait set at construction (none), not the default 100 ms: told by
        // the controller's record, which a loaded machine cannot stretch as it
        // would a measured time.
        LogCapture capture("quon.genicam.CxpController=1");
        controller.PowerOn(1);
        EXPECT_TRUE(hasRecord(records(capture), "Power state changed; waiting 0 ms for camera(s) to power up"));
        EXPECT_EQ(board.link(0).power, 1u);
        EXPECT_EQ(board.link(0).cameraPowered, 1u);
        controller.PowerOff(1);
        EXPECT_EQ(board.link(0).power, 0u);
        EXPECT_EQ(board.link(0).cameraPowered, 0u);
    }
}

TEST(CxpController, PortMapsOfTheDiscoveryConfigurations)
{
    // Nibble i of a word belongs to port i, and the upper 32 bits repeat the lower ones. Read from
    // the lowest nibble, the four-port rows are permutations in lexicographic order: 0 is 0,1,2,3,
    // then 1 is 0,1,3,2, 5 is 0,3,2,1 and 23 is 3,2,1,0. Four ports have 24 orders, so 24 yields
    // all ones; two ports have 2, so 2 does. With a single port there is nothing to permute, and
    // even 7 gives the identity.
    const struct {
        uint64_t value;
        uint32_t ports;
        uint64_t word;
    } table[] = {
        {0, 4, 0x7654321076543210ull},  {1, 4, 0x7654231076542310ull},  {5, 4, 0x7654123076541230ull},
        {23, 4, 0x7654012376540123ull}, {24, 4, ~0ull},                 {0, 2, 0x7654321076543210ull},
        {1, 2, 0x7654320176543201ull},  {2, 2, ~0ull},                  {7, 1, 0x7654321076543210ull},
    };
    for (const auto& t : table)
        EXPECT_EQ(CxpController::PortMapOfDiscoveryConfig(t.value, t.ports), t.word) << t.value << " " << t.ports;

    const auto ports = forPorts({"CxpTransceiverStatus_", "CxpTransceiverDownLinkBitRate_"}, 4);
    {
        Board board(kQuadC, writeDesign("Config5", 2660, join(ports, {"CxpDiscoveryConfig"}), {{"CxpDiscoveryConfig", 5}}),
                    2660);
        // The map comes from the configuration register at construction: the design's initial
        // value 5 turns up as the word of the table row for 5 with four ports.
        Controller controller(board.device(), board.hap());
        EXPECT_EQ(controller.GetPortMap(), 0x7654123076541230ull);
        // No selector to switch: nothing happens.
        EXPECT_EQ(controller.SwitchDiscoverySelector(0x7654012376540123ull), 0);
    }
    {
        Board board(kQuadC, writeDesign("Select", 2660, join(ports, {"wDiscoverySelect", "rDiscoverySelect"})), 2660);
        Controller controller(board.device(), board.hap());
        EXPECT_EQ(controller.GetPortMap(), kIdentityPortMap);
        EXPECT_EQ(controller.SwitchDiscoverySelector(0x7654012376540123ull), 0);
        EXPECT_EQ(controller.GetPortMap(), 0x7654012376540123ull);
        // Asking for the map that is already in place succeeds too, so callers need not compare
        // first.
        EXPECT_EQ(controller.SwitchDiscoverySelector(0x7654012376540123ull), 0);
        // A port reset also takes the selector back to the identity; a map chosen before it has to
        // be chosen again.
        controller.ResetPorts();
        EXPECT_EQ(controller.GetPortMap(), kIdentityPortMap);
    }
    {
        // A board type whose selector the controller does not know.
        Board board(kOther, writeDesign("OtherSelect", 3650, {"wDiscoverySelect", "rDiscoverySelect"}), 3650);
        Controller controller(board.device(), board.hap());
        // Here the registers exist but the board type is not known, which is an error even for the
        // identity map. A design without selector registers, as above, returns 0 instead.
        EXPECT_EQ(controller.SwitchDiscoverySelector(kIdentityPortMap), -1998);
    }
}

// Works with port masks, in which bit i stands for port i and 0 stands for every port.
TEST(CxpController, ResetsAndControlCoresOverPortMasks)
{
    const auto ports = forPorts({"CxpTransceiverStatus_", "CxpTransceiverDownLinkBitRate_", "CxpControlCoreReset_"}, 4);
    Board board(kQuadC, writeDesign("Cores", 2660, ports), 2660);
    setenv("QUON_CXP_WAIT_AFTER_UPLINK_SPEED_RESET", "0", 1);
    Controller controller(board.device(), board.hap());
    unsetenv("QUON_CXP_WAIT_AFTER_UPLINK_SPEED_RESET");
    // The empty mask reaches all four ports and state 2 reads back as 6. The next call releases
    // ports 0 and 2 only, since 0x5 is binary 0101, which leaves the alternating pattern 0, 6, 0,
    // 6.
    EXPECT_EQ(controller.SetControlCoreReset(0, 2), 0);
    EXPECT_EQ(controller.SetControlCoreReset(0x5, 0), 0);
    const int32_t states[] = {0, 6, 0, 6};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(controller.cxpPort(i)->GetControlCoreReset(), states[i]) << i;
    // Held for a while, then each port gets its own state back.
    controller.HoldControlCores(6);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(controller.cxpPort(i)->GetControlCoreReset(), 6) << i;
    // The map passed here reverses the four ports, but the states must come back by port index.
    // The alternating pattern makes a mix-up visible: mirrored, it would read 6, 0, 6, 0.
    controller.RestoreControlCores(0x7654012376540123ull);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(controller.cxpPort(i)->GetControlCoreReset(), states[i]) << i;
    EXPECT_EQ(controller.SetLinkSpeed(4, 1250), -1991);
    // Success means that the board's side has the new rate, not that a link is locked; the lock is
    // the business of LockLinksAtSpeed.
    EXPECT_EQ(controller.SetLinkSpeed(2, 3125), 0);
    EXPECT_EQ(board.link(2).boardRate, 3125u);
    // A port the discovery had placed is unconnected after a reset.
    controller.cxpPort(1)->SetLinkRole(LinkRoleMaster, 0x10000);
    EXPECT_EQ(controller.CountCameraPorts(0x10000), 1u);
    // Mask 0 again covers all ports. With the role gone, port 1 no longer counts for camera
    // 0x10000 either.
    controller.ResetAllPorts(0);
    EXPECT_EQ(controller.cxpPort(1)->GetLinkRole(), LinkRoleNotConnected);
    EXPECT_EQ(controller.CountCameraPorts(0x10000), 0u);
}

// ---- Properties --------------------------------------------------------------------

struct Reading {
    const char* property;
    // The last character must be the port digit, as it also selects the port to query. Null writes
    // nothing and queries port 0, for properties without a source register or whose value the
    // simulated board supplies itself.
    const char* reg;
    uint64_t raw;
    int32_t code;
    // Holds the expected value for integer properties as well, which a double represents exactly
    // for any 32-bit integer. It is ignored in rows whose code is not 0.
    double value;
};

// Writes each row's raw value into its register and then queries the property by name on the same
// port. Rows run in order on one board, so several rows may reuse a register with new values.
void expectReadings(Controller& controller, QHalDevice* device, const std::vector<Reading>& rows)
{
    for (const auto& r : rows) {
        if (r.reg)
            QHalRegisterWrite(device, coreRegister(r.reg), r.raw);
        uint32_t index = static_cast<uint32_t>(r.reg ? std::string(r.reg).back() - '0' : 0);
        // The value type follows from the name: properties starting with CxpPower are doubles,
        // except CxpPowerStatus, which is an integer like the rest. A new property that breaks
        // this pattern needs a change here, or it fails with the wrong type code.
        const bool isDouble = std::string(r.property).find("CxpPower") == 0 && std::string(r.property) != "CxpPowerStatus";
        if (isDouble) {
            double v = -1;
            EXPECT_EQ(controller.GetProperty(r.property, &v, PropertyDouble, &index), r.code) << r.property << " " << r.raw;
            if (r.code == 0) {
                EXPECT_NEAR(v, r.value, 1e-9) << r.property << " " << r.raw;
            } else {
                EXPECT_EQ(v, -1) << "a failed read leaves the value";
            }
        } else {
            int32_t v = -1;
            EXPECT_EQ(controller.GetProperty(r.property, &v, PropertyInt32, &index), r.code) << r.property << " " << r.raw;
            if (r.code == 0) {
                EXPECT_EQ(v, static_cast<int32_t>(r.value)) << r.property << " " << r.raw;
            }
        }
    }
}

TEST(CxpControllerProperties, PowerReadingsAndStatusPerBoardGroup)
{
    {
        Board board(kQuadA, writeDesign("PropsA", 2641,
                                        join(forPorts({"CxpTransceiverGtxDrpAddress_", "CxpTransceiverGtxDrpWriteData_",
                                                       "CxpPowerSense_", "CxpPowerVin_", "CxpPowerAdIn_",
                                                       "CxpPowerStatus_", "CxpTransceiverNotInTable_",
                                                       "CxpTransceiverDisparityError_"},
                                                      4),
                                             {})),
                    2641);
        Controller controller(board.device(), board.hap());
        LogCapture capture("quon.genicam.CxpController=1");
        // Raw counts become scaled readings, for example 2500 to 1000.0 and 480 to 12.0. The
        // status is decoded from bits: 0x01 gives 1, whereas 0x03 gives 10 and still returns code
        // 0, so callers must look at the value too. The error counter is cut to its low 32 bits,
        // 0x1234567890 becoming 0x34567890.
        expectReadings(controller, board.device(),
                       {
                           {"CxpPowerSense", "CxpPowerSense_1", 2500, 0, 1000.0},
                           {"CxpPowerVin", "CxpPowerVin_2", 480, 0, 12.0},
                           {"CxpPowerAdIn", "CxpPowerAdIn_0", 6900, 0, 300.0},
                           {"CxpPowerStatus", "CxpPowerStatus_3", 0x84, 0, 9},
                           {"CxpPowerStatus", "CxpPowerStatus_3", 0x10, 0, 5},
                           {"CxpPowerStatus", "CxpPowerStatus_3", 0x01, 0, 1},
                           {"CxpPowerStatus", "CxpPowerStatus_3", 0x03, 0, 10},
                           {"CxpTransceiverDisparityError", "CxpTransceiverDisparityError_1", 0x1234567890ull, 0,
                            static_cast<double>(0x34567890)},
                       });
        EXPECT_TRUE(hasRecord(records(capture), "Failed to get PoCXP status: invalid value"));
        // Argument checks, in their order.
        double v = 0;
        // Each call below has exactly one wrong argument, so every code can be traced to its
        // cause. A port index out of range (-1009) differs from a missing index pointer (-1991).
        uint32_t index = 0, four = 4;
        EXPECT_EQ(controller.GetProperty("CxpPowerSense", &v, PropertyInt32, &index), -1990);
        EXPECT_EQ(controller.GetProperty("CxpPowerSense", &v, PropertyDouble, &four), -1009);
        EXPECT_EQ(controller.GetProperty("CxpPowerSense", nullptr, PropertyDouble, &index), -1017);
        EXPECT_EQ(controller.GetProperty("CxpPowerSense", &v, PropertyDouble, nullptr), -1991);
        // Property names are case-sensitive: the lower-case spelling gets the same code as an
        // unknown name.
        EXPECT_EQ(controller.GetProperty("cxppowersense", &v, PropertyDouble, &index), -2000);
        EXPECT_EQ(controller.GetProperty("Unknown", &v, PropertyDouble, &index), -2000);
    }
    {
        Board board(kQuadB, writeDesign("PropsB", 1875,
                                        forPorts({"CxpTransceiverGtxDrpAddress_", "CxpTransceiverGtxDrpWriteData_",
                                                  "CxpPowerShuntVoltage_", "CxpPowerBusVoltage_", "CxpPowerStatus_"},
                                                 4)),
                    1875);
        Controller controller(board.device(), board.hap());
        // The same property names draw on other registers here: CxpPowerSense comes from the shunt
        // voltage (100 gives 20.0) and CxpPowerVin from the bus voltage (3000 gives 12.0). The
        // status bits are placed differently as well, with 9 now at 0x100. A property that has no
        // source on this board and design returns -1103.
        expectReadings(controller, board.device(),
                       {
                           {"CxpPowerSense", "CxpPowerShuntVoltage_0", 100, 0, 20.0},
                           {"CxpPowerVin", "CxpPowerBusVoltage_0", 3000, 0, 12.0},
                           {"CxpPowerAdIn", nullptr, 0, -1103, 0},
                           {"CxpPowerStatus", "CxpPowerStatus_0", 0x100, 0, 9},
                           {"CxpPowerStatus", "CxpPowerStatus_0", 0x80, 0, 8},
                           {"CxpTransceiverNotInTable", nullptr, 0, -1103, 0},
                       });
    }
    {
        // Group C without the readings in the status word.
        Board board(kDual, writeDesign("PropsC", 2920,
                                       forPorts({"CxpTransceiverStatus_", "CxpTransceiverDownLinkBitRate_", "CxpPowerStatus_"}, 2)),
                    2920);
        Controller controller(board.device(), board.hap());
        // The status sits in high bits of a 64-bit word: bit 31 gives 4, bit 30 gives 1, both
        // together give 10. Bit 35 lies beyond 32 bits, so the raw values need the ull suffix.
        expectReadings(controller, board.device(),
                       {
                           {"CxpPowerSense", nullptr, 0, -1103, 0},
                           {"CxpPowerStatus", "CxpPowerStatus_1", 1ull << 31, 0, 4},
                           {"CxpPowerStatus", "CxpPowerStatus_1", 1ull << 30, 0, 1},
                           {"CxpPowerStatus", "CxpPowerStatus_1", 1ull << 35, 0, 9},
                           {"CxpPowerStatus", "CxpPowerStatus_1", 3ull << 30, 0, 10},
                       });
    }
    {
        // Group C': the power state word of the Zarnex_A1 design carries
        // current and voltage; the error counters come from the transceiver status.
        Board board(kSingle, zarnexDesign(), 2915);
        Controller controller(board.device(), board.hap());
        // No register is named, so nothing is written and the values are those the simulated board
        // reports by itself.
        expectReadings(controller, board.device(),
                       {
                           {"CxpPowerSense", nullptr, 0, 0, 250.0},
                           {"CxpPowerVin", nullptr, 0, 0, 24.0},
                           {"CxpPowerStatus", nullptr, 0, 0, 4},
                       });
        // The receiver's error count with the link up: clean, then with the
        // errors the simulated link brings.
        controller.PowerOn(1);
        // The camera has to be powered before the lock, and without a link the counts below would
        // say nothing, hence the ASSERT.
        ASSERT_EQ(controller.cxpPort(0)->LockLinksAtSpeed(1250), 0);
        int32_t errors = -1;
        uint32_t index = 0;
        EXPECT_EQ(controller.GetProperty("CxpTransceiverNotInTable", &errors, PropertyInt32, &index), 0);
        EXPECT_EQ(errors, 0);
        // The counter is put at 77 with a growth of 0 per read, so the reading is exact however
        // often the register is polled. Only this count changes; the disparity count stays at 0.
        ASSERT_EQ(quonSimCxpLinkErrors(kSingle, 0, 77, 0), 0);
        EXPECT_EQ(controller.GetProperty("CxpTransceiverNotInTable", &errors, PropertyInt32, &index), 0);
        EXPECT_EQ(errors, 77);
        EXPECT_EQ(controller.GetProperty("CxpTransceiverDisparityError", &errors, PropertyInt32, &index), 0);
        EXPECT_EQ(errors, 0);
    }
}

TEST(CxpControllerProperties, WhatThePortsReadFromTheirCameras)
{
    Board board(kSingle, zarnexDesign(), 2915);
    Controller controller(board.device(), board.hap());
    controller.PowerOn(1);
    CCxpPort& port = *controller.cxpPort(0);
    uint32_t index = 0;
    int32_t value = 0;
    // Before a lock the query itself succeeds and delivers -1, so the code alone does not tell
    // whether a camera has answered.
    EXPECT_EQ(controller.GetProperty("MagicValue", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(value, -1);
    ASSERT_EQ(port.LockLinksAtSpeed(1250), 0);
    // Fills the manifest count and location text behind XmlSize and XmlFile; ReadCameraInfo does
    // the same for the revision. The properties are queried only after both reads.
    ASSERT_EQ(port.ReadXmlLocation(), 0);
    port.ReadCameraInfo();
    EXPECT_EQ(controller.GetProperty("MagicValue", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(static_cast<uint32_t>(value), 0xC0A79AE5u);
    EXPECT_EQ(controller.GetProperty("XmlSize", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(controller.GetProperty("CameraRevision", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(value, 0x20000);
    // The filling leaves no zero in the buffer, so the text can match only if the property writes
    // its own terminator.
    std::vector<char> text(kXmlFileBytes, 'x');
    EXPECT_EQ(controller.GetProperty("XmlFile", text.data(), PropertyText, &index), 0);
    EXPECT_EQ(std::string(text.data()), port.GetXmlLocation());
    EXPECT_NE(port.GetXmlLocation().find(";Local:"), std::string::npos);
    EXPECT_EQ(controller.GetProperty("XmlFile", text.data(), PropertyInt32, &index), -1990);
}

TEST(CxpControllerProperties, LinkConfigMovesTheCameraAndRelocks)
{
    setenv("QUON_CXP_WAIT_AFTER_CAMERA_CONFIG_CHANGED", "20", 1);
    Board board(kSingle, zarnexDesign(), 2915);
    Controller controller(board.device(), board.hap());
    unsetenv("QUON_CXP_WAIT_AFTER_CAMERA_CONFIG_CHANGED");
    controller.PowerOn(1);
    CCxpPort& port = *controller.cxpPort(0);
    uint32_t index = 0;
    // The link count sits from bit 24 upwards and the speed in Mbit/s in the low bits: one link at
    // 3125 is 0x01000C35. A part that is 0 leaves that setting as the camera has it.
    uint32_t value = (1u << 24) | 3125;
    // Only a connected master takes a link configuration.
    EXPECT_EQ(controller.SetProperty("LinkConfig", &value, PropertyInt32, &index), -1208);
    ASSERT_EQ(port.LockLinksAtSpeed(1250), 0);
    port.SetLinkRole(LinkRoleMaster, 0x10000);

    // Both ends have to follow: the camera is moved to the new rate and the port locks again at
    // it, which the next two checks confirm separately.
    EXPECT_EQ(controller.SetProperty("LinkConfig", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(board.link(0).cameraRate, 3125u);
    EXPECT_EQ(port.GetLinkSpeed(), 3125);
    // The link count alone: the speed stays as the camera has it.
    value = 1u << 24;
    EXPECT_EQ(controller.SetProperty("LinkConfig", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(port.GetLinkSpeed(), 3125);
    // The speed alone.
    value = 5000;
    EXPECT_EQ(controller.SetProperty("LinkConfig", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(board.link(0).cameraRate, 5000u);
    EXPECT_EQ(port.GetLinkSpeed(), 5000);
    // A speed outside the table: nothing is written.
    ASSERT_EQ(quonSimCxpClearFaults(kSingle, 0), 0);
    // Clearing the faults also sets the count of received packets to zero, so the single packet
    // counted afterwards belongs to this call. The speed is refused before anything is sent to
    // change the camera.
    value = 7000;
    EXPECT_EQ(controller.SetProperty("LinkConfig", &value, PropertyInt32, &index), -1991);
    EXPECT_EQ(quonSimCxpReceivedCount(kSingle, 0), 1u);  // the read of the current configuration only
    EXPECT_EQ(controller.SetProperty("linkconfig", &value, PropertyInt32, &index), -2000);
    EXPECT_EQ(controller.SetProperty("LinkConfig", &value, PropertyDouble, &index), -1990);
    // More links than the camera has: the camera refuses, its code comes back.
    value = (2u << 24) | 3125;
    // Only the sign is checked because the code is the camera's own. After the refusal the camera
    // must still run at 5000, not at the 3125 asked for along with the two links.
    EXPECT_LT(controller.SetProperty("LinkConfig", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(board.link(0).cameraRate, 5000u);
}

}  // namespace
}  // namespace quon::genicam
