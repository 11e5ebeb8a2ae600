#include "Dma.h"
#include "LibraryThread.h"

#include "CameraFrames.h"
#include "PerProcess.h"
#include "ProcessPresence.h"
#include "ProcessId.h"
#include "Trigger.h"
#include "quon_sim_board.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quon::sim::dma {
namespace {

using Clock = std::chrono::steady_clock;

// Longest busy-wait before a sleep: a frame or an unlock expected within
// this is awaited without a system call on either side.
constexpr uint64_t kSpinLimitNs = 20000;

// Shared words that some paths read or change without the board lock.
template <typename T>
T loadShared(T& word)
{
    return std::atomic_ref<T>(word).load(std::memory_order_acquire);
}

template <typename T>
void storeShared(T& word, T value)
{
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

uint32_t bufferStatus(BufferMeta& m)
{
    return loadShared(m.status);
}

void setBufferStatus(BufferMeta& m, uint32_t status)
{
    storeShared(m.status, status);
}

void bumpGeneration(HeadSlot& s)
{
    std::atomic_ref<uint32_t>(s.generation).fetch_add(1, std::memory_order_release);
}

void resetMeta(BufferMeta& m, uint64_t address, uint64_t size)
{
    storeShared(m.address, address);
    m.size = size;
    m.length = 0;
    m.timestampNs = 0;
    m.picture = 0;
    m.tag = 0;
    setBufferStatus(m, 0);
}

// Valid head under the board lock: its slot in use with its generation.
HeadSlot* slotOf(const Head* head)
{
    if (!head || head->magic != kHeadMagic || !head->board)
        return nullptr;
    HeadSlot& s = head->board->state().heads[head->slot];
    return s.inUse && s.generation == head->generation ? &s : nullptr;
}

// A head's buffer range read without the board lock, for the per-frame calls
// (buffer address and count, unlock) that must not contend with the
// producer. A slot keeps its range for as long as its generation stays; a
// free or a reuse bumps the generation, which the reader checks again after
// reading (stillValid).
struct SlotRange {
    uint32_t first = 0;
    uint32_t count = 0;
};

bool rangeOf(const Head* head, SlotRange& out)
{
    if (!head || head->magic != kHeadMagic || !head->board)
        return false;
    HeadSlot& s = head->board->state().heads[head->slot];
    if (loadShared(s.generation) != head->generation || !loadShared(s.inUse))
        return false;
    out.first = loadShared(s.first);
    out.count = loadShared(s.count);
    return true;
}

bool stillValid(const Head* head)
{
    std::atomic_thread_fence(std::memory_order_acquire);
    return loadShared(head->board->state().heads[head->slot].generation) == head->generation;
}

BufferMeta* bufferIn(const Head* head, const SlotRange& r, int index)
{
    if (index < 0 || r.count == 0)
        return nullptr;
    return &head->board->state().buffers[r.first + static_cast<uint32_t>(index) % r.count];
}

BufferMeta* bufferOf(const Head* head, HeadSlot& slot, int index)
{
    if (index < 0 || slot.count == 0)
        return nullptr;
    return &head->board->state().buffers[slot.first + static_cast<uint32_t>(index) % slot.count];
}

Clock::time_point deadlineAfterSeconds(int seconds)
{
    return seconds <= 0 ? Clock::now() : deadlineAfterMs(static_cast<int64_t>(seconds) * 1000);
}

// Whether a producer is writing a frame of the channel's current run; a
// writer whose process has ended (its buffers with it) is forgotten.
bool producerWriting(Channel& ch)
{
    if (ch.writingPid.known() && (ch.writingRun != ch.run || !processPresent(ch.writingPid)))
        ch.writingPid = {};
    return ch.writingPid.known();
}

// How long a stop waits for a frame that another process is writing: a
// synchronous stop for its time-out, an asynchronous one not at all.
Clock::time_point stopDeadline(const Channel& ch)
{
    return ch.stopMode == 1 ? deadlineAfterSeconds(static_cast<int>(ch.stopTimeout)) : Clock::now();
}

// Waits, the lock given up meanwhile, until no producer writes a frame of
// the channel's run; false when another process still writes at the
// deadline. A producer of this process is waited for without limit: it
// writes a frame in bounded time however loaded the machine, and its memory
// may be freed next. Another process's writer writes into its own memory,
// which nobody else frees: a stopped one may keep it as long as it likes.
// The look again every few milliseconds covers a writer that ends unseen.
// Callers check the state again afterwards.
bool waitForProducerIdle(Board& board, Board::Lock& lock, Channel& ch, Clock::time_point deadline)
{
    while (producerWriting(ch)) {
        const bool mine = ch.writingPid == currentProcess();
        const auto now = Clock::now();
        if (!mine && now >= deadline)
            return false;
        const auto slice = now + std::chrono::milliseconds(20);
        lock.waitUntil(board.state().changed, mine ? slice : std::min(deadline, slice));
    }
    return true;
}

void wakeFrameWaiters(Channel& ch)
{
    ch.lowestWanted = UINT64_MAX;
    Board::broadcast(ch.frameReady);
}

// Ends the channel's run, then waits for its frame being written as the
// stop mode says: kTimeout when a synchronous stop's time-out passed first
// (the run is ended all the same).
int stopLocked(Board& board, Board::Lock& lock, Channel& ch)
{
    ch.awaitsMaster = 0;  // a start after a stop is a new run
    if (ch.state == ChannelState::Running) {
        storeShared(ch.state, ChannelState::Stopped);
        wakeFrameWaiters(ch);
        board.broadcastChanged();
        board.broadcastControl();
    }
    if (ch.stopMode != 1) {
        waitForProducerIdle(board, lock, ch, Clock::now());
        return kOk;
    }
    // A writer that one stop of this run gave its time already gets no more
    // from the next (the runtime's stop stops twice).
    const auto deadline = ch.writerGivenUp == ch.run ? Clock::now() : stopDeadline(ch);
    if (waitForProducerIdle(board, lock, ch, deadline))
        return kOk;
    ch.writerGivenUp = ch.run;
    return kTimeout;
}

// ---- Producer -------------------------------------------------------------

// The bytes of frames in pre-rendered form, so that writing a frame costs a
// memcpy per frame (the moving ramp) or per line (the camera simulator).
class PatternBlock {
public:
    void prepare(const QuonSimFrameSettings& c)
    {
        if (valid_ && std::memcmp(&c, &settings_, sizeof c) == 0)
            return;
        settings_ = c;
        valid_ = true;
        s_ = fromC(c);
        frameBytes_ = quon::sim::frameBytes(s_);
        bps_ = bytesPerSample(s_);
        if (s_.simulator) {
            prepareSimulator();
            return;
        }
        const uint32_t bits = s_.bitsPerPixel == 0 || s_.bitsPerPixel > 16 ? 16 : s_.bitsPerPixel;
        period_ = s_.pattern == FrameNumbered ? 1 : (1ull << bits);
        const size_t size = frameBytes_ + (period_ - 1) * bps_;
        block_.resize(size);
        renderPattern(s_, 0, 0, block_.data(), size);  // frame 0 over the frame and the period's overhang
    }
    size_t frameBytes() const { return frameBytes_; }
    void write(uint8_t* dest, size_t length, uint64_t frame) const
    {
        if (s_.simulator)
            return writeSimulator(dest, length, frame);
        const size_t offset = static_cast<size_t>(frame % period_) * bps_;
        std::memcpy(dest, block_.data() + offset, length);
        if (s_.pattern == FrameNumbered)
            for (size_t b = 0; b < 8 && b < length; ++b)
                dest[b] = static_cast<uint8_t>(frame >> (8 * b));
    }

private:
    // A simulator line is a window into the output of consecutive camera
    // values (a ramp along x) or one value repeated: the block holds the
    // output of the values 0 ... 2^b - 1 and then again as many as a line
    // has, and one line of each value is rendered when first needed.
    void prepareSimulator()
    {
        const uint32_t bits = s_.bitsPerPixel < 1 ? 1 : s_.bitsPerPixel > 16 ? 16 : s_.bitsPerPixel;
        period_ = 1ull << bits;
        lineSamples_ = size_t{s_.width} * s_.components;
        lineBytes_ = lineSamples_ * bps_;
        FrameSettings value = s_;  // sample x of line 0, frame 0 is the camera value x
        value.patternFlags = QUON_SIM_PATTERN_ALONG_X;
        value.patternOffset = 0;
        value.xOffset = 0;
        const bool alongX = s_.patternFlags & QUON_SIM_PATTERN_ALONG_X;
        const size_t values = static_cast<size_t>(period_) + (alongX ? lineSamples_ : 0);
        block_.resize(values * bps_);
        for (size_t v = 0; v < values; ++v)
            putSample(block_.data() + v * bps_, simulatorSample(value, 0, static_cast<uint32_t>(v % period_), 0), bps_);
        constantLines_.clear();
    }
    // The camera value of the first sample of a line.
    uint64_t lineStart(uint64_t frame, uint64_t line) const
    {
        uint64_t v = s_.patternOffset;
        if (s_.patternFlags & QUON_SIM_PATTERN_ALONG_X)
            v += s_.xOffset;
        if (s_.patternFlags & QUON_SIM_PATTERN_ALONG_Y)
            v += s_.yOffset + line;
        if (s_.patternFlags & QUON_SIM_PATTERN_ROLLS)
            v += frame;
        return v % period_;
    }
    const uint8_t* constantLine(uint64_t value) const
    {
        if (constantLines_.size() >= 4096)
            constantLines_.clear();  // a tall frame of a deep pattern: rendered again as needed
        auto [it, added] = constantLines_.try_emplace(value);
        if (added) {
            it->second.resize(lineBytes_);
            for (size_t x = 0; x < lineSamples_; ++x)
                std::memcpy(it->second.data() + x * bps_, block_.data() + value * bps_, bps_);
        }
        return it->second.data();
    }
    void writeSimulator(uint8_t* dest, size_t length, uint64_t frame) const
    {
        const bool alongX = s_.patternFlags & QUON_SIM_PATTERN_ALONG_X;
        for (size_t line = 0, at = 0; at < length && lineBytes_ > 0; ++line, at += lineBytes_) {
            const uint64_t start = lineStart(frame, line);
            const uint8_t* source = alongX ? block_.data() + start * bps_ : constantLine(start);
            std::memcpy(dest + at, source, std::min(lineBytes_, length - at));
        }
    }

    QuonSimFrameSettings settings_{};
    bool valid_ = false;
    FrameSettings s_;
    size_t frameBytes_ = 0;
    uint32_t bps_ = 1;
    uint64_t period_ = 1;
    std::vector<uint8_t> block_;
    size_t lineSamples_ = 0;
    size_t lineBytes_ = 0;
    mutable std::map<uint64_t, std::vector<uint8_t>> constantLines_;
};

// When the next free-running frame of a channel is due (CLOCK_MONOTONIC ns),
// or 0 for at once. The one place that decides when a frame starts.
uint64_t frameStartDue(const Channel& ch, const QuonSimFrameSettings& settings)
{
    if (settings.frameRateHz <= 0)
        return 0;
    return ch.startNs + static_cast<uint64_t>(static_cast<double>(ch.generatorFrame) * 1e9 / settings.frameRateHz);
}

// The camera behind the camera port that feeds the channel; a stream that
// is not `placed` when the port has no camera (then the plain pattern) or
// the channel is not fed by a port.
CameraStream cameraOf(const Board& board, const QuonSimFrameSettings& settings)
{
    if (settings.cameraPort == 0 || settings.simulator)
        return CameraStream{};
    return cameraStreamLocked(board, settings.cameraPort - 1);
}

// Whether the channel makes a frame only for a pulse (of its camera, of the
// trigger system or of the pulse mode).
bool triggeredChannel(const Channel& ch, const CameraStream& camera)
{
    return (camera.placed ? camera.triggered : ch.settings.triggered) || (ch.blocking & kModePulse);
}

// How long a channel waits for a camera that does not send before it looks
// again: its start wakes the channel; this covers what wakes nobody (a
// design change, a port map written).
constexpr auto kCameraIdleWait = std::chrono::milliseconds(20);

void producerMain(Board* board, uint32_t channel, uint64_t run)
{
    const BoardThreadWaits boardThread;  // waits on a stopped holder, holding up no caller
    BoardState& st = board->state();
    PatternBlock pattern;
    CameraBlock cameraPattern;
    CameraClock cameraClock;
    Board::Lock lock(*board);
    Channel& ch = st.channels[channel];
    // This thread's count of the run's pictures: the shared word is only
    // written (a start or a reset of the channel ends this thread's run).
    uint64_t pictures = ch.picture;
    uint64_t knownInterval = ch.deliveryIntervalNs;  // the last one waiters were told
    // Waiters of a delivered frame are woken once the lock is given up, so
    // that they do not wake only to wait for it.
    bool wake = false;
    auto wakeNow = [&] {
        if (wake)
            Board::broadcast(ch.frameReady);
        wake = false;
    };
    while (ch.run == run && ch.state == ChannelState::Running && ch.head >= 0) {
        HeadSlot& slot = st.heads[ch.head];
        if (ch.framesRequested > 0 && pictures >= static_cast<uint64_t>(ch.framesRequested)) {
            storeShared(ch.state, ChannelState::Stopped);  // the automatic stop after the requested frames
            wakeFrameWaiters(ch);
            board->broadcastChanged();
            break;
        }
        const QuonSimFrameSettings settings = ch.settings;
        const CameraStream camera = cameraOf(*board, settings);
        if (camera.placed) {
            if (!camera.sending) {
                // A camera that does not acquire sends nothing.
                wakeNow();
                lock.waitUntil(st.changed, Clock::now() + kCameraIdleWait);
                continue;
            }
            cameraClock.follow(camera, monotonicNs());
        }
        const bool triggered = triggeredChannel(ch, camera);
        uint64_t scheduled = 0;  // a paced or triggered frame's start on the board's clock
        if (triggered) {
            // The trigger system decides; without a pulse it tells when the next one comes.
            const uint64_t now = monotonicNs();
            uint64_t nextPulseNs = 0;
            if (!trigger::takeFrameStart(st, channel, now, nextPulseNs, scheduled)) {
                wakeNow();
                const auto untilPulse = std::chrono::nanoseconds(nextPulseNs > now ? nextPulseNs - now : 0);
                if (nextPulseNs == 0)
                    lock.wait(st.changed);
                else
                    lock.waitUntil(st.changed, Clock::now() + untilPulse);
                continue;
            }
        } else if (const uint64_t due = camera.placed ? cameraClock.dueNs() : frameStartDue(ch, settings); due != 0) {
            scheduled = due;
            const uint64_t now = monotonicNs();
            if (now < due) {
                wakeNow();
                // A short period is kept by spinning: the timer slack of a
                // sleep would be longer than the period itself.
                const uint64_t early = due - now;
                lock.waitSince(st.changed, Board::sequence(st.changed), Clock::now() + std::chrono::nanoseconds(early),
                               early <= kSpinLimitNs ? early : 0);
                continue;
            }
        }
        BufferMeta& meta = st.buffers[slot.first + pictures % slot.count];
        const uint32_t slotGeneration = slot.generation;
        const bool blocking = ch.blocking & kModeBlocking;
        // Unlocks come without the board lock: the sequence they bump is
        // read before the buffer is looked at.
        const uint32_t changedSeen = Board::sequence(st.changed);
        if ((blocking && (bufferStatus(meta) & kBufferLocked)) || meta.address == 0) {
            // No free buffer: this frame is lost.
            ++ch.overflows;
            ++ch.generatorFrame;
            if (camera.placed)
                cameraClock.next();
            else if (!triggered && settings.frameRateHz <= 0) {
                // The next frame waits for a change (an unlock, most likely
                // within microseconds from a consumer that keeps up) or 1 ms.
                wakeNow();
                lock.waitSince(st.changed, changedSeen, Clock::now() + std::chrono::milliseconds(1), kSpinLimitNs);
            }
            continue;
        }
        // A camera's frame carries its number in the camera's acquisition.
        const uint64_t frame = camera.placed ? cameraClock.frame() : ch.generatorFrame;
        auto* dest = reinterpret_cast<uint8_t*>(meta.address);
        const size_t bufferSize = meta.size;
        setBufferStatus(meta, kBufferInTransfer);
        ch.writingPid = currentProcess();
        ch.writingRun = run;
        ++slot.writing;
        const uint32_t delayMs = ch.writeDelayMs;
        // The frame is written with the lock given up, whatever its size: the
        // buffer is marked in transfer, and a process stopped in the middle of
        // the copy holds up nobody else on the board.
        size_t length = 0;
        lock.unlockedFor([&] {
            wakeNow();
            if (delayMs != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (camera.placed) {
                cameraPattern.prepare(cameraFrame(fromC(settings), camera.settings));
                length = std::min(cameraPattern.frameBytes(), bufferSize);
                cameraPattern.write(dest, length, frame);
            } else {
                pattern.prepare(settings);
                length = std::min(pattern.frameBytes(), bufferSize);
                pattern.write(dest, length, frame);
            }
        });
        if (ch.writingRun == run)
            ch.writingPid = {};
        // The slot is reused only after this process has ended (its
        // presence given back while it exits): then nothing of it is touched.
        const bool slotKept = slot.generation == slotGeneration;
        if (slotKept)
            --slot.writing;
        if (!slotKept || ch.run != run || ch.state != ChannelState::Running) {
            if (slotKept)
                setBufferStatus(meta, 0);
            board->broadcastChanged();  // a stop or a free may wait for this frame to end
            break;
        }
        ++ch.generatorFrame;
        if (camera.placed)
            cameraClock.next();
        meta.length = length;
        meta.tag = static_cast<uint32_t>(frame);
        const uint64_t delivered = monotonicNs();
        // A paced frame carries the time its period gave it, a triggered one the
        // time of its pulse, as a board's own clock stamps them; how late this
        // thread got to it is the host's delay.
        meta.timestampNs = scheduled != 0 ? scheduled : delivered;
        meta.picture = pictures + 1;
        setBufferStatus(meta, kBufferFilled | (blocking ? kBufferLocked : 0));
        if (ch.lastDeliveryNs != 0) {
            const uint64_t interval = delivered - ch.lastDeliveryNs;
            if (interval > 2 * knownInterval || 2 * interval < knownInterval) {
                knownInterval = interval;
                storeShared(ch.deliveryIntervalNs, interval);
            }
        }
        ch.lastDeliveryNs = delivered;
        __atomic_store_n(&ch.picture, ++pictures, __ATOMIC_RELEASE);
        if (pictures >= ch.lowestWanted) {
            ch.lowestWanted = UINT64_MAX;
            wake = true;
        }
    }
    wakeNow();
    if (ch.run == run)
        ch.producerPid = {};
}

// One agent thread per board in every process that owns heads: it starts the
// producer of each run whose buffers lie in this process.
// A fork child has none of its parent's threads: it starts its own agents.
class Agents {
public:
    static Agents& instance()
    {
        static PerProcess<Agents> agents;  // threads outlive static destruction
        return agents.get();
    }
    void ensure(Board* board)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!boards_.insert(board).second)
            return;
        templates::platform::LibraryThread::startDetached("quon-sim-agent", [board] { agentMain(board); });
    }

private:
    // Rounds that cannot take the board's lock are tried again.
    static void agentMain(Board* board)
    {
        templates::platform::RepeatedStep step("quon-sim-agent");
        while (!step.runOrPause([board] { agentRounds(board); }, std::chrono::milliseconds(100))) {
        }
    }

    static void agentRounds(Board* board)
    {
        const BoardThreadWaits boardThread;  // waits on a stopped holder, holding up no caller
        const ProcessIdentity me = currentProcess();
        BoardState& st = board->state();
        Board::Lock lock(*board);
        for (;;) {
            for (uint32_t c = 0; c < st.dmaChannels; ++c) {
                Channel& ch = st.channels[c];
                if (ch.state != ChannelState::Running || ch.head < 0 || ch.producerPid.known())
                    continue;
                if (st.heads[ch.head].ownerPid != me)
                    continue;
                ch.producerPid = me;
                templates::platform::LibraryThread::startDetached(
                    "quon-sim-dma", [board, c, run = ch.run] { producerMain(board, c, run); });
            }
            lock.wait(st.control);
        }
    }

    std::mutex mutex_;
    std::set<Board*> boards_;
};

// Stops every run into the head (of this process) and waits until none of
// its producers writes into it, of whichever run; false when the head is
// gone meanwhile. Each wait gives the lock up, so all is looked at again
// until one pass finds it quiet.
bool quiesceHead(Board& board, Board::Lock& lock, const Head* head)
{
    for (;;) {
        HeadSlot* s = slotOf(head);
        if (!s)
            return false;
        for (uint32_t c = 0; c < board.state().dmaChannels; ++c) {
            Channel& ch = board.state().channels[c];
            if (ch.head == static_cast<int32_t>(head->slot) && ch.state == ChannelState::Running)
                stopLocked(board, lock, ch);
        }
        if (!(s = slotOf(head)))
            return false;
        if (s->writing == 0)
            return true;
        lock.waitUntil(board.state().changed, Clock::now() + std::chrono::milliseconds(20));
    }
}

}  // namespace

