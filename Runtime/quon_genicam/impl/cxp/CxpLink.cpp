// The link of a CoaXPress port: bring-up at one bit rate (lock search on the
// receiver's error counter, then the camera's magic number), its health
// judged from the growth of that counter, and the port's place in the camera
// topology.
#include "CxpPort.h"

#include "board/HalRefusal.h"

#include "CxpRegisters.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"

#include <chrono>
#include <cstdio>
#include <sched.h>
#include <thread>

namespace quon::genicam {

using templates::patterns::RecursiveMutexGuard;

namespace {

constexpr uint32_t kCxpMagic = 0xC0A79AE5u;
constexpr uint32_t kStandardRegister = 0x0000;
constexpr uint32_t kAccessTimeoutMs = 200;
constexpr int32_t kErrNoLock = -1020;
constexpr int32_t kErrLinkNotUsable = -1200;
// With a window of 5 ms each, ten attempts bound the search itself to about 50 ms, core resets not
// counted.
constexpr int kLockAttempts = 10;
// A lock counts once the receiver saw no error this many reads in a row
// within the search window of one attempt.
constexpr int kCleanReadsForLock = 100;
constexpr auto kLockWindow = std::chrono::milliseconds(5);
constexpr uint32_t kCounterModulo = 1u << 24;

}  // namespace

// Where the error count comes from depends on the core: a register of its own for types 1, 2, 3
// and 6, the low 24 bits of the status word for the others. An unknown core yields all ones, which
// is never zero, so a lock search on it cannot succeed.
uint64_t CCxpPort::ReadLinkErrorRegister()
{
    const Registers& r = *registers_;
    uint64_t value = 0;
    switch (coreType_) {
    case 1:
    case 2:
    case 3:
    case 6:
        throwIfRefused(QHalRegisterRead(device_, r.notInTable, &value), "the link's register", r.notInTable);
        return value;
    case 10:
    case kCxpDataQueueCore:
        throwIfRefused(QHalRegisterRead(device_, r.status, &value), "the link's register", r.status);
        return value & 0xFFFFFF;
    default:
        log(4, "", "Failed to check transceiver lock: Invalid GTX interface");
        return 0xFFFFFFFFull;
    }
}

// Polls for an unbroken run of zero error readings, then lets the core's lock bit decide where
// there is one. A single nonzero reading starts the count again. The port's mutex is held for the
// whole window.
int32_t CCxpPort::WaitForLinkLock()
{
    RecursiveMutexGuard guard(mutex_.get());
    const auto start = std::chrono::steady_clock::now();
    int clean = 0;
    bool found = false;
    while (std::chrono::steady_clock::now() - start < kLockWindow) {
        if (ReadLinkErrorRegister() != 0) {
            // The count has to exceed 100, so the 101st zero reading in a row ends the search.
            clean = 0;
        } else if (++clean > kCleanReadsForLock) {
            found = true;
            break;
        }
    }
    if (!found)
        return kErrNoLock;
    const auto elapsed
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    log(3, "", "Port " + std::to_string(portIndex_) + ": link lock found after " + std::to_string(elapsed) + " ms");
    uint64_t status = 0;
    switch (coreType_) {
    case 6:
        throwIfRefused(QHalRegisterRead(device_, registers_->rxStatus, &status), "the link's register",
                       registers_->rxStatus);
        // Each port has two bits in this word and the upper one is tested: bit 1 for port 0, bit 7
        // for port 3.
        return (status >> (2 * portIndex_ + 1)) & 1 ? 0 : kErrNoLock;
    case 10:
    case kCxpDataQueueCore:
        throwIfRefused(QHalRegisterRead(device_, registers_->status, &status), "the link's register",
                       registers_->status);
        return (status >> 48) & 1 ? 0 : kErrNoLock;
    // These cores have no lock bit read here, so the clean readings alone are the proof.
    default:
        return 0;
    }
}

// Holds the core in reset, changes the rate, searches for lock, and then checks that the camera
// really answers. linkSpeed_ takes the new rate only at the very end; once the rate change has
// been tried, a failure sets it to -1, which IsConnected reports as not connected.
int32_t CCxpPort::LockLinksAtSpeed(int32_t rate)
{
    const std::string step = "[CXP::LockLinksAtSpeed] ... ";
    // A failure here leaves linkSpeed_ as it was, since the rate has not been touched yet.
    if (int32_t code = SetControlCoreReset(6))
        return code;
    log(2, "", step + "CXP control core reset.");
    // From here on the link runs at the new rate, or not at all: a port that
    // does not come up again is no longer connected at its old speed.
    if (int32_t code = SetDownlinkBitRate(rate)) {
        RecursiveMutexGuard guard(mutex_.get());
        linkSpeed_ = -1;
        return code;
    }
    log(2, "", step + "Downlink transceiver bitrate set.");
    int32_t result = kErrNoLock;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (int32_t code = SetControlCoreReset(2)) {
            result = code;
            break;
        }
        log(2, "", step + "CXP control core reset.");
        result = WaitForLinkLock();
        // Only a missing lock is worth another attempt. On success the core is released with 0;
        // otherwise it goes back to 6 before the next round.
        if (result != kErrNoLock) {
            SetControlCoreReset(0);
            break;
        }
        SetControlCoreReset(6);
        sched_yield();
    }
    log(2, "", step + "Waiting for link synchronisation done." + std::to_string(result));
    if (result != 0) {
        RecursiveMutexGuard guard(mutex_.get());
        linkSpeed_ = -1;
        return result;
    }
    log(2, "", "Waiting " + std::to_string(waitAfterLinkLockFound_) + " milliseconds");
    if (waitAfterLinkLockFound_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(waitAfterLinkLockFound_));
    // With the check skipped, the lock alone makes the link count as connected and no packet is
    // sent.
    if (GetSkipRegisterCheck()) {
        RecursiveMutexGuard guard(mutex_.get());
        TakeHealthBaseline();
        linkSpeed_ = rate;
        return 0;
    }
    uint32_t raw = 0;
    // The guard is taken after the read, so this method does not itself hold the mutex over a
    // timeout of up to 200 ms.
    const int32_t read = ReadPacket(kStandardRegister, &raw, 4, kAccessTimeoutMs);
    RecursiveMutexGuard guard(mutex_.get());
    if (read != 0) {
        linkSpeed_ = -1;
        log(4, "", "Link " + std::to_string(portIndex_) + " up but register communication failed");
        return kErrLinkNotUsable;
    }
    const uint32_t magic = __builtin_bswap32(raw);
    magicValue_ = static_cast<int32_t>(magic);
    log(2, "", "[CXP::nMagicValue] ... Check magic value:" + std::to_string(magicValue_));
    // A clean receiver does not prove that control packets get through intact; the fixed value of
    // the Standard register does, so a different one rejects the link.
    if (magic != kCxpMagic) {
        linkSpeed_ = -1;
        char text[16];
        std::snprintf(text, sizeof text, "%x", magic);
        log(4, "", "Link " + std::to_string(portIndex_) + " up but received wrong magic value 0x" + text + ".");
        return kErrLinkNotUsable;
    }
    // The baseline comes before linkSpeed_, because the port counts as connected from then on and
    // a health check against an old counter value could report errors from the search.
    TakeHealthBaseline();
    linkSpeed_ = rate;
    return 0;
}

