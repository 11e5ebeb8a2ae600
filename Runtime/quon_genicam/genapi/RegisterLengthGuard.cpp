/*
 * Measures at loading what reading, writing and accessing each node of a description costs,
 * refuses descriptions past the limits, and afterwards answers from the tables it filled. The
 * constructor does the heavy work in a fixed order: links first, then circles, then depth and read
 * counts, and only then does it let the engine evaluate a length. The tables share the node
 * indices of links_, so a node is looked up once and kNone means the document does not hold it. At
 * run time PayWork charges before the engine works and FirstParseMade records what that work
 * parsed. ReachedBy names the registers whose lengths the camera decides, while Check and Hold
 * judge each such length against the limits.
 */
#include "RegisterLengthGuard.h"

#include "DescriptionNodes.h"
#include "GenApi.h"
#include "LoadBudget.h"
#include "AccessCost.h"
#include "WriteCost.h"

#include <arv.h>

#include <algorithm>
#include <string>

namespace GenApi::engine {

namespace {

// Sticks at UINT64_MAX instead of wrapping, so a huge count cannot come out small and pass a later
// comparison with kMostReads. UINT64_MAX - 1 plus 5 gives UINT64_MAX, which the messages show as
// "or more".
uint64_t saturatedAdd(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The nodes node's pLength links to.
template <class Found>
void forEachLengthNode(ArvGcNode* node, Found found)
{
    // A register may have several pLength children, and each one is handed on. The callers look
    // the linked node up with IndexOf and skip it on kNone.
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child))
        if (ARV_IS_GC_PROPERTY_NODE(child) &&
            arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child)) == ARV_GC_PROPERTY_NODE_TYPE_P_LENGTH)
            found(arv_gc_property_node_get_linked_node(ARV_GC_PROPERTY_NODE(child)));
}

}  // namespace

