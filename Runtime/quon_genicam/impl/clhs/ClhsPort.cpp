// The Camera Link HS port: construction, the board's register lock, register
// lookup, the master mask, accessors, link detection, transceiver and
// control-core resets and the indicator. The command channel is in
// ClhsTransfer.cpp, identity and description in ClhsDescription.cpp.
#include "ClhsPort.h"

#include "board/HalRefusal.h"

#include "ClhsCommon.h"
#include "InterProcessLock.h"
#include "Logging.h"
#include "ModrunBinding.h"
#include "PollPacer.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"
#include "ThreadId.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace quon::genicam {

using templates::patterns::InterProcessLockGuard;
using templates::patterns::RecursiveMutexGuard;
using templates::platform::InterProcessLock;
using templates::platform::RecursiveMutex;

using clhs::hex;

namespace {

constexpr const char* kLoggerName = "quon.genicam.ClhsController";
// Both packet size getters and GetStreamPacketSize hand out this one value, so a change here moves
// them together.
constexpr int32_t kControlPacketSize = 992;
// The limit holds for each wait on its own. DoCoreReset and PhyConnect make two waits each, so a
// dead transceiver costs either of them about 20 ms before it goes on.
constexpr auto kGtxWaitLimit = std::chrono::milliseconds(10);

}  // namespace

// The order of the body matters: ResolveRegisterNames takes registerLock_, so the lock must exist
// first, and the packet counter can be read only once its address is known. Members not named in
// the initialiser list start from the defaults in the header, which describe a port without a
// link.
CClhsPort::CClhsPort(int32_t portIndex, int32_t boardKind, QHalDevice* device, HapDesign* hap)
    : portIndex_(portIndex),
      device_(device),
      boardKind_(boardKind),
      hap_(hap),
      mutex_(std::make_unique<RecursiveMutex>())
{
    // The name depends on the board index alone, for example "quon_genicam-board_0-reg_lock", so
    // all ports of one board contend for the same lock.
    registerLock_ = std::make_unique<InterProcessLock>(
        "quon_genicam-board_" + std::to_string(boardIndexOrThrow(device_)) + "-reg_lock", true);
    ResolveRegisterNames();
    lastPacketCounterByte_ = 0;
    // Only bits 16 to 23 of the counter are kept. This first reading is the baseline against which
    // CheckForReceiveLinkSignal looks for changes.
    if (registers_.pcsPacketCounter > 0)
        lastPacketCounterByte_ = static_cast<uint32_t>(readRegister(registers_.pcsPacketCounter) & 0xFF0000);
    readMasterMask();
}

CClhsPort::~CClhsPort() = default;

tools::logging::Logger& CClhsPort::GetLogger()
{
    // The logger is fetched on first use and the pointer kept for later calls.
    if (!logger_)
        logger_ = &tools::logging::Logging::getLogger(kLoggerName);
    return *logger_;
}

void CClhsPort::log(int level, const std::string& message)
{
    clhs::writeRecord(GetLogger(), level, message);
}

// An address of 0 or below stands for a register the applet does not have: the read yields 0 and
// the board is not touched. The write below skips such an address too and reports 0, but it hands
// the board's status back to the caller, whereas a read passes it to throwIfRefused.
uint64_t clhs::readRegister(QHalDevice* device, int32_t address)
{
    uint64_t value = 0;
    if (address > 0)
        throwIfRefused(QHalRegisterRead(device, address, &value), "the port's register", address);
    return value;
}

int32_t clhs::writeRegister(QHalDevice* device, int32_t address, uint64_t value)
{
    return address > 0 ? QHalRegisterWrite(device, address, value) : 0;
}

// Joins prefix and number, so "GtxSetup_" with 1 asks for "GtxSetup_1". Without an applet
// description the result is 0, which the register helpers treat as absent.
int32_t CClhsPort::lookup(const char* prefix, int32_t number) const
{
    return hap_ ? HapGetRegisterByName(hap_, (prefix + std::to_string(number)).c_str()) : 0;
}

