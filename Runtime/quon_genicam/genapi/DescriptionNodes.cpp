#include "DescriptionNodes.h"

#include <arv.h>

namespace GenApi::engine {

void CollectRegisters(ArvDomNode* parent, std::vector<ArvGcNode*>& registers)
{
    // The engine knows a node by its name wherever the document puts it,
    // nested in another node too: every element is looked into.
    for (ArvDomNode* child = arv_dom_node_get_first_child(parent); child; child = arv_dom_node_get_next_sibling(child)) {
        if (ARV_IS_GC_REGISTER_NODE(child))
            registers.push_back(ARV_GC_NODE(child));
        if (ARV_IS_GC_NODE(child))
            CollectRegisters(child, registers);
    }
}

void CollectNodes(ArvDomNode* parent, std::vector<ArvGcNode*>& nodes)
{
    for (ArvDomNode* child = arv_dom_node_get_first_child(parent); child; child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_NODE(child))
            continue;
        if (!ARV_IS_GC_PROPERTY_NODE(child))
            nodes.push_back(ARV_GC_NODE(child));
        CollectNodes(child, nodes);
    }
}

}  // namespace GenApi::engine
