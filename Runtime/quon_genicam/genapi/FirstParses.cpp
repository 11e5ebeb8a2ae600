#include "FirstParses.h"

#include "FormulaWeight.h"

namespace GenApi::engine {

FirstParses::FirstParses(const ValueLinks& links)
    : links_(links), parse_(links.Count(), 0), paid_(links.Count(), false), seen_(links.Count(), 0)
{
    for (uint32_t i = 0; i < links.Count(); ++i)
        parse_[i] = WeighFormulas(links.Node(i)).parsed / kParsedCharactersPerRead;
}

bool FirstParses::Pay(const std::vector<uint32_t>& roots, const std::function<bool(uint64_t)>& pay)
{
    // Over the nodes not yet paid for: a walk passes each node once, and a
    // node once paid for is not walked again.
    if (++walk_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        walk_ = 1;
    }
    std::vector<uint32_t> pending, walked;
    for (uint32_t root : roots)
        if (root != ValueLinks::kNone && !paid_[root] && seen_[root] != walk_) {
            seen_[root] = walk_;
            pending.push_back(root);
        }
    uint64_t units = 0;
    while (!pending.empty()) {
        const uint32_t node = pending.back();
        pending.pop_back();
        walked.push_back(node);
        units = units > UINT64_MAX - parse_[node] ? UINT64_MAX : units + parse_[node];
        for (uint32_t read : links_.DirectReads(node))
            if (!paid_[read] && seen_[read] != walk_) {
                seen_[read] = walk_;
                pending.push_back(read);
            }
    }
    if (walked.empty())
        return true;
    if (units > 0 && !pay(units))
        return false;
    for (uint32_t node : walked)
        paid_[node] = true;
    return true;
}

}  // namespace GenApi::engine
