// The Camera Link port: construction, state for the controller and the GenCP
// transport over the serial channel (requests out, the receive thread,
// exchanges, reads and writes of any length, serial rates). Identity and the
// description file are in ClPortIdentity.cpp.
#include "board/HalRefusal.h"
#include "ClPort.h"

#include "InterProcessLock.h"
#include "ClLog.h"
#include "Logging.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"
#include "protocol/ChunkedTransfer.h"
#include "protocol/GenCpBuffers.h"
#include "protocol/PacketUtils.h"
#include "ThreadJoin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace quon::genicam {

using templates::patterns::RecursiveMutexGuard;
using templates::platform::InterProcessLock;
using templates::platform::RecursiveMutex;

namespace {

constexpr const char* kLoggerName = "quon.genicam.ClhsController";
constexpr const char* kSourceFile = "Runtime/quon_genicam/impl/ClPort";
// The receive thread's reads wait this long, so that closing the port does
// not wait a whole command time-out for the read in progress.
constexpr int kReceiveWaitMs = 100;
constexpr uint32_t kSbrmAddressRegister = 0x01D8;
constexpr int32_t kErrNoAnswer = -1603;
constexpr int32_t kErrWriteNotConfirmed = -1008;
constexpr int32_t kErrQueueWrite = -1103;
constexpr int32_t kErrNoRate = -1200;
constexpr uint32_t kNodeMapWriteTimeoutMs = 2000;

std::string hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8
        | p[3];
}

// The node map learns of a failed transfer through a GenICam exception.
void throwOnFailure(int32_t status, const char* what, int64_t address)
{
    if (status == 0)
        return;
    const std::string where = std::string(what) + " of 0x" + hex(static_cast<uint64_t>(address));
    if (status == kErrNoAnswer)
        throw GenICam::TimeoutException("Camera Link camera did not answer a " + where);
    throw GenICam::RuntimeException("Camera Link " + where + " failed: " + TransferFailureText(status));
}

}  // namespace

CClPort::CClPort(int32_t portIndex, QHalDevice* device)
    : device_(device), portIndex_(portIndex), mutex_(std::make_unique<RecursiveMutex>())
{
    // The lock first: a port that cannot be built must not leave a receive
    // thread running behind it.
    registerLock_ = std::make_unique<InterProcessLock>(
        "quon_genicam-board_" + std::to_string(boardIndexOrThrow(device_)) + "-reg_lock", true);
    SetHostBaudRate(9600);
    int receive = -1, transmit = -1;
    if (QHalClSerInit(device_, portIndex_, 9600, &receive, &transmit) != 0)
        receive = transmit = -1;
    receiveQueue_ = receive;
    transmitQueue_ = transmit;
    receiveRunning_ = true;
    receiveThread_ = templates::platform::LibraryThread("QgcClReceive", [this] { receiveThread(); });
    PerformSpeedDetect();
}

CClPort::~CClPort()
{
    // The camera goes back to the rate it starts at, while answers can still
    // be received.
    SelectBaudRate(9600);
    receiveRunning_ = false;
    quon::templates::platform::joinUnlessSelf(receiveThread_);
}

tools::logging::Logger& CClPort::GetLogger()
{
    std::call_once(loggerOnce_, [this] { logger_ = &tools::logging::Logging::getLogger(kLoggerName); });
    return *logger_;
}

void CClPort::log(int level, const std::string& message) { WriteLinkRecord(GetLogger(), level, message); }

void CClPort::trace(int line, const std::string& message) { WriteLinkTrace(GetLogger(), kSourceFile, line, message); }

// ---- State ---------------------------------------------------------------------------

int32_t CClPort::GetLinkRole()
{
    RecursiveMutexGuard guard(mutex_.get());
    return linkRole_;
}

int32_t CClPort::GetPortIndex() { return portIndex_; }

int32_t CClPort::GetAppletPort()
{
    RecursiveMutexGuard guard(mutex_.get());
    return appletPort_;
}

uint32_t CClPort::GetCameraLinkId()
{
    RecursiveMutexGuard guard(mutex_.get());
    return static_cast<uint32_t>(cameraLinkId_);
}

uint32_t CClPort::GetAppletLinkId()
{
    RecursiveMutexGuard guard(mutex_.get());
    return static_cast<uint32_t>(appletLinkId_);
}

