// The injection half of the test interface.
#include "Board.h"
#include "ClhsCore.h"
#include "ClSerial.h"
#include "quon_sim_board.h"
#include "CxpCore.h"
#include "Device.h"
#include "Dma.h"
#include "GigeBoard.h"
#include "Queues.h"
#include "quon_sim_control.h"

#include <cstring>
#include <vector>

using namespace quon::sim;

extern "C" int quonSimInjectTrigger(uint32_t board, uint32_t dma, uint32_t pulses)
{
    Board* b = Board::open(board);
    return b ? dma::trigger(*b, dma, pulses) : dma::kInvalidArgument;
}

extern "C" int quonSimInjectQueueWords(uint32_t board, uint32_t queue, const uint32_t* words, uint32_t count)
{
    Board* b = Board::open(board);
    if (!b)
        return dma::kInvalidArgument;
    const int bytes = queues::write(*b, static_cast<int>(queue), words, count);
    // The queue write reports bytes; callers here get 4-byte words. Negative codes pass through
    // unchanged.
    return bytes < 0 ? bytes : bytes / 4;
}

extern "C" int quonSimQueueHolder(uint32_t board, uint32_t queue)
{
    Board* b = Board::open(board);
    return b && queue < kQueueGroups ? queues::holder(*b, static_cast<int>(queue)) : dma::kInvalidArgument;
}

// Returns the queue's holder if at least one of the named events has a nonzero enable register,
// and 0 if the queue is held but none has. Without a holder, the result of quonSimQueueHolder is
// passed on.
extern "C" int quonSimEventsSwitchedOn(uint32_t board, uint32_t queue, uint16_t memberBits)
{
    constexpr uint8_t kSole = 255;
    const int held = quonSimQueueHolder(board, queue);
    if (held <= 0)
        return held;
    Board* b = Board::open(board);
    Board::Lock lock(*b);
    const BoardState& st = b->state();
    for (uint32_t i = 0; i < st.eventCount && i < kMaxEvents; ++i) {
        const BoardEvent& e = st.events[i];
        // A sole event has no member bit and matches only an empty mask. Otherwise the mask
        // selects by member number: 0x0005 names members 0 and 2.
        const bool named = e.member == kSole ? memberBits == 0 : e.member < 16 && (memberBits >> e.member & 1);
        const int r = registerIndex(static_cast<int>(e.enableRegister));
        if (e.group == queue && named && r >= 0 && __atomic_load_n(&st.registers[r], __ATOMIC_ACQUIRE) != 0)
            return held;
    }
    return 0;
}

// Builds one event as queue words: the member bits if there are any, the payload, then an optional
// timestamp in four 16-bit words, highest first. Member bits 4, payload 7 and timestamp 1 give
// 0x4, 0x40007, 0, 0, 0, 0x10001; with lost set the first word becomes 0x20004.
extern "C" int quonSimInjectEvent(uint32_t board, uint32_t queue, uint16_t memberBits, const uint16_t* payload,
                                  uint32_t payloadWords, bool timestamp, uint64_t timestampValue, bool lost)
{
    constexpr uint32_t kEnd = 0x10000, kLost = 0x20000, kTimestamp = 0x40000;
    if (payloadWords > 258 || (payloadWords && !payload))
        return dma::kInvalidArgument;
    std::vector<uint32_t> words;
    if (memberBits)
        words.push_back(memberBits);
    for (uint32_t i = 0; i < payloadWords; ++i)
        words.push_back(payload[i]);
    // The flags below need a word to sit on, and back() and front() are undefined on an empty
    // vector.
    if (words.empty())
        words.push_back(0);  // a sole member without payload: one word
    if (timestamp) {
        // Marks the last word before the timestamp, so it has to be set before the timestamp words
        // are appended.
        words.back() |= kTimestamp;
        for (int shift = 48; shift >= 0; shift -= 16)
            words.push_back(static_cast<uint32_t>(timestampValue >> shift) & 0xFFFF);
    }
    // Set after the timestamp so that it marks the true last word. In a one-word event the same
    // word carries the end and lost flags: 0x30000 when it has neither members nor payload.
    words.back() |= kEnd;
    if (lost)
        words.front() |= kLost;
    return quonSimInjectQueueWords(board, queue, words.data(), static_cast<uint32_t>(words.size()));
}

extern "C" int quonSimInjectNotification(uint32_t board, uint32_t notification, uint32_t param1, uint32_t param2)
{
    Board* b = Board::open(board);
    return b ? queues::raise(*b, notification, param1, param2, false) : dma::kInvalidArgument;
}

