/*
 * Walks each node's link children to derive two per-node totals, in vectors indexed as ValueLinks
 * numbers the nodes. forEachLink makes the walk and hands every link's type and target index to a
 * callback, which either sums the targets' value reads or counts feature links. valueReads must be
 * worked out beforehand and hold an entry for every index a link can lead to.
 */
#include "AccessCost.h"

#include "LoadBudget.h"

#include <arv.h>

namespace GenApi::engine {

namespace {

uint64_t saturatedAdd(uint64_t a, uint64_t b)
{
    // Subtracting keeps the test itself from wrapping: for a = UINT64_MAX - 1 and b = 3, a is
    // above UINT64_MAX - 3, so the sum stays at UINT64_MAX.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Calls found(type, linked index) for each of node's links.
template <class Found>
void forEachLink(const ValueLinks& links, uint32_t node, Found found)
{
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(links.Node(node))); child;
         child = arv_dom_node_get_next_sibling(child)) {
        // Charged before the type test, since children that are no properties take a step too.
        LoadBudget::Charge(1, links.Node(node));
        if (!ARV_IS_GC_PROPERTY_NODE(child))
            continue;
        ArvGcPropertyNode* link = ARV_GC_PROPERTY_NODE(child);
        const ArvGcPropertyNodeType type = arv_gc_property_node_get_node_type(link);
        // Relies on the enum's order: just the types after this marker have their linked node
        // looked up.
        found(type, type > ARV_GC_PROPERTY_NODE_TYPE_P_UNKNONW ? links.IndexOf(arv_gc_property_node_get_linked_node(link))
                                                               : ValueLinks::kNone);
    }
}

}  // namespace

std::vector<uint64_t> AccessReads(const ValueLinks& links, const std::vector<uint64_t>& valueReads)
{
    std::vector<uint64_t> reads(links.Count(), 0);
    for (uint32_t i = 0; i < links.Count(); ++i)
        forEachLink(links, i, [&](ArvGcPropertyNodeType type, uint32_t linked) {
            // The engine works each formula out once per check (EngineAccessWeightsTest).
            const bool access = type == ARV_GC_PROPERTY_NODE_TYPE_P_IS_IMPLEMENTED ||
                                type == ARV_GC_PROPERTY_NODE_TYPE_P_IS_AVAILABLE ||
                                type == ARV_GC_PROPERTY_NODE_TYPE_P_IS_LOCKED;
            // Two links to one node add its reads twice.
            if (access && linked != ValueLinks::kNone)
                reads[i] = saturatedAdd(reads[i], valueReads[linked]);
        });
    return reads;
}

std::vector<uint64_t> ListingSizes(const ValueLinks& links)
{
    std::vector<uint64_t> listed(links.Count(), 0);
    for (uint32_t i = 0; i < links.Count(); ++i)
        forEachLink(links, i, [&](ArvGcPropertyNodeType type, uint32_t) {
            // The target is ignored, so a feature link that leads nowhere still counts.
            listed[i] += type == ARV_GC_PROPERTY_NODE_TYPE_P_FEATURE;
        });
    return listed;
}

}  // namespace GenApi::engine
