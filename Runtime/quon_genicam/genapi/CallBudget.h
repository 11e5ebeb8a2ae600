#pragma once
// What one call of a caller may make the engine do, counted per thread: each
// port transfer (by its length), each step of the register cache, each
// feature a category lists (before the listing) and, before each engine
// call, the node reads its value, its write or the check of its access
// takes as the loader counts them. A
// description the loader accepts can still make a call costly as a whole
// (a save or a walk over many features on one costly node, a write whose
// range checks read at every level); past kMostWork the call stops, each
// further transfer fails at once, and the caller answers that the
// description makes this call too costly. The units are what the loader
// predicts; the engine may do work it did not predict, so the call's own
// CPU time is bounded too, looked at from the points the units are counted
// (ThreadCpuBound: no clock a fast call pays for): past kMostCpuSeconds the
// call stops the same way, whatever its units. The
// outermost scope on a thread owns the count: a call made inside another
// one spends from its budget (ThreadBudget, shared with the load's).
#include "ThreadBudget.h"

#include <cstdint>
#include <string>

namespace GenApi::engine {

class CallBudget {
public:
    // The costliest call of the simulated and the test cameras' descriptions
    // is a save of under 100, of descriptions built like real cameras' a
    // save of 14,018 (1,800 features); a read of the longest register a
    // description may have takes 262,146. At this bound a call stops within
    // about half a second of CPU time whatever its kind of work.
    static constexpr uint64_t kMostWork = uint64_t{1} << 19;
    // The CPU time of the calling thread one call may take. The costliest
    // call of a description built like a real camera's takes tens of
    // milliseconds under the sanitizers; thread CPU time is not stretched
    // by other programs' load as wall time is.
    static constexpr double kMostCpuSeconds = 0.5;

    // For tests: the bounds of the calls the calling thread makes while it
    // lives (0: the standard one).
    class BoundsForTests {
    public:
        BoundsForTests(uint64_t units, double cpuSeconds);

    private:
        ThreadBudget::BoundsForTests bounds_;
    };

    // Opens the calling thread's budget unless a call on it holds one.
    class Scope {
    public:
        Scope();
        // The call went past the bound.
        bool Spent() const;
        // The record of the overrun: the feature and why; empty before one.
        std::string Record() const;
        // What the call has counted so far.
        uint64_t Work() const;

    private:
        ThreadBudget::Scope scope_;
    };

    // Names the feature that the work counted from now on is for, until the
    // returned name is put back (the outermost feature of a call keeps it).
    class Feature {
    public:
        // name: the engine's, alive while the scope is.
        explicit Feature(const char* name);
        ~Feature();
        Feature(const Feature&) = delete;
        Feature& operator=(const Feature&) = delete;

    private:
        bool named_;
    };

    // Counts work; false, from the first unit past the bound (or the first
    // point past the CPU bound) on, for the rest of the call. Without an
    // open scope nothing is counted.
    static bool Charge(uint64_t units);
    // Stops the call: the registers it reads would make the engine hold
    // more memory than a description may. Nothing without an open scope.
    static void StopForMemory();
    // The text of the exception an overrun throws.
    static std::string Overrun();
    // The call on this thread went past the bound: a caller's walk over many
    // features stops here, since each further one would only throw.
    static bool Exhausted();
};

}  // namespace GenApi::engine