extern "C" int quonSimSetCameraPresent(uint32_t board, uint32_t port, bool present)
{
    Board* b = Board::open(board);
    // The presence mask has 32 bits, and a shift by 32 or more would be undefined.
    if (!b || port >= 32)
        return dma::kInvalidArgument;
    Board::Lock lock(*b);
    // The bit changes before the link layers are told, because the GigE one reads it back to
    // decide the link state.
    if (present)
        b->state().cameraPresent |= 1u << port;
    else
        b->state().cameraPresent &= ~(1u << port);
    cxp::presenceChangedLocked(*b, port);
    cl::presenceChangedLocked(*b, port);
    gige::presenceChangedLocked(*b, port);
    return dma::kOk;
}

namespace {

// A count of a channel's run read under the board lock; 0 for an unknown board or channel.
uint64_t channelCount(uint32_t board, uint32_t channel, uint64_t Channel::*count)
{
    Board* b = Board::open(board);
    if (!b || channel >= b->state().dmaChannels)
        return 0;
    Board::Lock lock(*b);
    return b->state().channels[channel].*count;
}

}  // namespace

extern "C" uint64_t quonSimOverflowCount(uint32_t board, uint32_t channel)
{
    return channelCount(board, channel, &Channel::overflows);
}

extern "C" uint64_t quonSimChannelPictures(uint32_t board, uint32_t channel)
{
    return channelCount(board, channel, &Channel::picture);
}

extern "C" int quonSimWriteDelay(uint32_t board, uint32_t channel, uint32_t ms)
{
    Board* b = Board::open(board);
    if (!b || channel >= b->state().dmaChannels)
        return dma::kInvalidArgument;
    Board::Lock lock(*b);
    b->state().channels[channel].writeDelayMs = ms;
    return dma::kOk;
}

extern "C" int32_t quonSimChannelWriter(uint32_t board, uint32_t channel)
{
    Board* b = Board::open(board);
    if (!b || channel >= b->state().dmaChannels)
        return dma::kInvalidArgument;
    Board::Lock lock(*b);
    const Channel& ch = b->state().channels[channel];
    // The writer's mark counts only for the run it was made in. One left from an earlier run reads
    // as 0, nobody writing.
    return ch.writingRun == ch.run ? ch.writingPid.pid : 0;
}

extern "C" int quonSimChannelSettled(uint32_t board, uint32_t channel)
{
    Board* b = Board::open(board);
    return b ? dma::settled(*b, channel) : dma::kInvalidArgument;
}

// Returns the board to its configured start: running channels are stopped first, then the shared
// state is rebuilt under one hold of the lock, so others that take the lock never see a half-reset
// board.
extern "C" int quonSimResetBoard(uint32_t board)
{
    Board* b = Board::open(board);
    if (!b)
        return dma::kInvalidArgument;
    dma::stopAll(*b);
    Board::Lock lock(*b);
    BoardState& st = b->state();
    const BoardConfig& cfg = b->config();
    st.designLoaded = 0;
    st.slaves = 0;
    // Emptied first, so a configuration without an applet/uuid entry leaves no identifier from
    // before the reset.
    copyText(st.appletUuid, kTextMax, "");
    if (auto it = cfg.infoString.find("applet/uuid"); it != cfg.infoString.end())
        copyText(st.appletUuid, kTextMax, it->second.c_str());
    st.designId[0] = st.designName[0] = '\0';
    st.eventCount = 0;
    // A negative warmboot setting selects partition 0.
    st.currentPartition = static_cast<uint32_t>(cfg.warmboot < 0 ? 0 : cfg.warmboot);
    std::memset(st.registers, 0, sizeof st.registers);
    // Configured values go in after the clearing; registers not listed stay 0.
    for (const auto& [reg, value] : cfg.registers)
        st.registers[reg] = value;
    std::memset(st.userArea, 0, sizeof st.userArea);
    st.leds[0] = st.leds[1] = 0;
    // Has to come before the link initialisers, or presence bits set by them would be lost.
    st.cameraPresent = 0;
    cxp::initialiseLocked(*b);
    clhs::initialiseLocked(*b);
    cl::initialiseLocked(*b);
    trigger::resetLocked(st);
    // Also drops the channel's owner and any injected write delay, and puts the frame settings
    // back to their defaults.
    for (auto& ch : st.channels) {
        ch.state = ChannelState::Idle;
        ch.picture = ch.generatorFrame = ch.overflows = ch.triggersPending = 0;
        ch.ownerPid = {};
        ch.ownerDevice = 0;
        ch.writeDelayMs = 0;
        ch.settings = toC(FrameSettings{});
    }
    for (auto& q : st.queues) {
        // Zeroing head and count empties the queue; the old words stay in memory but are no longer
        // reachable through it.
        q.head = q.count = 0;
        q.lostWords = q.transfers = 0;
        q.lockPid = {};
    }
    // Announced last, once the whole state is consistent.
    b->broadcastChanged();
    return dma::kOk;
}