RegisterLengthGuard::RegisterLengthGuard(ArvGc* gc, const UnseenInDocument& unseen)
    : links_(gc, unseen)
{
    // Each pass over the links below is linear in them: a unit per node.
    const auto pass = [&] { LoadBudget::Charge(links_.Count(), nullptr); };
    // Charged before the pass it pays for, here and below, so the budget is asked before the time
    // is spent.
    pass();
    if (const std::optional<BrokenLink>& broken = links_.FirstBroken())
        throw GenICam::InvalidArgumentException("Description node '" + NodeName(broken->owner) + "' names '" +
                                                ShownName(broken->target) + "' in its " + ShownName(broken->link) +
                                                ": " + broken->fault);
    pass();
    // Has to come before any length is evaluated: the engine recurses over what a node reads and
    // would not come back from a circle.
    if (const std::vector<ArvGcNode*> circle = links_.FindCircle(); !circle.empty()) {
        // A long circle as its first nodes and the way back.
        constexpr size_t kNodesShown = 4;
        std::string shown;
        for (size_t i = 0; i < circle.size(); ++i) {
            // Shortens only when that hides at least one node. A circle of 10 shows nodes 0 to 3,
            // then "(4 more)" for 4 to 7, then 8 and 9; a circle of 6 is shown whole.
            if (i == kNodesShown && circle.size() > kNodesShown + 2) {
                shown += " -> (" + std::to_string(circle.size() - kNodesShown - 2) + " more)";
                i = circle.size() - 2;
            }
            shown += (shown.empty() ? "" : " -> ") + NodeName(circle[i]);
        }
        throw GenICam::InvalidArgumentException("Description reads a value from itself: " + shown);
    }
    pass();
    const ReadCost cost = links_.Measure();
    if (cost.deepest > kDeepestReads)
        throw GenICam::InvalidArgumentException("Description reads a value through a chain of " +
                                                std::to_string(cost.deepest) + " nodes: more than " +
                                                std::to_string(kDeepestReads));
    // reads[i] is the count for node i and mostReads the largest of them. With it bounded here,
    // the lengths evaluated below stay affordable too.
    if (cost.mostReads > kMostReads)
        throw GenICam::InvalidArgumentException(
            "Description node '" + NodeName(cost.costliest) + "' takes " +
            std::to_string(cost.mostReads) + (cost.mostReads == UINT64_MAX ? " or more" : "") + " node reads for one value: more than " + std::to_string(kMostReads));

    const uint32_t count = links_.Count();
    pass();
    std::vector<bool> isRegister(count);
    for (uint32_t i = 0; i < count; ++i)
        isRegister[i] = ARV_IS_GC_REGISTER_NODE(links_.Node(i));
    // A length that reads a register is the camera's to decide; it is not
    // worked out now (the engine would read the whole chain behind it for
    // each register) but before each access that may read it.
    const std::vector<bool> readsRegister = links_.Reaching(isRegister);
    // Both start out false and are only ever switched to true, the first in the loop below and the
    // second by PayWork.
    cameraDecided_.assign(count, false);
    accessParsed_.assign(count, false);
    for (uint32_t i = 0; i < count; ++i) {
        if (!isRegister[i])
            continue;
        ArvGcNode* reg = links_.Node(i);
        bool fromCamera = false;
        // The engine works the length out by reading its chain.
        uint64_t predicted = 1;
        // One read for the register plus the cost of each pLength node: a length node of 3 reads
        // predicts 4. One link that reaches a register is enough to leave the length to the
        // camera.
        forEachLengthNode(reg, [&](ArvGcNode* length) {
            const uint32_t at = links_.IndexOf(length);
            fromCamera = fromCamera || (at != ValueLinks::kNone && readsRegister[at]);
            if (at != ValueLinks::kNone)
                predicted = saturatedAdd(predicted, cost.reads[at]);
        });
        // The clamp keeps the product within 64 bits; unclamped, a saturated prediction could wrap
        // into a small charge. A length left to the camera costs one unit, as nothing is evaluated
        // for it here.
        LoadBudget::Charge(fromCamera ? 1 : std::min(predicted, UINT64_MAX / LoadBudget::kUnitsPerNodeRead) * LoadBudget::kUnitsPerNodeRead, reg);
        // Evaluating the length may parse formulas for the first time, which is charged apart from
        // the node reads. The callback never answers false, so it does not cut the payment short
        // itself.
        if (!fromCamera)
            parses_.Pay({i}, [&](uint64_t reads) {
                LoadBudget::Charge(std::min(reads, UINT64_MAX / LoadBudget::kUnitsPerNodeRead) * LoadBudget::kUnitsPerNodeRead, reg);
                return true;
            });
        GError* error = nullptr;
        // The engine is not asked when the camera decides; the 0 is a placeholder that the branch
        // below leaves unused.
        const guint64 length = fromCamera ? 0 : arv_gc_register_get_length(ARV_GC_REGISTER(reg), &error);
        if (error)
            g_error_free(error);
        // A failed evaluation is treated like a length from the camera: the register joins
        // cameraDecided_ and is checked before accesses instead of being refused now.
        if (fromCamera || error) {
            // Not connected yet: a length that needs the camera fails to evaluate.
            cameraDecided_[i] = true;
            allKnown_ = false;
            continue;
        }
        // Reached only once the engine has answered, so the formulas behind the length count as
        // parsed and are not charged again.
        forEachLengthNode(reg, [&](ArvGcNode* length) {
            if (const uint32_t at = links_.IndexOf(length); at != ValueLinks::kNone)
                parses_.Made(at);
        });
        // Must precede the sum. Check lets through at most 16 MiB a register, and with 32-bit
        // indices the total stays below 2^56, so fixedBytes_ cannot overflow.
        Check(reg, length);
        fixedBytes_ += length;
    }
    // Hold relies on this bound: it subtracts fixedBytes_ from kMostRegisterBytes in unsigned
    // arithmetic.
    if (fixedBytes_ > kMostRegisterBytes)
        throw GenICam::InvalidArgumentException("Description registers of fixed length take " + std::to_string(fixedBytes_) +
                                                " bytes as a whole: more than " + std::to_string(kMostRegisterBytes));
    pass();
    // Needs cameraDecided_ complete, so it follows the loop; BoundAccesses and ReachedBy both read
    // the result.
    readsCameraDecided_ = links_.Reaching(cameraDecided_);
    BoundAccesses(cost);
    writeReads_ = WriteReads(links_, cost.reads);
    for (uint32_t i = 0; i < count; ++i)
        if (writeReads_[i] > kMostReads)
            throw GenICam::InvalidArgumentException(
                "Description node '" + NodeName(links_.Node(i)) + "' takes " + std::to_string(writeReads_[i]) +
                (writeReads_[i] == UINT64_MAX ? " or more" : "") + " node reads for one write, with the range " +
                "worked out at each level of its chain: more than " + std::to_string(kMostReads));
    valueReads_ = cost.reads;
    accessReads_ = AccessReads(links_, valueReads_);
    listed_ = ListingSizes(links_);
}

