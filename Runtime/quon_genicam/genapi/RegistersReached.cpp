/*
 * Follows value links from a node down to the register nodes where they end. ValueLinkedNodes
 * supplies one step of links to both searches: RegistersReachedByAny walks afresh from a list of
 * nodes, while RegistersReached::Of stores the answer of each node it finishes in reached_ and
 * starts from what is stored there. Nodes that link in a circle are settled together and share one
 * list. Both searches charge LoadBudget as they go.
 */
#include "RegistersReached.h"

#include "LoadBudget.h"

#include <arv.h>

#include <algorithm>
#include <unordered_set>

namespace GenApi::engine {

std::vector<ArvGcNode*> ValueLinkedNodes(ArvGcNode* node)
{
    std::vector<ArvGcNode*> linked;
    if (!node || ARV_IS_GC_REGISTER_NODE(node))
        return linked;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_PROPERTY_NODE(child))
            continue;
        switch (arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child))) {
        case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE:
        case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE_INDEXED:
        case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE_DEFAULT:
        case ARV_GC_PROPERTY_NODE_TYPE_P_VARIABLE:
            // A link that resolves to no node is dropped, so callers get no null entries.
            if (ArvGcNode* target = arv_gc_property_node_get_linked_node(ARV_GC_PROPERTY_NODE(child)))
                linked.push_back(target);
            break;
        default:
            break;
        }
    }
    return linked;
}

std::vector<ArvGcNode*> RegistersReachedByAny(const std::vector<ArvGcNode*>& nodes)
{
    std::vector<ArvGcNode*> registers;
    std::unordered_set<ArvGcNode*> seen;
    // Filled in reverse because nodes are taken from the back: for {A, B} it holds B, A and A is
    // walked first. The links pushed below are reversed for the same reason.
    std::vector<ArvGcNode*> pending(nodes.rbegin(), nodes.rend());
    while (!pending.empty()) {
        ArvGcNode* node = pending.back();
        pending.pop_back();
        // A node can be pending several times; only its first insertion passes, which keeps the
        // result free of duplicates and ends circles.
        if (!node || !seen.insert(node).second)
            continue;
        LoadBudget::Charge(1, node);
        if (ARV_IS_GC_REGISTER_NODE(node)) {
            registers.push_back(node);
            continue;
        }
        const std::vector<ArvGcNode*> linked = ValueLinkedNodes(node);
        pending.insert(pending.end(), linked.rbegin(), linked.rend());
    }
    return registers;
}

const RegistersReached::Registers& RegistersReached::Of(ArvGcNode* root)
{
    if (!root) {
        // Null has its own entry with an empty list, so a reference can be returned here too.
        // Entries are not erased, and unordered_map keeps references to its elements valid as it
        // grows.
        Registers& none = reached_[nullptr];
        if (!none)
            none = std::make_shared<const std::vector<ArvGcNode*>>();
        return none;
    }
    if (const auto known = reached_.find(root); known != reached_.end())
        return known->second;
    // Tarjan's components over the nodes not known yet: the nodes of a circle
    // reach the same registers, and each component is finished after the
    // components it leads to.
    struct Frame {
        ArvGcNode* node;
        std::vector<ArvGcNode*> linked;
        size_t next = 0;
    };
    // order is when the walk entered the node, low the smallest order of an unfinished node it is
    // known to lead back to. If A (0) links to B (1) and B back to A, B's low drops to 0 and B
    // waits; A's low equals its order, so A heads the component {A, B}.
    struct Mark {
        uint32_t order;
        uint32_t low;
    };
    std::unordered_map<ArvGcNode*, Mark> marks;  // nodes of this walk not finished yet
    std::vector<ArvGcNode*> open;               // Tarjan's stack
    std::vector<Frame> frames;
    uint32_t counter = 0;
    auto enter = [&](ArvGcNode* node) {
        marks[node] = Mark{counter, counter};
        ++counter;
        open.push_back(node);
        frames.push_back(Frame{node, ValueLinkedNodes(node)});
    };
    enter(root);
    while (!frames.empty()) {
        // enter() below can reallocate frames and leave this reference dangling, so frame must not
        // be used after that call.
        Frame& frame = frames.back();
        LoadBudget::Charge(1, frame.node);
        if (frame.next < frame.linked.size()) {
            ArvGcNode* next = frame.linked[frame.next++];
            // A finished node belongs to another component and must not lower this node's low.
            if (reached_.count(next))
                continue;
            // Marked and not finished: on the stack, part of a circle through this node.
            if (const auto mark = marks.find(next); mark != marks.end())
                marks[frame.node].low = std::min(marks[frame.node].low, mark->second.order);
            else
                enter(next);
            continue;
        }
        ArvGcNode* node = frame.node;
        // Moved out before pop_back destroys the frame, since a component of one node reads its
        // links again below.
        const std::vector<ArvGcNode*> linked = std::move(frame.linked);
        frames.pop_back();
        const Mark mark = marks[node];
        // A child that heads its own component changes nothing here: its low is its own order,
        // which is above its parent's.
        if (!frames.empty())
            marks[frames.back().node].low = std::min(marks[frames.back().node].low, mark.low);
        if (mark.low != mark.order)
            continue;

        // node heads a component: it and the nodes above it on the stack.
        const auto first = std::find(open.rbegin(), open.rend(), node).base() - 1;
        std::vector<ArvGcNode*> component(first, open.end());
        open.erase(first, open.end());
        Registers registers;
        if (component.size() == 1 && ARV_IS_GC_REGISTER_NODE(node)) {
            registers = std::make_shared<const std::vector<ArvGcNode*>>(1, node);
        } else {
            // What the component's links lead to outside it, each answer once.
            std::vector<const std::vector<ArvGcNode*>*> below;
            std::unordered_set<const std::vector<ArvGcNode*>*> taken;
            // Links within the component have no entry in reached_ yet, so the lookup passes over
            // them.
            for (ArvGcNode* member : component)
                for (ArvGcNode* next : component.size() == 1 ? linked : ValueLinkedNodes(member))
                    if (const auto known = reached_.find(next); known != reached_.end())
                        if (taken.insert(known->second.get()).second) {
                            below.push_back(known->second.get());
                            registers = known->second;
                        }
            // A single distinct answer is shared without a copy. None gives an empty list, and
            // several are merged: {R1, R2} and {R2, R3} become {R1, R2, R3}.
            if (below.size() != 1) {
                std::vector<ArvGcNode*> merged;
                for (const std::vector<ArvGcNode*>* some : below) {
                    // Each register merged is copied, sorted and kept once: a few steps.
                    LoadBudget::Charge(4 * some->size(), node);
                    merged.insert(merged.end(), some->begin(), some->end());
                }
                std::sort(merged.begin(), merged.end());
                merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
                registers = std::make_shared<const std::vector<ArvGcNode*>>(std::move(merged));
            }
        }
        // Members get their answer only now that it is complete, and leave marks so that a later
        // link to them counts as finished, not as a circle.
        for (ArvGcNode* member : component) {
            marks.erase(member);
            reached_.emplace(member, registers);
        }
    }
    return reached_.at(root);
}

}  // namespace GenApi::engine