// ---- Heads -------------------------------------------------------------------

Head* createHead(Board& board, uint64_t size, int count)
{
    if (count <= 0 || static_cast<uint32_t>(count) > kMaxBuffers)
        return nullptr;
    BoardState& st = board.state();
    auto head = std::make_unique<Head>();
    head->board = &board;
    {
        Board::Lock lock(board);
        // Heads of processes that ended give their room back.
        std::map<ProcessIdentity, bool> present;
        for (auto& s : st.heads) {
            if (!s.inUse)
                continue;
            auto [known, added] = present.try_emplace(s.ownerPid, false);
            if (added)
                known->second = processPresent(s.ownerPid);
            if (!known->second) {
                storeShared(s.inUse, 0u);
                bumpGeneration(s);
            }
        }
        // First fit among the ranges of the heads in use.
        std::vector<std::pair<uint32_t, uint32_t>> used;
        int freeSlot = -1;
        for (uint32_t i = 0; i < kMaxHeads; ++i) {
            if (st.heads[i].inUse)
                used.emplace_back(st.heads[i].first, st.heads[i].count);
            else if (freeSlot < 0)
                freeSlot = static_cast<int>(i);
        }
        std::sort(used.begin(), used.end());
        uint32_t first = 0;
        for (const auto& [f, n] : used) {
            if (f - first >= static_cast<uint32_t>(count))
                break;
            first = f + n;
        }
        if (freeSlot < 0 || first + static_cast<uint32_t>(count) > kMaxBuffers)
            return nullptr;
        HeadSlot& s = st.heads[freeSlot];
        storeShared(s.inUse, 1u);
        s.ownerPid = currentProcess();
        s.ownerRef = reinterpret_cast<uint64_t>(head.get());
        s.bufferSize = size / static_cast<uint64_t>(count);
        storeShared(s.count, static_cast<uint32_t>(count));
        storeShared(s.first, first);
        s.channel = -1;
        s.writing = 0;
        for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i)
            resetMeta(st.buffers[first + i], 0, 0);
        bumpGeneration(s);
        head->slot = static_cast<uint32_t>(freeSlot);
        head->generation = s.generation;
    }
    Agents::instance().ensure(&board);
    return head.release();
}