void CCxpPort::TakeHealthBaseline()
{
    const uint32_t current = static_cast<uint32_t>(ReadLinkErrorRegister());
    std::lock_guard<std::mutex> guard(healthMutex_);
    lastNitCount_ = current;
    criticalIntervalCount_ = 0;
}

// Judges the growth of the error counter since the previous call and stores the new reading, so
// every call changes the state. The tolerance is per call interval: an additional caller would
// shorten the intervals and make the check more lenient.
bool CCxpPort::IsTransceiverLocked()
{
    const uint32_t current = static_cast<uint32_t>(ReadLinkErrorRegister());
    std::lock_guard<std::mutex> guard(healthMutex_);
    const uint32_t previous = lastNitCount_;
    const uint32_t limit = (previous + toleratedNitErrorsPerInterval_) % kCounterModulo;
    // Clean while the counter moved on by less than the tolerance; the window
    // may wrap at 2^24 where the 24-bit counters do.
    const bool clean = limit > previous ? previous <= current && current < limit : current >= previous || current < limit;
    lastNitCount_ = current;
    if (clean) {
        if (criticalIntervalCount_ > 0)
            log(2, "", "Reseting Number of critical NIT polling intervals from: " + std::to_string(criticalIntervalCount_)
                           + " to zero, total NIT errors: " + std::to_string(current));
        criticalIntervalCount_ = 0;
        return true;
    }
    ++criticalIntervalCount_;
    log(2, "", "Number of critical NIT polling intervals: " + std::to_string(criticalIntervalCount_)
                   + ", total NIT errors: " + std::to_string(current));
    // Bad intervals are forgiven up to the tolerated number in a row: with 2, the third one
    // returns false. One clean interval sets the count back to zero.
    return criticalIntervalCount_ <= toleratedIntervalsOverNitThreshold_;
}

