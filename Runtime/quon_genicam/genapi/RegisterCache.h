#pragma once
// The node map's cache of camera registers, kept where the engine's reads
// and writes reach the port, so that every node on one register sees the
// same bytes (masked fields of one register, a selector's indexed registers).
//
// What the description allows is cached: a register node with a fixed
// address and length whose Cachable is WriteThrough (the default) or
// WriteAround, without a polling time, whose invalidators resolve to fixed
// registers. Everything else is read from the camera every time: NoCache
// registers, registers reached through a selector or a computed address,
// and any read that is not exactly one cacheable register.
//
// A write updates (WriteThrough) or drops (WriteAround) the register's
// entry, drops every other entry it overlaps and every entry whose register
// names the written register (or the feature written through it) as its
// invalidator, directly or through further invalidators.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

typedef struct _ArvGc ArvGc;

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
    // Forgets what a write may have changed (one that failed half-way).
    void Forget(uint64_t address, uint64_t length);
    // Forgets every register: the camera may have changed any of them.
    void Clear() { values_.clear(); }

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

    std::map<uint64_t, Register> plan_;                // by address
    uint64_t longest_ = 0;                             // of the planned registers
    std::vector<Trigger> triggers_;
    std::map<uint64_t, std::vector<uint8_t>> values_;  // valid entries, by address
};

}  // namespace GenApi::engine
