// The control channel of a CoaXPress port: camera memory read and written
// through command packets, answered by acknowledge packets, on the register
// core (command and acknowledge registers) or the camera-control core (send
// and receive data queues).
#include "board/HalRefusal.h"
#include "CxpAckDecoder.h"
#include "protocol/CxpBufferRW.h"
#include "CxpPort.h"
#include "CxpRegisters.h"
#include "GCBase.h"
#include "InterProcessLock.h"
#include "PollPacer.h"
#include "protocol/ChunkedTransfer.h"
#include "protocol/PacketUtils.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace quon::genicam {

using templates::patterns::InterProcessLockGuard;
using templates::patterns::RecursiveMutexGuard;

namespace {

constexpr int32_t kErrNullBuffer = kErrInvalidPointer;
constexpr int32_t kErrIncomplete = -1606;
constexpr int32_t kErrTimeout = -1997;
constexpr int32_t kErrByteCount = -1998;
constexpr int32_t kErrNoControlCore = -2031;
constexpr uint32_t kNodeMapTimeoutMs = 200;
constexpr uint32_t kQueueTagged = 1u << 21;
constexpr uint64_t kAckEmpty = 1ull << 33;
constexpr uint64_t kAckEnd = 1ull << 32;
constexpr uint32_t kPacketSentPolls = 500;
constexpr uint32_t kConnectionReset = 0x4000;
constexpr uint32_t kConnectionConfig = 0x4014;
// A camera names the wait of a wait acknowledge itself (up to 2^32 - 1 ms):
// each such wait is cut to this, and all waits of one packet together end
// this long after the packet's own acknowledge time.
constexpr uint32_t kMaxNamedWaitMs = 5000;
constexpr int64_t kMaxPacketWaitBeyondAckMs = 10000;
// Clears of the receive queue before its drain gives up on a queue that keeps filling.
constexpr int kMaxDrainRounds = 1024;

using Clock = std::chrono::steady_clock;

int64_t elapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Time-outs handed to the hardware-abstraction library, which takes an int.
int halTimeout(uint32_t ms)
{
    return static_cast<int>(std::min<uint32_t>(ms, INT32_MAX));
}

std::string hex(uint64_t v, int width = 0)
{
    char text[24];
    std::snprintf(text, sizeof text, "%0*llx", width, static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

// ---- Node-map access ------------------------------------------------------------

namespace {

// The node map learns of a failed transfer through a GenICam exception.
void throwOnFailure(int32_t status, const char* what, int64_t address)
{
    if (status == 0)
        return;
    const std::string where = std::string(what) + " of 0x" + hex(uint64_t(address));
    if (status == kErrTimeout)
        throw GenICam::TimeoutException("CoaXPress camera did not answer a " + where);
    throw GenICam::RuntimeException("CoaXPress " + where + " failed: " + TransferFailureText(status));
}

}  // namespace

void CCxpPort::ReadRange(void* buffer, uint32_t address, uint32_t length)
{
    throwOnFailure(ReadPacket(address, buffer, length, kNodeMapTimeoutMs),
                   "read", address);
}

void CCxpPort::WriteRange(const void* buffer, uint32_t address, uint32_t length)
{
    throwOnFailure(WritePacket(address, buffer, length,
                               kNodeMapTimeoutMs),
                   "write", address);
}

void CCxpPort::ThrowFailure(int32_t status, const char* what, int64_t address)
{
    throwOnFailure(status, what, address);
}

// ---- Reads and writes of any length ---------------------------------------------------

int32_t CCxpPort::ReadPacket(uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs)
{
    return transfer(false, address, buffer, length, AckRequired, timeoutMs);
}

int32_t CCxpPort::WritePacket(uint32_t address, const void* buffer, uint32_t length, uint32_t timeoutMs)
{
    const int32_t mode = address == kConnectionReset ? AckNone : address == kConnectionConfig ? AckOptional
                                                                                               : AckRequired;
    RecursiveMutexGuard guard(mutex_.get());
    const int32_t status = transfer(true, address, const_cast<void*>(buffer), length, mode, timeoutMs);
    // A connection reset returns the camera's link settings to their defaults.
    if (address == kConnectionReset)
        writeLog_.RecordEverything();
    else
        writeLog_.Record(address, length);
    return status;
}

int32_t CCxpPort::transfer(bool write, uint32_t address, void* buffer, uint32_t length, int32_t mode,
                           uint32_t timeoutMs)
{
    if (!buffer && length)
        return kErrNullBuffer;
    if (!FitsCameraAddressSpace(address, length))
        return kErrRangeBeyondAddressSpace;
    RecursiveMutexGuard guard(mutex_.get());
    // Register-sized transfers keep their words off the heap.
    const size_t words = (uint64_t{length} + 3) / 4;
    uint32_t registerWords[16] = {};
    std::vector<uint32_t> largeWords;
    uint32_t* work = registerWords;
    if (words > std::size(registerWords)) {
        largeWords.assign(words, 0);
        work = largeWords.data();
    }
    if (write && length)
        std::memcpy(work, buffer, length);
    // Whole words: the chunks are handed on as word buffers.
    const uint32_t chunk = (controlPacketSize_ - 32) & ~3u;
    int32_t status = 0;
    for (uint64_t offset = 0; offset < length && status == 0; offset += chunk) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(chunk, length - offset));
        const auto at = static_cast<uint32_t>(address + offset);
        if (tracing())
            trace("Start ReadPacket param: address 0x" + hex(at) + " length 0x" + hex(n));
        status = ExecuteTransaction(write, at, work + offset / 4, n, mode, timeoutMs);
    }
    if (!write && status == 0 && length)
        std::memcpy(buffer, work, length);
    return status;
}

// ---- One transaction ------------------------------------------------------------

int32_t CCxpPort::ExecuteTransaction(bool write, uint32_t address, uint32_t* buffer, uint32_t length, int32_t mode,
                                     uint32_t timeoutMs)
{
    if (!buffer)
        return kErrNullBuffer;
    RecursiveMutexGuard guard(mutex_.get());
    // 0 asks for the link's own time-out: the camera's acknowledge time.
    if (timeoutMs == 0)
        timeoutMs = static_cast<uint32_t>(std::max(commandAckTimeout_, 1));
    // A register core whose design lacks the command or acknowledge register
    // has no control channel (reading "register 0" would never end a packet).
    if (coreType_ != kCxpDataQueueCore && (registers_->commandWriteData <= 0 || registers_->ackData <= 0)) {
        log(5, "", "No CXP control packet registers for port " + std::to_string(portIndex_));
        return kErrNoControlCore;
    }
    int32_t status = 0;
    bool cleaned = false;
    // The whole transaction, from the drain to the last acknowledge, is this
    // process's alone on the port.
    InterProcessLockGuard transaction(transactionLock_.get());
    const uint32_t words = static_cast<uint32_t>((uint64_t{length} + 3) / 4);
    if (tracing())
        trace("Read Packet - Port: " + std::to_string(portIndex_) + " RegisterAddress: 0x" + hex(address)
              + " Size: " + std::to_string(words) + " TimeOut: " + std::to_string(timeoutMs));
    const bool queueCore = coreType_ == kCxpDataQueueCore;
    // Reads wait for an acknowledge; only writes may skip or tolerate its absence.
    if (!write && mode != AckRequired)
        return kErrTooShort;
    Progress p;
    uint32_t& done = p.done;
    while (status == 0 && done < words && p.goOn) {
        const uint8_t tag = tagged_ ? nextTag_++ : 0;
        CCxpBufferRW codec(address + 4 * done, write ? buffer + done : nullptr, words - done,
                           (controlPacketSize_ - 8) / 4, tagged_, tag, write);
        const uint32_t first = queueCore ? (tagged_ ? kQueueTagged : 0u)
                                         : (tagged_ ? kCxpTaggedCommandPacket : kCxpCommandPacket);
        std::vector<uint32_t>& packet = packetWords_;  // kept: no allocation per packet
        packet.clear();
        uint32_t dataWords = 0;
        if (!codec.BuildCommand(packet, dataWords, first)) {
            log(5, "", "Failed to create command packet.");
            status = kErrInvalidPacket;
            break;
        }
        if (queueCore)
            packet[0] = (packet[0] & 0xFFFF0000u) | ((static_cast<uint32_t>(packet.size()) - 1) & 0xFFFFu);

        InterProcessLockGuard communication(communicationLock_.get());
        // What is left in the receive queue is cleaned only under the lock:
        // without it, the acknowledge of another process's packet (one
        // stopped between its send and its read) would be thrown away.
        if (!cleaned) {
            cleaned = true;
            if ((status = cleanDataBuffer()) != 0)
                break;
        }
        status = sendPacket(packet, timeoutMs);
        if (mode == AckNone) {
            if (status == 0)
                done += dataWords;
            continue;
        }
        if (mode != AckRequired && mode != AckOptional) {
            status = kErrTooShort;
            break;
        }
        if (status != 0)
            break;
        const uint32_t before = done;
        status = handleAcknowledges(write, codec, buffer, words, dataWords, tag, timeoutMs, p);
        if (write && status == 0)
            done += dataWords;
        if (status == kErrTimeout && mode == AckOptional) {
            log(3, "", "Did not receive optional ACK.");
            done += dataWords;
            status = 0;
        }
        // A read answered without its data is asked again, within the
        // transaction's repeat budget.
        if (!write && status == 0 && done == before && !p.resent) {
            if (p.repeatBudget-- <= 0)
                status = kErrIncomplete;
        }
    }
    if (status == 0 && done < words)
        status = kErrIncomplete;
    return status;
}

int32_t CCxpPort::handleAcknowledges(bool write, const CCxpBufferRW& codec, uint32_t* buffer, uint32_t words,
                                     uint32_t& packetDataWords, uint8_t tag, uint32_t timeoutMs, Progress& p)
{
    AckDecoding d;
    d.tagged = tagged_;
    d.registerCore = coreType_ != kCxpDataQueueCore;
    d.write = write;
    d.tag = tag;
    d.buffer = buffer;
    d.words = words;
    d.done = p.done;
    const auto ackTime
        = static_cast<uint32_t>(std::clamp<int64_t>(std::max<int64_t>(commandAckTimeout_, timeoutMs), 1, INT32_MAX));
    d.waitTime = ackTime;
    d.repeatBudget = p.repeatBudget;
    // The waits a camera asks for are cut, each and all together: the
    // caller's thread is not the camera's to keep.
    const uint32_t namedWaitCap = std::max(ackTime, kMaxNamedWaitMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(int64_t{ackTime} + kMaxPacketWaitBeyondAckMs);
    d.traced = tracing();
    int32_t status = 0;
    std::vector<uint32_t>& list = ackWords_;  // kept: no allocation per acknowledge
    // The first wait is the acknowledge time itself: the deadline, just
    // set, lies 10 s beyond it, so the clock need not be asked again.
    bool first = true;
    while (status == 0 && d.waitsLeft > 0 && !d.finished) {
        d.keepWaiting = false;
        list.clear();
        uint32_t wait = d.waitTime;
        if (!first) {
            const int64_t left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                status = kErrTimeout;
                break;
            }
            wait = static_cast<uint32_t>(std::min<int64_t>(d.waitTime, left));
        }
        first = false;
        status = waitForPacketData(wait, list);
        if (status == 0)
            status = readPacketData(wait, list);
        if (status != 0)
            break;
        if (list.empty()) {
            status = kErrTooShort;
            break;
        }
        status = DecodeAcknowledges(codec, list.data(), list.size(), d);
        d.waitTime = std::min(d.waitTime, namedWaitCap);
        for (const auto& [level, text] : d.records)
            log(level, level == 1 ? ",file=Runtime/quon_genicam/impl/CxpPort" : "", text);
        d.records.clear();
        if (!d.keepWaiting)
            break;
    }
    p.done = d.done;
    p.repeatBudget = d.repeatBudget;
    p.goOn = d.goOn;
    p.resent = d.resend;
    if (d.resend)
        packetDataWords = 0;  // the same packet goes out again
    // Wait and tentative acknowledges until the waits ran out: the camera
    // never confirmed the packet.
    if (status == 0 && !d.finished)
        status = kErrTimeout;
    return status;
}

// ---- The two cores ----------------------------------------------------------------

int32_t CCxpPort::cleanDataBuffer()
{
    int32_t status = 0;
    int discarded = 0;
    if (coreType_ == kCxpDataQueueCore) {
        int waiting;
        for (int round = 0;
             round < kMaxDrainRounds && (waiting = countOrCode(templates::hal::dataQueueWords(device_, receiveQueue_))) > 0; ++round) {
            discarded += waiting;
            if (const int cleared = QHalDataQueueClear(device_, receiveQueue_); cleared < 0) {
                status = cleared;
                break;
            }
        }
    } else {
        // Bounded: a core that never reports empty must not hold the port forever.
        for (uint32_t reads = 0; reads < (1u << 16); ++reads) {
            uint64_t v = 0;
            status = QHalRegisterRead(device_, registers_->ackData, &v);
            if (status != 0 || (v & kAckEmpty))
                break;
            ++discarded;
        }
    }
    if (tracing())
        trace("Clean data buffer - Port: " + std::to_string(portIndex_) + " Data: " + std::to_string(discarded)
              + " Status: " + std::to_string(status));
    return status;
}

int32_t CCxpPort::sendPacket(const std::vector<uint32_t>& packet, uint32_t timeoutMs)
{
    if (coreType_ == kCxpDataQueueCore) {
        const uint32_t bytes = static_cast<uint32_t>(4 * packet.size());
        // The caller's time-out: the transfer's own limit, also for the send.
        const int written = QHalDataQueueWriteBufferLong(device_, sendQueue_, packet.data(), bytes,
                                                         halTimeout(timeoutMs));
        if (written < 0)
            return written;
        return static_cast<uint32_t>(written) == bytes ? 0 : kErrByteCount;
    }
    const Registers& r = *registers_;
    // A word refused leaves a broken packet: the send fails with the library's code.
    const auto send = [&](uint64_t word) { return QHalRegisterWrite(device_, r.commandWriteData, word); };
    if (const int code = send(0x00000001FBFBFBFBull); code < 0)
        return code;
    for (uint32_t w : packet)
        if (const int code = send(w); code < 0)
            return code;
    if (const int code = send(Crc32Words(packet.data() + 1, packet.size() - 1)); code < 0)
        return code;
    if (const int code = send(0x00000003FDFDFDFDull); code < 0)
        return code;
    uint64_t sent = 0;
    uint32_t left = kPacketSentPolls;
    const uint32_t bit = static_cast<uint32_t>(appletPort_);
    while (!((sent >> bit) & 1) && left > 0) {
        if (const int code = QHalRegisterRead(device_, r.packetSent, &sent); code < 0)
            return code;
        --left;
    }
    if (tracing())
        trace("Read Packet - Packet send: 0x" + hex(sent) + " Counter: " + std::to_string(left));
    return 0;
}

int32_t CCxpPort::waitForPacketData(uint32_t timeoutMs, std::vector<uint32_t>& words)
{
    // The clock is read once a poll finds nothing: an acknowledge that is
    // already there (most are) costs no clock read.
    const bool traced = tracing();
    Clock::time_point start = traced ? Clock::now() : Clock::time_point();
    auto pastTimeout = [&](int64_t& elapsed) {
        if (start == Clock::time_point()) {
            start = Clock::now();
            elapsed = 0;
        } else {
            elapsed = elapsedMs(start);
        }
        return elapsed > timeoutMs;
    };
    int64_t elapsed = 0;
    int32_t status = 0;
    // The board's communication lock is held: it is let go between polls, so
    // the other ports of the board are served while this one waits.
    PollPacer pacer;
    if (coreType_ == kCxpDataQueueCore) {
        for (;;) {
            const int waiting = countOrCode(templates::hal::dataQueueWords(device_, receiveQueue_));
            if (waiting < 0) {
                status = waiting;
                break;
            }
            if (waiting > 0)
                break;
            if (pastTimeout(elapsed)) {
                status = kErrTimeout;
                break;
            }
            pacer.Pause(communicationLock_.get());
        }
    } else {
        for (;;) {
            uint64_t v = 0;
            status = QHalRegisterRead(device_, registers_->ackData, &v);
            if (status != 0)
                break;
            if (!(v & kAckEmpty)) {
                words.push_back(static_cast<uint32_t>(v));
                break;
            }
            if (pastTimeout(elapsed)) {
                log(4, "", "Timeout while waiting for CXP Packet after " + std::to_string(elapsed) + "ms");
                status = kErrTimeout;
                break;
            }
            pacer.Pause(communicationLock_.get());
        }
    }
    if (traced)
        trace("WaitForPacketData - Status: " + std::to_string(status) + " Stop: " + std::to_string(elapsedMs(start))
              + " Size: " + std::to_string(words.size()));
    return status;
}

int32_t CCxpPort::readPacketData(uint32_t timeoutMs, std::vector<uint32_t>& words)
{
    // The data-queue core leaves its time-outs to quon_hal: its start time
    // is read for the trace only.
    const bool traced = tracing();
    const bool queueCore = coreType_ == kCxpDataQueueCore;
    const auto start = traced || !queueCore ? Clock::now() : Clock::time_point();
    int32_t status = 0;
    if (queueCore) {
        uint32_t header = 0;
        const int got = countOrCode(templates::hal::dataQueueReadLong(device_, receiveQueue_, &header, 4, 0));
        if (got != 4) {
            status = got < 0 ? got : got == 0 ? kErrTimeout : kErrByteCount;
        } else {
            words.assign(header & 0xFFFF, 0);
            uint32_t have = 0;  // bytes
            const uint32_t want = static_cast<uint32_t>(4 * words.size());
            while (have < want) {
                const int n = countOrCode(templates::hal::dataQueueReadLong(
                    device_, receiveQueue_, reinterpret_cast<uint8_t*>(words.data()) + have, want - have,
                    halTimeout(timeoutMs)));
                if (n <= 0) {
                    status = n < 0 ? n : kErrTimeout;
                    break;
                }
                have += static_cast<uint32_t>(n);
            }
        }
    } else {
        PollPacer pacer;
        for (;;) {
            uint64_t v = 0;
            status = QHalRegisterRead(device_, registers_->ackData, &v);
            if (status != 0)
                break;
            if (v & kAckEnd)
                break;
            if (!(v & kAckEmpty))
                words.push_back(static_cast<uint32_t>(v));
            else
                pacer.Pause(communicationLock_.get());
            if (elapsedMs(start) > timeoutMs) {
                status = kErrTimeout;
                break;
            }
        }
    }
    if (traced)
        trace("ReadPacketData - Status: " + std::to_string(status) + " Stop: " + std::to_string(elapsedMs(start))
              + " Size: " + std::to_string(words.size()));
    return status;
}

}  // namespace quon::genicam
