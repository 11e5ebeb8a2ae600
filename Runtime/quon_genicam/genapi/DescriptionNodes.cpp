#include "DescriptionNodes.h"

#include <arv.h>

namespace GenApi::engine {

namespace {

// Visits the elements below parent in document order; descends into those
// for which visit answers true. Its own stack: a document nests as deep as
// its text.
template <class Visit>
void walkElements(ArvDomNode* parent, Visit visit)
{
    std::vector<ArvDomNode*> resume;  // where each level above goes on
    ArvDomNode* at = arv_dom_node_get_first_child(parent);
    for (;;) {
        if (!at) {
            if (resume.empty())
                return;
            at = resume.back();
            resume.pop_back();
            continue;
        }
        ArvDomNode* next = arv_dom_node_get_next_sibling(at);
        if (visit(at)) {
            resume.push_back(next);
            next = arv_dom_node_get_first_child(at);
        }
        at = next;
    }
}

}  // namespace

void CollectNodes(ArvDomNode* parent, std::vector<ArvGcNode*>& nodes)
{
    // The engine knows a node by its name wherever the document puts it,
    // nested in another node too.
    walkElements(parent, [&](ArvDomNode* child) {
        if (!ARV_IS_GC_NODE(child))
            return false;
        if (!ARV_IS_GC_PROPERTY_NODE(child))
            nodes.push_back(ARV_GC_NODE(child));
        return true;
    });
}

}  // namespace GenApi::engine