bool valid(const Head* head)
{
    if (!head || head->magic != kHeadMagic || !head->board)
        return false;
    Board::Lock lock(*head->board);
    return slotOf(head) != nullptr;
}

int freeHead(Head* head)
{
    if (!head || head->magic != kHeadMagic || !head->board)
        return kInvalidHandle;
    Board& board = *head->board;
    {
        Board::Lock lock(board);
        if (!head->proxy && quiesceHead(board, lock, head)) {
            for (uint32_t c = 0; c < board.state().dmaChannels; ++c)
                if (board.state().channels[c].head == static_cast<int32_t>(head->slot))
                    board.state().channels[c].head = -1;
            HeadSlot* s = slotOf(head);
            storeShared(s->inUse, 0u);
            bumpGeneration(*s);
        }
    }
    head->magic = 0;
    delete head;
    return kOk;
}

int addBuffer(Head* head, void* address, size_t size, int index)
{
    if (!head || !head->board)
        return kInvalidHandle;
    Board::Lock lock(*head->board);
    HeadSlot* s = slotOf(head);
    if (!s || head->proxy)
        return kInvalidHandle;
    if (!address || size == 0 || index < 0 || static_cast<uint32_t>(index) >= s->count)
        return kInvalidArgument;
    resetMeta(head->board->state().buffers[s->first + index], reinterpret_cast<uint64_t>(address), size);
    return kOk;
}

