// The Camera Link HS command channel: camera memory read and written with
// GenCP requests through the channel's transmit registers, acknowledges
// collected from its receive registers, with resends and pending
// acknowledges.
#include "ClhsPort.h"

#include "ClhsCommon.h"
#include "Logging.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"
#include "PollPacer.h"
#include "protocol/ChunkedTransfer.h"
#include "protocol/GenCpBuffers.h"
#include "protocol/PacketUtils.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace quon::genicam {

using templates::patterns::RecursiveMutexGuard;

using clhs::hex;

namespace {

// One exchange carries at most 992 bytes, which is 248 whole words, so a full chunk never ends
// inside a word.
constexpr uint32_t kChunkBytes = 992;
constexpr uint32_t kReadTimeoutMs = 200;
constexpr uint32_t kWriteTimeoutMs = 2000;
constexpr int kAttempts = 3;
// A camera may keep an exchange open with pending acknowledges; one that
// never stops would hold the caller for ever.
constexpr int kMaxPendingAcks = 100;
// The longest acknowledge is a few hundred words; a receive side that keeps
// offering words is broken.
constexpr size_t kMaxAckWords = 1024;

// Transmit status has its flags in the low bits. A receive data register is read as 64 bits: the
// word is in the lower half and bit 32 says whether there is one, hence the 1ull shift.
constexpr uint64_t kTxBusy = 1u << 0;
constexpr uint64_t kTxSendError = 1u << 1;
constexpr uint64_t kTxFull = 1u << 2;
constexpr uint64_t kRxAckComplete = 1u << 0;
constexpr uint64_t kRxWordsLeft = 1u << 7;
constexpr uint64_t kRxError = 1u << 24;
constexpr uint64_t kRxWordValid = 1ull << 32;
constexpr uint32_t kSend = 1, kClear = 2;

// Milliseconds since start on a monotonic clock.
int64_t elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The comparison is strict: with 200 ms the wait still goes on at 200 and ends at 201.
bool timedOut(std::chrono::steady_clock::time_point start, uint32_t timeoutMs)
{
    return elapsedMs(start) > static_cast<int64_t>(timeoutMs);
}

// Rounds up to whole words: 6 bytes take 2 words, 8 bytes also 2, and 0 bytes none.
uint32_t wordsOf(uint32_t bytes)
{
    return (bytes + 3) / 4;
}

// The node map learns of a failed transfer through a GenICam exception.
void throwOnFailure(int32_t status, const char* what, int64_t address)
{
    if (status == 0)
        return;
    const std::string where = std::string(what) + " of 0x" + hex(uint64_t(address));
    // ExecCmd turns a send or receive failure that outlasts its attempts into
    // kErrClhsRetriesFailed, and returns kErrClhsAckTimeout only after a pending acknowledge.
    // These two codes therefore cover a silent camera; other codes become a RuntimeException.
    if (status == kErrClhsAckTimeout || status == kErrClhsRetriesFailed)
        throw GenICam::TimeoutException("Camera Link HS camera did not answer a " + where + " ("
                                        + std::to_string(status) + ")");
    throw GenICam::RuntimeException("Camera Link HS " + where + " failed: " + TransferFailureText(status));
}

}  // namespace

void CClhsPort::ReadRange(void* buffer, uint32_t address, uint32_t length)
{
    throwOnFailure(ReadPacket(address, buffer, length, kReadTimeoutMs),
                   "read", address);
}

void CClhsPort::WriteRange(const void* buffer, uint32_t address, uint32_t length)
{
    throwOnFailure(
        WritePacket(address, buffer, length, kWriteTimeoutMs),
        "write", address);
}

void CClhsPort::ThrowFailure(int32_t status, const char* what, int64_t address)
{
    throwOnFailure(status, what, address);
}

int32_t CClhsPort::ReadPacket(uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs)
{
    // The lock is held for the whole transfer with its resends, so no other thread's request can
    // come between a request and its acknowledge, or change requestId_ meanwhile.
    RecursiveMutexGuard guard(mutex_.get());
    if (!buffer && length)
        return kErrInvalidPointer;
    return transfer(false, address, static_cast<uint8_t*>(buffer), length, timeoutMs);
}

