/*
 * Keeps a board's word queues and its notification ring, and runs callbacks for what is raised.
 * The queue calls first resolve a number to a DataQueue, then work on it under the board lock,
 * which guards the words, counters and holder fields. A write to an ordinary queue and a raise
 * broadcast the board's changed condition; read, poll and the notifier threads wait on it. Each
 * notifier thread copies new ring entries under the board lock, gives it up, and only then calls
 * the callbacks under a mutex of the process.
 */
#include "Queues.h"
#include "LibraryThread.h"

#include "CxpCore.h"
#include "Dma.h"
#include "PerProcess.h"
#include "ProcessPresence.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quon::sim::queues {
namespace {

// Refuses acquire while another live holder has the queue, and release by anyone but the holder.
constexpr int kInUse = -28;

// Null means that no queue has this number; the callers turn it into kInvalidArgument before they
// lock.
DataQueue* queueOf(Board& board, int queue)
{
    // The camera-control core, once active, serves the queues of its connectors.
    if (DataQueue* q = cxp::controlQueue(board, queue))
        return q;
    return queue >= 0 && static_cast<uint32_t>(queue) < kQueueGroups ? &board.state().queues[queue] : nullptr;
}

// Removes the oldest words from the ring; the board lock must be held. With head on the last slot,
// count 3 and max 2, it copies the last slot and slot 0, leaving head at 1 and count at 1.
uint32_t take(DataQueue& q, uint32_t* out, uint32_t max)
{
    const uint32_t n = std::min(q.count, max);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = q.words[(q.head + i) % kQueueWords];
    q.head = (q.head + n) % kQueueWords;
    q.count -= n;
    return n;
}

}  // namespace

int acquire(Board& board, int queue, uint32_t device)
{
    DataQueue* q = queueOf(board, queue);
    if (!q)
        return dma::kInvalidArgument;
    Board::Lock lock(board);
    const ProcessIdentity me = currentProcess();
    // A claim whose process has ended does not block and is overwritten below. The same process
    // and device may acquire again, but nothing counts the claims, so one release ends them.
    if (q->lockPid.known() && !(q->lockPid == me && q->lockDevice == device) && processPresent(q->lockPid))
        return kInUse;
    q->lockPid = me;
    q->lockDevice = device;
    return dma::kOk;
}

int release(Board& board, int queue, uint32_t device)
{
    DataQueue* q = queueOf(board, queue);
    if (!q)
        return dma::kInvalidArgument;
    Board::Lock lock(board);
    // Both parts must match: another device of the same process cannot give the queue up.
    if (q->lockPid != currentProcess() || q->lockDevice != device)
        return kInUse;
    q->lockPid = {};
    q->lockDevice = 0;
    return dma::kOk;
}

int holder(Board& board, int queue)
{
    DataQueue* q = queueOf(board, queue);
    if (!q)
        return dma::kInvalidArgument;
    Board::Lock lock(board);
    return processPresent(q->lockPid) ? q->lockPid.pid : 0;
}

void releaseAll(Board& board, uint32_t device)
{
    Board::Lock lock(board);
    // lockDevice may keep its old number here, because acquire and release judge it only together
    // with lockPid.
    for (auto& q : board.state().queues)
        if (q.lockPid == currentProcess() && q.lockDevice == device)
            q.lockPid = {};
}

int words(Board& board, int queue)
{
    DataQueue* q = queueOf(board, queue);
    if (!q)
        return dma::kInvalidArgument;
    Board::Lock lock(board);
    // Acknowledges that are due are moved in first, so that the count includes them.
    cxp::deliverDueLocked(board);
    return static_cast<int>(q->count);
}

int lostWords(Board& board, int queue)
{
    DataQueue* q = queueOf(board, queue);
    if (!q)
        return dma::kInvalidArgument;
    Board::Lock lock(board);
    // The counter has 64 bits; clamping keeps the cast from turning a large count negative.
    return static_cast<int>(std::min<uint64_t>(q->lostWords, INT32_MAX));
}

int transfers(Board& board, int queue)
{
    DataQueue* q = queueOf(board, queue);
    if (!q)
        return dma::kInvalidArgument;
    Board::Lock lock(board);
    return static_cast<int>(std::min<uint64_t>(q->transfers, INT32_MAX));
}

int status(Board& board, int queue)
{
    DataQueue* q = queueOf(board, queue);
    if (!q)
        return dma::kInvalidArgument;
    Board::Lock lock(board);
    // Bit 0 says words are waiting, bit 1 that some were lost since the last clear; 3 means both.
    return (q->count ? 1 : 0) | (q->lostWords ? 2 : 0);
}