uint64_t CClhsPort::readRegister(int32_t address)
{
    return clhs::readRegister(device_, address);
}

int32_t CClhsPort::writeRegister(int32_t address, uint64_t value)
{
    return clhs::writeRegister(device_, address, value);
}

void CClhsPort::ResolveRegisterNames()
{
    InterProcessLockGuard guard(registerLock_.get());
    if (hap_) {
        registers_.gtxSetup = lookup("GtxSetup_", portIndex_);
        registers_.ledMode = lookup("LEDModeWrite_", portIndex_);
        resolveChannelRegisters(portIndex_);
    }
    // The common status register is taken first and then replaced by the port's own one if the
    // applet has a numbered set. "GtxStatus_0" serves as the probe for that set whatever the port;
    // port 1 then looks up "GtxStatus_1" and keeps the common address if that lookup finds
    // nothing.
    const int32_t shared = hap_ ? HapGetRegisterByName(hap_, "GtxStatus") : 0;
    if (shared > 0)
        registers_.gtxStatus = shared;
    if (hap_ && HapGetRegisterByName(hap_, "GtxStatus_0") > 0) {
        const int32_t own = lookup("GtxStatus_", portIndex_);
        if (own > 0)
            registers_.gtxStatus = own;
    }
}

// These are the addresses that can be moved to another channel later through ResolveLinkRegisters.
// The transceiver setup, transceiver status and indicator registers are not among them and stay
// with portIndex_.
void CClhsPort::resolveChannelRegisters(int32_t channel)
{
    Registers& r = registers_;
    r.pcsSetup = lookup("PcsSetup_", channel);
    r.pcsPacketCounter = lookup("PcsPacketCounter_", channel);
    r.controlCoreReset = lookup("ClhsControlCoreReset_", channel);
    r.txData = lookup("ClhsTxCmdData_", channel);
    r.txCommand = lookup("ClhsTxCmdCommand_", channel);
    r.txStatus = lookup("ClhsTxCmdStatus_", channel);
    r.txRevision = lookup("ClhsTxRevision_", channel);
    r.rxData = lookup("ClhsRxCmdData_", channel);
    r.rxStatus = lookup("ClhsRxCmdStatus_", channel);
    r.linkRxStatus = lookup("ClhsLinkRxStatus_", channel);
}

void CClhsPort::ResolveLinkRegisters(int32_t channel)
{
    // Under the mutex: the monitor thread may be reading the addresses.
    RecursiveMutexGuard guard(mutex_.get());
    if (hap_)
        resolveChannelRegisters(channel);
}

// "QUON_CLHS_PORT_MASTER_MASK_<board>": the channels that are link masters,
// an unsigned decimal number read as a stream would (leading blanks skipped,
// digits up to the first other character).
void CClhsPort::readMasterMask()
{
    // Bit n stands for channel n, so the default of 1 makes channel 0 the only master. A value of
    // "3" would add channel 1.
    masterMask_ = 1;
    const std::string name = "QUON_CLHS_PORT_MASTER_MASK_" + std::to_string(boardIndexOrThrow(device_));
    if (const char* value = std::getenv(name.c_str())) {
        std::istringstream in(value);
        uint32_t mask = 0;
        // Extraction fails when the text does not start with a number or the number does not fit
        // 32 bits; the mask then falls back to 1.
        if (in >> mask) {
            masterMask_ = mask;
        } else {
            log(5, "Failed to set CLHS port master mask from environment variable " + name + ": Invalid value "
                       + value);
            masterMask_ = 1;
        }
    }
    log(3, "Using " + name + " = 0x" + hex(masterMask_));
}

// ---- Accessors -------------------------------------------------------------------------

