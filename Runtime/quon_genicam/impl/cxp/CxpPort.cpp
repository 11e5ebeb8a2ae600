// The CoaXPress port: construction, named locks, register lookup, accessors,
// transceivers, control core and indicator. The control channel is in
// CxpTransaction.cpp, the description download in CxpDescription.cpp.
#include "CxpPort.h"

#include "board/HalRefusal.h"
#include "PollPacer.h"

#include "CxpRegisters.h"
#include "InterProcessLock.h"
#include "CxpLog.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"
#include "TweakProperties.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace quon::genicam {

using templates::patterns::InterProcessLockGuard;
using templates::patterns::RecursiveMutexGuard;
using templates::platform::InterProcessLock;
using templates::platform::RecursiveMutex;

namespace {

// The transceivers answer within microseconds; a bit that has not come after
// this long will not come (a design without the register, a broken board).
constexpr auto kTransceiverWaitLimit = std::chrono::milliseconds(1000);
// Returned by the downlink change, the uplink change and the receiver reset alike when a wait ran
// out; only the log text of waitForBit tells which bit was missing.
constexpr int32_t kErrTimeout = -1997;

// Values written for a bit rate: transceiver configuration pairs of core 1
// (addresses 0x1b, 0x1c, 0x1f, 0x20) and core 2 (0xa9, 0x5e, 0x88), and the
// rate codes of cores 3 and 6 and of core 10.
struct RateRow {
    // In Mbit/s: the success message divides it by 1000, so 3125 is logged as 3.125 Gbit/s.
    int32_t rate;
    // Entry i goes to entry i of kCore1Addresses, and core2 pairs with kCore2Addresses the same
    // way; a reordering must change both sides.
    uint16_t core1[4];
    uint16_t core2[3];
    int32_t code36;  // -1: not supported
    int32_t code10;
};
// The last two rows have no values for cores 1 and 2, just zeros. Their code36 of -1 is what keeps
// findRate from handing them to any core but 10, so a new fast rate needs that -1 too.
constexpr RateRow kRates[] = {
    {1250, {0x78c0, 0x20, 0x78c0, 0x20}, {0x1010, 0x1082, 0x22}, 0, 0},
    {2500, {0x38c0, 0x20, 0x38c0, 0x20}, {0x1020, 0x1082, 0x11}, 1, 1},
    {3125, {0x78c6, 0x20, 0x78c6, 0x20}, {0x1020, 0x1083, 0x11}, 2, 2},
    {5000, {0x38c4, 0x20, 0x38c4, 0x20}, {0x1040, 0x1082, 0}, 3, 3},
    {6250, {0x38c6, 0x20, 0x38c6, 0x20}, {0x1040, 0x1083, 0}, 4, 4},
    {10000, {}, {}, -1, 5},
    {12500, {}, {}, -1, 6},
};
constexpr uint16_t kCore1Addresses[] = {0x1b, 0x1c, 0x1f, 0x20};
constexpr uint16_t kCore2Addresses[] = {0xa9, 0x5e, 0x88};

// Cores 1, 2, 3 and 6 pass false and so see only rows with a code36 of 0 or more. For 10000, false
// gives null and true gives the row whose code10 is 5. Only exact rates match; nothing is rounded
// to a neighbour.
const RateRow* findRate(int32_t rate, bool fastRatesToo)
{
    for (const auto& r : kRates)
        if (r.rate == rate && (fastRatesToo || r.code36 >= 0))
            return &r;
    return nullptr;
}

// Data-path state of the camera-control core for a control-core reset value.
int dataPathStateOf(int32_t value)
{
    // The value 6, which the constructor and every uplink change set, has no case of its own and
    // gives state 3 through the default.
    switch (value) {
    case 0: return 5;
    case 2: return 4;
    case 7: return 2;
    default: return 3;
    }
}

int ledStateOf(int32_t mode)
{
    // Used for the data-queue core only; register cores get the mode number itself. Modes 5 and 6
    // look the same there, and mode 0, 7 or an unknown one falls back to the state of mode 4.
    switch (mode) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 7;
    case 5: return 6;
    case 6: return 6;
    case 8: return 4;
    default: return 7;
    }
}