int deleteBuffer(Head* head, int index)
{
    if (!head || !head->board)
        return kInvalidHandle;
    Board& board = *head->board;
    Board::Lock lock(board);
    HeadSlot* s = slotOf(head);
    if (!s || head->proxy)
        return kInvalidHandle;
    if (index < 0 || static_cast<uint32_t>(index) >= s->count)
        return kInvalidArgument;
    // A frame being written into the buffer (by a producer of this process) is let end first.
    while ((bufferStatus(board.state().buffers[s->first + index]) & kBufferInTransfer) && s->writing != 0) {
        lock.waitUntil(board.state().changed, Clock::now() + std::chrono::milliseconds(20));
        if (!(s = slotOf(head)))
            return kInvalidHandle;
    }
    resetMeta(board.state().buffers[s->first + index], 0, 0);
    return kOk;
}

// The address and the count are asked for every frame: no board lock.
void* bufferAddress(Head* head, int index)
{
    if (!head || !head->board || head->proxy)
        return nullptr;
    SlotRange r;
    BufferMeta* m = rangeOf(head, r) ? bufferIn(head, r, index) : nullptr;
    if (!m)
        return nullptr;
    const uint64_t address = loadShared(m->address);
    return stillValid(head) ? reinterpret_cast<void*>(address) : nullptr;
}

