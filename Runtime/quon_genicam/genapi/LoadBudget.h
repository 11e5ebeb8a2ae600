#pragma once
// What loading one camera description may make the loader do once the
// engine has built its document: every analysis of the loader (the link
// graph, read costs, register lengths, the register cache's plan) counts its
// steps here, each loop step one unit and each value the loader has the
// engine work out as many units as the node reads it predicts. Each analysis
// is linear or n log n in the description, but a description may still ask
// for work in the product of its sizes (many registers each on a costly
// length, many commands each reaching many registers); past kMostWork units,
// or past kMostCpuSeconds of the loading thread's CPU time looked at from
// the counted points (ThreadCpuBound), loading stops with an exception that names the node being
// worked on. One bound for the whole load, not one per analysis: a new
// analysis spends from the same budget (ThreadBudget, shared with a call's).
#include "ThreadBudget.h"

#include <cstdint>

typedef struct _ArvGcNode ArvGcNode;

namespace GenApi::engine {

class LoadBudget {
public:
    // The simulated and the test cameras' descriptions count under 2,000
    // units, descriptions built like a real camera's about 120 per feature
    // (1.8 million for 15,000 features; 3.2 million for 27,000, the most the
    // description check lets through). A unit takes from about 30 ns (a
    // node read the engine makes, weighed kUnitsPerNodeRead) to 0.1 us (a
    // register list merged), Debug: at this bound a load stops within about
    // 2 s of CPU time whatever its kind of work.
    static constexpr uint64_t kMostWork = uint64_t{1} << 24;
    // The loading thread's CPU time past the engine's parse, for work the
    // units do not foresee. The analyses of a description built like a real
    // camera's of 15,000 features take 0.37 s (Debug), a few times that
    // under the sanitizers; thread CPU time is not stretched by other
    // programs' load as wall time is.
    static constexpr double kMostCpuSeconds = 8.0;
    // The units of one node read the engine makes for the loader: a read
    // costs about as much as this many steps of an analysis.
    static constexpr uint64_t kUnitsPerNodeRead = 16;

    // Opens the calling thread's load budget unless one is open.
    class Scope {
    public:
        Scope();
        // What the load has counted so far.
        uint64_t Work() const;
        // What the last load on the calling thread counted, once it ended (for tests).
        static uint64_t LastWork();

    private:
        ThreadBudget::Scope scope_;
    };

    // For tests: the bounds of the loads the calling thread makes while it
    // lives (0: the standard one).
    class BoundsForTests {
    public:
        BoundsForTests(uint64_t units, double cpuSeconds);

    private:
        ThreadBudget::BoundsForTests bounds_;
    };

    // Counts units of work on node (nullptr: on the description's links as
    // a whole); past either bound throws GenICam::RuntimeException, whose
    // text begins "GenICam description is too costly to load:". Without an
    // open scope nothing is counted.
    static void Charge(uint64_t units, ArvGcNode* node);
};

}  // namespace GenApi::engine