template <typename T>
T CClhsPort::locked(const T& field)
{
    // The field comes in by reference and goes out by value, so the copy is made while the mutex
    // is held. Passing the field by value would read it before the lock is taken.
    RecursiveMutexGuard guard(mutex_.get());
    return field;
}

int32_t CClhsPort::GetLinkRole()
{
    return locked(linkRole_);
}

int32_t CClhsPort::GetPortIndex()
{
    return locked(portIndex_);
}

int32_t CClhsPort::GetAppletPort()
{
    return locked(appletPort_);
}

uint32_t CClhsPort::GetCameraLinkId()
{
    return locked(cameraLinkId_);
}

uint32_t CClhsPort::GetAppletLinkId()
{
    return locked(appletLinkId_);
}

int32_t CClhsPort::GetLinkSpeed()
{
    return locked(linkSpeed_);
}

bool CClhsPort::IsConnected()
{
    RecursiveMutexGuard guard(mutex_.get());
    // A speed of -1 is the mark for "no link". CheckForReceiveLinkSignal replaces it with 10000
    // when its check passes, and ResetPortState puts it back; a failed check leaves the speed as
    // it was.
    return linkSpeed_ != -1;
}

bool CClhsPort::IsTransceiverLocked()
{
    return IsConnected();
}

bool CClhsPort::IsLinkConfigRegister(uint64_t address)
{
    RecursiveMutexGuard guard(mutex_.get());
    // Only these exact addresses match; 0x10005, inside the register at 0x10004, does not.
    switch (address) {
    case 0x10000: case 0x10004: case 0x10008: case 0x10010: case 0x10014:
    case 0x10018: case 0x1001C: case 0x10128: case 0x10174: return true;
    default: return false;
    }
}

int32_t CClhsPort::GetControlPacketSize()
{
    RecursiveMutexGuard guard(mutex_.get());
    return kControlPacketSize;
}

int32_t CClhsPort::GetMaxPacketSize()
{
    RecursiveMutexGuard guard(mutex_.get());
    return kControlPacketSize;
}

int32_t CClhsPort::GetStreamPacketSize()
{
    return GetMaxPacketSize();
}

ICameraInfo* CClhsPort::GetCameraInfo()
{
    // The object belongs to the port, so the pointer must not outlive it.
    return &cameraInfo_;
}

void CClhsPort::SetAppletLinkId(uint32_t id)
{
    RecursiveMutexGuard guard(mutex_.get());
    appletLinkId_ = id;
}

void CClhsPort::SetCameraLinkId(uint32_t id)
{
    RecursiveMutexGuard guard(mutex_.get());
    cameraLinkId_ = id;
}

void CClhsPort::SetAppletPort(int32_t appletPort)
{
    RecursiveMutexGuard guard(mutex_.get());
    appletPort_ = appletPort;
}

void CClhsPort::SetLinkRole(int32_t role, uint32_t cameraLinkId)
{
    // Role and camera link id change under one lock, so no other holder of the mutex sees the new
    // role with the old id.
    RecursiveMutexGuard guard(mutex_.get());
    linkRole_ = role;
    cameraLinkId_ = cameraLinkId;
}

// The camera's response time sets it; a camera that names days must not make
// every wait for the transmitter last that long.
void CClhsPort::SetCommandTimeout(int32_t ms)
{
    RecursiveMutexGuard guard(mutex_.get());
    // Zero and negative times become 1 ms, and 60000 becomes 10000.
    commandTimeout_ = std::clamp(ms, 1, 10000);
}

int32_t CClhsPort::GetCommandTimeout()
{
    return locked(commandTimeout_);
}

// Returns the port to its unconnected state. The channel registers go back to the port's own
// channel as well, which undoes an earlier ResolveLinkRegisters call for a different one.
void CClhsPort::ResetPortState()
{
    {
        RecursiveMutexGuard guard(mutex_.get());
        linkSpeed_ = -1;
        linkRole_ = LinkRoleNotConnected;
        cameraLinkId_ = kNoLinkId;
        appletPort_ = -1;
        appletLinkId_ = kNoLinkId;
    }
    ResolveLinkRegisters(portIndex_);
}

