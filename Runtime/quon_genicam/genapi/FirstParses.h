#pragma once
// The engine parses a node's formula on the node's first evaluation, in one
// call no bound can interrupt (a 64 KiB formula takes 10 to 40 ms, however
// its parentheses nest), and keeps the parse for the node map's life. So
// every call that may evaluate a formula not known to be parsed is charged
// its parse before the engine call. A formula is known to be parsed only
// once an engine call that evaluates it has answered: a charge alone is no
// parse (the engine may take another of a node's alternatives, or fail
// before it), and taking charged formulas as parsed would let many cheap
// calls leave one later call to parse them all unweighed.
#include "ValueLinks.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace GenApi::engine {

class FirstParses {
public:
    explicit FirstParses(const ValueLinks& links);

    // The node reads the parses take of every formula the reads from roots
    // may evaluate and no engine call is known to have parsed, nor this
    // call has charged (the engine parses each once at most); pay(units)
    // charges them and answers whether it could. allParsed, when given, is
    // told whether every formula those reads may evaluate is parsed: then
    // no later call from the same roots has anything to pay.
    bool Pay(const std::vector<uint32_t>& roots, const std::function<bool(uint64_t)>& pay, bool* allParsed = nullptr);
    // Whether an answered read of node's value parses a formula of its:
    // a formula node's one formula (a converter's two are parsed one by
    // one, by a read and a write).
    static bool ParsedByRead(ArvGcNode* node);
    // An engine call that evaluates the value of node answered: its
    // formula is parsed if ParsedByRead says so.
    void Made(uint32_t node);
    // The caller's outermost call ended: its charges pay for nothing more.
    void EndCall();

private:
    const ValueLinks& links_;
    std::vector<uint64_t> parse_;  // by node index: the node reads its formulas' first parses take
    // By node index: its own formula is parsed, or it has none.
    std::vector<bool> parsed_;
    // By node index: its reads reach no formula.
    std::vector<bool> free_;
    // The walk's marks, by node index: the walk that last saw it.
    std::vector<uint32_t> seen_;
    uint32_t walk_ = 0;
    // By node index: the call that last charged its parse.
    std::vector<uint32_t> charged_;
    uint32_t call_ = 1;
};

}  // namespace GenApi::engine