size_t bufferSize(Head* head, int index)
{
    if (!head || !head->board)
        return 0;
    Board::Lock lock(*head->board);
    HeadSlot* s = slotOf(head);
    BufferMeta* m = s ? bufferOf(head, *s, index) : nullptr;
    return m ? m->size : 0;
}

int bufferCount(Head* head)
{
    if (!head || !head->board)
        return kInvalidHandle;
    SlotRange r;
    return rangeOf(head, r) && stillValid(head) ? static_cast<int>(r.count) : kInvalidHandle;
}

// Every frame of a blocking acquisition is given back here: no board lock.
// The cleared bit is published by the atomic operation itself and the
// producer, when it waits for the buffer, by the bumped sequence.
int unlock(Head* head, int index)
{
    if (!head || !head->board)
        return kInvalidHandle;
    Board& board = *head->board;
    SlotRange r;
    if (!rangeOf(head, r))
        return kInvalidHandle;
    // Only a buffer that was locked is news to anybody (standard mode has none).
    bool freed = false;
    // A buffer that is not locked is left as it is, without a write that
    // would take its line from the producer (standard mode unlocks too).
    auto clearLock = [&freed](BufferMeta& m) {
        if (!(bufferStatus(m) & kBufferLocked))
            return;
        freed |= (std::atomic_ref<uint32_t>(m.status).fetch_and(~kBufferLocked, std::memory_order_seq_cst) &
                  kBufferLocked) != 0;
    };
    if (index == -1) {
        for (uint32_t i = 0; i < r.count; ++i)
            clearLock(board.state().buffers[r.first + i]);
    } else {
        BufferMeta* m = bufferIn(head, r, index);
        if (!m)
            return kInvalidArgument;
        clearLock(*m);
    }
    if (freed)
        board.broadcastChanged();
    return kOk;
}

