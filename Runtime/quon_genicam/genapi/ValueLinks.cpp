#include "ValueLinks.h"

#include "DescriptionNodes.h"
#include "FormulaWeight.h"
#include "GCBase.h"

#include <arv.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace GenApi::engine {

namespace {

// How often the engine reads each part of a register's address (pAddress,
// pIndex, the index's pOffset, a nested formula) and its pLength, per read
// of the register, as EngineReadWeightsTest measures them.
struct RegisterReads {
    uint32_t address;
    uint32_t length;
    uint32_t lengthIndexed;  // with a pIndex: the length is worked out again for the address
};

RegisterReads registerReads(ArvGcNode* reg)
{
    if (ARV_IS_GC_INT_REG_NODE(reg) || ARV_IS_GC_MASKED_INT_REG_NODE(reg) || ARV_IS_GC_STRUCT_REG_NODE(reg))
        return {2, 1, 3};
    if (ARV_IS_GC_FLOAT_REG_NODE(reg) || ARV_IS_GC_STRING_REG_NODE(reg))
        return {1, 2, 3};
    if (G_OBJECT_TYPE(reg) == ARV_TYPE_GC_REGISTER_NODE)
        return {1, 1, 2};
    return {2, 2, 3};  // a kind not measured: the most of any
}

// How often the engine reads a link's node for one read of owner: 0 for a
// link it does not follow while it works a value out. indexed: owner has a pIndex.
uint32_t timesRead(ArvGcNode* owner, ArvGcPropertyNodeType type, bool indexed)
{
    const bool reg = ARV_IS_GC_REGISTER_NODE(owner);
    switch (type) {
    case ARV_GC_PROPERTY_NODE_TYPE_P_ADDRESS:
    case ARV_GC_PROPERTY_NODE_TYPE_P_INDEX:
        return reg ? registerReads(owner).address : 1;
    case ARV_GC_PROPERTY_NODE_TYPE_P_LENGTH:
        if (!reg)
            return 1;
        return indexed ? registerReads(owner).lengthIndexed : registerReads(owner).length;
    case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE:
    case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE_INDEXED:
    case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE_DEFAULT:
        return 1;
    case ARV_GC_PROPERTY_NODE_TYPE_P_VARIABLE:
        // Only formulas and converters have variables; other kinds pass over them.
        return ARV_IS_GC_SWISS_KNIFE(owner) || ARV_IS_GC_CONVERTER(owner) ? 1 : 0;
    case ARV_GC_PROPERTY_NODE_TYPE_P_COMMAND_VALUE:
        return ARV_IS_GC_COMMAND(owner) ? 1 : 0;
    default:
        return 0;
    }
}

// How often the engine walks over one element of owner's of type on one
// read of owner, besides reading the node it links to: a register sums
// every part of its address (each <Address>, pAddress, pIndex and nested
// formula) each time it works the address out, and an indexed number
// looks through its whole list of indexed values for the index.
uint32_t timesWalked(ArvGcNode* owner, ArvGcPropertyNodeType type, bool indexed)
{
    switch (type) {
    case ARV_GC_PROPERTY_NODE_TYPE_ADDRESS:
    case ARV_GC_PROPERTY_NODE_TYPE_P_ADDRESS:
    case ARV_GC_PROPERTY_NODE_TYPE_P_INDEX:
        return ARV_IS_GC_REGISTER_NODE(owner) ? registerReads(owner).address : 0;
    case ARV_GC_PROPERTY_NODE_TYPE_VALUE_INDEXED:
    case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE_INDEXED:
        return indexed ? 1 : 0;
    default:
        return 0;
    }
}

// Links that only list or select a node: the engine looks the name up and
// passes over a name it has no node for.
bool onlyNames(ArvGcPropertyNodeType type)
{
    return type == ARV_GC_PROPERTY_NODE_TYPE_P_FEATURE || type == ARV_GC_PROPERTY_NODE_TYPE_P_SELECTED ||
           type == ARV_GC_PROPERTY_NODE_TYPE_P_INVALIDATOR;
}

// An indexed number reads its index and then one of these: the value the
// index picks, or the default.
bool picksOne(ArvGcNode* owner, ArvGcPropertyNodeType type)
{
    return (type == ARV_GC_PROPERTY_NODE_TYPE_P_VALUE_INDEXED || type == ARV_GC_PROPERTY_NODE_TYPE_P_VALUE_DEFAULT) &&
           (ARV_IS_GC_INTEGER_NODE(owner) || ARV_IS_GC_FLOAT_NODE(owner));
}

bool hasIndex(ArvGcNode* node)
{
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child))
        if (ARV_IS_GC_PROPERTY_NODE(child) &&
            arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child)) == ARV_GC_PROPERTY_NODE_TYPE_P_INDEX)
            return true;
    return false;
}