int32_t CClhsPort::WritePacket(uint32_t address, const void* buffer, uint32_t length, uint32_t timeoutMs)
{
    RecursiveMutexGuard guard(mutex_.get());
    if (!buffer && length)
        return kErrInvalidPointer;
    // The data goes through a work buffer: transfer does not write to it.
    const int32_t status = transfer(true, address, static_cast<uint8_t*>(const_cast<void*>(buffer)), length, timeoutMs);
    // Recorded for a failed status too: a write that failed part way may already have changed
    // camera memory. Only the null buffer refused above leaves no record.
    writeLog_.Record(address, length);
    return status;
}

int32_t CClhsPort::transfer(bool write, uint32_t address, uint8_t* bytes, uint32_t length, uint32_t timeoutMs)
{
    const char* what = write ? "WritePacket" : "ReadPacket";
    log(2, std::string("Start ") + what + " param: 0x" + hex(address) + " 0x" + hex(length));
    // This is the answer when the range check below refuses the transfer; nothing has been sent by
    // then.
    int32_t result = kErrRangeBeyondAddressSpace;
    if (FitsCameraAddressSpace(address, length)) {
        // 0 asks for the link's own time-out: the camera's response time.
        const uint32_t ackTimeoutMs = timeoutMs ? timeoutMs : static_cast<uint32_t>(commandTimeout_);
        result = TransferInChunks(write, address, bytes, length, kChunkBytes,
                                  [&](uint32_t at, uint32_t* words, uint32_t chunk) {
                                      // Each call is a complete exchange with its own request id
                                      // and its own attempts.
                                      const int32_t status = ExecCmd(at, words, chunk, ackTimeoutMs, write);
                                      // Logged after the exchange, with the address that follows
                                      // the chunk. The sum is made in 64 bits because a chunk at
                                      // the top of the address space ends at 0x100000000.
                                      log(2, std::string("Start ") + what + " param: 0x" + hex(uint64_t{at} + chunk)
                                                 + " 0x" + hex(chunk));
                                      return status;
                                  });
    }
    log(2, std::string("End ") + what + ": " + std::to_string(result));
    return result;
}

uint32_t CClhsPort::commandValue(uint32_t operation) const
{
    // The operation takes the low four bits, the second selector the two above, the first selector
    // the rest. Selectors 1 and 2 with kSend give (4 | 2) * 16 | 1 = 0x61. A second selector above
    // 3 would run into the first.
    return ((uint32_t{commandSelector_[0]} * 4u) | commandSelector_[1]) * 16u | operation;
}

uint16_t CClhsPort::GetRequestId()
{
    RecursiveMutexGuard guard(mutex_.get());
    return requestId_;
}

// Judges one acknowledge without any port state. The checks run from general to particular: form,
// request id, status, command, length. The buffer is written only when a read succeeds, and must
// hold length rounded up to whole words.
ClhsAckVerdict CClhsPort::EvaluateAck(const uint32_t* ack, size_t count, uint16_t requestId, uint32_t* buffer,
                                      uint32_t length, bool write)
{
    ClhsAckHeader header;
    if (const int32_t parsed = CClhsBufferRW::ParseAck(count ? ack : nullptr, count, header, write))
        return {parsed, ClhsAckVerdict::Done};
    // Tested before the status, so that an error meant for another request is not taken for this
    // one's.
    if (header.requestId != requestId)
        return {kErrClhsWrongRequestId, ClhsAckVerdict::Done};
    // Command errors end the exchange, since the same request would be refused again; other
    // statuses are worth a resend. 0x8003 becomes -32771 and is final, 0x800B becomes -32779 and
    // is retried.
    if (const int32_t status = GenCpStatusToError(header.status))
        return {status, IsGenCpCommandError(status) ? ClhsAckVerdict::Done : ClhsAckVerdict::Retry};
    if (header.commandId == kGenCpPendingAck)
        return {0, ClhsAckVerdict::Pending};
    if (header.commandId == kGenCpReadMemAck && !write) {
        const uint32_t received = header.dataLength;
        // The camera may pad a read up to the word boundary but no further. For a length of 6, 6
        // to 8 bytes are accepted, 5 are too short and 9 would need a third word.
        if (received < length)
            return {kErrClhsShortRead, ClhsAckVerdict::Done};
        if (wordsOf(received) > wordsOf(length))
            return {kErrClhsLongRead, ClhsAckVerdict::Done};
        // Data starts after the four header words. A read of no bytes may come with a null buffer,
        // which memcpy must not be given.
        if (length)
            std::memcpy(buffer, ack + 4, 4 * size_t{wordsOf(length)});
        return {0, ClhsAckVerdict::Done};
    }
    if (header.commandId == kGenCpWriteMemAck && write) {
        // A length field with bit 2 carries the length written.
        if ((header.ccdLength & 4) && header.dataLength != length)
            return {kErrInvalidPacket, ClhsAckVerdict::Done};
        return {0, ClhsAckVerdict::Done};
    }
    // An acknowledge of the other direction also ends here, such as a read acknowledge to a write.
    return {kErrClhsUnexpectedAck, ClhsAckVerdict::Done};
}