int setStatus(Head* head, int index, int status)
{
    switch (status) {
    case 0x200:
        return index < 0 ? kInvalidArgument : unlock(head, index);
    case 0x220:
        return unlock(head, -1);
    case 0x230: {
        if (!head || !head->board)
            return kInvalidHandle;
        Board& board = *head->board;
        Board::Lock lock(board);
        HeadSlot* s = slotOf(head);
        if (!s)
            return kInvalidHandle;
        for (uint32_t i = 0; i < s->count; ++i) {
            if (index != -1 && (index < 0 || i != static_cast<uint32_t>(index) % s->count))
                continue;
            // Free again; a frame being written stays so.
            std::atomic_ref<uint32_t>(board.state().buffers[s->first + i].status).fetch_and(kBufferInTransfer);
        }
        board.broadcastChanged();
        return kOk;
    }
    default:
        return kInvalidArgument;
    }
}

int status(Head* head, int index, uint32_t* record)
{
    if (!record)
        return kInvalidArgument;
    if (!head || !head->board)
        return kInvalidHandle;
    Board& board = *head->board;
    Board::Lock lock(board);
    HeadSlot* s = slotOf(head);
    if (!s)
        return kInvalidHandle;
    if (index < -1 || (index >= 0 && static_cast<uint32_t>(index) >= s->count))
        return kInvalidArgument;
    uint32_t inTransfer = 0, locked = 0;
    for (uint32_t i = 0; i < s->count; ++i) {
        const uint32_t st = bufferStatus(board.state().buffers[s->first + i]);
        inTransfer += (st & kBufferInTransfer) ? 1 : 0;
        locked += (st & kBufferLocked) ? 1 : 0;
    }
    uint64_t lost = 0;
    for (uint32_t c = 0; c < board.state().dmaChannels; ++c)
        if (board.state().channels[c].head == static_cast<int32_t>(head->slot))
            lost += board.state().channels[c].overflows;
    record[0] = s->count;
    record[1] = inTransfer;
    record[2] = locked;
    record[3] = static_cast<uint32_t>(lost);
    record[4] = 0;
    if (index >= 0) {
        const uint32_t st = bufferStatus(board.state().buffers[s->first + index]);
        record[4] = (st & kBufferInTransfer) ? 1 : (st & kBufferLocked) ? 2 : (st & kBufferFilled) ? 3 : 0;
    }
    return kOk;
}

namespace {
template <typename T, typename F>
T metaValue(Head* head, int index, F get)
{
    if (!head || !head->board)
        return 0;
    Board::Lock lock(*head->board);
    HeadSlot* s = slotOf(head);
    BufferMeta* m = s ? bufferOf(head, *s, index) : nullptr;
    return m ? static_cast<T>(get(*m)) : 0;
}
}  // namespace

uint32_t tag(Head* head, int index)
{
    return metaValue<uint32_t>(head, index, [](const BufferMeta& m) { return m.tag; });
}

uint32_t length(Head* head, int index)
{
    return metaValue<uint32_t>(head, index, [](const BufferMeta& m) { return m.length; });
}

uint64_t timestampNs(Head* head, int index)
{
    return metaValue<uint64_t>(head, index, [](const BufferMeta& m) { return m.timestampNs; });
}

// ---- Transfers ---------------------------------------------------------------

namespace {

bool ownedBy(const Channel& ch, Owner owner)
{
    return ch.ownerPid == owner.pid && ch.ownerDevice == owner.device;
}

// A run that another device handle, still there, started.
bool runsForAnother(const Channel& ch, Owner owner)
{
    return ch.state == ChannelState::Running && ch.ownerPid.known() && !ownedBy(ch, owner) &&
           processPresent(ch.ownerPid);
}

// Board sharing: a slave starts the run into its own memory on its own
// device, then its master starts it on the memory it associated (joining the
// run, below, unless the slave stopped it since); the slave may also restart
// it. Both are one run for the memory's owner, from another process than the
// one the run is for.
bool sharedRestart(const Channel& ch, const HeadSlot& slot, uint32_t slotIndex, Owner owner)
{
    return ch.head == static_cast<int32_t>(slotIndex) && owner.pid != ch.ownerPid &&
           (slot.ownerPid == owner.pid || slot.ownerPid == ch.ownerPid);
}

// The master's half of a slave's start: the master starts, on the memory it
// associated, the run that the memory's owner has just started on its own
// device, with the same frame count and mode. On a board these two starts
// are one run: it goes on (or stays ended after its frames) with its
// pictures and lost frames counted from the slave's start.
bool joinsSlaveStart(const Channel& ch, const HeadSlot& slot, const Head& head, int64_t frames, uint32_t mode,
                     Owner owner)
{
    const bool sameCount = ch.framesRequested == frames || (ch.framesRequested <= 0 && frames <= 0);
    return head.proxy && ch.awaitsMaster && ch.head == static_cast<int32_t>(head.slot) &&
           ch.ownerPid == slot.ownerPid && owner.pid != slot.ownerPid && sameCount && ch.blocking == mode;
}

}  // namespace