std::string hex(uint64_t v)
{
    // 64 bits need at most 16 digits and the terminator, so 24 characters hold any value. The text
    // carries no 0x; callers add it.
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

// The order of the body matters: the named locks must exist before the registers are looked up,
// since both lookups take the transceiver lock, and the registers must be known before the control
// core and the LED are written. The configured values are read last and are not needed by those
// steps.
CCxpPort::CCxpPort(int32_t portIndex, int32_t coreType, QHalDevice* device, HapDesign* hap)
    : portIndex_(portIndex),
      appletPort_(portIndex),
      hap_(hap),
      device_(device),
      coreType_(coreType),
      registers_(std::make_unique<Registers>()),
      mutex_(std::make_unique<RecursiveMutex>())
{
    // Before any claim: a refused index leaves no queue claimed behind it.
    const std::string board = "quon_genicam-board_" + std::to_string(boardIndexOrThrow(device_));
    // Each port owns a block of four queue numbers and uses the first and the last: port 2
    // receives on queue 8 and sends on queue 11. Other core types leave both at -1 and claim
    // nothing.
    if (coreType_ == kCxpDataQueueCore) {
        receiveQueue_ = 4 * portIndex_;
        sendQueue_ = 4 * portIndex_ + 3;
        receiveQueueHeld_ = QHalDataQueueAcquireLock(device_, receiveQueue_) == 0;
        // The send queue is tried only once the receive queue is held, so a false sendQueueHeld_
        // stands for either refusal. Construction goes on after it with an error record; the two
        // flags tell the destructor what to give back.
        sendQueueHeld_ = receiveQueueHeld_ && QHalDataQueueAcquireLock(device_, sendQueue_) == 0;
        if (!sendQueueHeld_)
            log(5, "", "Failed to get data queue lock for port " + std::to_string(portIndex_)
                           + "; port is already in use!");
    }
    // The first two names depend on the board alone, so all its ports contend for them, in this
    // and other processes. The third adds the port number: for board index 0 and port 1 it is
    // "quon_genicam-board_0-CCxpPort1_lock". Another process meets these locks only under exactly
    // the same names.
    transceiverLock_ = std::make_unique<InterProcessLock>(board + "-CCxpTxc_lock", true);
    communicationLock_ = std::make_unique<InterProcessLock>(board + "-CCxpCom_lock", true);
    transactionLock_ = std::make_unique<InterProcessLock>(board + "-CCxpPort" + std::to_string(portIndex_) + "_lock", true);
    // Both lookups must precede SetControlCoreReset, which compares the register found by the
    // first with the one found by the second to decide how much of the value it may write.
    ResolveRegisterNames();
    ResolvePortRegisters(portIndex_);
    SetTagMode(false);
    SetControlCoreReset(6);
    SetLedMode(1);

    using templates::platform::readTweakBool;
    using templates::platform::readTweakInt;
    commandAckTimeout_ = readTweakInt("CXP::CommandAckTimeout");
    waitAfterLinkLockFound_ = readTweakInt("CXP::WaitAfterLinkLockFound");
    skipRegisterCheckOnLinkConfig_ = readTweakBool("CXP::SkipRegisterCheckOnLinkConfig");
    enableCxp2Extensions_ = readTweakBool("CXP::EnableCxp2Extensions");
    // Goes through the setter so that an unusable setting is replaced: -1 becomes a huge unsigned
    // number, exceeds the stream packet size and ends as 2048. The record below shows the size in
    // force, not the one configured.
    SetControlPacketSize(static_cast<uint32_t>(readTweakInt("CXP::MaxControlPacketSize")));
    toleratedNitErrorsPerInterval_ = static_cast<uint32_t>(readTweakInt("CXP::ToleratedNITErrorsPerPollingInterval"));
    toleratedIntervalsOverNitThreshold_
        = static_cast<uint32_t>(readTweakInt("CXP::ToleratedPollingIntervalsOverNITErrorThreshold"));
    auto onOff = [](bool b) { return std::string(b ? "On" : "Off"); };
    log(3, "", "Using QUON_CXP_COMMAND_ACK_TIMEOUT                       (ms) = " + std::to_string(commandAckTimeout_));
    log(3, "", "Using QUON_CXP_MAX_CONTROL_PACKET_SIZE                (bytes) = " + std::to_string(controlPacketSize_));
    log(3, "", "Using QUON_CXP_WAIT_AFTER_LINK_LOCK_FOUND                (ms) = "
                   + std::to_string(waitAfterLinkLockFound_));
    log(3, "", "Using QUON_CXP_SKIP_REGISTER_CHECK_AFTER_LINK_LOCK_FOUND      = " + onOff(skipRegisterCheckOnLinkConfig_));
    log(3, "", "Using QUON_CXP_ENABLE_CXP2_EXTENSIONS                         = " + onOff(enableCxp2Extensions_));
    log(3, "", "Using QUON_CXP_TOLERATED_NIT_ERRS_PER_INTERVAL                = "
                   + std::to_string(static_cast<int32_t>(toleratedNitErrorsPerInterval_)));
    log(3, "", "Using QUON_CXP_TOLERATED_INTERVALS_OVER_NIT_ERR_THRESH        = "
                   + std::to_string(static_cast<int32_t>(toleratedIntervalsOverNitThreshold_)));
    // Mode 1 stood while the port was being set up; mode 2 is also what the destructor leaves
    // behind.
    SetLedMode(2);
}

CCxpPort::~CCxpPort()
{
    // Only the queues this port obtained: releasing another process's claim
    // would take the queue from under it.
    // A release refused leaves nothing to do here: the claim ends with the
    // device's handle at the latest.
    if (sendQueueHeld_)
        (void)QHalDataQueueReleaseLock(device_, sendQueue_);
    if (receiveQueueHeld_)
        (void)QHalDataQueueReleaseLock(device_, receiveQueue_);
    // On register cores this still takes the transceiver lock, which works because members are
    // destroyed only after this body has ended.
    SetLedMode(2);
}

tools::logging::Logger& CCxpPort::GetLogger()
{
    return cxpLogger(logger_);
}

void CCxpPort::log(int level, const std::string& fields, const std::string& message)
{
    writeCxpRecord(GetLogger(), level, fields, message);
}

bool CCxpPort::tracing()
{
    return GetLogger().isEnabled(1);
}

void CCxpPort::trace(const std::string& message)
{
    log(1, ",file=Runtime/quon_genicam/impl/CxpPort", message);
}

int32_t CCxpPort::lookup(const char* name) const
{
    // Without a loaded design every register is 0. Writes skip addresses of 0 or below, so such a
    // port passes through its register writes without touching the board.
    return hap_ ? HapGetRegisterByName(hap_, name) : 0;
}

int32_t CCxpPort::lookup(const char* prefix, int32_t number) const
{
    // The number is appended in decimal: "CxpReset_" with 1 asks for "CxpReset_1".
    return lookup((prefix + std::to_string(number)).c_str());
}

void CCxpPort::ResolveRegisterNames()
{
    // Names without a number are registers shared by the ports, in which a port finds its own bit;
    // the numbered ones belong to this connector. All of them follow portIndex_ and stay the same
    // when the applet port changes, unlike those of ResolvePortRegisters.
    InterProcessLockGuard guard(transceiverLock_.get());
    if (!hap_)
        return;
    Registers& r = *registers_;
    r.rxReset = lookup("CxpTransceiverGtxRxReset");
    r.rxPllDetect = lookup("CxpTransceiverRxPlllDet");
    r.rxResetDone = lookup("CxpTransceiverRxResetDone");
    r.drpReady = lookup("CxpTransceiverGtxDrpReady");
    r.setBitRateDone = lookup("CxpTransceiverGtxSetBitRateDone");
    r.rxStatus = lookup("CxpTransceiverRxStatus");
    r.packetSent = lookup("CxpTxCmdPacketSent");
    r.streamPacketSize = lookup("StreamPacketSize");
    r.boardControlCoreReset = lookup("CxpControlCoreReset_", portIndex_);
    r.notInTable = lookup("CxpTransceiverNotInTable_", portIndex_);
    r.drpAddress = lookup("CxpTransceiverGtxDrpAddress_", portIndex_);
    r.drpWriteData = lookup("CxpTransceiverGtxDrpWriteData_", portIndex_);
    r.setBitRate = lookup("CxpTransceiverGtxSetBitRate_", portIndex_);
    r.status = lookup("CxpTransceiverStatus_", portIndex_);
    r.downlinkBitRate = lookup("CxpTransceiverDownLinkBitRate_", portIndex_);
    r.uplinkBitRate = lookup("CxpTransceiverUpLinkBitRate_", portIndex_);
    // A design may offer the reset register under a second name, tried only when the first gave
    // nothing usable. The warning comes for a negative answer alone.
    if (coreType_ != kCxpDataQueueCore && r.boardControlCoreReset <= 0) {
        r.boardControlCoreReset = lookup("CxpReset_", portIndex_);
        if (r.boardControlCoreReset < 0)
            log(4, "", "Failed to detect CXP core interface type");
    }
}

void CCxpPort::ResolvePortRegisters(int32_t port)
{
    // These registers follow the port number passed in, which may differ from the connector's own.
    // After a call with port 2 on connector 0, commands, acknowledges and the LED use the names
    // ending in _2, until ResetPortState returns them to _0.
    InterProcessLockGuard guard(transceiverLock_.get());
    Registers& r = *registers_;
    if (hap_) {
        r.controlCoreReset = lookup("CxpControlCoreReset_", port);
        r.commandWriteData = lookup("CxpTxCmdWriteData_", port);
        r.ackData = lookup("CxpRxCmdAckPacketData_", port);
        r.ledWrite = lookup("CxpLedModeSelectWrite_", port);
        r.ledRead = lookup("CxpLedModeSelectRead_", port);
    }
    // Also reached without a design: the lookup then gives 0, which is not negative, so no warning
    // is written.
    if (coreType_ != kCxpDataQueueCore && r.controlCoreReset <= 0) {
        r.controlCoreReset = lookup("CxpReset_", portIndex_);
        if (r.controlCoreReset < 0)
            log(4, "", "Failed to detect CXP core interface type");
    }
}

void CCxpPort::ResetPortState()
{
    {
        // The inner scope lets go of the port's mutex before the registers are resolved, as that
        // step may wait for a named lock held by another process while other threads only want to
        // read a field.
        RecursiveMutexGuard guard(mutex_.get());
        linkSpeed_ = -1;
        linkRole_ = LinkRoleNotConnected;
        cameraLinkId_ = kNoLinkId;
        appletPort_ = portIndex_;
        appletLinkId_ = kNoLinkId;
    }
    ResolvePortRegisters(portIndex_);
}

int32_t CCxpPort::SetControlCoreReset(int32_t value)
{
    // Stays 0 on the register path: a refused register write throws instead, and the value is then
    // not remembered either. Only the data-queue core reports a refusal through the return code.
    int32_t code = 0;
    if (coreType_ == kCxpDataQueueCore) {
        code = QHalCameraCtrlSetPortDataPathState(device_, portIndex_, dataPathStateOf(value));
    } else {
        InterProcessLockGuard guard(transceiverLock_.get());
        const Registers& r = *registers_;
        // A board port whose control-core register is not that of its applet
        // port keeps bit 1 clear.
        const int32_t written = r.boardControlCoreReset == r.controlCoreReset ? value : (value & 5);
        // With differing registers the mask 5 leaves bits 0 and 2: 6 is written as 4 and 7 as 5.
        writeRegister(r.boardControlCoreReset, static_cast<uint64_t>(static_cast<int64_t>(written)));
    }
    {
        RecursiveMutexGuard guard(mutex_.get());
        // Keeps the value asked for, not the masked one, so GetControlCoreReset answers 6 even
        // where 4 went to the board.
        controlCoreReset_ = value;
    }
    if (code == 0)
        log(2, "", "CXP Control Core Reset set to 0x" + hex(static_cast<uint32_t>(value)));
    else
        log(4, "", "CXP Control Core Reset failed");
    return code;
}

// A refusal throws, so the steps after a failed write in the callers do not run and no code is
// returned for it.
void CCxpPort::writeRegister(int32_t address, uint64_t value)
{
    // A register the design lacks is not written at whatever its lookup gave.
    if (address > 0)
        throwIfRefused(QHalRegisterWrite(device_, address, value), "the transceiver's register", address);
}

bool CCxpPort::waitForBit(int32_t address, uint32_t bit, bool set, const char* what)
{
    // The steady clock keeps the limit from shifting when the system time is set.
    const auto end = std::chrono::steady_clock::now() + kTransceiverWaitLimit;
    PollPacer pacer;
    for (;;) {
        uint64_t v = 0;
        throwIfRefused(QHalRegisterRead(device_, address, &v), "the transceiver's register", address);
        if (((v >> bit) & 1) == (set ? 1u : 0u))
            return true;
        // Checked after the read, so the bit is read at least once and a bit that came during the
        // last pause still counts. The limit holds for one call: two waits in a row can take about
        // twice as long.
        if (std::chrono::steady_clock::now() > end) {
            log(4, ",port-mask=" + std::to_string(1u << portIndex_),
                std::string("Transceiver did not answer: ") + what);
            return false;
        }
        pacer.Pause();
    }
}

// Each core type has its own way to take a rate, but all end in the same place: a code of 0 leads
// on to the receiver reset, and the change counts as done only when that succeeds too. An
// unsupported rate gives -2075 on core 1 and -1017 on the other register cores, before anything is
// written.
int32_t CCxpPort::SetDownlinkBitRate(int32_t rate)
{
    int32_t code = 0;
    const std::string mask = ",port-mask=" + std::to_string(1u << portIndex_);
    if (coreType_ == kCxpDataQueueCore) {
        code = QHalCameraCtrlSetPortDataPathSpeed(device_, portIndex_, static_cast<uint32_t>(rate));
    } else {
        InterProcessLockGuard guard(transceiverLock_.get());
        const Registers& r = *registers_;
        const uint32_t bit = static_cast<uint32_t>(portIndex_);
        switch (coreType_) {
        case 1: {
            const RateRow* row = findRate(rate, false);
            if (!row) {
                code = -2075;
                break;
            }
            // Address first, then data, for each pair. No ready bit is polled here, so a fixed
            // pause separates the pairs; the four take at least 40 ms, with the board's
            // transceiver lock held.
            for (size_t i = 0; i < 4; ++i) {
                writeRegister(r.drpAddress, kCore1Addresses[i]);
                writeRegister(r.drpWriteData, row->core1[i]);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            break;
        }
        case 2: {
            const RateRow* row = findRate(rate, false);
            if (!row) {
                code = -1017;
                break;
            }
            // The configuration port must be free before the first pair; the loop then waits again
            // after each one, so every pair finds it ready.
            if (!waitForBit(r.drpReady, bit, true, "configuration port ready")) {
                code = kErrTimeout;
                break;
            }
            // A time-out sets code and ends the loop, leaving the remaining pairs unwritten.
            for (size_t i = 0; i < 3 && code == 0; ++i) {
                writeRegister(r.drpAddress, kCore2Addresses[i]);
                writeRegister(r.drpWriteData, row->core2[i]);
                // The value is dropped; the wait that follows reads the bit afresh and decides.
                uint64_t ignored = 0;
                throwIfRefused(QHalRegisterRead(device_, r.drpReady, &ignored), "the transceiver's register",
                               r.drpReady);
                if (!waitForBit(r.drpReady, bit, true, "configuration port ready"))
                    code = kErrTimeout;
            }
            break;
        }
        // One rate code replaces the address and data pairs: 5000 is written as 3. The done bit is
        // awaited before the write, so that an earlier change has ended, and again after it.
        case 3:
        case 6: {
            const RateRow* row = findRate(rate, false);
            if (!row) {
                code = -1017;
                break;
            }
            if (!waitForBit(r.setBitRateDone, bit, true, "bit rate done")) {
                code = kErrTimeout;
                break;
            }
            writeRegister(r.setBitRate, static_cast<uint64_t>(row->code36));
            uint64_t ignored = 0;
            throwIfRefused(QHalRegisterRead(device_, r.setBitRateDone, &ignored), "the transceiver's register",
                           r.setBitRateDone);
            if (!waitForBit(r.setBitRateDone, bit, true, "bit rate done"))
                code = kErrTimeout;
            break;
        }
        // The only register core that takes the two fast rates here: 12500 is written as 6. The
        // status register is this port's own, so bit 49 is the same for every port, whereas cores
        // 2, 3 and 6 pick the bit by port number.
        case 10: {
            const RateRow* row = findRate(rate, true);
            if (!row) {
                code = -1017;
                break;
            }
            if (!waitForBit(r.status, 49, true, "ready for a rate change")) {
                code = kErrTimeout;
                break;
            }
            writeRegister(r.downlinkBitRate, static_cast<uint64_t>(row->code10));
            uint64_t ignored = 0;
            throwIfRefused(QHalRegisterRead(device_, r.status, &ignored), "the transceiver's register", r.status);
            if (!waitForBit(r.status, 49, true, "ready for a rate change"))
                code = kErrTimeout;
            break;
        }
        default:
            code = -2031;
            break;
        }
    }
    // The receiver is reset only after a rate change that succeeded; a failed one keeps its own
    // code.
    if (code == 0)
        code = ResetTransceiver();
    if (code == 0) {
        std::ostringstream text;
        text << "Downlink transceivers set to " << rate / 1000.0 << " Gbit/s";
        log(2, mask, text.str());
    } else {
        log(5, mask, "Failed to set bitrate of downlink transceivers");
    }
    return code;
}

// Pulses the port's bit in the reset register and waits for the receiver to return. Cores 3 and 10
// have no step here and answer 0, as does the data-queue core.
int32_t CCxpPort::ResetTransceiver()
{
    if (coreType_ == kCxpDataQueueCore)
        return 0;
    log(2, "", "Performing transceiver reset...");
    const Registers& r = *registers_;
    const uint32_t bit = static_cast<uint32_t>(portIndex_);
    // The port number is the bit number: port 2 gives mask 4.
    const uint64_t mask = 1ull << bit;
    // A receiver that does not come back is a failed reset, not a link to
    // try to lock.
    bool done = true;
    switch (coreType_) {
    case 1:
        writeRegister(r.rxReset, mask);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        writeRegister(r.rxReset, 0);
        // The second wait is skipped when the PLL does not lock, so a dead receiver costs one time
        // limit, not two.
        done = waitForBit(r.rxPllDetect, bit, true, "receive PLL lock")
               && waitForBit(r.rxResetDone, bit, true, "receive reset done");
        break;
    case 2:
        writeRegister(r.rxReset, mask);
        // The done bit must first be seen to fall; otherwise the one left from before the reset
        // could pass for the new one.
        done = waitForBit(r.rxResetDone, bit, false, "receive reset started");
        writeRegister(r.rxReset, 0);
        // The wait stands before "&& done" so that it runs even when the first one failed. The
        // reset is released in either case, but both waits must succeed.
        done = waitForBit(r.rxResetDone, bit, true, "receive reset done") && done;
        break;
    case 6:
        writeRegister(r.rxReset, mask);
        writeRegister(r.rxReset, 0);
        // The status holds two bits per port, and the lower one is awaited: bit 6 for port 3.
        done = waitForBit(r.rxStatus, 2 * bit, true, "receive status");
        break;
    default:
        break;
    }
    return done ? 0 : kErrTimeout;
}

int32_t CCxpPort::SetUplinkBitRate(int32_t rate, bool* changed)
{
    // The uplink knows two speeds only: 10000 and 12500 need the high one, every other rate the
    // low one.
    const int32_t high = rate == 10000 || rate == 12500 ? 1 : 0;
    SetControlCoreReset(6);
    int32_t code = 0;
    if (coreType_ == kCxpDataQueueCore) {
        code = QHalCameraCtrlSetPortDataPathSpeed(device_, portIndex_, static_cast<uint32_t>(rate));
    } else {
        InterProcessLockGuard guard(transceiverLock_.get());
        switch (coreType_) {
        // Nothing is written for these cores; the call succeeds and only the remembered speed may
        // change.
        case 1:
        case 2:
        case 3:
        case 6:
            break;
        case 10:
            if (waitForBit(registers_->status, 49, true, "ready for a rate change"))
                writeRegister(registers_->uplinkBitRate, static_cast<uint64_t>(high));
            else
                code = kErrTimeout;
            break;
        default:
            code = -1998;
            break;
        }
    }
    const std::string mask = ",port-mask=" + std::to_string(1u << portIndex_);
    if (code == 0) {
        {
            RecursiveMutexGuard guard(mutex_.get());
            // uplinkSpeed_ starts at 2, which is neither speed, so the first success always
            // reports a change. The flag is only ever set to true: the caller must clear it
            // beforehand, and may pass null.
            if (uplinkSpeed_ != high) {
                uplinkSpeed_ = high;
                if (changed)
                    *changed = true;
            }
        }
        log(2, mask, std::string("Uplink transceivers set to ") + (high ? "high" : "low") + " speed");
    } else {
        log(5, mask, "Failed to set bitrate of uplink transceivers");
    }
    return code;
}

void CCxpPort::SetLedMode(int32_t mode)
{
    if (coreType_ == kCxpDataQueueCore) {
        // The LED only shows the state (also set on teardown): a refusal
        // changes no answer.
        (void)QHalCameraCtrlSetPortCxpLedState(device_, portIndex_, ledStateOf(mode));
        return;
    }
    // Register cores get the mode unmapped. A refused write throws here, while the data-queue core
    // ignores a refusal.
    InterProcessLockGuard guard(transceiverLock_.get());
    writeRegister(registers_->ledWrite, static_cast<uint64_t>(static_cast<int64_t>(mode)));
}

// ---- Accessors --------------------------------------------------------------------

template <typename T>
T CCxpPort::locked(const T& field)
{
    // The copy returned is made before the guard is released, so a caller gets one consistent
    // value, which may be outdated by the time it is used. Two calls in a row are not one
    // consistent view.
    RecursiveMutexGuard guard(mutex_.get());
    return field;
}

int32_t CCxpPort::GetLinkRole()
{
    return locked(linkRole_);
}

int32_t CCxpPort::GetAppletPort()
{
    return locked(appletPort_);
}

uint32_t CCxpPort::GetCameraLinkId()
{
    return locked(cameraLinkId_);
}

uint32_t CCxpPort::GetAppletLinkId()
{
    return locked(appletLinkId_);
}

int32_t CCxpPort::GetLinkSpeed()
{
    return locked(linkSpeed_);
}

int32_t CCxpPort::GetControlPacketSize()
{
    return static_cast<int32_t>(locked(controlPacketSize_));
}

int32_t CCxpPort::GetStreamPacketSize()
{
    return static_cast<int32_t>(locked(streamPacketSize_));
}

ICameraInfo* CCxpPort::GetCameraInfo()
{
    // The pointer leads to the port's own member: it must not be deleted and ends with the port.
    // The lock is let go on return and does not cover what the caller then does.
    std::lock_guard<std::mutex> guard(cameraInfoMutex_);
    return &cameraInfo_;
}

int32_t CCxpPort::GetControlCoreReset()
{
    // The last value asked for, not one read back from the board.
    return locked(controlCoreReset_);
}

int32_t CCxpPort::GetMagicValue()
{
    return locked(magicValue_);
}

int32_t CCxpPort::GetCameraRevision()
{
    // Camera information has its own mutex, apart from the one that locked() takes.
    std::lock_guard<std::mutex> guard(cameraInfoMutex_);
    return cameraInfo_.GetRevision();
}

void CCxpPort::SetTagMode(bool tagged)
{
    RecursiveMutexGuard guard(mutex_.get());
    tagged_ = tagged;
    // Every call restarts the numbering at 0, even one that leaves the mode as it was.
    nextTag_ = 0;
}

bool CCxpPort::GetTagMode()
{
    return locked(tagged_);
}

void CCxpPort::SetControlPacketSize(uint32_t bytes)
{
    // Sizes from 64 up to the stream packet size are kept. With a stream packet size of 2048, the
    // sizes 0, 63 and 4096 all become 2048, while 64 stays and leaves chunks of 32 bytes.
    RecursiveMutexGuard guard(mutex_.get());
    // Below 64 bytes a packet has no room for data after its framing (the
    // transfer cuts chunks of the size minus 32): taken as invalid like 0.
    controlPacketSize_ = bytes < 64 || bytes > streamPacketSize_ ? 2048 : bytes;
}

}  // namespace quon::genicam
