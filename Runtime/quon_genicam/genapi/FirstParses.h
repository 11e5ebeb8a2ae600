#pragma once
// The engine parses a node's formula on the node's first evaluation, in one
// call no bound can interrupt (a 64 KiB formula takes 10 to 40 ms, however
// its parentheses nest), and keeps the parse for the node map's life. So
// the first call that may evaluate a formula is charged its parse before
// the engine call, and later ones are not: a value summing a thousand long
// formulas stops at its budget instead of parsing them all.
#include "ValueLinks.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace GenApi::engine {

class FirstParses {
public:
    explicit FirstParses(const ValueLinks& links);

    // The node reads the parses take of every formula the reads from roots
    // may evaluate and no earlier charge paid; pay(units) charges them and
    // answers whether it could, and only then are they taken as paid.
    bool Pay(const std::vector<uint32_t>& roots, const std::function<bool(uint64_t)>& pay);

private:
    const ValueLinks& links_;
    std::vector<uint64_t> parse_;  // by node index: the node reads its formulas' first parses take
    // By node index: every formula its reads reach is paid for.
    std::vector<bool> paid_;
    // The walk's marks, by node index: the walk that last saw it.
    std::vector<uint32_t> seen_;
    uint32_t walk_ = 0;
};

}  // namespace GenApi::engine