int32_t CClPort::GetLinkSpeed()
{
    RecursiveMutexGuard guard(mutex_.get());
    return linkSpeed_;
}

bool CClPort::IsConnected() { return GetLinkSpeed() != -1; }
bool CClPort::IsTransceiverLocked() { return GetLinkSpeed() != -1; }
int32_t CClPort::GetControlPacketSize() { return kPacketSize; }
int32_t CClPort::GetStreamPacketSize() { return kPacketSize; }

uint32_t CClPort::GetSupportedRates()
{
    RecursiveMutexGuard guard(mutex_.get());
    return supportedRates_;
}

// A refused status is no status: its code's bits would read as a camera.
bool CClPort::IsCameraPresent()
{
    return (valueOrThrow(templates::hal::checked::QHalGetCameraStatusExtended(device_, portIndex_),
                         "the camera's status") &
            1) != 0;
}

void CClPort::ResetPortState(bool clearRates)
{
    RecursiveMutexGuard guard(mutex_.get());
    linkSpeed_ = -1;
    linkRole_ = LinkRoleNotConnected;
    cameraLinkId_ = appletPort_ = appletLinkId_ = -1;
    if (clearRates)
        supportedRates_ = 0;
}

void CClPort::SetLinkRole(int32_t role, int32_t cameraLinkId)
{
    RecursiveMutexGuard guard(mutex_.get());
    linkRole_ = role;
    cameraLinkId_ = cameraLinkId;
}

void CClPort::SetAppletLinkId(int32_t id)
{
    RecursiveMutexGuard guard(mutex_.get());
    appletLinkId_ = id;
}

void CClPort::SetAppletPort(int32_t port)
{
    RecursiveMutexGuard guard(mutex_.get());
    appletPort_ = port;
}

std::string CClPort::GetXmlFile()
{
    RecursiveMutexGuard guard(mutex_.get());
    return xmlFile_;
}

uint32_t CClPort::GetXmlSize()
{
    RecursiveMutexGuard guard(mutex_.get());
    return xmlSize_;
}

void CClPort::SetLEDState(int32_t state) { log(2, "SetLEDState: " + std::to_string(state)); }

void CClPort::SetNextRequestId(uint16_t id)
{
    RecursiveMutexGuard guard(mutex_.get());
    requestId_ = id;
}

// ---- Requests out, acknowledges in ------------------------------------------------------

int32_t CClPort::sendPacket(const std::vector<uint8_t>& packet)
{
    log(2, "Start WritePacket");
    // What the receive thread has not taken yet and anything still waiting
    // to go out belong to earlier exchanges.
    // A clearing or flush refused (the board held elsewhere) answers the
    // library's code: an exchange beside stale words would read them.
    int32_t result = std::min(0, QHalDataQueueClear(device_, receiveQueue_));
    if (result == 0)
        result = std::min(0, QHalDataQueueClear(device_, transmitQueue_));
    if (result == 0) {
        if (QHalDataQueueWriteBuffer(device_, transmitQueue_, packet.data(), static_cast<uint32_t>(packet.size()),
                                     static_cast<int>(commandTimeoutMs_))
            < 0)
            result = kErrQueueWrite;
        else
            result = std::min(0, QHalDataQueueFlush(device_, transmitQueue_));
    }
    log(2, "End WritePacket: " + std::to_string(result));
    return result;
}

bool CClPort::receiveBytes(std::vector<uint8_t>& scratch)
{
    uint32_t want = 1;
    for (;;) {
        scratch.resize(want);
        const int got = QHalDataQueueReadBuffer(device_, receiveQueue_, scratch.data(), want, kReceiveWaitMs);
        if (got <= 0)
            break;
        {
            std::lock_guard<std::mutex> guard(ackMutex_);
            receiver_.Append(scratch.data(), std::min<size_t>(static_cast<size_t>(got), want));
            while (auto ack = receiver_.TakeAck())
                acks_.push_back(std::move(*ack));
        }
        ackArrived_.notify_all();
        const int waiting = countOrCode(templates::hal::dataQueueWords(device_, receiveQueue_));
        if (waiting <= 0)
            break;
        want = static_cast<uint32_t>(std::min(waiting, static_cast<int>(ClAckReceiver::kMaxBuffered)));
    }
    return receiveRunning_;
}