int read(Board& board, int queue, void* buffer, uint32_t byteCount, int timeoutMs, bool wholeWords)
{
    DataQueue* q = queueOf(board, queue);
    if (!q || (!buffer && byteCount))
        return dma::kInvalidArgument;
    // For 6 bytes, wholeWords asks for one word. Without it two are taken and 6 of their 8 bytes
    // copied; the second word leaves the queue although its last 2 bytes are not handed over.
    const uint32_t maxWords = wholeWords ? byteCount / 4 : (byteCount + 3) / 4;
    if (maxWords == 0)
        return 0;
    const auto deadline = deadlineAfterMs(timeoutMs <= 0 ? 0 : timeoutMs);
    // The words are taken under the board lock and copied into the caller's
    // memory once it is given up (that memory may fault in slowly).
    const uint32_t room = std::min(maxWords, kQueueWords);
    // Sized by the queue at most, however large the caller's buffer is, and left uninitialized
    // because only the n words taken are copied out.
    const auto taken = std::make_unique_for_overwrite<uint32_t[]>(room);
    uint32_t n = 0;
    {
        Board::Lock lock(board);
        for (;;) {
            // Acknowledges of the camera-control core may arrive late.
            const uint64_t due = cxp::deliverDueLocked(board);
            if (q->count)
                break;
            auto until = deadline;
            // A nonzero due is the steady-clock time in nanoseconds of the next acknowledge. The
            // wait ends there if that is before the deadline, and the next round delivers it.
            if (due) {
                const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due));
                until = std::min(until, at);
            }
            // Only a time-out at the caller's own deadline ends the read; one at an acknowledge's
            // time goes round again. The last delivery catches words that came due just as the
            // deadline passed.
            if (!lock.waitUntil(board.state().changed, until) && until == deadline) {
                cxp::deliverDueLocked(board);
                if (q->count == 0)
                    return 0;
            }
        }
        n = take(*q, taken.get(), room);
        // Counts reads that got something, not words.
        ++q->transfers;
    }
    const uint32_t bytes = std::min(n * 4, byteCount);
    std::memcpy(buffer, taken.get(), bytes);
    return static_cast<int>(bytes);
}

int write(Board& board, int queue, const uint32_t* words, uint32_t count, int timeoutMs)
{
    DataQueue* q = queueOf(board, queue);
    if (!q || (!words && count))
        return dma::kInvalidArgument;
    // The caller's words are read before the board lock is taken: as many as
    // a queue or a camera packet (a descriptor and up to 0xFFFF words) takes.
    const std::vector<uint32_t> given(words, words + std::min<uint32_t>(count, std::max(kQueueWords, 0x10000u)));
    Board::Lock lock(board);
    if (cxp::isSendQueueLocked(board, queue))
        return cxp::sendQueueWriteLocked(board, queue, given.data(), count, timeoutMs);
    // An ordinary queue does not wait for room. With 10 slots free and 12 words given, 10 are
    // stored, lostWords grows by 2 and 40 is returned. n is at most kQueueWords, so it stays
    // within the words copied above.
    const uint32_t room = kQueueWords - q->count;
    const uint32_t n = std::min(room, count);
    for (uint32_t i = 0; i < n; ++i)
        q->words[(q->head + q->count + i) % kQueueWords] = given[i];
    q->count += n;
    q->lostWords += count - n;
    board.broadcastChanged();
    return static_cast<int>(n * 4);
}

int clear(Board& board, int queue)
{
    DataQueue* q = queueOf(board, queue);
    if (!q)
        return dma::kInvalidArgument;
    // The holder and the transfer count survive a clear.
    Board::Lock lock(board);
    q->head = 0;
    q->count = 0;
    q->lostWords = 0;
    return dma::kOk;
}

int poll(Board& board, uint64_t* mask, int timeoutMs)
{
    if (!mask)
        return dma::kInvalidArgument;
    const uint64_t asked = *mask;
    const auto deadline = deadlineAfterMs(timeoutMs <= 0 ? 0 : timeoutMs);
    Board::Lock lock(board);
    for (;;) {
        uint64_t ready = 0;
        // Only groups asked for are reported: asking 0b110 while just group 2 has words gives
        // 0b100. On a time-out the caller's mask stays as it was.
        for (uint32_t g = 0; g < kQueueGroups; ++g)
            if ((asked >> g & 1) && board.state().queues[g].count)
                ready |= 1ull << g;
        if (ready) {
            *mask = ready;
            return dma::kOk;
        }
        if (!lock.waitUntil(board.state().changed, deadline))
            return dma::kTimeout;
    }
}

// ---- Asynchronous notification ----------------------------------------------

namespace {

// The three fields together identify a registration. The same three added twice are called twice,
// and each remove takes one of them away.
struct Registration {
    Board* board;  // null: every board
    NotifyCallback callback;
    void* context;
};

// Callbacks of this process and one notifier thread per board they listen
// to. A fork child has neither its parent's callbacks nor its threads.
class Notifier {
public:
    static Notifier& instance()
    {
        static PerProcess<Notifier> notifier;  // threads outlive static destruction
        return notifier.get();
    }

    int add(Board* board, NotifyCallback cb, void* ctx)
    {
        {
            // Stored before the thread starts, so that the first notification the thread picks up
            // already finds the callback.
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            registrations_.push_back({board, cb, ctx});
        }
        if (board)
            ensureThread(board);
        else
            for (const auto& b : simConfig().boards)
                if (Board* ob = Board::open(b.index))
                    ensureThread(ob);
        return dma::kOk;
    }

