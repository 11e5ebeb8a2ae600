#include "DescriptionNodes.h"

#include <arv.h>

namespace GenApi::engine {

void CollectRegisters(ArvDomNode* parent, std::vector<ArvGcNode*>& registers)
{
    for (ArvDomNode* child = arv_dom_node_get_first_child(parent); child; child = arv_dom_node_get_next_sibling(child)) {
        if (ARV_IS_GC_REGISTER_NODE(child))
            registers.push_back(ARV_GC_NODE(child));
        else if (ARV_IS_GC_GROUP_NODE(child) || ARV_IS_GC_REGISTER_DESCRIPTION_NODE(child))
            CollectRegisters(child, registers);
    }
}

}  // namespace GenApi::engine