// ---- Link detection, resets, indicator -----------------------------------------------

uint32_t CClhsPort::linkStatusMask() const
{
    // The link counts as present when all bits of this mask read 0. On a shared status register,
    // port 0 looks at bits 3 and 5 and any other port at bits 4 and 6; a port with its own
    // register looks at bits 4 and 5.
    if (boardKind_ == KindSharedGtxStatus)
        return portIndex_ == 0 ? 0x28 : 0x50;
    return 0x30;
}

CClhsPort::GtxWait CClhsPort::gtxWait(GtxStep step) const
{
    // Each row is {setup, mask, expected}, and the rows must keep the order of GtxStep, which
    // indexes them. In the shared tables port 0 watches bits 0 and 1 and port 1 watches bits 0 and
    // 2. For example, kShared0 starts a reset by writing 0x7 and waiting for both bits to clear,
    // then ends it by writing 0x1 and waiting for both to be set.
    static constexpr GtxWait kShared0[] = {{0x7, 0x3, 0}, {0x1, 0x3, 0x3}, {0x2, 0x2, 0}, {0, 0x2, 0x2}};
    static constexpr GtxWait kShared1[] = {{0x7, 0x5, 0}, {0x1, 0x5, 0x5}, {0x2, 0x4, 0}, {0, 0x4, 0x4}};
    static constexpr GtxWait kOwn[] = {{0x1C, 0xF, 0x3}, {0x10, 0xF, 0xF}, {0x4, 0x4, 0}, {0, 0x4, 0x4}};
    if (boardKind_ == KindSharedGtxStatus)
        return portIndex_ == 0 ? kShared0[step] : kShared1[step];
    return kOwn[step];
}

// The receive signal alone, without the packet counter's history that the
// link monitor keeps.
bool CClhsPort::HasLinkSignal()
{
    RecursiveMutexGuard guard(mutex_.get());
    return (readRegister(registers_.gtxStatus) & 0xFFFFFFFFu & linkStatusMask()) == 0;
}

bool CClhsPort::CheckForReceiveLinkSignal()
{
    // Passes only if the status bits are clear and the packet counter byte holds still over three
    // reads. With a stored 0x120000, a reading of 0x130000 is stored and fails this call; the next
    // call passes if it reads 0x130000 three times. If the status bits already fail, the counter
    // is not read and the stored byte stays.
    RecursiveMutexGuard guard(mutex_.get());
    log(2, "Start CheckForReceiveLinkSignal");
    bool passed = (readRegister(registers_.gtxStatus) & 0xFFFFFFFFu & linkStatusMask()) == 0;
    for (int i = 0; passed && i < 3; ++i) {
        const auto counter = static_cast<uint32_t>(readRegister(registers_.pcsPacketCounter) & 0xFF0000);
        if (counter != lastPacketCounterByte_) {
            lastPacketCounterByte_ = counter;
            passed = false;
        }
    }
    if (passed)
        linkSpeed_ = 10000;
    log(2, std::string("End CheckForReceiveLinkSignal") + (passed ? "1" : "0"));
    return passed;
}

bool CClhsPort::WaitForGtxStatus(uint32_t setup, uint32_t mask, uint32_t expected)
{
    // The setup value is written once, and the status is then polled until the masked bits match.
    // The time limit is tested before each read, so a status that never matches ends in false
    // after about 10 ms.
    writeRegister(registers_.gtxSetup, setup);
    const auto start = std::chrono::steady_clock::now();
    PollPacer pacer;
    for (;;) {
        if (std::chrono::steady_clock::now() - start >= kGtxWaitLimit)
            return false;
        if ((readRegister(registers_.gtxStatus) & mask) == expected)
            return true;
        pacer.Pause();
    }
}

