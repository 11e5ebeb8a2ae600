#include "FirstParses.h"

#include "FormulaWeight.h"

#include <arv.h>

namespace GenApi::engine {

FirstParses::FirstParses(const ValueLinks& links)
    : links_(links), parse_(links.Count(), 0), parsed_(links.Count(), true), free_(links.Count(), true),
      seen_(links.Count(), 0), charged_(links.Count(), 0)
{
    std::vector<bool> formulas(links.Count(), false);
    for (uint32_t i = 0; i < links.Count(); ++i) {
        parse_[i] = WeighFormulas(links.Node(i)).parsed / kParsedCharactersPerRead;
        formulas[i] = parse_[i] > 0;
        parsed_[i] = !formulas[i];
    }
    const std::vector<bool> reaching = links.Reaching(formulas);
    for (uint32_t i = 0; i < links.Count(); ++i)
        free_[i] = !reaching[i];
}

bool FirstParses::Pay(const std::vector<uint32_t>& roots, const std::function<bool(uint64_t)>& pay)
{
    // Over the nodes whose reads reach a formula: a walk passes each once.
    if (++walk_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        walk_ = 1;
    }
    std::vector<uint32_t> pending;
    for (uint32_t root : roots)
        if (root != ValueLinks::kNone && !free_[root] && seen_[root] != walk_) {
            seen_[root] = walk_;
            pending.push_back(root);
        }
    uint64_t units = 0;
    std::vector<uint32_t> charged;
    while (!pending.empty()) {
        const uint32_t node = pending.back();
        pending.pop_back();
        if (!parsed_[node] && charged_[node] != call_) {
            units = units > UINT64_MAX - parse_[node] ? UINT64_MAX : units + parse_[node];
            charged.push_back(node);
        }
        for (uint32_t read : links_.DirectReads(node))
            if (!free_[read] && seen_[read] != walk_) {
                seen_[read] = walk_;
                pending.push_back(read);
            }
    }
    if (units > 0 && !pay(units))
        return false;
    for (uint32_t node : charged)
        charged_[node] = call_;
    return true;
}

void FirstParses::EndCall()
{
    if (++call_ == 0) {
        std::fill(charged_.begin(), charged_.end(), 0);
        call_ = 1;
    }
}

void FirstParses::Made(uint32_t node)
{
    // A converter's two formulas are parsed one by one (a read, a write):
    // only a formula node's one formula is parsed by an answered read.
    ArvGcNode* made = links_.Node(node);
    if (ARV_IS_GC_SWISS_KNIFE(made))
        parsed_[node] = true;
}

}  // namespace GenApi::engine
