/*
 * Charges a call for the formulas its reads may make the engine parse for the first time. The
 * constructor weighs each node's formulas, and Pay walks the reads from the roots, billing what is
 * neither parsed nor charged in this call. Made records a parse once the engine has answered;
 * EndCall lets unparsed formulas be billed again.
 */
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
        // The division rounds down, so formulas too short to fill one read weigh 0 and count as
        // none.
        parse_[i] = WeighFormulas(links.Node(i)).parsed / kParsedCharactersPerRead;
        formulas[i] = parse_[i] > 0;
        parsed_[i] = !formulas[i];
    }
    const std::vector<bool> reaching = links.Reaching(formulas);
    for (uint32_t i = 0; i < links.Count(); ++i)
        free_[i] = !reaching[i];
}

bool FirstParses::Pay(const std::vector<uint32_t>& roots, const std::function<bool(uint64_t)>& pay, bool* allParsed)
{
    bool unparsed = false;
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
        unparsed = unparsed || !parsed_[node];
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
    if (allParsed)
        *allParsed = !unparsed;
    // A refused charge leaves charged_ untouched, so a retry in the same call owes the full sum
    // again.
    if (units > 0 && !pay(units))
        return false;
    for (uint32_t node : charged)
        charged_[node] = call_;
    return true;
}

void FirstParses::EndCall()
{
    // 0 in charged_ means never charged, so a wrapped counter must skip it.
    if (++call_ == 0) {
        std::fill(charged_.begin(), charged_.end(), 0);
        call_ = 1;
    }
}

bool FirstParses::ParsedByRead(ArvGcNode* node)
{
    // A converter is thus never marked parsed, and each call that may reach it pays again.
    return ARV_IS_GC_SWISS_KNIFE(node);
}

void FirstParses::Made(uint32_t node)
{
    if (ParsedByRead(links_.Node(node)))
        parsed_[node] = true;
}

}  // namespace GenApi::engine