// A false from pay ends the call at once, and the work must then not be done. Parses are paid
// before reads, so a refused parse leaves the reads uncharged.
bool RegisterLengthGuard::PayWork(ArvGcNode* node, Work work, const std::function<bool(uint64_t)>& pay)
{
    const uint32_t at = links_.IndexOf(node);
    if (at == ValueLinks::kNone)
        return pay(0);
    // The flag is set only when every formula an access may evaluate is parsed. Until then each
    // call walks the roots again, since some parses may still lie ahead.
    if (!accessParsed_[at]) {
        bool allParsed = false;
        if (!parses_.Pay(AccessRoots(at), pay, &allParsed))
            return false;
        accessParsed_[at] = allParsed;
    }
    switch (work) {
    case Work::kValue:
        return pay(valueReads_[at]);
    case Work::kWrite:
        return pay(writeReads_[at]);
    case Work::kAccess:
        return pay(accessReads_[at]);
    }
    // Reached only for a value outside the three enumerators, which is refused.
    return false;
}

// To be called after the engine answered, not before, or a formula would count as parsed without
// having been. accessParsed_ is left alone; the next PayWork sets it when it finds nothing left to
// parse.
void RegisterLengthGuard::FirstParseMade(ArvGcNode* node)
{
    if (!FirstParses::ParsedByRead(node))
        return;  // no lookup on the common read
    if (const uint32_t at = links_.IndexOf(node); at != ValueLinks::kNone)
        parses_.Made(at);
}

// The node itself comes first, the others follow in index order without duplicates: node 7 with
// links to 9, 3 and 9 gives {7, 3, 9}. Value links are included along with those for access and
// range.
std::vector<uint32_t> RegisterLengthGuard::AccessRoots(uint32_t at) const
{
    std::vector<uint32_t> roots{at};
    auto addLinks = [&](ArvDomNode* owner) {
        for (ArvDomNode* child = arv_dom_node_get_first_child(owner); child;
             child = arv_dom_node_get_next_sibling(child)) {
            if (!ARV_IS_GC_PROPERTY_NODE(child))
                continue;
            // The skipped kinds point at nodes that an access to this one does not evaluate. Any
            // other kind of link counts, so an unfamiliar one is included rather than missed.
            switch (arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child))) {
            case ARV_GC_PROPERTY_NODE_TYPE_P_FEATURE:  // never worked out
            case ARV_GC_PROPERTY_NODE_TYPE_P_SELECTED:
            case ARV_GC_PROPERTY_NODE_TYPE_P_INVALIDATOR:
                continue;
            default:
                break;
            }
            const uint32_t linked = links_.IndexOf(arv_gc_property_node_get_linked_node(ARV_GC_PROPERTY_NODE(child)));
            if (linked != ValueLinks::kNone && linked != at)
                roots.push_back(linked);
        }
    };
    ArvGcNode* node = links_.Node(at);
    addLinks(ARV_DOM_NODE(node));
    // Entries are children of the enumeration and hold links of their own, which the first call
    // does not see.
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child))
        if (ARV_IS_GC_ENUM_ENTRY(child))
            addLinks(child);
    // Each once (many entries may name one node).
    std::sort(roots.begin() + 1, roots.end());
    roots.erase(std::unique(roots.begin() + 1, roots.end()), roots.end());
    return roots;
}

