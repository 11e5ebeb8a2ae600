#pragma once
// The writes that reached a camera through one port, as the node maps on
// that port need them: a write the node map did not make itself (a register
// export, a link setting, discovery, power) may change registers the map
// keeps. Writers record under a lock of the log's own, taken for nothing
// else, so a port may record while it holds its own locks; each node map
// reads what is new under its own lock before it uses the engine.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace GenApi {

class PortWriteLog {
public:
    struct Write {
        uint64_t address = 0;
        uint64_t length = 0;
        bool everything = false;  // the camera may have changed any register
        bool operator==(const Write&) const = default;
    };

    // A write of length bytes at address, whether or not it succeeded (a
    // failed one may have landed in part).
    void Record(uint64_t address, uint64_t length);
    // The camera may have changed any register (power switched, link reset).
    void RecordEverything();

    // The position after everything recorded so far.
    uint64_t End() const;
    // The writes recorded since cursor, oldest first, and the cursor moved to
    // the end. Writes no longer kept come back as one that changed everything.
    std::vector<Write> Since(uint64_t& cursor) const;

private:
    void add(const Write& write);

    // The log keeps only the latest writes: a reader that fell further
    // behind forgets everything, which is always right.
    static constexpr size_t kKept = 256;
    mutable std::mutex mutex_;
    // Moved on under the lock after each write is kept; read without it, a
    // reader that is up to date learns so without the lock (the common
    // case: every engine call of a node map asks).
    std::atomic<uint64_t> end_ = 0;
    std::deque<Write> kept_;  // the writes end_ - kept_.size() .. end_ - 1
};

}  // namespace GenApi