// Runs one exchange: send the request, then collect acknowledges until one settles it, with at
// most three attempts under the same request id. The caller must hold the port's mutex.
int32_t CClhsPort::ExecCmd(uint32_t address, uint32_t* words, uint32_t length, uint32_t ackTimeoutMs, bool write)
{
    log(2, "Start ExecCmd");
    bool resend = false;
    bool answered = false;
    int32_t result = 0;
    for (int attempt = 0;;) {
        // Cleared for each attempt, so the last attempt alone decides whether the request id moves
        // on.
        answered = false;
        bool retry = false;
        CClhsBufferRW codec(address, 0, write ? kGenCpWriteMem : kGenCpReadMem, requestId_,
                            reinterpret_cast<const uint8_t*>(words), length, true, resend);
        // Set after the codec is built: only the first request goes out without the resend mark.
        resend = true;
        std::vector<uint32_t> request;
        // Not retried, because the same arguments would fail again.
        if (!codec.BuildPacket(request)) {
            result = kErrInvalidPointer;
            break;
        }
        result = SendPacket(request.data(), request.size(), static_cast<uint32_t>(commandTimeout_));
        retry = result != 0;
        for (int pending = 0; result == 0;) {
            std::vector<uint32_t> ack;
            result = GetAckPacket(ack, ackTimeoutMs);
            if (result != 0) {
                // Nothing at all in this attempt: send again. After a pending
                // acknowledge the camera has the request.
                retry = pending == 0;
                break;
            }
            answered = true;
            const ClhsAckVerdict verdict = EvaluateAck(ack.data(), ack.size(), requestId_, words, length, write);
            // A pending verdict carries code 0, which keeps the loop's condition true for the next
            // receive.
            result = verdict.code;
            if (verdict.next == ClhsAckVerdict::Pending) {
                // The 100th pending acknowledge is still accepted, the 101st ends the exchange
                // without a resend. Each wait gets the full ackTimeoutMs anew, so at 200 ms a
                // camera can hold the caller for about 20 seconds.
                if (++pending <= kMaxPendingAcks)
                    continue;
                result = kErrClhsAckTimeout;
            }
            retry = verdict.next == ClhsAckVerdict::Retry;
            if (result == kErrInvalidPacket && write)
                log(2, "ExecCmd GenCpCIWritememAck: " + std::to_string(result));
            else if (result == kErrClhsUnexpectedAck)
                log(2, "ExecCmd UnexpectedAck: " + std::to_string(result));
            break;
        }
        if (!retry)
            break;
        // After the third failed attempt this code replaces the last cause, which then remains
        // only in the log.
        if (++attempt == kAttempts) {
            result = kErrClhsRetriesFailed;
            break;
        }
    }
    if (answered)
        ++requestId_;
    log(2, "End ExecCmd: " + std::to_string(result));
    return result;
}

// Waits until the transmitter is neither full nor busy. Busy alone is waited out; full and busy
// together reset the port and polling goes on; full alone is cleared once, and if seen again the
// port is reset and the wait given up.
int32_t CClhsPort::waitForTransmitter(uint32_t timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    int clears = 0;
    PollPacer pacer;
    for (;;) {
        const uint64_t status = readRegister(registers_.txStatus);
        const bool full = status & kTxFull, busy = status & kTxBusy;
        if (!full && !busy)
            return 0;
        if (full && busy) {
            ResetCLHSCommandPort();
        } else if (full) {
            writeRegister(registers_.txCommand, commandValue(kClear));
            if (++clears == 2) {
                ResetCLHSCommandPort();
                log(2, "WritePacket buffer full: " + std::to_string(kErrClhsTxBufferFull));
                return kErrClhsTxBufferFull;
            }
        }
        if (timedOut(start, timeoutMs)) {
            log(2, "WritePacket time out: " + std::to_string(kErrClhsTxTimeout));
            return kErrClhsTxTimeout;
        }
        pacer.Pause();
    }
}