    int remove(Board* board, NotifyCallback cb, void* ctx)
    {
        // Held while a callback runs: after this returns, the callback is not
        // running (unless the caller is that callback, which the recursive
        // lock lets through).
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
            return r.board == board && r.callback == cb && r.context == ctx;
        });
        if (it == registrations_.end())
            return dma::kInvalidArgument;
        registrations_.erase(it);
        return dma::kOk;
    }

private:
    void ensureThread(Board* board)
    {
        // The set remembers which boards have a thread. Nothing is taken out of it, so a thread
        // goes on after its last callback is removed and serves later ones.
        std::lock_guard<std::mutex> guard(threadsMutex_);
        if (!threads_.insert(board).second)
            return;
        uint64_t start;
        {
            // Read here rather than in the new thread: a notification raised before that thread
            // gets going is still delivered.
            Board::Lock lock(*board);
            start = board->state().notifySequence;
        }
        templates::platform::LibraryThread::startDetached("quon-sim-notify", [this, board, start] { run(board, start); });
    }

    // `seen` is the sequence number of the next entry to deliver. Callbacks run without the board
    // lock, so they may call back into the queues and do not hold up other users of the board.
    void run(Board* board, uint64_t seen)
    {
        const BoardThreadWaits boardThread;  // waits on a stopped holder, holding up no caller
        std::vector<Notification> fresh;
        // A round that cannot take the board's lock is tried again.
        templates::platform::RepeatedStep step("quon-sim-notify");
        for (;;) {
            fresh.clear();
            if (!step.runOrPause([&] {
                Board::Lock lock(*board);
                BoardState& st = board->state();
                while (st.notifySequence == seen)
                    lock.wait(st.changed);
                const uint64_t end = st.notifySequence;
                // With a ring of 8, seen at 3 and the end at 20, entries 3 to 11 are overwritten;
                // seen moves to 12 and 12 to 19 are delivered.
                if (end - seen > kNotifyRing)
                    seen = end - kNotifyRing;  // too slow: the oldest ones are gone
                for (; seen < end; ++seen)
                    fresh.push_back(st.notifications[seen % kNotifyRing]);
            }, std::chrono::milliseconds(100)))
                continue;
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            for (const auto& n : fresh) {
                if (n.reset)
                    continue;
                // Walks by index and copies the entry, because a callback may register or
                // unregister through the recursive lock and so move the vector's elements.
                for (size_t i = 0; i < registrations_.size(); ++i) {
                    const Registration r = registrations_[i];
                    if (!r.board || r.board == board)
                        r.callback(n.notification, n.param1, n.param2, r.context);
                }
            }
        }
    }

    std::recursive_mutex mutex_;
    std::vector<Registration> registrations_;
    std::mutex threadsMutex_;
    std::set<Board*> threads_;
};

}  // namespace

int registerCallback(Board* board, NotifyCallback callback, void* context)
{
    if (!callback)
        return dma::kInvalidArgument;
    return Notifier::instance().add(board, callback, context);
}

int unregisterCallback(Board* board, NotifyCallback callback, void* context)
{
    if (!callback)
        return dma::kInvalidArgument;
    return Notifier::instance().remove(board, callback, context);
}

int raise(Board& board, uint32_t notification, uint32_t param1, uint32_t param2, bool reset)
{
    Board::Lock lock(board);
    BoardState& st = board.state();
    // The running sequence number picks the slot, so a full ring loses its oldest entry.
    Notification& n = st.notifications[st.notifySequence % kNotifyRing];
    n.sequence = st.notifySequence;
    n.notification = notification;
    n.param1 = param1;
    n.param2 = param2;
    n.reset = reset ? 1 : 0;
    ++st.notifySequence;
    // Numbers from 32 up have no set flag; pending judges them by their ring entry alone.
    if (notification < 32)
        st.notifyState[notification] = reset ? 0 : 1;
    board.broadcastChanged();
    return dma::kOk;
}

int pending(Board& board, uint32_t* notification, uint32_t* param1, uint32_t* param2)
{
    if (!notification)
        return dma::kInvalidArgument;
    Board::Lock lock(board);
    BoardState& st = board.state();
    *notification = 0;
    if (param1)
        *param1 = 0;
    if (param2)
        *param2 = 0;
    // The newest notification that is still set.
    const uint64_t end = st.notifySequence;
    const uint64_t begin = end > kNotifyRing ? end - kNotifyRing : 0;
    // Nothing is consumed, so a second call reports the same entry. Counting s one above the entry
    // lets the unsigned loop stop at 0: with a sequence of 5 it visits entries 4 down to 0.
    for (uint64_t s = end; s > begin; --s) {
        const Notification& n = st.notifications[(s - 1) % kNotifyRing];
        if (n.reset || (n.notification < 32 && !st.notifyState[n.notification]))
            continue;
        *notification = n.notification;
        if (param1)
            *param1 = n.param1;
        if (param2)
            *param2 = n.param2;
        break;
    }
    return dma::kOk;
}

}  // namespace quon::sim::queues
