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

std::string ShownName(const std::string& name)
{
    constexpr size_t kLongest = 64;
    return name.size() <= kLongest ? name : name.substr(0, kLongest) + "...";
}

std::string NodeName(ArvGcNode* node)
{
    if (!node)
        return "?";
    if (ARV_IS_GC_FEATURE_NODE(node))
        if (const char* name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(node)); name && *name)
            return ShownName(name);
    const char* tag = arv_dom_node_get_node_name(ARV_DOM_NODE(node));
    const std::string shown = ShownName(tag ? tag : "node");
    constexpr size_t kNamesShown = 3;
    std::string held;
    size_t count = 0;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child))
        if (ARV_IS_GC_FEATURE_NODE(child))
            if (const char* name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(child)); name && *name)
                if (++count <= kNamesShown)
                    held += (held.empty() ? "" : ", ") + ShownName(name);
    if (count > kNamesShown)
        held += " and " + std::to_string(count - kNamesShown) + " more";
    if (!held.empty())
        return shown + " holding " + held;
    // The nearest named node it stands in (a loop: nameless nodes nest as deep as the text).
    for (ArvDomNode* at = arv_dom_node_get_parent_node(ARV_DOM_NODE(node));
         at && ARV_IS_GC_FEATURE_NODE(at) && !ARV_IS_GC_REGISTER_DESCRIPTION_NODE(at);
         at = arv_dom_node_get_parent_node(at))
        if (const char* name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(at)); name && *name)
            return shown + " in " + ShownName(name);
    return "a nameless " + shown;
}

std::string LinkedName(ArvGcPropertyNode* link)
{
    std::string name;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(link)); child;
         child = arv_dom_node_get_next_sibling(child))
        if (ARV_IS_DOM_CHARACTER_DATA(child))
            if (const char* text = arv_dom_character_data_get_data(ARV_DOM_CHARACTER_DATA(child)))
                name += text;
    return name;
}

std::vector<std::string> ListedFeatures(ArvGcNode* category)
{
    std::vector<std::string> names;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(category)); child;
         child = arv_dom_node_get_next_sibling(child))
        if (ARV_IS_GC_PROPERTY_NODE(child) &&
            arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child)) == ARV_GC_PROPERTY_NODE_TYPE_P_FEATURE)
            names.push_back(LinkedName(ARV_GC_PROPERTY_NODE(child)));
    return names;
}

}  // namespace GenApi::engine

namespace GenApi::engine {

bool EngineBuildsElement(const std::string& tag)
{
    // Made once: the engine's document only makes the element, keeping nothing of it.
    static ArvGc* const document = [] {
        static const char kEmpty[] = "<RegisterDescription/>";
        return arv_gc_new(nullptr, kEmpty, sizeof kEmpty - 1);
    }();
    if (!document)
        return true;
    ArvDomElement* element = arv_dom_document_create_element(ARV_DOM_DOCUMENT(document), tag.c_str());
    if (!element)
        return false;
    g_object_unref(element);
    return true;
}

}  // namespace GenApi::engine