int32_t CClhsPort::SendPacket(const uint32_t* words, size_t count, uint32_t timeoutMs)
{
    log(2, "Start WritePacket");
    // No wait of the port is without a limit: 0 is the link's own time-out.
    if (timeoutMs == 0)
        timeoutMs = static_cast<uint32_t>(commandTimeout_);
    // A null or empty request is refused before any register is touched.
    int32_t result = !words || count == 0 ? kErrInvalidPointer : waitForTransmitter(timeoutMs);
    if (result == 0) {
        for (size_t i = 0; i < count; ++i)
            writeRegister(registers_.txData, words[i]);
        writeRegister(registers_.txCommand, commandValue(kSend));
        // The sending phase has its own time limit, so the whole call can take about twice
        // timeoutMs.
        const auto start = std::chrono::steady_clock::now();
        PollPacer pacer;
        for (;;) {
            const uint64_t status = readRegister(registers_.txStatus);
            // Tested before busy, since a failed send that is no longer busy would otherwise count
            // as sent.
            if (status & kTxSendError) {
                log(2, "WritePacket sending error: " + std::to_string(kErrClhsTxSendError));
                result = kErrClhsTxSendError;
                break;
            }
            if (!(status & kTxBusy))
                break;
            if (timedOut(start, timeoutMs)) {
                log(2, "WritePacket time out sending: " + std::to_string(kErrClhsTxTimeout));
                result = kErrClhsTxTimeout;
                break;
            }
            pacer.Pause();
        }
        // Words of a request that did not go out would go out in front of
        // the next one (a resend's or another call's): a failed request is
        // taken out of the channel, so that the camera never carries it out.
        if (result != 0)
            writeRegister(registers_.txCommand, commandValue(kClear));
    }
    log(2, "End WritePacket: " + std::to_string(result));
    return result;
}

// Waits for a complete acknowledge, then empties the receive registers into words. On failure
// words stays empty.
int32_t CClhsPort::GetAckPacket(std::vector<uint32_t>& words, uint32_t timeoutMs)
{
    words.clear();
    log(2, "Start GetAckPacket");
    if (timeoutMs == 0)
        timeoutMs = static_cast<uint32_t>(commandTimeout_);
    const auto start = std::chrono::steady_clock::now();
    int32_t result = 0;
    uint64_t status = 0;
    PollPacer pacer;
    for (;;) {
        status = readRegister(registers_.rxStatus);
        if (status & kRxError) {
            result = kErrClhsRxError;
            log(2, "GetAckPacket rrror receive: " + std::to_string(result));
            break;
        }
        // Tested before the time limit, so an acknowledge found by the last poll still counts.
        if (status & kRxAckComplete)
            break;
        if (timedOut(start, timeoutMs)) {
            result = kErrClhsAckTimeout;
            log(2, "GetAckPacket time out: " + std::to_string(result));
            break;
        }
        pacer.Pause();
    }
    while (result == 0 && (status & kRxWordsLeft) && words.size() < kMaxAckWords) {
        const uint64_t value = readRegister(registers_.rxData);
        // The cast keeps the lower half: 0x100000005 yields 5, while a plain 5 lacks the valid bit
        // and is dropped.
        if (value & kRxWordValid)
            words.push_back(static_cast<uint32_t>(value));
        status = readRegister(registers_.rxStatus);
    }
    log(2, "End GetAckPacket: " + std::to_string(result));
    return result;
}

// Known statuses are negated so that the GenCP code stays readable in the result: 0x800E gives
// -32782. One outside the list, such as 0x8008, gives kErrClhsUnknownStatus.
int32_t CClhsPort::GenCpStatusToError(uint16_t status)
{
    if (status == 0)
        return 0;
    if ((status >= 0x8001 && status <= 0x8007) || status == 0x800B || status == 0x800E || status == 0x800F
        || status == 0x8FFF)
        return -static_cast<int32_t>(status);
    return kErrClhsUnknownStatus;
}

bool CClhsPort::IsGenCpCommandError(int32_t code)
{
    // Negation turns the order round: -32769 is 0x8001 and -32775 is 0x8007.
    return code >= -32775 && code <= -32769;
}

}  // namespace quon::genicam
