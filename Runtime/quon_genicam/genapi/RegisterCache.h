#pragma once
// The node map's cache of camera registers, kept where the engine's reads
// and writes reach the port, so that every node on one register sees the
// same bytes (masked fields of one register, a selector's indexed registers).
//
// The rule: a read returns what the camera holds, unless the camera changed a
// register on its own that the description lets the node map keep. Kept is a
// register node with a fixed address and length whose Cachable is
// WriteThrough (the default of every register kind) or WriteAround, whose
// invalidators come down to fixed registers. Read from the camera every time:
// registers the camera changes by itself (NoCache, a polling time, those a
// command's value leads to, structures whose entries may say either) and
// every register that overlaps one of them; when such a register's address
// or length is computed, no register at all. A description's other computed
// registers (selected, indexed) are read every time too.
//
// A write updates (WriteThrough) or drops (WriteAround) the register's
// entry, drops every other entry it overlaps and every entry whose register
// names the written register (or the feature written through it) as its
// invalidator, directly or through further invalidators. What a command
// invalidates is dropped when the command is written and again when IsDone
// sees it done, as GenApi does: what the camera changes as the command ends
// is read once the caller has seen it end.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

typedef struct _ArvGc ArvGc;
typedef struct _ArvGcNode ArvGcNode;

namespace GenApi::engine {

class RegisterCache {
public:
    // The plan for one description: which registers may be cached and what
    // invalidates them. Reads nothing from the camera.
    explicit RegisterCache(ArvGc* gc);

    // Copies a cached register into buffer: true when it was there.
    bool Read(uint64_t address, uint64_t length, void* buffer) const;
    // Keeps what was just read from the camera, when the register may be cached.
    void Store(uint64_t address, uint64_t length, const void* buffer);
    // What a write that reached the camera changes in the cache.
    void Written(uint64_t address, uint64_t length, const void* buffer);
    // Forgets what a write may have changed (one that failed half-way, one
    // made past the node map).
    void Forget(uint64_t address, uint64_t length);
    // Forgets every register: the camera may have changed any of them.
    void Clear() { values_.clear(); }
    // The camera finished the command: what it invalidates is dropped again.
    void CommandDone(ArvGcNode* command);

    // Registers the description lets the cache keep (for tests).
    size_t CacheableCount() const { return plan_.size(); }

private:
    struct Register {
        uint64_t length = 0;
        bool writeThrough = true;
    };
    // A write that overlaps the source invalidates the target.
    struct Trigger {
        uint64_t source = 0;
        uint64_t sourceLength = 0;
        uint64_t target = 0;
        uint64_t targetLength = 0;
    };
    struct Span {
        uint64_t address = 0;
        uint64_t length = 0;
    };

    std::map<uint64_t, Register> plan_;                // by address
    uint64_t longest_ = 0;                             // of the planned registers
    std::vector<Trigger> triggers_;
    // The registers each command writes, shared by commands on one node.
    std::map<ArvGcNode*, std::shared_ptr<const std::vector<Span>>> commands_;
    std::map<uint64_t, std::vector<uint8_t>> values_;  // valid entries, by address
};

}  // namespace GenApi::engine