// Links whose node the engine works a number or text out of.
bool needsValue(ArvGcPropertyNodeType type)
{
    switch (type) {
    case ARV_GC_PROPERTY_NODE_TYPE_P_FEATURE:
    case ARV_GC_PROPERTY_NODE_TYPE_P_SELECTED:
    case ARV_GC_PROPERTY_NODE_TYPE_P_INVALIDATOR:
    case ARV_GC_PROPERTY_NODE_TYPE_P_PORT:
        return false;
    default:
        return true;
    }
}

bool holdsValue(ArvGcNode* node)
{
    return ARV_IS_GC_INTEGER(node) || ARV_IS_GC_FLOAT(node) || ARV_IS_GC_BOOLEAN(node) || ARV_IS_GC_STRING(node) ||
           ARV_IS_GC_REGISTER(node);
}

// Why target (named name) cannot stand behind a link of type: an empty
// fault when it can, null when the engine passes over the link.
std::optional<std::string> faultOf(ArvGcPropertyNodeType type, ArvGcNode* target, const std::string& name,
                                   const std::map<std::string, std::string>& unbuilt)
{
    if (!target) {
        const auto skipped = unbuilt.find(name);
        if (skipped == unbuilt.end())
            return "no node has that name";
        if (onlyNames(type))
            return std::nullopt;
        const char* article = std::string("AEIOU").find(skipped->second[0]) == std::string::npos ? "a " : "an ";
        return article + skipped->second + ", which this GenICam engine does not build";
    }
    if (type == ARV_GC_PROPERTY_NODE_TYPE_P_PORT && !ARV_IS_GC_PORT(target))
        return "not a port";
    if (needsValue(type) && !holdsValue(target))
        return "a node without a value";
    return std::string();
}

enum : uint8_t { kUnseen, kOnPath, kDone };