void CClPort::receiveThread()
{
    std::vector<uint8_t> scratch;
    templates::platform::RepeatedStep receive("QgcClReceive");
    bool more = true;
    // A round that throws (a named lock refused) is tried again after a pause.
    while (more) {
        if (!receive.run([&] { more = receiveBytes(scratch); })) {
            more = receiveRunning_;
            std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveWaitMs));
            continue;
        }
        // A channel that failed to open has no queue to wait on.
        if (receiveQueue_ < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveWaitMs));
    }
}

std::optional<std::vector<uint8_t>> CClPort::waitForAck(uint16_t requestId)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(commandTimeoutMs_);
    std::unique_lock<std::mutex> lock(ackMutex_);
    for (;;) {
        // Answers to other requests came too late for their exchange.
        while (!acks_.empty()) {
            std::vector<uint8_t> ack = std::move(acks_.front());
            acks_.pop_front();
            if (CClBufferRet(ack.data(), ack.size()).GetRequestId() == requestId)
                return ack;
        }
        if (ackArrived_.wait_until(lock, deadline) == std::cv_status::timeout && acks_.empty())
            return std::nullopt;
    }
}

int32_t CClPort::ExecCmd(uint32_t address, uint8_t* buffer, uint32_t length, bool write)
{
    log(2, "Start ExecCmd");
    const uint16_t id = requestId_;
    const uint32_t command = write ? kGenCpWriteMem : kGenCpReadMem;
    std::vector<uint8_t> packet;
    int32_t result = kErrInvalidPointer;
    if (CClBufferRW(address, 0, command, id, write ? buffer : nullptr, length).BuildPacket(packet)) {
        {
            std::lock_guard<std::mutex> guard(ackMutex_);
            acks_.clear();
        }
        result = sendPacket(packet);
    }
    if (result == 0) {
        const auto ack = waitForAck(id);
        if (!ack) {
            result = kErrNoAnswer;
        } else {
            const CClBufferRet ret(ack->data(), ack->size());
            const uint16_t status = be16(ack->data() + 8);
            const uint16_t scdLength = ret.GetLength();
            const uint8_t* scd = ret.GetPayload();
            if (status != 0)
                result = -static_cast<int32_t>(status);  // GenCP status codes, negated
            else if (be16(ack->data() + 10) != command + 1)
                result = kErrNoAnswer;  // an answer to another command
            else if (!write)
                // A read is complete only with every byte asked for.
                result = scdLength >= length ? (std::memcpy(buffer, scd, length), 0) : kErrNoAnswer;
            else
                result = scdLength >= 4 && be32(scd) == length ? 0 : kErrWriteNotConfirmed;
        }
    }
    requestId_ = static_cast<uint16_t>(requestId_ + 1);
    log(2, "End ExecCmd: " + std::to_string(result));
    return result;
}

int32_t CClPort::ReadPacket(uint32_t address, void* buffer, uint32_t length, uint32_t)
{
    RecursiveMutexGuard guard(mutex_.get());
    log(2, "Start ReadPacket1 param: 0x" + hex(address) + " 0x" + hex(length));
    if (!buffer && length)
        return kErrInvalidPointer;
    int32_t result = kErrRangeBeyondAddressSpace;
    if (FitsCameraAddressSpace(address, length))
        result = TransferInChunks(false, address, static_cast<uint8_t*>(buffer), length, kMaxExchangeBytes,
                                  [&](uint32_t at, uint32_t* words, uint32_t chunk) {
                                      const int32_t status
                                          = ExecCmd(at, reinterpret_cast<uint8_t*>(words), chunk, false);
                                      log(2, "Start ReadPacket param: 0x" + hex(uint64_t{at} + chunk) + " "
                                                 + "0x" + hex(chunk));
                                      return status;
                                  });
    log(2, "End ReadPacket: " + std::to_string(result));
    return result;
}

