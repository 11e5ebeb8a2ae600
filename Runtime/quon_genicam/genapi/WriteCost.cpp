#include "WriteCost.h"

#include "LoadBudget.h"

#include <arv.h>

namespace GenApi::engine {

namespace {

uint64_t saturatedAdd(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The links of one node that a write uses, as node indexes (kNone when absent).
struct WriteLinks {
    uint32_t value = ValueLinks::kNone;
    uint32_t min = ValueLinks::kNone;
    uint32_t max = ValueLinks::kNone;
    uint32_t inc = ValueLinks::kNone;
    uint32_t commandValue = ValueLinks::kNone;
    std::vector<uint32_t> access;  // pIsImplemented, pIsAvailable, pIsLocked
    bool ownMin = false;           // a range end of its own, linked or written out
    bool ownMax = false;
    bool ownInc = false;
    bool readOnly = false;         // declared or imposed
};

WriteLinks writeLinks(const ValueLinks& links, ArvGcNode* node)
{
    WriteLinks found;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child)) {
        LoadBudget::Charge(1, node);
        if (!ARV_IS_GC_PROPERTY_NODE(child))
            continue;
        ArvGcPropertyNode* property = ARV_GC_PROPERTY_NODE(child);
        const ArvGcPropertyNodeType type = arv_gc_property_node_get_node_type(property);
        const uint32_t at =
            type > ARV_GC_PROPERTY_NODE_TYPE_P_UNKNONW ? links.IndexOf(arv_gc_property_node_get_linked_node(property))
                                                       : ValueLinks::kNone;
        switch (type) {
        case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE:
            found.value = at;
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_P_MINIMUM:
            found.min = at;
            found.ownMin = true;
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_MINIMUM:
            found.ownMin = true;
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_P_MAXIMUM:
            found.max = at;
            found.ownMax = true;
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_MAXIMUM:
            found.ownMax = true;
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_P_INCREMENT:
            found.inc = at;
            found.ownInc = true;
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_INCREMENT:
            found.ownInc = true;
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_P_COMMAND_VALUE:
            found.commandValue = at;
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_ACCESS_MODE:
        case ARV_GC_PROPERTY_NODE_TYPE_IMPOSED_ACCESS_MODE:
            found.readOnly = found.readOnly ||
                             arv_gc_property_node_get_access_mode(property, ARV_GC_ACCESS_MODE_RW) == ARV_GC_ACCESS_MODE_RO;
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_P_IS_IMPLEMENTED:
        case ARV_GC_PROPERTY_NODE_TYPE_P_IS_AVAILABLE:
        case ARV_GC_PROPERTY_NODE_TYPE_P_IS_LOCKED:
            if (at != ValueLinks::kNone)
                found.access.push_back(at);
            break;
        default:
            break;
        }
    }
    return found;
}

// Kinds that pass a written value on to their pValue.
bool passesDown(ArvGcNode* node)
{
    return ARV_IS_GC_INTEGER_NODE(node) || ARV_IS_GC_FLOAT_NODE(node) || ARV_IS_GC_CONVERTER(node) ||
           ARV_IS_GC_BOOLEAN(node) || ARV_IS_GC_COMMAND(node) || ARV_IS_GC_ENUMERATION(node);
}

// Kinds whose write checks a range.
bool checksRange(ArvGcNode* node)
{
    return ARV_IS_GC_INTEGER_NODE(node) || ARV_IS_GC_FLOAT_NODE(node) || ARV_IS_GC_CONVERTER(node);
}

}  // namespace

