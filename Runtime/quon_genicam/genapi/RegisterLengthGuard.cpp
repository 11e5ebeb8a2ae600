#include "RegisterLengthGuard.h"

#include "DescriptionNodes.h"
#include "GenApi.h"

#include <arv.h>

#include <functional>

namespace GenApi::engine {

namespace {

// Calls found(n) for every node that working out node's value may read,
// node itself too, at any depth of the nodes it points to: each once, after
// the nodes it reads itself.
void ForEachReached(ArvGcNode* node, std::set<ArvGcNode*>& seen, const std::function<void(ArvGcNode*)>& found)
{
    if (!node || !seen.insert(node).second)
        return;
    // A structure's entry reads its structure's register.
    if (ARV_IS_GC_STRUCT_ENTRY_NODE(node)) {
        ArvDomNode* parent = arv_dom_node_get_parent_node(ARV_DOM_NODE(node));
        if (parent && ARV_IS_GC_NODE(parent))
            ForEachReached(ARV_GC_NODE(parent), seen, found);
    }
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child)) {
        if (ARV_IS_GC_PROPERTY_NODE(child))
            ForEachReached(arv_gc_property_node_get_linked_node(ARV_GC_PROPERTY_NODE(child)), seen, found);
        else if (ARV_IS_GC_NODE(child))  // enumeration entries, structure entries
            ForEachReached(ARV_GC_NODE(child), seen, found);
    }
    found(node);
}

}  // namespace

RegisterLengthGuard::RegisterLengthGuard(ArvGc* gc)
{
    std::vector<ArvGcNode*> registers;
    CollectRegisters(ARV_DOM_NODE(arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(gc))), registers);
    std::set<ArvGcNode*> settled;
    for (ArvGcNode* reg : registers)
        Settle(reg, settled);
}

void RegisterLengthGuard::Settle(ArvGcNode* reg, std::set<ArvGcNode*>& settled)
{
    if (!settled.insert(reg).second)
        return;
    // Working out a length that another register holds reads that register,
    // and the engine allocates a buffer of that register's length first: the
    // registers behind a pointer to the length are settled before it.
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(reg)); child;
         child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_PROPERTY_NODE(child) ||
            arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child)) != ARV_GC_PROPERTY_NODE_TYPE_P_LENGTH)
            continue;
        std::set<ArvGcNode*> seen{reg};
        ForEachReached(arv_gc_property_node_get_linked_node(ARV_GC_PROPERTY_NODE(child)), seen, [&](ArvGcNode* n) {
            if (ARV_IS_GC_REGISTER_NODE(n))
                Settle(n, settled);
        });
    }
    // Not connected yet: a length that needs the camera fails to evaluate.
    GError* error = nullptr;
    const guint64 length = arv_gc_register_get_length(ARV_GC_REGISTER(reg), &error);
    if (error) {
        g_error_free(error);
        cameraDecided_.insert(reg);
        return;
    }
    Check(reg, length);
}

void RegisterLengthGuard::Check(ArvGcNode* reg, uint64_t length)
{
    // A number's register holds one to eight bytes; the engine would read
    // none at all for a length of 0 and take what its buffer held before.
    // No register of any kind has no bytes.
    const bool number = ARV_IS_GC_INT_REG_NODE(reg) || ARV_IS_GC_MASKED_INT_REG_NODE(reg) ||
                        ARV_IS_GC_FLOAT_REG_NODE(reg) || ARV_IS_GC_STRUCT_REG_NODE(reg);
    if (length >= 1 && length <= (number ? 8 : kLongestRegister))
        return;
    const char* name = ARV_IS_GC_FEATURE_NODE(reg) ? arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(reg)) : nullptr;
    // Negative lengths arrive here as huge unsigned ones.
    const std::string shown = static_cast<int64_t>(length) < 0 ? std::to_string(static_cast<int64_t>(length))
                                                                 : std::to_string(length);
    throw GenICam::InvalidArgumentException("Register '" + std::string(name ? name : "?") + "' has a length of " +
                                            shown + " bytes: not a camera register");
}

const std::vector<ArvGcNode*>& RegisterLengthGuard::ReachedBy(ArvGcNode* node)
{
    auto [it, added] = reached_.try_emplace(node);
    if (added) {
        std::vector<ArvGcNode*>& reached = it->second;
        std::set<ArvGcNode*> seen;
        ForEachReached(node, seen, [&](ArvGcNode* n) {
            if (cameraDecided_.count(n))
                reached.push_back(n);
        });
    }
    return it->second;
}

}  // namespace GenApi::engine