// Runs after cameraDecided_, readsCameraDecided_ and allKnown_ are final. For each node it adds to
// the value's reads those of the lengths checked before an access and, for an enumeration, those
// of its entries.
void RegisterLengthGuard::BoundAccesses(const ReadCost& cost) const
{
    const uint32_t count = links_.Count();
    // Each length worked out reads its pLength's chain; one worked out for
    // a register below it is worked out again inside, and so counted again.
    std::vector<uint64_t> lengthSums;
    std::vector<uint64_t> lengthChains;
    // Both tables stay empty when every length is known, so each use below is guarded by
    // allKnown_.
    if (!allKnown_) {
        LoadBudget::Charge(2 * uint64_t{count}, nullptr);
        std::vector<uint64_t> own(count, 0);
        for (uint32_t i = 0; i < count; ++i)
            if (cameraDecided_[i]) {
                // One read for the register and the rest for its length chain: a pLength node of 3
                // reads makes 4.
                own[i] = 1;
                forEachLengthNode(links_.Node(i), [&](ArvGcNode* length) {
                    if (const uint32_t at = links_.IndexOf(length); at != ValueLinks::kNone)
                        own[i] = saturatedAdd(own[i], cost.reads[at]);
                });
            }
        lengthSums = links_.SumAlongReads(own, readsCameraDecided_);
        // With a weight of 1 per register whose length the camera decides, the largest sum along a
        // chain is the number of such lengths on it.
        std::vector<uint64_t> one(count, 0);
        for (uint32_t i = 0; i < count; ++i)
            one[i] = cameraDecided_[i] ? 1 : 0;
        lengthChains = links_.MostAlongReads(one, readsCameraDecided_);
    }
    for (uint32_t i = 0; i < count; ++i) {
        ArvGcNode* node = links_.Node(i);
        const bool enumeration = ARV_IS_GC_ENUMERATION(node);
        // Such a node takes no more than its value's reads, which the constructor has already
        // bounded.
        if (allKnown_ && !enumeration)
            continue;
        LoadBudget::Charge(1, node);
        uint64_t reads = cost.reads[i];
        uint64_t chain = 0;
        if (!allKnown_ && readsCameraDecided_[i]) {
            reads = saturatedAdd(reads, lengthSums[i]);
            chain = lengthChains[i];
        }
        if (!allKnown_) {
            // What its value reads is counted with the node's own sum.
            const std::vector<uint32_t> direct = links_.DirectReads(i);
            const std::vector<uint32_t> roots = AccessRoots(i);
            LoadBudget::Charge(direct.size() + roots.size(), node);
            // Roots the value reads directly are already inside lengthSums[i], and adding them
            // again would count them twice. The binary search needs DirectReads in ascending
            // order.
            for (const uint32_t root : roots)
                if (root != i && readsCameraDecided_[root] && !std::binary_search(direct.begin(), direct.end(), root)) {
                    reads = saturatedAdd(reads, lengthSums[root]);
                    chain = std::max(chain, lengthChains[root]);
                }
        }
        // Chains run through different roots are not added up: the longest one counts. 32 lengths
        // pass, 33 are refused.
        if (chain > kMostLengthChecks)
            throw GenICam::InvalidArgumentException("Description node '" + NodeName(node) + "' reads a chain of " +
                                                    std::to_string(chain) + " lengths the camera decides, each worked "
                                                    "out before an access: more than " + std::to_string(kMostLengthChecks));
        // An enumeration whose value takes 5 reads, with three entries each naming a pIsAvailable
        // node of 2 reads, comes to 5 + 5 + 6 = 16.
        if (enumeration) {
            // Setting one reads every entry's value and availability, and
            // the node map finds the entry by reading their values first.
            reads = saturatedAdd(reads, cost.reads[i]);
            for (ArvDomNode* entry = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); entry;
                 entry = arv_dom_node_get_next_sibling(entry)) {
                if (!ARV_IS_GC_ENUM_ENTRY(entry))
                    continue;
                LoadBudget::Charge(1, node);
                for (ArvDomNode* link = arv_dom_node_get_first_child(entry); link;
                     link = arv_dom_node_get_next_sibling(link)) {
                    if (!ARV_IS_GC_PROPERTY_NODE(link))
                        continue;
                    const ArvGcPropertyNodeType type = arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(link));
                    if (type != ARV_GC_PROPERTY_NODE_TYPE_P_IS_AVAILABLE && type != ARV_GC_PROPERTY_NODE_TYPE_P_IS_IMPLEMENTED)
                        continue;
                    const uint32_t at = links_.IndexOf(arv_gc_property_node_get_linked_node(ARV_GC_PROPERTY_NODE(link)));
                    if (at != ValueLinks::kNone)
                        reads = saturatedAdd(reads, cost.reads[at]);
                }
            }
        }
        if (reads > kMostReads)
            throw GenICam::InvalidArgumentException(
                "Description node '" + NodeName(node) + "' takes " + std::to_string(reads) +
                (reads == UINT64_MAX ? " or more" : "") + " node reads for one access, with what the engine and the " +
                "length checks read beside its value: more than " + std::to_string(kMostReads));
    }
}