int32_t CClPort::WritePacket(uint32_t address, const void* buffer, uint32_t length, uint32_t)
{
    RecursiveMutexGuard guard(mutex_.get());
    log(2, "Start WritePacket3 param: 0x" + hex(address) + " 0x" + hex(length));
    if (!buffer && length)
        return kErrInvalidPointer;
    int32_t result = kErrRangeBeyondAddressSpace;
    // The chunks are copied out of the caller's bytes, never written to them.
    if (FitsCameraAddressSpace(address, length))
        result = TransferInChunks(true, address, static_cast<uint8_t*>(const_cast<void*>(buffer)), length,
                                  kMaxExchangeBytes, [&](uint32_t at, uint32_t* words, uint32_t chunk) {
                                      return ExecCmd(at, reinterpret_cast<uint8_t*>(words), chunk, true);
                                  });
    writeLog_.Record(address, length);
    log(2, "End WritePacket: " + std::to_string(result));
    return result;
}

void CClPort::ReadRange(void* buffer, uint32_t address, uint32_t length)
{
    throwOnFailure(ReadPacket(address, buffer, length, 0), "read",
                   address);
}

void CClPort::WriteRange(const void* buffer, uint32_t address, uint32_t length)
{
    throwOnFailure(WritePacket(address, buffer, length,
                               kNodeMapWriteTimeoutMs),
                   "write", address);
}

void CClPort::ThrowFailure(int32_t status, const char* what, int64_t address)
{
    throwOnFailure(status, what, address);
}

// ---- Serial rates ----------------------------------------------------------------------

int32_t CClPort::SetHostBaudRate(int32_t rate)
{
    if (QHalClSerSetBaudrate(device_, portIndex_, rate) == 0)
        return 0;
    int receive = -1, transmit = -1;
    const int result = QHalClSerInit(device_, portIndex_, rate, &receive, &transmit);
    if (result == 0) {
        receiveQueue_ = receive;
        transmitQueue_ = transmit;
    }
    return result;
}

int32_t CClPort::SelectBaudRate(int32_t rate)
{
    // The camera and the board change rate together: no other exchange of
    // this port may run in between.
    RecursiveMutexGuard guard(mutex_.get());
    int bit = -1;
    for (size_t n = 0; n < kBaudRates.size(); ++n)
        if (kBaudRates[n] == rate && (supportedRates_ >> n & 1))
            bit = static_cast<int>(n);
    // 0, a rate not in the table or one the camera does not support: the highest supported.
    if (bit < 0)
        for (int n = static_cast<int>(kBaudRates.size()) - 1; n >= 0 && bit < 0; --n)
            if (supportedRates_ >> n & 1)
                bit = n;
    // Without the camera's SBRM address there is no register to switch.
    if (bit < 0 || sbrmAddress_ == ~uint64_t{0})
        return kErrNoRate;
    const uint32_t value = SwapBytes32(1u << bit);
    if (int32_t status = WritePacket(static_cast<uint32_t>(sbrmAddress_ + 4), &value, 4, 200))
        return status;
    // The camera answered at the old rate and has changed over now.
    SetHostBaudRate(kBaudRates[bit]);
    uint64_t sbrm = 0;
    if (ReadPacket(kSbrmAddressRegister, &sbrm, 8, 200) == 0) {
        linkSpeed_ = kBaudRates[bit];
        sbrmAddress_ = __builtin_bswap64(sbrm);
    }
    return 0;
}

int32_t CClPort::PerformSpeedDetect()
{
    RecursiveMutexGuard guard(mutex_.get());
    trace(__LINE__, "Starting PerformSpeedDetect");
    linkSpeed_ = -1;
    sbrmAddress_ = ~uint64_t{0};
    int32_t result = kErrNoRate;
    for (int32_t rate : kBaudRates) {
        if (SetHostBaudRate(rate) != 0)
            continue;
        uint64_t sbrm = 0;
        if (ReadPacket(kSbrmAddressRegister, &sbrm, 8, 200) == 0) {
            sbrmAddress_ = __builtin_bswap64(sbrm);
            linkSpeed_ = rate;
            result = 0;
            break;
        }
    }
    trace(__LINE__, "Ending PerformSpeedDetect " + std::to_string(result) + " Speed: " + std::to_string(linkSpeed_));
    if (result != 0 || sbrmAddress_ == ~uint64_t{0})
        return result;
    uint32_t supported = 0;
    if (ReadPacket(static_cast<uint32_t>(sbrmAddress_), &supported, 4, 200) != 0)
        return 0;
    supportedRates_ |= SwapBytes32(supported) & 0xFF;
    return 0;
}

}  // namespace quon::genicam
