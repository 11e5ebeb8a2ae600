// The GigE port: construction and threads, design registers, frame
// transmission and reception, capture file, accessors. The lwIP side is in
// GbeNetif.cpp, the GVCP client in GbeGvcp.cpp.
#include "GbePort.h"

#include "board/HalRefusal.h"

#include "InterProcessLock.h"
#include "Logging.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"
#include "RuntimeDir.h"
#include "ThreadId.h"
#include "ThreadJoin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quon::genicam {

using templates::patterns::InterProcessLockGuard;
using templates::patterns::RecursiveMutexGuard;
using templates::platform::InterProcessLock;
using templates::platform::RecursiveMutex;
using namespace gige;

namespace {

constexpr const char* kLoggerName = "quon.genicam.GbePort";
// The transceiver sends a frame in microseconds; one that stays busy this
// long will not finish (a broken design), and the frame is dropped.
constexpr auto kTransmitWaitLimit = std::chrono::milliseconds(100);
constexpr int32_t kTransmitBusy = -1998;
// A locally administered unicast prefix: the ports' addresses are made by
// the host, not burnt into the board.
constexpr uint8_t kOui[3] = {0x02, 0x51, 0x47};

// These codes leave the low two bits clear, and the constructor ORs the port index into them, so
// ports 0 to 3 of a board get distinct values.
uint8_t boardTypeCode(int32_t type)
{
    switch (type) {
    case 2897: case 2898: case 2899: return 0x08;
    case 2913: return 0x0C;
    case 3650: return 0x04;
    case 3652: return 0x00;
    default: return 0xFC;
    }
}

std::string hexText(uint64_t v)
{
    // The longest result is "0x", 16 digits and the terminator, 19 characters in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

// The order matters. The board index goes into the lock names and the capture file name, so it is
// read first. The registers, the MAC address, the stack and the capture file are set up before the
// threads start, because ReceiveLoop uses them without checking that they are ready.
CGbePort::CGbePort(uint32_t portIndex, QHalDevice* device, HapDesign* hap)
    : portIndex_(portIndex),
      device_(device),
      hap_(hap),
      registers_(std::make_unique<Registers>()),
      mutex_(std::make_unique<RecursiveMutex>())
{
    boardIndex_ = boardIndexOrThrow(device_);
    const std::string board = "quon_genicam-board_" + std::to_string(boardIndex_);
    // Board 0, port 1 gives "quon_genicam-board_0-CGbePort_lock1". The ready lock below carries no
    // port number, so all ports of a board share it.
    portLock_ = std::make_unique<InterProcessLock>(board + "-CGbePort_lock" + std::to_string(portIndex_), true);
    readyLock_ = std::make_unique<InterProcessLock>(board + "-CGbePort_IsReady", true);
    {
        InterProcessLockGuard guard(portLock_.get());
        resolveRegisters();
    }
    boardType_ = boardInfoOrThrow(device_, "board/type");
    const int32_t serial = boardInfoOrThrow(device_, "board/serial");
    std::memcpy(mac_, kOui, 3);
    // Port 1 on a board of type 2913 with serial 0x1234 gets 02:51:47:0D:12:34. Only the low 16
    // bits of the serial go in.
    mac_[3] = static_cast<uint8_t>(portIndex_ | boardTypeCode(boardType_));
    mac_[4] = static_cast<uint8_t>(serial >> 8);
    mac_[5] = static_cast<uint8_t>(serial);
    lwipInit();
    openCapture();
    // Set before the thread exists; otherwise its first round could see false and end the loop for
    // good.
    receiveRun_ = true;
    receiveThread_ = templates::platform::LibraryThread("QgcGbeReceive", [this] {
        // A round that throws (a named lock refused) is tried again after a pause.
        templates::platform::RepeatedStep round("QgcGbeReceive");
        bool more = true;
        while (more) {
            if (!round.run([&] { more = ReceiveLoop(); }) && receiveRun_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A round that throws never assigns more, which then stays true, so the flag must be
            // tested here for the loop to end at shutdown.
            more = more && receiveRun_;
        }
    });
    {
        std::lock_guard<std::mutex> lock(heartbeatMutex_);
        heartbeatRun_ = true;
    }
    heartbeatCondition_.notify_all();
    heartbeatThread_ = templates::platform::LibraryThread("QgcGbeHeartbeat", [this] { heartbeatThread(); });
}

CGbePort::~CGbePort()
{
    {
        // The flag changes under the mutex so that a thread that tests it under the same mutex
        // cannot miss the notification between its test and its wait.
        std::lock_guard<std::mutex> lock(heartbeatMutex_);
        heartbeatRun_ = false;
    }
    heartbeatCondition_.notify_all();
    quon::templates::platform::joinUnlessSelf(heartbeatThread_);
    receiveRun_ = false;
    // The receive thread writes to the capture file and delivers frames to the stack, so it is
    // joined before the network stops and the file closes.
    quon::templates::platform::joinUnlessSelf(receiveThread_);
    StopNetwork();
    std::lock_guard<std::mutex> lock(captureMutex_);
    capture_.Close();
}

tools::logging::Logger& CGbePort::GetLogger()
{
    if (!logger_)
        logger_ = &tools::logging::Logging::getLogger(kLoggerName);
    return *logger_;
}

void CGbePort::log(int level, const std::string& message)
{
    auto& logger = GetLogger();
    // Tested first so that a disabled level costs no string building.
    if (!logger.isEnabled(level))
        return;
    logger.log(level, "thread-id=" + std::to_string(templates::platform::currentThreadId()) + "|" + message);
}

int32_t CGbePort::lookup(const char* baseName) const
{
    if (!hap_)
        return 0;
    // The design names its registers per port: "ImagePort" on port 2 is looked up as "ImagePort2".
    const std::string name = baseName + std::to_string(portIndex_);
    return HapGetRegisterByName(hap_, name.c_str());
}

void CGbePort::resolveRegisters()
{
    // The addresses are looked up once and kept. Some may be 0 or negative, so code that uses one
    // directly must first test that it is above 0, as the frame functions do.
    Registers& r = *registers_;
    r.bufferReset = lookup("GigeBufferReset");
    r.writeData = lookup("GigeWriteData");
    r.writeComplete = lookup("GigeWriteComplete");
    r.txTransferActive = lookup("GigeTxTransferActive");
    r.txDisableCrc = lookup("GigeTxDisableCrcGeneration");
    r.recvErrCnt = lookup("GigeRecvErrCnt");
    r.recvPktCnt = lookup("GigeRecvPktCnt");
    r.ctrlPktReceivedCnt = lookup("CtrlPktReceivedCnt");
    r.gvspOverflow = lookup("GvspFiFoOverflow_GigeTransceiver");
    r.gvcpNotEmpty = lookup("GvcpFiFoNotEmpty_GigeTransceiver");
    r.imagePort = lookup("ImagePort");
    r.clSyncLen = lookup("CLSyncLen");
    r.closeImageTimeout = lookup("CloseImageTimeout");
    r.actionCmdEnable = lookup("ActionCmdEnable");
}

// A register the design lacks resolves to 0 or less; it is left alone rather
// than accessed at address 0, which belongs to something else.
uint64_t CGbePort::readRegister(int32_t address)
{
    // A missing register reads as 0, just like a present one that holds 0. Where the difference
    // matters, the caller tests the address itself.
    uint64_t value = 0;
    if (address > 0)
        throwIfRefused(QHalRegisterRead(device_, address, &value), "the port's register", address);
    return value;
}

void CGbePort::writeRegister(int32_t address, uint64_t value)
{
    if (address > 0)
        throwIfRefused(QHalRegisterWrite(device_, address, value), "the port's register", address);
}

void CGbePort::WriteRegister(const char* baseName, uint64_t value)
{
    // Takes the name without the port number and looks it up on each call. A name the design lacks
    // is ignored without an error.
    writeRegister(lookup(baseName), value);
}

void CGbePort::SetStreamPort(uint16_t udpPort, bool write)
{
    RecursiveMutexGuard guard(mutex_.get());
    // Without write only the remembered port changes and the design keeps its old value. With it,
    // both change under one hold of the mutex.
    streamPort_ = udpPort;
    if (write)
        writeRegister(registers_->imagePort, udpPort);
}

void CGbePort::SetClSyncLen(uint32_t value) { writeRegister(registers_->clSyncLen, value); }
void CGbePort::SetCloseImageTimeout(uint32_t value) { writeRegister(registers_->closeImageTimeout, value); }

// ---- Capture file -----------------------------------------------------------------------

// Capture runs when the folder "Sniffer" exists in the runtime folder (the
// user's private folder of named objects), as on the original platform when
// its capture folder exists; one file per board and port.
void CGbePort::openCapture()
{
    std::filesystem::path dir;
    try {
        dir = std::filesystem::path(templates::platform::privateRuntimeDir()) / "Sniffer";
    } catch (const std::exception&) {
        return;  // a refused folder has been said; nothing is captured
    }
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be examined counts as absent and
    // the port works on without capture.
    if (!std::filesystem::is_directory(dir, ec))
        return;
    const auto path = dir / ("Sniffer_" + std::to_string(boardIndex_) + "_" + std::to_string(portIndex_) + ".pcap");
    std::lock_guard<std::mutex> lock(captureMutex_);
    if (!capture_.Open(path.string()))
        log(tools::logging::LevelWarning, capture_.TakeFailure());
}

// ---- Frames out -------------------------------------------------------------------------

int32_t CGbePort::TransmitFrame(const uint8_t* frame, uint32_t length)
{
    // Outcomes differ by code: kGvcpNoData for no frame, -1014 for one that is too long,
    // kTransmitBusy for a timeout, 0 when the frame has been handed over. A refused register
    // access throws instead.
    if (!frame)
        return kGvcpNoData;
    if (length > kMaxFrame) {
        log(4, "PHY Id '" + std::to_string(portIndex_) + "': Packet is too large (packet size: "
                   + std::to_string(length) + ", allowed size: 1518)");
        return -1014;
    }
    // Held from the busy test to the final register write. Two senders that interleaved their data
    // words would mix two frames in the one transmit buffer.
    std::lock_guard<std::mutex> lock(transmitMutex_);
    const Registers& r = *registers_;
    // A design without this register gives no busy sign, so the frame is written without waiting.
    if (r.txTransferActive > 0) {
        const auto until = std::chrono::steady_clock::now() + kTransmitWaitLimit;
        for (;;) {
            const uint64_t v = readRegister(r.txTransferActive);
            if (v == 0)
                break;
            // A low byte of all ones is only reported. It still counts as busy, and the loop goes
            // on until the register reads 0 or the time is up.
            if ((v & 0xFF) == 0xFF)
                log(4, "PHY Id '" + std::to_string(portIndex_) + "': Unexpected value in QHalRegisterRead(...) (result = "
                           + hexText(v) + ")");
            if (std::chrono::steady_clock::now() > until) {
                log(4, "PHY Id '" + std::to_string(portIndex_) + "': transmitter stays busy; frame dropped");
                return kTransmitBusy;
            }
            std::this_thread::yield();
        }
    }
    // Ethernet needs at least 60 bytes before the checksum, and the register takes two bytes at a
    // time. A 42-byte frame becomes 30 words, and one of 61 bytes becomes 31 words with a zero
    // byte at the end.
    const uint32_t words = (std::max<uint32_t>(length, 60) + 1) / 2;
    std::vector<uint8_t> padded(2 * size_t{words}, 0);
    std::memcpy(padded.data(), frame, length);
    writeRegister(r.bufferReset, 0);
    // The earlier byte goes into the low half: bytes 0x02, 0x51 are written as 0x5102.
    for (uint32_t i = 0; i < words; ++i)
        writeRegister(r.writeData, uint64_t{padded[2 * i]} | uint64_t{padded[2 * i + 1]} << 8);
    {
        std::lock_guard<std::mutex> capture(captureMutex_);
        // The record holds the padded bytes, as they go to the transceiver. The last argument is
        // true for frames out and false for frames in.
        capture_.WriteRecords(padded.data(), padded.size(), true);
        if (std::string failure = capture_.TakeFailure(); !failure.empty())
            log(tools::logging::LevelWarning, failure);
    }
    // Must follow the last data word, as it closes the sequence begun by the buffer reset.
    writeRegister(r.writeComplete, 0);
    return 0;
}

// ---- Frames in --------------------------------------------------------------------------

bool CGbePort::ReceiveLoop()
{
    // One round handles at most one queue entry and returns false only once receiveRun_ is
    // cleared; an empty queue is no reason to stop. receiveBuffer_ carries a partial frame from
    // round to round without a lock, so only one thread may run this.
    const Registers& r = *registers_;
    if (r.recvErrCnt > 0) {
        const uint64_t errors = readRegister(r.recvErrCnt);
        if (errors != crcErrorBaseline_) {
            // The signed cast keeps the message readable when the counter has gone back: a
            // baseline of 10 and a reading of 3 give -7, not a huge number.
            log(4, "PHY Id '" + std::to_string(portIndex_) + "': Detected "
                       + std::to_string(static_cast<int64_t>(errors - crcErrorBaseline_)) + " new CRC packet errors");
            crcErrorBaseline_ = errors;
        }
    }
    uint32_t count = 0;
    // The queue gives a count first and then the data. The count is in frame bytes, and each
    // 32-bit word carries two of them: a count of 60 means reading 120 bytes, or 30 words.
    const int got = countOrCode(templates::hal::dataQueueReadLong(device_, static_cast<int>(portIndex_), &count, 4, 100));
    if (got < 4 || count == 0)
        return receiveRun_;
    // Two frame bytes per queue word; a count beyond any frame is a broken
    // queue, read in pieces all the same so that the queue drains.
    const uint32_t want = std::min<uint32_t>(count, 2 * kMaxFrame + 8);
    std::vector<uint32_t> words((2 * size_t{want} + 3) / 4);
    const int read = countOrCode(
        templates::hal::dataQueueReadLong(device_, static_cast<int>(portIndex_), words.data(), 2 * want, 100));
    if (read <= 0)
        return receiveRun_;
    const size_t whole = static_cast<size_t>(read) / 4;
    for (size_t i = 0; i < whole; ++i) {
        receiveBuffer_.push_back(static_cast<uint8_t>(words[i]));
        receiveBuffer_.push_back(static_cast<uint8_t>(words[i] >> 8));
    }
    // Bit 16, just above the two data bytes, marks the end of a frame. Only the last word read is
    // tested, so an entry without the mark is joined to the next one.
    const bool end = whole > 0 && (words[whole - 1] & 0x10000);
    // A frame that never ends is garbage; do not let it grow without bound.
    if (!end && receiveBuffer_.size() > 4 * kMaxFrame)
        receiveBuffer_.clear();
    if (end) {
        {
            std::lock_guard<std::mutex> capture(captureMutex_);
            capture_.WriteRecords(receiveBuffer_.data(), receiveBuffer_.size(), false);
            if (std::string failure = capture_.TakeFailure(); !failure.empty())
                log(tools::logging::LevelWarning, failure);
        }
        // Delivered after the capture lock is released. A reply sent from within the delivery
        // would pass through TransmitFrame, which takes the same non-recursive mutex.
        deliverFrame(receiveBuffer_);
        receiveBuffer_.clear();
    }
    return receiveRun_;
}

// ---- Accessors --------------------------------------------------------------------------

int32_t CGbePort::GetLinkRole()
{
    RecursiveMutexGuard guard(mutex_.get());
    return linkRole_;
}

int32_t CGbePort::GetAppletPort()
{
    RecursiveMutexGuard guard(mutex_.get());
    return appletPort_;
}

uint32_t CGbePort::GetCameraLinkId()
{
    RecursiveMutexGuard guard(mutex_.get());
    return cameraLinkId_;
}

uint32_t CGbePort::GetAppletLinkId()
{
    RecursiveMutexGuard guard(mutex_.get());
    return appletLinkId_;
}

bool CGbePort::IsConnected()
{
    RecursiveMutexGuard guard(mutex_.get());
    return controlChannelOpen_;
}

void CGbePort::SetLinkSignal(std::function<bool()> signal)
{
    RecursiveMutexGuard guard(mutex_.get());
    linkSignal_ = std::move(signal);
}

bool CGbePort::HasLinkSignal()
{
    std::function<bool()> signal;
    {
        RecursiveMutexGuard guard(mutex_.get());
        // The function is copied under the lock and called outside it, so a slow signal, or one
        // that takes other locks, does not hold up the port. With no signal set, the link counts
        // as present.
        signal = linkSignal_;
    }
    return !signal || signal();
}

bool CGbePort::IsTransceiverLocked()
{
    RecursiveMutexGuard guard(mutex_.get());
    // All ones is the value cameraIp_ starts with, so this tells whether a camera address has been
    // set.
    return cameraIp_ != 0xFFFFFFFFu;
}

ICameraInfo* CGbePort::GetCameraInfo()
{
    RecursiveMutexGuard guard(mutex_.get());
    // The lock covers only the taking of the address. The pointer leads into the port itself and
    // must not be used after the port is gone.
    return &cameraInfo_;
}

void CGbePort::SetDhcp(bool on)
{
    RecursiveMutexGuard guard(mutex_.get());
    // Only stores the choice; nothing is sent to the camera or the interface here.
    dhcp_ = on;
}

void CGbePort::SetAutoIp(bool on)
{
    RecursiveMutexGuard guard(mutex_.get());
    autoIp_ = on;
}

bool CGbePort::GetDhcp()
{
    RecursiveMutexGuard guard(mutex_.get());
    return dhcp_;
}

CGbePort::Snapshot CGbePort::GetSnapshot()
{
    // One hold of the mutex for the whole copy, so that the camera fields taken here belong
    // together. Fields not yet read from a camera hold their initial -1 or all ones.
    RecursiveMutexGuard guard(mutex_.get());
    Snapshot s{};
    std::memcpy(s.interfaceMac, mac_, 6);
    interfaceAddresses(s.interfaceIp, s.interfaceMask, s.interfaceGateway);
    s.cameraIp = cameraIp_;
    s.cameraMask = cameraMask_;
    s.cameraGateway = cameraGateway_;
    std::memcpy(s.cameraMac, cameraMac_, 6);
    s.dhcp = dhcp_;
    s.deviceMode = deviceMode_;
    s.ipConfigOptions = ipConfigOptions_;
    s.ipConfigCurrent = ipConfigCurrent_;
    s.gvcpVersion = gvcpVersion_;
    s.descriptionUrl = descriptionUrl_;
    s.descriptionSize = descriptionSize_;
    s.networkInterfaces = networkInterfaces_;
    s.streamChannels = streamChannels_;
    s.messageChannels = messageChannels_;
    s.actionSignals = actionSignals_;
    s.gvcpConfiguration = gvcpConfiguration_;
    // Tells whether the design has the register, not what it holds.
    s.actionCommand = registers_->actionCmdEnable > 0;
    return s;
}

}  // namespace quon::genicam