int start(Board& board, uint32_t channel, Head* head, int frames, int flags, Owner owner)
{
    BoardState& st = board.state();
    if (channel >= st.dmaChannels)
        return kInvalidArgument;
    const int mode = flags & 0xFFFF;
    if (mode & ~(kModeStandard | kModeBlocking | kModePulse))
        return kInvalidArgument;
    if (!head || !head->board || head->board != &board)
        return kInvalidHandle;
    Board::Lock lock(board);
    Channel& ch = st.channels[channel];
    HeadSlot* s = nullptr;
    // A new run begins only when no producer of an earlier one writes any
    // more (its memory may be freed as soon as this run has begun). Every
    // wait gives the lock up: all is looked at again after it.
    for (;;) {
        s = slotOf(head);
        if (!s)
            return kInvalidHandle;
        if (joinsSlaveStart(ch, *s, *head, frames, static_cast<uint32_t>(mode), owner)) {
            ch.awaitsMaster = 0;
            ch.ownerPid = owner.pid;
            ch.ownerDevice = owner.device;
            return kOk;
        }
        if (runsForAnother(ch, owner) && !sharedRestart(ch, *s, head->slot, owner))
            return kInUse;
        // A frame of the run before still being written: one of this
        // process is let end; another process's for the stop's time-out at
        // most (once), and then dropped by its writer.
        if (ch.state == ChannelState::Running) {
            if (stopLocked(board, lock, ch) != kOk)
                break;
        } else if (!producerWriting(ch) || !waitForProducerIdle(board, lock, ch, stopDeadline(ch))) {
            break;
        }
    }
    ch.writingPid = {};
    // A frame still being written into one of them stays so until its writer drops it.
    for (uint32_t i = 0; i < s->count; ++i)
        std::atomic_ref<uint32_t>(st.buffers[s->first + i].status).fetch_and(kBufferInTransfer);
    s->channel = static_cast<int32_t>(channel);
    ch.head = static_cast<int32_t>(head->slot);
    ch.framesRequested = frames;
    ch.picture = 0;
    ch.generatorFrame = 0;
    ch.overflows = 0;
    ch.triggersPending = 0;
    ch.blocking = static_cast<uint32_t>(mode);
    ch.producerPid = {};
    ch.ownerPid = owner.pid;
    ch.ownerDevice = owner.device;
    ch.awaitsMaster = head->proxy ? 0 : 1;
    ch.startNs = monotonicNs();
    ch.lastDeliveryNs = 0;
    storeShared(ch.deliveryIntervalNs, uint64_t{0});
    ++ch.run;
    storeShared(ch.state, ChannelState::Running);
    wakeFrameWaiters(ch);
    board.broadcastControl();
    board.broadcastChanged();
    return kOk;
}

int stop(Board& board, uint32_t channel)
{
    if (channel >= board.state().dmaChannels)
        return kInvalidArgument;
    Board::Lock lock(board);
    return stopLocked(board, lock, board.state().channels[channel]);
}

void stopAll(Board& board)
{
    Board::Lock lock(board);
    for (uint32_t c = 0; c < board.state().dmaChannels; ++c)
        stopLocked(board, lock, board.state().channels[c]);
}

int stopAllFor(Board& board, Owner owner, int refusal)
{
    Board::Lock lock(board);
    for (uint32_t c = 0; c < board.state().dmaChannels; ++c)
        if (runsForAnother(board.state().channels[c], owner))
            return refusal;
    for (uint32_t c = 0; c < board.state().dmaChannels; ++c)
        stopLocked(board, lock, board.state().channels[c]);
    return kOk;
}

void releaseOwner(Board& board, Owner owner)
{
    Board::Lock lock(board);
    for (uint32_t c = 0; c < board.state().dmaChannels; ++c) {
        Channel& ch = board.state().channels[c];
        if (ownedBy(ch, owner)) {
            ch.ownerPid = {};
            ch.ownerDevice = 0;
        }
    }
}

// A process stopped with the board's lock held holds the board: it is the
// one named, as a stopped acquirer is.
int32_t runningFor(Board& board, int channel)
try {
    Board::Lock lock(board);
    const BoardState& st = board.state();
    if (channel >= 0 && static_cast<uint32_t>(channel) >= st.dmaChannels)
        return -1;
    for (uint32_t c = 0; c < st.dmaChannels; ++c) {
        const Channel& ch = st.channels[c];
        if ((channel < 0 || static_cast<uint32_t>(channel) == c) && ch.state == ChannelState::Running &&
            processPresent(ch.ownerPid))
            return ch.ownerPid.pid;
    }
    return 0;
} catch (const BoardHolderStopped& stopped) {
    return stopped.pid();
}

int stopMode(Board& board, uint32_t channel, int mode, int timeoutSeconds)
{
    if (channel >= board.state().dmaChannels || (mode != 0 && mode != 1) || timeoutSeconds < 0)
        return kInvalidArgument;
    Board::Lock lock(board);
    Channel& ch = board.state().channels[channel];
    ch.stopMode = static_cast<uint32_t>(mode);
    ch.stopTimeout = static_cast<uint32_t>(timeoutSeconds);
    return kOk;
}

