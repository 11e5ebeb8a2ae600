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
#include "OverlapIndex.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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
    void Clear();
    // The camera finished the command: what it invalidates is dropped again.
    void CommandDone(ArvGcNode* command);

    // Registers the description lets the cache keep (for tests).
    size_t CacheableCount() const { return plan_.size(); }
    // Steps taken so far to find what writes drop (for tests of the cost).
    size_t DropSteps() const { return cached_.Visits() + triggers_.Visits(); }

private:
    struct Register {
        uint64_t address = 0;
        uint64_t length = 0;
        bool writeThrough = true;
    };
    struct Span {
        uint64_t address = 0;
        uint64_t length = 0;
    };

    // The position of the planned register at address, or plan_.size().
    size_t planned(uint64_t address) const;
    // Drops the entries that overlap the pending ranges, then those of every
    // register invalidated by one dropped, each invalidator met once.
    // The ranges in invalidating only fire their triggers.
    void drop(std::vector<Span> pending, const std::vector<Span>& invalidating);

    std::vector<Register> plan_;  // by address, one register at each
    // On: the planned register at that position has an entry in values_.
    OverlapIndex cached_{{}, false};
    std::vector<std::vector<uint8_t>> values_;  // by the position in plan_
    // A write that overlaps a source drops the targets of its invalidator.
    // Sources by address; each names a list of targets.
    OverlapIndex triggers_{{}, true};
    std::vector<size_t> invalidatorOf_;             // by the position of a source
    std::vector<std::vector<Span>> targets_;        // by invalidator
    std::vector<bool> fired_;                       // by invalidator, during a drop
    // The registers each command writes: those of each node its links name,
    // shared by the commands that name one node.
    std::map<ArvGcNode*, std::vector<std::shared_ptr<const std::vector<Span>>>> commands_;
};

}  // namespace GenApi::engine