std::vector<uint64_t> WriteReads(const ValueLinks& links, const std::vector<uint64_t>& valueReads)
{
    const uint32_t count = links.Count();
    constexpr uint64_t kUnknown = UINT64_MAX;
    auto readsOf = [&](uint32_t at) { return at == ValueLinks::kNone ? 0 : valueReads[at]; };
    // By node index: what working out its range reads, and what passing a
    // value down from it reads; each node after its pValue's.
    std::vector<uint64_t> range(count, kUnknown);
    // What working out its minimum and its maximum reads: its own, or the
    // one below's where it has none (the engine asks the level below for
    // the missing end only).
    std::vector<uint64_t> lowest(count, 0);
    std::vector<uint64_t> highest(count, 0);
    std::vector<uint64_t> down(count, kUnknown);
    // What working out its step reads: its own, or the one below's.
    std::vector<uint64_t> step(count, 0);
    // By node index: a read-only register ends its chain, and the engine
    // refuses a write of any node above it before it works anything out.
    std::vector<bool> blocked(count, false);
    std::vector<WriteLinks> found(count);
    std::vector<uint32_t> chain;
    for (uint32_t start = 0; start < count; ++start) {
        for (uint32_t at = start; at != ValueLinks::kNone && range[at] == kUnknown;) {
            chain.push_back(at);
            range[at] = 0;  // on the chain: a circle through pValue ends here (the loader refuses it anyway)
            found[at] = writeLinks(links, links.Node(at));
            at = passesDown(links.Node(at)) ? found[at].value : ValueLinks::kNone;
        }
        while (!chain.empty()) {
            const uint32_t at = chain.back();
            chain.pop_back();
            ArvGcNode* node = links.Node(at);
            LoadBudget::Charge(1, node);
            const WriteLinks& own = found[at];
            const bool below = passesDown(node) && own.value != ValueLinks::kNone;
            const bool known = below && down[own.value] != kUnknown;
            const uint64_t nextRange = known ? range[own.value] : 0;
            const uint64_t nextLowest = known ? lowest[own.value] : 0;
            const uint64_t nextHighest = known ? highest[own.value] : 0;
            const uint64_t nextDown = below && down[own.value] != kUnknown ? down[own.value] : (below ? readsOf(own.value) : 0);
            uint64_t ends = 0;
            if (ARV_IS_GC_CONVERTER(node)) {
                // Both ends below for each end of its own, each through its
                // formula twice.
                const uint64_t twice = saturatedAdd(valueReads[at], valueReads[at]);
                const uint64_t oneEnd = saturatedAdd(nextRange, twice);
                lowest[at] = oneEnd;
                highest[at] = oneEnd;
                ends = saturatedAdd(oneEnd, oneEnd);
            } else if (checksRange(node)) {
                lowest[at] = own.ownMin ? readsOf(own.min) : nextLowest;
                highest[at] = own.ownMax ? readsOf(own.max) : nextHighest;
                ends = saturatedAdd(lowest[at], highest[at]);
            }
            range[at] = ends;
            step[at] = own.ownInc || !checksRange(node) ? readsOf(own.inc) : (below ? step[own.value] : 0);
            blocked[at] = (own.readOnly && (ARV_IS_GC_REGISTER_NODE(node) || !passesDown(node))) ||
                          (below && down[own.value] != kUnknown && blocked[own.value]);
            // A register written reads what a masked or partial write keeps.
            uint64_t pass = passesDown(node) ? ends : valueReads[at];
            if (ARV_IS_GC_CONVERTER(node))
                pass = saturatedAdd(pass, valueReads[at]);  // the value converted on the way
            pass = saturatedAdd(pass, nextDown);
            if (ARV_IS_GC_COMMAND(node))
                pass = saturatedAdd(pass, readsOf(own.commandValue));
            down[at] = pass;
        }
    }
    std::vector<uint64_t> writes(count, 0);
    for (uint32_t at = 0; at < count; ++at) {
        const WriteLinks& own = found[at];
        LoadBudget::Charge(1 + own.access.size(), links.Node(at));
        uint64_t total = 0;
        for (const uint32_t access : own.access)
            total = saturatedAdd(total, valueReads[access]);
        if (blocked[at]) {
            writes[at] = total;
            continue;
        }
        // The node map's own check of the step: the increment, the minimum again.
        total = saturatedAdd(total, saturatedAdd(down[at], saturatedAdd(step[at], range[at])));
        writes[at] = total;
    }
    return writes;
}

}  // namespace GenApi::engine