uint64_t saturatedSum(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

ValueLinks::ValueLinks(ArvGc* gc, const UnseenInDocument& unseen)
{
    CollectNodes(ARV_DOM_NODE(arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(gc))), nodes_);
    // Links and what the check learnt of a node find it by its name, and the
    // engine answers a name with one node: a second node of that name,
    // wherever the document puts it, would take the first one's place
    // unseen. Entries of different enumerations may share a name.
    std::unordered_set<std::string_view> names;
    names.reserve(nodes_.size());
    for (ArvGcNode* node : nodes_) {
        if (!ARV_IS_GC_FEATURE_NODE(node) || ARV_IS_GC_ENUM_ENTRY(node))
            continue;
        const char* name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(node));
        if (name && *name && !names.emplace(name).second)
            throw GenICam::RuntimeException("Description has more than one node named '" + ShownName(name) + "'");
    }
    index_ = NodeIndex(nodes_);

    auto broken = [&](ArvGcNode* owner, std::string link, std::string target, std::string fault) {
        if (!broken_)
            broken_ = BrokenLink{owner, std::move(link), std::move(target), std::move(fault)};
    };
    first_.reserve(nodes_.size() + 1);
    first_.push_back(0);
    std::unordered_multimap<uint32_t, uint32_t> extra;
    for (const UnseenInDocument::Read& offset : unseen.indexOffsets) {
        ArvGcNode* ownerNode = arv_gc_get_node(gc, offset.owner.c_str());
        if (offset.ownerHolds && ownerNode) {
            ArvDomNode* holder = arv_dom_node_get_parent_node(ARV_DOM_NODE(ownerNode));
            ownerNode = holder && ARV_IS_GC_NODE(holder) ? ARV_GC_NODE(holder) : nullptr;
        }
        ArvGcNode* readNode = arv_gc_get_node(gc, offset.read.c_str());
        const uint32_t from = IndexOf(ownerNode);
        if (from == kNone)
            continue;
        const std::optional<std::string> fault =
            faultOf(ARV_GC_PROPERTY_NODE_TYPE_P_INDEX, readNode, offset.read, unseen.unbuilt);
        if (fault && !fault->empty()) {
            broken(ownerNode, "pOffset", offset.read, *fault);
            continue;
        }
        if (const uint32_t to = IndexOf(readNode); to != kNone)
            for (uint32_t n = timesRead(ownerNode, ARV_GC_PROPERTY_NODE_TYPE_P_INDEX, true); n > 0; --n)
                extra.emplace(from, to);
    }
    picked_.reserve(nodes_.size());
    weight_.reserve(nodes_.size());
    valueOf_.reserve(nodes_.size());
    std::vector<uint32_t> alternatives;
    for (ArvGcNode* node : nodes_) {
        weight_.push_back(1 + WeighFormulas(node).tokens / kTokensPerRead);
        valueOf_.push_back(kNone);
        alternatives.clear();
        auto reads = [&](ArvGcNode* target, uint32_t times) {
            if (const uint32_t at = IndexOf(target); at != kNone)
                reads_.insert(reads_.end(), times, at);
        };
        if (ARV_IS_GC_STRUCT_ENTRY_NODE(node)) {
            ArvDomNode* parent = arv_dom_node_get_parent_node(ARV_DOM_NODE(node));
            if (parent && ARV_IS_GC_STRUCT_REG_NODE(parent))
                reads(ARV_GC_NODE(parent), 1);
            else
                broken(node, "StructEntry", parent ? NodeName(ARV_GC_NODE(parent)) : "", "not in a StructReg");
        }
        const bool reg = ARV_IS_GC_REGISTER_NODE(node);
        const bool indexed = hasIndex(node);
        uint64_t walked = 0;
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
             child = arv_dom_node_get_next_sibling(child)) {
            if (ARV_IS_GC_PROPERTY_NODE(child)) {
                ArvGcPropertyNode* property = ARV_GC_PROPERTY_NODE(child);
                const ArvGcPropertyNodeType type = arv_gc_property_node_get_node_type(property);
                walked = saturatedSum(walked, timesWalked(node, type, indexed));
                if (type <= ARV_GC_PROPERTY_NODE_TYPE_P_UNKNONW)
                    continue;  // a value of its own, no link
                ArvGcNode* target = arv_gc_property_node_get_linked_node(property);
                const std::string name = target ? std::string() : LinkedName(property);
                const std::optional<std::string> fault = faultOf(type, target, name, unseen.unbuilt);
                if (fault && !fault->empty()) {
                    const char* link = arv_dom_node_get_node_name(child);
                    broken(node, link ? link : "link", name.empty() ? LinkedName(property) : name, *fault);
                    continue;
                }
                if (fault && picksOne(node, type)) {
                    if (const uint32_t at = IndexOf(target); at != kNone)
                        alternatives.push_back(at);
                } else if (fault) {
                    reads(target, timesRead(node, type, indexed));
                    if (type == ARV_GC_PROPERTY_NODE_TYPE_P_VALUE)
                        valueOf_.back() = IndexOf(target);
                }
            } else if (reg && ARV_IS_GC_SWISS_KNIFE(child)) {
                // A formula nested in a register is its address; other
                // nodes nested anywhere are only found by their names.
                walked = saturatedSum(walked, timesWalked(node, ARV_GC_PROPERTY_NODE_TYPE_ADDRESS, indexed));
                reads(ARV_GC_NODE(child), timesRead(node, ARV_GC_PROPERTY_NODE_TYPE_P_ADDRESS, indexed));
            } else if (ARV_IS_GC_ENUMERATION(node) && ARV_IS_GC_ENUM_ENTRY(child)) {
                // Its text: the value compared with every entry's.
                reads(ARV_GC_NODE(child), 1);
            }
        }
        weight_.back() = saturatedSum(weight_.back(), walked / kElementsPerRead);
        const auto [from, to] = extra.equal_range(static_cast<uint32_t>(first_.size() - 1));
        for (auto it = from; it != to; ++it)
            reads_.push_back(it->second);
        picked_.push_back(static_cast<uint32_t>(reads_.size()));
        reads_.insert(reads_.end(), alternatives.begin(), alternatives.end());
        first_.push_back(static_cast<uint32_t>(reads_.size()));
    }
}