// Resets transceiver and control core, and leaves the core partly held in reset; PhyConnect
// releases the rest. A wait that times out is logged and the sequence carries on, so the caller
// learns of it only from the log.
void CClhsPort::DoCoreReset()
{
    SetLedMode(5);
    log(2, "Resetting XCore on channels: " + std::to_string(portIndex_));
    // The revision register stays 0 during the reset and gets its working value, with the master
    // bit, as the last write.
    writeRegister(registers_.txRevision, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ResetCtrlCore(0x3F);
    const GtxWait first = gtxWait(ResetStart), second = gtxWait(ResetEnd);
    if (!WaitForGtxStatus(first.setup, first.mask, first.expected))
        log(4, "Failed to initiate GTX reset");
    if (!WaitForGtxStatus(second.setup, second.mask, second.expected))
        log(4, "Failed to wait for GTX reset to finish");
    // Going from 0x3F to 0x32 clears bits 0, 2 and 3, while bits 1, 4 and 5 stay set.
    ResetCtrlCore(0x32);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The range test comes first because shifting a 32-bit mask by 32 or more is undefined. With
    // the default mask, port 0 writes 0xB0014 below and port 1 writes 0x30014.
    const bool master = portIndex_ < 32 && ((masterMask_ >> portIndex_) & 1);
    writeRegister(registers_.txRevision, 0x30014u | (master ? 0x80000u : 0u));
    log(2, "End DoCoreReset");
}

// Brings the transceiver up before releasing the control core. The result is true even after a
// timed-out wait, so whether a link exists has to be asked of CheckForReceiveLinkSignal.
bool CClhsPort::PhyConnect()
{
    SetLedMode(5);
    log(2, "Start PhyConnect");
    const GtxWait first = gtxWait(ConnectStart), second = gtxWait(ConnectEnd);
    if (!WaitForGtxStatus(first.setup, first.mask, first.expected))
        log(4, "Failed to initiate GTX reset on channel " + std::to_string(portIndex_));
    if (!WaitForGtxStatus(second.setup, second.mask, second.expected))
        log(4, "Failed to wait for GTX reset to finish on channel " + std::to_string(portIndex_));
    log(2, "Release XCore reset on port " + std::to_string(static_cast<int32_t>(GetCameraLinkId())));
    ResetCtrlCore(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
        RecursiveMutexGuard guard(mutex_.get());
        // The baseline is taken again after the core is released and has had 2 ms to settle;
        // otherwise counts from the bring-up would make the next link check fail.
        lastPacketCounterByte_ = static_cast<uint32_t>(readRegister(registers_.pcsPacketCounter) & 0xFF0000);
    }
    log(2, "End PhyConnect");
    return true;
}

int32_t CClhsPort::ResetCLHSCommandPort()
{
    log(2, "Start ResetCLHSCommandPort");
    // Pulses bits 0 and 2 for at least 2 ms. The closing write of 0 also releases any other reset
    // bit that was still set.
    ResetCtrlCore(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ResetCtrlCore(0);
    log(2, "End ResetCLHSCommandPort");
    return 0;
}

int32_t CClhsPort::ResetCtrlCore(uint32_t value)
{
    log(2, "Start ResetCtrlCore");
    // The value replaces the whole register and is not merged with what is there, so callers pass
    // the complete set of bits they want held.
    writeRegister(registers_.controlCoreReset, value);
    return 0;
}

uint64_t CClhsPort::GetResetReg()
{
    log(2, "Start GetResetReg");
    const uint64_t value = readRegister(registers_.controlCoreReset);
    log(2, "End GetResetReg: " + std::to_string(value));
    return value;
}

int32_t CClhsPort::SetLedMode(uint32_t mode)
{
    // On an applet without an indicator register nothing is written and the result is 0.
    return writeRegister(registers_.ledMode, mode);
}

}  // namespace quon::genicam