// The lock bit where the core has one; else the not-in-table counter, which
// a receiver without lock sees run on (by more than a working link's
// tolerance between two reads), without the history the link monitor keeps.
bool CCxpPort::HasLinkSignal()
{
    uint64_t status = 0;
    switch (coreType_) {
    case 6:
        throwIfRefused(QHalRegisterRead(device_, registers_->rxStatus, &status), "the link's register",
                       registers_->rxStatus);
        return (status >> (2 * portIndex_ + 1)) & 1;
    case 10:
    case kCxpDataQueueCore:
        throwIfRefused(QHalRegisterRead(device_, registers_->status, &status), "the link's register",
                       registers_->status);
        return (status >> 48) & 1;
    default: {
        const uint32_t first = static_cast<uint32_t>(ReadLinkErrorRegister());
        const uint32_t second = static_cast<uint32_t>(ReadLinkErrorRegister());
        // Unsigned subtraction followed by the modulo keeps the difference right across a wrap:
        // 0xFFFFFE followed by 3 counts as 5.
        return (second - first) % kCounterModulo < toleratedNitErrorsPerInterval_;
    }
    }
}

bool CCxpPort::IsConnected()
{
    return GetLinkSpeed() != -1;
}

// Lists the registers that shape the link itself. The default configuration at 0x4018, which
// discovery only reads, is not among them.
bool CCxpPort::IsLinkConfigRegister(uint64_t address)
{
    switch (address) {
    case 0x4000:
    case 0x4004:
    case 0x4008:
    case 0x400C:
    case 0x4010:
    case 0x4014:
        return true;
    default:
        return false;
    }
}

void CCxpPort::SetAppletPort(int32_t appletPort)
{
    RecursiveMutexGuard guard(mutex_.get());
    appletPort_ = appletPort;
}

void CCxpPort::SetAppletLinkId(uint32_t appletLinkId)
{
    RecursiveMutexGuard guard(mutex_.get());
    appletLinkId_ = appletLinkId;
}

// Role and id change under one lock, so a reader holding the mutex does not see a new role with an
// old id.
void CCxpPort::SetLinkRole(int32_t role, uint32_t cameraLinkId)
{
    RecursiveMutexGuard guard(mutex_.get());
    linkRole_ = role;
    cameraLinkId_ = cameraLinkId;
}

void CCxpPort::SetCameraLinkId(uint32_t cameraLinkId)
{
    RecursiveMutexGuard guard(mutex_.get());
    cameraLinkId_ = cameraLinkId;
}

bool CCxpPort::GetSkipRegisterCheck()
{
    RecursiveMutexGuard guard(mutex_.get());
    return skipRegisterCheckOnLinkConfig_;
}

// Takes effect when LockLinksAtSpeed next reaches its check; a bring-up already past that point is
// not changed.
void CCxpPort::SetSkipRegisterCheck(bool skip)
{
    RecursiveMutexGuard guard(mutex_.get());
    skipRegisterCheckOnLinkConfig_ = skip;
}

}  // namespace quon::genicam