uint32_t ValueLinks::IndexOf(ArvGcNode* node) const
{
    return index_.IndexOf(node);
}

template <class Finished>
bool ValueLinks::Walk(const std::vector<uint32_t>& roots, const std::vector<bool>* within, Finished finished,
                      std::vector<ArvGcNode*>* circle) const
{
    std::vector<uint8_t> state(nodes_.size(), kUnseen);
    // The chain of reads being followed, each with the next read to look at.
    std::vector<std::pair<uint32_t, const uint32_t*>> path;
    for (const uint32_t root : roots) {
        if (state[root] != kUnseen || (within && !(*within)[root]))
            continue;
        state[root] = kOnPath;
        path.emplace_back(root, ReadsBegin(root));
        while (!path.empty()) {
            const uint32_t node = path.back().first;
            if (path.back().second == ReadsEnd(node)) {
                state[node] = kDone;
                finished(node);
                path.pop_back();
                continue;
            }
            const uint32_t read = *path.back().second++;
            if (state[read] == kOnPath) {
                if (circle) {
                    auto from = std::find_if(path.begin(), path.end(), [&](const auto& step) { return step.first == read; });
                    for (; from != path.end(); ++from)
                        circle->push_back(nodes_[from->first]);
                    circle->push_back(nodes_[read]);
                }
                return false;
            }
            if (state[read] == kUnseen && (!within || (*within)[read])) {
                state[read] = kOnPath;
                path.emplace_back(read, ReadsBegin(read));
            }
        }
    }
    return true;
}

std::vector<ArvGcNode*> ValueLinks::FindCircle() const
{
    std::vector<uint32_t> all(nodes_.size());
    for (uint32_t i = 0; i < all.size(); ++i)
        all[i] = i;
    std::vector<ArvGcNode*> circle;
    Walk(all, nullptr, [](uint32_t) {}, &circle);
    return circle;
}

ReadCost ValueLinks::Measure() const
{
    std::vector<uint32_t> all(nodes_.size());
    for (uint32_t i = 0; i < all.size(); ++i)
        all[i] = i;
    // Each node after those it reads: their depths and costs are known by then.
    std::vector<uint32_t> depth(nodes_.size(), 0);
    std::vector<uint32_t> accessDepth(nodes_.size(), 0);
    std::vector<uint64_t> cost(nodes_.size(), 0);
    ReadCost measured;
    Walk(all, nullptr, [&](uint32_t node) {
        uint32_t below = 0;
        accessDepth[node] = 1 + (valueOf_[node] == kNone ? 0 : accessDepth[valueOf_[node]]);
        uint64_t reads = weight_[node] + accessDepth[node] / kLevelsPerRead;
        uint64_t picked = 0;
        for (const uint32_t* read = ReadsBegin(node); read != ReadsEnd(node); ++read) {
            below = std::max(below, depth[*read]);
            if (read < Picked(node))
                reads = saturatedSum(reads, cost[*read]);
            else
                picked = std::max(picked, cost[*read]);
        }
        reads = saturatedSum(reads, picked);
        depth[node] = below + 1;
        cost[node] = reads;
        measured.deepest = std::max(measured.deepest, depth[node]);
        if (reads > measured.mostReads) {
            measured.mostReads = reads;
            measured.costliest = nodes_[node];
        }
    }, nullptr);
    measured.reads = std::move(cost);
    return measured;
}

