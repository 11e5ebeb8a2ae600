/*
 * Drives the PHYs by writing the design's MDIO registers, whose addresses the constructor looks up
 * by name. The calls that take a port lock access_, select that port's PHY and then chain
 * ReadRegister and WriteRegister, which take no lock themselves and reach whichever PHY was
 * selected last. Fixed sleeps pace the accesses; nothing polls for their completion. A refused
 * register access leaves as a HalRefusal exception, which also releases the lock.
 */
#include "PhyMarvel88E.h"

#include "board/HalRefusal.h"

#include "Logging.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "ThreadId.h"
#include "TweakProperties.h"

#include <chrono>
#include <string>
#include <thread>

namespace quon::genicam {
namespace {

using std::chrono::milliseconds;
using std::this_thread::sleep_for;

constexpr uint32_t kControl = 0;
// Bit 10 of this register is the link and its top two bits are the speed field.
constexpr uint32_t kSpecificStatus = 17;
// The number written here picks the extended register that kExtendedData then reaches, so the two
// are used as a pair.
constexpr uint32_t kExtendedAddress = 29;
constexpr uint32_t kExtendedData = 30;
constexpr uint16_t kLinkBit = 1u << 10;

}  // namespace

CPhyMarvel88E::CPhyMarvel88E(QHalDevice* device, HapDesign* hap) : device_(device), hap_(hap)
{
    // Without a design the addresses stay 0: writes are skipped and reads give 0, which shows as
    // link down.
    if (!hap_)
        return;
    mdioRd_ = HapGetRegisterByName(hap_, "GigE_MdioRD");
    mdioWr_ = HapGetRegisterByName(hap_, "GigE_MdioWR");
    mdioRegAddr_ = HapGetRegisterByName(hap_, "GigE_MdioRegAddr");
    mdioPhyAddr_ = HapGetRegisterByName(hap_, "GigE_MdioPhyAddr");
    mdioReadReg_ = HapGetRegisterByName(hap_, "MdioReadReg");
}

// A register the design lacks (0 or less) is not accessed. A refused access
// (the board held by another process, say) ends the PHY's set-up or poll: a
// PHY half set up must not pass for one that works.
void CPhyMarvel88E::write(int32_t address, uint64_t value)
{
    if (address <= 0)
        return;
    if (const int code = QHalRegisterWrite(device_, address, value); code < 0)
        throw HalRefusal(code, "the PHY's register " + std::to_string(address) + " could not be written (" +
                                   std::to_string(code) + ")");
}

// The selection holds for the accesses after it, so the caller keeps access_ from here to its last
// access.
void CPhyMarvel88E::select(uint32_t port) { write(mdioPhyAddr_, port); }

void CPhyMarvel88E::ReadRegister(uint32_t reg, uint16_t* value)
{
    if (!value)
        return;
    write(mdioRegAddr_, reg & 0xFF);
    write(mdioRd_, 0);
    sleep_for(milliseconds(50));
    uint64_t v = 0;
    // Without a read register v stays 0, which callers see as no link and as a finished reset.
    if (mdioReadReg_ > 0) {
        if (const int code = QHalRegisterRead(device_, mdioReadReg_, &v); code < 0)
            throw HalRefusal(code, "the PHY's register " + std::to_string(mdioReadReg_) + " could not be read (" +
                                       std::to_string(code) + ")");
    }
    *value = static_cast<uint16_t>(v);
    sleep_for(milliseconds(50));
}

void CPhyMarvel88E::WriteRegister(uint32_t reg, uint16_t value)
{
    write(mdioRegAddr_, reg & 0xFF);
    write(mdioRd_, value);
    write(mdioWr_, 0);
    sleep_for(milliseconds(100));
}

// Holds access_ for at least 1.6 seconds (100 ms, eight writes, two reads, 500 ms), so a link
// query for another port waits that long.
void CPhyMarvel88E::Init(uint32_t port)
{
    const uint32_t driverClassMask = static_cast<uint32_t>(templates::platform::readTweakInt("GIGE::DriverClassPortMask"));
    std::lock_guard<std::mutex> guard(access_);
    select(port);
    sleep_for(milliseconds(100));
    WriteRegister(kExtendedAddress, 0x001B);
    WriteRegister(kExtendedData, 0x418F);
    WriteRegister(kExtendedAddress, 0x0016);
    WriteRegister(kExtendedData, 0xA2DA);
    WriteRegister(kExtendedAddress, 0x000B);
    uint16_t v = 0;
    ReadRegister(kExtendedData, &v);
    // The mask has one bit per port: mask 1 sets bit 15 for port 0 and clears it for port 1. The
    // test for 32 keeps the shift defined.
    if (port < 32 && (driverClassMask >> port & 1))
        v = static_cast<uint16_t>(v | 0x8000);
    else
        v = static_cast<uint16_t>(v & ~0x8000);
    WriteRegister(kExtendedAddress, 0x000B);
    WriteRegister(kExtendedData, v);
    WriteRegister(kControl, 0x9140);
    // Starts with the reset bit set so that the loop reads at least once; ten reads take at least
    // a second.
    uint16_t control = 0x8000;
    int checks = 0;
    for (; checks < kResetChecks && (control & 0x8000); ++checks)
        ReadRegister(kControl, &control);
    if (control & 0x8000) {
        auto& logger = tools::logging::Logging::getLogger("quon.genicam.GbePort");
        if (logger.isEnabled(4))
            logger.log(4, "thread-id=" + std::to_string(templates::platform::currentThreadId()) + "|PHY Id '"
                              + std::to_string(port) + "': PHY stays in reset");
    }
    if (hap_) {
        // For port 1 the last name is GigeTxStart1; write skips those the design lacks.
        write(HapGetRegisterByName(hap_, "GigE_TxStart"), 1);
        write(HapGetRegisterByName(hap_, "GigE_RxEnable"), 1);
        write(HapGetRegisterByName(hap_, ("GigeTxStart" + std::to_string(port)).c_str()), 1);
    }
    sleep_for(milliseconds(500));
}

bool CPhyMarvel88E::IsLinkUp(uint32_t port)
{
    std::lock_guard<std::mutex> guard(access_);
    select(port);
    uint16_t status = 0;
    ReadRegister(kSpecificStatus, &status);
    return status & kLinkBit;
}

int32_t CPhyMarvel88E::GetLinkSpeed(uint32_t port)
{
    std::lock_guard<std::mutex> guard(access_);
    select(port);
    uint16_t status = 0;
    ReadRegister(kSpecificStatus, &status);
    // Status 0x8400 has the link bit and speed field 2, giving 10 << 2 = 40.
    return (status & kLinkBit) ? 10 << (status >> 14) : 0;
}

}  // namespace quon::genicam