int waitForPicture(Board& board, uint32_t channel, int picture, int timeoutSeconds)
{
    if (channel >= board.state().dmaChannels || picture < 1)
        return kInvalidArgument;
    Channel& ch = board.state().channels[channel];
    const uint64_t wanted = static_cast<uint64_t>(picture);
    // Arrived already: no lock needed for the answer.
    const uint64_t newest = loadShared(ch.picture);
    if (newest >= wanted)
        return static_cast<int>(std::min<uint64_t>(newest, INT32_MAX));
    // Due within microseconds on a channel that delivers that fast: awaited
    // by spinning, so that neither side makes a system call for it.
    if (timeoutSeconds > 0 && loadShared(ch.state) == ChannelState::Running) {
        const uint64_t interval = loadShared(ch.deliveryIntervalNs);
        if (interval > 0 && wanted - newest <= kSpinLimitNs / interval) {
            uint64_t reached = newest;
            spinFor(kSpinLimitNs, [&] {
                reached = loadShared(ch.picture);
                return reached >= wanted || loadShared(ch.state) != ChannelState::Running;
            });
            if (reached >= wanted)
                return static_cast<int>(std::min<uint64_t>(reached, INT32_MAX));
        }
    }
    const auto deadline = deadlineAfterSeconds(timeoutSeconds);
    Board::Lock lock(board);
    for (;;) {
        if (ch.picture >= wanted)
            return static_cast<int>(std::min<uint64_t>(ch.picture, INT32_MAX));
        if (ch.state == ChannelState::Stopped)
            return kNotActive;  // nothing more comes in this run: no time-out to wait for
        ch.lowestWanted = std::min(ch.lowestWanted, wanted);
        if (!lock.waitUntil(ch.frameReady, deadline) && ch.picture < wanted)
            return kTimeout;
    }
}

int findPicture(Head* head, int picture, int selector, int timeoutSeconds)
{
    if (selector != 200 && selector != 220)
        return kInvalidArgument;
    if (!head || !head->board)
        return kInvalidHandle;
    Board& board = *head->board;
    const auto deadline = deadlineAfterSeconds(timeoutSeconds);
    Board::Lock lock(board);
    for (;;) {
        HeadSlot* s = slotOf(head);
        if (!s)
            return kInvalidHandle;
        uint64_t best = 0;
        for (uint32_t i = 0; i < s->count; ++i) {
            BufferMeta& m = board.state().buffers[s->first + i];
            const uint32_t status = bufferStatus(m);
            if (!(status & kBufferFilled) || m.picture < static_cast<uint64_t>(std::max(picture, 1)))
                continue;
            if (selector == 200 && !(status & kBufferLocked))
                continue;
            if (best == 0 || (selector == 200 ? m.picture < best : m.picture > best))
                best = m.picture;
        }
        if (best)
            return static_cast<int>(best - 1);
        // Any new frame of the channel filling this memory may be the one.
        bool woken;
        if (s->channel >= 0) {
            Channel& ch = board.state().channels[s->channel];
            if (ch.head == static_cast<int32_t>(head->slot) && ch.state != ChannelState::Running)
                return kNotActive;  // stopped: nothing more comes in this run
            ch.lowestWanted = 0;
            woken = lock.waitUntil(ch.frameReady, deadline);
        } else {
            woken = lock.waitUntil(board.state().changed, deadline);
        }
        if (!woken)
            return kTimeout;
    }
}

int newestPicture(Board& board, uint32_t channel)
{
    if (channel >= board.state().dmaChannels)
        return kInvalidArgument;
    return static_cast<int>(std::min<uint64_t>(loadShared(board.state().channels[channel].picture), INT32_MAX));
}

int getParam(Board& board, uint32_t channel, int code, uint64_t* value)
{
    if (channel >= board.state().dmaChannels || !value || code < 1 || code >= static_cast<int>(kDmaParams))
        return kInvalidArgument;
    Board::Lock lock(board);
    const Channel& ch = board.state().channels[channel];
    *value = code == 1 ? ch.picture : ch.params[code];
    return kOk;
}

int setParam(Board& board, uint32_t channel, int code, uint64_t value)
{
    if (channel >= board.state().dmaChannels || code < 2 || code >= static_cast<int>(kDmaParams))
        return kInvalidArgument;  // the picture number (1) is the channel's own
    Board::Lock lock(board);
    board.state().channels[channel].params[code] = value;
    return kOk;
}

int trigger(Board& board, uint32_t channel, uint32_t pulses)
{
    if (channel >= board.state().dmaChannels)
        return kInvalidArgument;
    Board::Lock lock(board);
    board.state().channels[channel].triggersPending += pulses;
    board.broadcastChanged();
    return kOk;
}

int settled(Board& board, uint32_t channel)
{
    if (channel >= board.state().dmaChannels)
        return kInvalidArgument;
    Board::Lock lock(board);
    BoardState& st = board.state();
    Channel& ch = st.channels[channel];
    if (ch.state != ChannelState::Running)
        return 1;
    if (!triggeredChannel(ch, cameraOf(board, ch.settings)))
        return 0;
    return ch.triggersPending == 0 && !producerWriting(ch) && trigger::settled(st, channel, monotonicNs()) ? 1 : 0;
}

Head* associate(Board& board, uint64_t ref, int32_t processId, int count)
{
    Board::Lock lock(board);
    BoardState& st = board.state();
    for (uint32_t i = 0; i < kMaxHeads; ++i) {
        const HeadSlot& s = st.heads[i];
        // The memory of the process of that id now, not of a dead one's.
        if (!s.inUse || s.ownerPid.pid != processId || s.ownerRef != ref || !processPresent(s.ownerPid))
            continue;
        if (count > 0 && static_cast<uint32_t>(count) != s.count)
            return nullptr;
        auto* head = new Head;
        head->board = &board;
        head->slot = i;
        head->generation = s.generation;
        head->proxy = true;
        return head;
    }
    return nullptr;
}

}  // namespace quon::sim::dma