void RegisterLengthGuard::Check(ArvGcNode* reg, uint64_t length)
{
    // A number's register holds one to eight bytes; the engine would read
    // none at all for a length of 0 and take what its buffer held before.
    // No register of any kind has no bytes.
    const bool number = ARV_IS_GC_INT_REG_NODE(reg) || ARV_IS_GC_MASKED_INT_REG_NODE(reg) ||
                        ARV_IS_GC_FLOAT_REG_NODE(reg) || ARV_IS_GC_STRUCT_REG_NODE(reg);
    // An integer register of 8 bytes passes and one of 9 does not, while a register that is no
    // number may have up to 16 MiB. A length of -1 arrives as 2^64 - 1, fails the upper bound and
    // is shown as -1.
    if (length >= 1 && length <= (number ? 8 : kLongestRegister))
        return;
    // Negative lengths arrive here as huge unsigned ones.
    const std::string shown = static_cast<int64_t>(length) < 0 ? std::to_string(static_cast<int64_t>(length))
                                                                 : std::to_string(length);
    throw GenICam::InvalidArgumentException("Register '" + NodeName(reg) + "' has a length of " + shown +
                                            " bytes: not a camera register");
}

// A register checked again replaces its earlier length instead of adding to it. With 60 MiB fixed,
// 3 MiB held by others and 1 MiB by this register, it may be given at most 64 - 60 - 3 = 1 MiB.
bool RegisterLengthGuard::Hold(ArvGcNode* reg, uint64_t length)
{
    // A register seen for the first time gets an entry of 0, which a refusal leaves as it is.
    uint64_t& held = held_[reg];
    const uint64_t others = heldBytes_ - held;
    // Subtracting rather than adding length keeps a huge length from wrapping. The differences
    // cannot go below zero, since the constructor bounds fixedBytes_ and every accepted call keeps
    // fixed and held bytes together within the limit.
    if (length > kMostRegisterBytes - fixedBytes_ - others)
        return false;
    heldBytes_ = others + length;
    held = length;
    return true;
}

// Though const, it fills the mutable reached_, so calls must not run at the same time. The
// reference stays valid as the map grows, because an unordered_map does not move its elements.
const std::vector<ArvGcNode*>& RegisterLengthGuard::ReachedBy(ArvGcNode* node) const
{
    const uint32_t at = links_.IndexOf(node);
    if (allKnown_ || at == ValueLinks::kNone)
        return none_;
    const auto known = reached_.find(node);
    if (known != reached_.end())
        return known->second;
    // An access reads the node's value, and for the node itself also what
    // decides its access mode, its range and its command value, and its
    // entries' too (setting an enumeration reads them all).
    std::vector<ArvGcNode*>& reached = reached_[node];
    // The walk passes through nodes that merely lead to such a register; only the registers
    // themselves are kept, in the order the walk gives, so that a length is checked before another
    // that depends on it.
    for (const uint32_t n : links_.ReadOrder(AccessRoots(at), readsCameraDecided_))
        if (cameraDecided_[n])
            reached.push_back(links_.Node(n));
    return reached;
}

}  // namespace GenApi::engine
