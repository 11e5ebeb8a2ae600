// The GVCP client of the GigE port: exchanges, memory reads and register
// writes, address configuration and discovery, control channel and
// heartbeat, description URL and file, stream channel.
#include "GbePort.h"
#include "DescriptionSize.h"

#include "GenApi.h"
#include "InterProcessLock.h"
#include "RecursiveMutex.h"
#include "protocol/ChunkedTransfer.h"
#include "protocol/PacketUtils.h"
#include "protocol/zip/ZipArchiveReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace quon::genicam {

using templates::patterns::InterProcessLockGuard;
using templates::patterns::RecursiveMutexGuard;
using namespace gige;

namespace {

constexpr uint32_t kNodeMapTimeoutMs = 2000;
constexpr uint32_t kRegisterTimeoutMs = 2000;
constexpr uint32_t kDiscoveryTimeoutMs = 1000;
constexpr uint32_t kUrlTimeoutMs = 1000;
constexpr uint32_t kFirstUrl = 0x0200;
constexpr uint32_t kUrlBytes = 512;
constexpr uint32_t kNetworkInterfaces = 0x0600;
constexpr uint32_t kMessageChannels = 0x0900;
constexpr uint32_t kStreamChannels = 0x0904;
constexpr uint32_t kHeartbeatTimeout = 0x0938;
constexpr uint32_t kControlChannelPrivilege = 0x0A00;
constexpr uint32_t kStreamChannelPort = 0x0D00;
constexpr uint32_t kStreamChannelPacketSize = 0x0D04;
constexpr uint32_t kStreamChannelPacketDelay = 0x0D08;
constexpr uint32_t kStreamChannelDestination = 0x0D18;
constexpr uint32_t kHeartbeatPeriods = 3;
constexpr uint32_t kHeartbeatTickMs = 100;
// Camera-supplied sizes do not decide how much the host allocates.
using GenApi::kMostDescriptionBytes;

std::string hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

void throwOnFailure(int32_t status, const char* what, int64_t address)
{
    if (status == 0)
        return;
    const std::string where = std::string(what) + " of 0x" + hex(uint64_t(address));
    if (status == kGvcpFailed)
        throw GenICam::TimeoutException("GigE camera did not answer a " + where);
    throw GenICam::RuntimeException("GigE " + where + " failed: " + TransferFailureText(status));
}

uint32_t fromBe(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

void CGbePort::ReadRange(void* buffer, uint32_t address, uint32_t length)
{
    throwOnFailure(ReadPacket(address, buffer, length, kNodeMapTimeoutMs),
                   "read", address);
}

void CGbePort::WriteRange(const void* buffer, uint32_t address, uint32_t length)
{
    throwOnFailure(WritePacket(address, buffer, length, kNodeMapTimeoutMs),
                   "write", address);
}

void CGbePort::ThrowFailure(int32_t status, const char* what, int64_t address)
{
    throwOnFailure(status, what, address);
}

int32_t CGbePort::GvcpTransaction(uint16_t command, uint32_t address, void* data, uint32_t length, uint32_t* answered,
                                  uint8_t flags, uint32_t timeoutMs)
{
    if (answered)
        *answered = 0;
    if (!data)
        return kGvcpNoData;
    // 0 asks for the link's own time-out, as for the other links: an
    // exchange that gave up at once would report a write the camera applied
    // as failed.
    if (timeoutMs == 0)
        timeoutMs = kDefaultTimeoutMs;
    RecursiveMutexGuard guard(mutex_.get());
    const uint16_t requestId = static_cast<uint16_t>(requestCounter_);
    GvcpCommand request(command, address, requestId, data, length, flags);
    std::unique_ptr<uint8_t[]> packet;
    size_t size = 0;
    if (!request.BuildPacket(packet, size))
        return kGvcpUnknownCommand;
    uint8_t reply[kGvcpAckBufferBytes];
    const int32_t got = exchange(packet.get(), size, requestId, reply, sizeof reply, timeoutMs);
    ++requestCounter_;
    // Request id 0 is not used on the wire.
    if ((requestCounter_ & 0xFFFF) == 0)
        ++requestCounter_;
    if (got < 0)
        return got;
    return request.ParseAck(reply, static_cast<size_t>(got), data, length, answered);
}

int32_t CGbePort::ReadRegisters(uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs)
{
    if (!buffer)
        return kGvcpNoData;
    if (!FitsCameraAddressSpace(address, length))
        return kErrRangeBeyondAddressSpace;
    RecursiveMutexGuard guard(mutex_.get());
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memset(bytes, 0, length);
    uint32_t done = 0;
    uint32_t pieces = 0;
    while (done < length) {
        const uint32_t piece = std::min<uint32_t>(length - done, kControlPacketSize);
        // READMEM asks for whole words; the answer lands in a word-sized room
        // and only the bytes asked for reach the caller.
        uint8_t room[kControlPacketSize + 4] = {};
        uint32_t answered = 0;
        const int32_t status =
            GvcpTransaction(kReadMemCmd, address + done, room, piece, &answered, kFlagAckRequired, timeoutMs);
        if (status == 0) {
            std::memcpy(bytes + done, room, std::min(answered, piece));
            ++pieces;
            if (pieces % 10 == 0) {
                uint32_t v = 0;
                ReadPacket(kHeartbeatTimeout, &v, 4, kRegisterTimeoutMs);
                ReadPacket(kControlChannelPrivilege, &v, 4, kRegisterTimeoutMs);
            }
            heartbeatCountdown_ = kHeartbeatPeriods;
        }
        log(2, "Start ReadPacket param: 0x" + hex(address + piece) + " 0x" + hex(piece));
        if (status != 0)
            return status;
        // An answer without data would never finish the read.
        if (answered == 0)
            return kGvcpWrongAnswer;
        done += std::min(answered, piece);
    }
    return 0;
}

int32_t CGbePort::ReadPacket(uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs)
{
    RecursiveMutexGuard guard(mutex_.get());
    return ReadRegisters(address, buffer, length, timeoutMs);
}

int32_t CGbePort::WritePacket(uint32_t address, const void* buffer, uint32_t length, uint32_t timeoutMs)
{
    RecursiveMutexGuard guard(mutex_.get());
    // A write that would not fit one request (GVCP packets stay below the
    // 576 bytes every host accepts) is refused rather than cut.
    if (length > 67 * 4)
        return kGvcpUnknownCommand;
    uint32_t answered = 0;
    const int32_t status = GvcpTransaction(kWriteRegCmd, address, const_cast<void*>(buffer), length, &answered,
                                           kFlagAckRequired, timeoutMs);
    writeLog_.Record(address, length);
    if (status == 0)
        heartbeatCountdown_ = kHeartbeatPeriods;
    return status;
}

int32_t CGbePort::read32(uint32_t address, uint32_t& value)
{
    uint32_t raw = 0;
    const int32_t status = ReadPacket(address, &raw, 4, kRegisterTimeoutMs);
    value = fromBe(raw);
    return status;
}

int32_t CGbePort::write32(uint32_t address, uint32_t value)
{
    const uint32_t raw = fromBe(value);
    return WritePacket(address, &raw, 4, kRegisterTimeoutMs);
}

void CGbePort::forgetCamera()
{
    RecursiveMutexGuard guard(mutex_.get());
    cameraIp_ = cameraMask_ = cameraGateway_ = 0xFFFFFFFF;
    {
        std::lock_guard<std::mutex> mac(cameraMacMutex_);
        std::memset(cameraMac_, 0xFF, 6);
    }
    appletPort_ = -1;
    cameraLinkId_ = appletLinkId_ = kNoLinkId;
    linkRole_ = LinkRoleNotConnected;
    heartbeatCountdown_ = -1;
    descriptionCache_.clear();
    descriptionUrl_.clear();
    descriptionSize_ = 0;
    networkInterfaces_ = streamChannels_ = messageChannels_ = actionSignals_ = gvcpConfiguration_ = -1;
    deviceMode_ = ipConfigOptions_ = ipConfigCurrent_ = gvcpVersion_ = -1;
    controlChannelOpen_ = false;
    cameraInfo_.Clear();
}

int32_t CGbePort::ConfigureIp()
{
    bool autoIp, dhcp;
    {
        RecursiveMutexGuard guard(mutex_.get());
        appletPort_ = -1;
        cameraLinkId_ = appletLinkId_ = kNoLinkId;
        linkRole_ = -1;
        controlChannelOpen_ = false;
        autoIp = autoIp_;
        dhcp = dhcp_;
    }
    if (autoIp && !waitBound(false))
        log(4, "PHY Id '" + std::to_string(portIndex_) + "': AutoIP did not reach its bound state");
    if (dhcp && !waitBound(true))
        log(4, "PHY Id '" + std::to_string(portIndex_) + "': DHCP did not reach its bound state");

    RecursiveMutexGuard guard(mutex_.get());
    cameraIp_ = cameraMask_ = cameraGateway_ = 0xFFFFFFFF;
    {
        std::lock_guard<std::mutex> mac(cameraMacMutex_);
        std::memset(cameraMac_, 0xFF, 6);
    }
    uint8_t answer[260] = {};
    uint32_t answered = 0;
    int32_t status = kGvcpFailed;
    // Bounded: a camera that never answers must not hold the link monitor.
    // A refused bind (another exchange of the port holds its UDP port) is
    // tried again shortly and counts against the same time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(
                              int64_t{kDiscoveryAttempts} * kDiscoveryTimeoutMs);
    for (int attempt = 0; attempt < kDiscoveryAttempts && networkUp_ && std::chrono::steady_clock::now() < deadline;) {
        status = GvcpTransaction(kDiscoveryCmd, 0, answer, sizeof answer, &answered,
                                 kFlagAckRequired | kFlagBroadcastAck, kDiscoveryTimeoutMs);
        if (status == 0)
            break;
        if (status == kGvcpBindFailed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else
            ++attempt;
    }
    DiscoveryInfo info;
    if (status != 0 || !parseDiscovery(answer, answered, info)) {
        linkRole_ = LinkRoleNotConnected;
        // A port that could not be bound the whole time is no silent camera.
        log(4, "PHY Id '" + std::to_string(portIndex_) + "': " +
                   (status == kGvcpBindFailed ? "the discovery's UDP port " + std::to_string(kLocalUdpPort) +
                                                    " of the interface could not be bound (held by another exchange)"
                                              : std::string("no camera answered the discovery")));
        return status != 0 ? status : kGvcpWrongAnswer;
    }
    cameraIp_ = info.ip;
    cameraMask_ = info.mask;
    cameraGateway_ = info.gateway;
    {
        std::lock_guard<std::mutex> mac(cameraMacMutex_);
        std::memcpy(cameraMac_, info.mac, 6);
    }
    cameraInfo_.SetVendorName(info.vendor);
    cameraInfo_.SetManufacturerInfo(info.info);
    cameraInfo_.SetModelName(info.model);
    cameraInfo_.SetSerialNumber(info.serial);
    cameraInfo_.SetDeviceVersion(info.version);
    cameraInfo_.SetUserId(info.userName);
    deviceMode_ = static_cast<int32_t>(info.deviceMode);
    ipConfigOptions_ = static_cast<int32_t>(info.ipConfigOptions);
    ipConfigCurrent_ = static_cast<int32_t>(info.ipConfigCurrent);
    gvcpVersion_ = static_cast<int32_t>(info.gvcpVersion);
    appletPort_ = static_cast<int32_t>(portIndex_);
    // The port is the camera's master id (high half), its only link index 0.
    cameraLinkId_ = appletLinkId_ = portIndex_ << 16;
    linkRole_ = LinkRoleMaster;

    uint32_t value = 0;
    if (write32(kControlChannelPrivilege, 2) == 0 && read32(kHeartbeatTimeout, value) == 0
        && write32(kHeartbeatTimeout, 5000) == 0 && read32(kHeartbeatTimeout, value) == 0) {
        heartbeatCountdown_ = kHeartbeatPeriods;
        read32(kControlChannelPrivilege, value);
    }
    uint32_t count = 0;
    if (read32(kNetworkInterfaces, count) == 0) {
        networkInterfaces_ = static_cast<int32_t>(count);
        if (read32(kStreamChannels, count) == 0) {
            streamChannels_ = static_cast<int32_t>(count);
            if (read32(kMessageChannels, count) == 0) {
                messageChannels_ = static_cast<int32_t>(count);
                ReadDescriptionUrl();
            }
        }
    }
    controlChannelOpen_ = true;
    return 0;
}

int32_t CGbePort::readDescriptionLocation(uint32_t& address, uint32_t& size, std::string* url)
{
    char text[kUrlBytes + 1] = {};
    if (int32_t status = ReadRegisters(kFirstUrl, text, kUrlBytes, kUrlTimeoutMs))
        return status;
    if (url)
        *url = text;
    return parseLocalUrl(text, address, size) ? 0 : kGvcpFailed;
}

int32_t CGbePort::ReadDescriptionUrl()
{
    RecursiveMutexGuard guard(mutex_.get());
    uint32_t address = 0, size = 0;
    std::string url;
    const int32_t status = readDescriptionLocation(address, size, &url);
    descriptionUrl_ = url;
    if (status == 0)
        descriptionSize_ = size;
    return status;
}

int32_t CGbePort::LoadXML(std::string& xml, uint32_t)
{
    RecursiveMutexGuard guard(mutex_.get());
    if (!descriptionCache_.empty()) {
        xml = descriptionCache_;
        return 0;
    }
    uint32_t address = 0, size = 0;
    if (int32_t status = readDescriptionLocation(address, size, nullptr))
        return status;
    if (size == 0 || size > kMostDescriptionBytes)
        return kGvcpFailed;
    std::vector<char> bytes((size_t{size} + 3) & ~size_t{3}, 0);
    if (int32_t status = ReadRegisters(address, bytes.data(), static_cast<uint32_t>(bytes.size()), kUrlTimeoutMs))
        return status;
    // A zipped description is unpacked (its bytes hold zeros; cutting them at
    // the first one would leave no usable file).
    if (size >= 4 && std::memcmp(bytes.data(), "PK\x03\x04", 4) == 0) {
        ZipArchiveReader zip(ZipData::Copy(bytes.data(), size));
        if (!zip.HasEntries())
            return kGvcpFailed;
        const ZipData entry = zip.ExtractEntry(0);
        if (entry.empty())
            return kGvcpFailed;
        const char* text = reinterpret_cast<const char*>(entry.bytes.get());
        descriptionCache_ = GenApi::DescriptionText(text, entry.length);
    } else {
        descriptionCache_ = GenApi::DescriptionText(bytes.data(), size);
    }
    xml = descriptionCache_;
    return 0;
}

int32_t CGbePort::SetupStreamChannel(uint16_t udpPort)
{
    RecursiveMutexGuard guard(mutex_.get());
    // The camera's own first stream channel: each board port has a camera of
    // its own, so the board's port number does not select the channel.
    const uint32_t channel = 0;
    const uint32_t offset = 0x40 * channel;
    int32_t status = write32(kStreamChannelDestination + offset, interfaceIp());
    if (status == 0)
        status = write32(kStreamChannelPort + offset, udpPort);
    if (status == 0)
        status = write32(kStreamChannelPacketDelay + offset, 0);
    if (status == 0)
        status = write32(kStreamChannelPacketSize + offset, 0x400005DC);
    if (status == 0)
        writeRegister(registers_->imagePort, udpPort);
    return status;
}

void CGbePort::HeartbeatTick()
{
    // The board-wide lock is waited for within one period: a holder that is
    // stopped or slow costs this beat, never the thread; the next beat tries
    // again (the camera tolerates several missed periods).
    const templates::platform::LockWaitResult taken =
        readyLock_->acquire(templates::platform::LockWaitLimits::within(std::chrono::milliseconds(kHeartbeatTickMs)));
    if (!taken.acquired()) {
        heartbeatStep_.refused(taken.refused()
                         ? "the lock " + readyLock_->name() + " is held by " + templates::platform::describeHolder(taken)
                         : "the lock " + readyLock_->name() + " was not free within a beat");
        return;
    }
    struct ReleaseReady {
        templates::platform::InterProcessLock* lock;
        ~ReleaseReady() { lock->unlock(); }
    } releaseReady{readyLock_.get()};
    heartbeatStep_.succeeded();
    // A port busy with a transfer is not waited for under the board-wide
    // lock (that would stop the heartbeat of every port of the board); its
    // transfer's own exchanges keep the camera's heartbeat.
    if (!mutex_->tryLock())
        return;
    struct Release {
        templates::platform::RecursiveMutex* mutex;
        ~Release() { mutex->unlock(); }
    } release{mutex_.get()};
    if (!controlChannelOpen_ || heartbeatCountdown_ == -1)
        return;
    if (--heartbeatCountdown_ > 0)
        return;
    heartbeatCountdown_ = kHeartbeatPeriods;
    uint32_t value = 0;
    ReadPacket(kControlChannelPrivilege, &value, 4, kRegisterTimeoutMs);
}

void CGbePort::heartbeatThread()
{
    std::unique_lock<std::mutex> lock(heartbeatMutex_);
    while (heartbeatRun_) {
        lock.unlock();
        (void)heartbeatStep_.run([this] { HeartbeatTick(); });
        lock.lock();
        heartbeatCondition_.wait_for(lock, std::chrono::milliseconds(kHeartbeatTickMs),
                                     [this] { return !heartbeatRun_; });
    }
}

}  // namespace quon::genicam