std::vector<bool> ValueLinks::Reaching(std::vector<bool> targets) const
{
    // Who reads each node, in compressed rows as the reads are.
    std::vector<uint32_t> firstReader(nodes_.size() + 1, 0);
    for (const uint32_t read : reads_)
        ++firstReader[read + 1];
    for (size_t i = 1; i < firstReader.size(); ++i)
        firstReader[i] += firstReader[i - 1];
    std::vector<uint32_t> readers(reads_.size());
    std::vector<uint32_t> fill(firstReader.begin(), firstReader.end() - 1);
    for (uint32_t node = 0; node < nodes_.size(); ++node)
        for (const uint32_t* read = ReadsBegin(node); read != ReadsEnd(node); ++read)
            readers[fill[*read]++] = node;

    std::vector<uint32_t> pending;
    for (uint32_t node = 0; node < nodes_.size(); ++node)
        if (targets[node])
            pending.push_back(node);
    while (!pending.empty()) {
        const uint32_t node = pending.back();
        pending.pop_back();
        for (uint32_t r = firstReader[node]; r < firstReader[node + 1]; ++r)
            if (!targets[readers[r]]) {
                targets[readers[r]] = true;
                pending.push_back(readers[r]);
            }
    }
    return targets;
}

std::vector<uint32_t> ValueLinks::ReadOrder(const std::vector<uint32_t>& roots, const std::vector<bool>& within) const
{
    std::vector<uint32_t> order;
    Walk(roots, &within, [&](uint32_t node) { order.push_back(node); }, nullptr);
    return order;
}

uint64_t ValueLinks::TimesRead(uint32_t reader, uint32_t read) const
{
    std::vector<uint64_t> times(nodes_.size(), 0);
    Walk({reader}, nullptr, [&](uint32_t node) {
        uint64_t sum = node == read ? 1 : 0;
        uint64_t picked = 0;
        for (const uint32_t* next = ReadsBegin(node); next != ReadsEnd(node); ++next) {
            if (next < Picked(node))
                sum = saturatedSum(sum, times[*next]);
            else
                picked = std::max(picked, times[*next]);
        }
        times[node] = saturatedSum(sum, picked);
    }, nullptr);
    return times[reader];
}

template <class Combine>
std::vector<uint64_t> ValueLinks::AlongReads(const std::vector<uint64_t>& own, const std::vector<bool>& within,
                                             Combine combine) const
{
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < nodes_.size(); ++i)
        if (within[i])
            all.push_back(i);
    std::vector<uint64_t> along(nodes_.size(), 0);
    Walk(all, &within, [&](uint32_t node) {
        uint64_t below = 0;
        for (const uint32_t* read = ReadsBegin(node); read != ReadsEnd(node); ++read)
            // A link read several times is one way to the node it reads.
            if (within[*read] && (read == ReadsBegin(node) || read[-1] != *read))
                below = combine(below, along[*read]);
        along[node] = saturatedSum(own[node], below);
    }, nullptr);
    return along;
}

std::vector<uint64_t> ValueLinks::SumAlongReads(const std::vector<uint64_t>& own, const std::vector<bool>& within) const
{
    return AlongReads(own, within, saturatedSum);
}

std::vector<uint64_t> ValueLinks::MostAlongReads(const std::vector<uint64_t>& own, const std::vector<bool>& within) const
{
    return AlongReads(own, within, [](uint64_t a, uint64_t b) { return std::max(a, b); });
}

}  // namespace GenApi::engine
