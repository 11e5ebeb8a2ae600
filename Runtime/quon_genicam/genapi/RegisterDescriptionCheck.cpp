#include "RegisterDescriptionCheck.h"

#include "GCBase.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <memory>
#include <string>

namespace GenApi::engine {

namespace {

std::string attribute(const xmlNode* element, const char* name)
{
    std::unique_ptr<xmlChar, void (*)(void*)> value(xmlGetProp(element, reinterpret_cast<const xmlChar*>(name)), xmlFree);
    return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
}

bool named(const xmlNode* element, const char* name)
{
    return element->type == XML_ELEMENT_NODE && element->name &&
           std::string(reinterpret_cast<const char*>(element->name)) == name;
}

// Elements of the schema that the engine passes over: it builds no node
// for them (EngineReadWeightsTest sees that it finds none by their names).
bool unbuiltElement(const xmlNode* element)
{
    for (const char* kind : {"ConfRom", "IntKey", "TextDesc", "AdvFeatureLock", "SmartFeature", "Node"})
        if (named(element, kind))
            return true;
    return false;
}

// The engine reads an index's pOffset attribute for its node, and its
// accessor of attributes only asserts. A nameless node (a structure's
// register) is found by the first named node it holds.
void findUnseen(const xmlNode* root, UnseenInDocument& unseen)
{
    // Document order along the tree's own links: no stack.
    for (const xmlNode* at = root; at;) {
        if (named(at, "pIndex") && at->parent && at->parent->type == XML_ELEMENT_NODE)
            if (std::string offset = attribute(at, "pOffset"); !offset.empty()) {
                UnseenInDocument::Read read{attribute(at->parent, "Name"), false, std::move(offset)};
                for (const xmlNode* held = at->parent->children; held && read.owner.empty(); held = held->next)
                    if (held->type == XML_ELEMENT_NODE) {
                        read.owner = attribute(held, "Name");
                        read.ownerHolds = true;
                    }
                if (!read.owner.empty())
                    unseen.indexOffsets.push_back(std::move(read));
            }
        if (at->type == XML_ELEMENT_NODE && unbuiltElement(at))
            if (std::string name = attribute(at, "Name"); !name.empty())
                unseen.unbuilt.emplace(std::move(name), reinterpret_cast<const char*>(at->name));
        if (at->children && at->type == XML_ELEMENT_NODE) {
            at = at->children;
            continue;
        }
        while (at && at != root && !at->next)
            at = at->parent;
        at = at && at != root ? at->next : nullptr;
    }
}

}  // namespace

UnseenInDocument RequireRegisterDescription(const char* xml, size_t length)
{
    // Once, before threads may parse at the same time.
    static const bool ready = (xmlInitParser(), true);
    (void)ready;
    if (length > INT_MAX)
        throw GenICam::RuntimeException("GenICam description is too long");
    // The reader the engine uses: what it accepts here it accepts there.
    // Nothing is fetched from the network and nothing goes to stderr.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> document(
        xmlReadMemory(xml, static_cast<int>(length), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!document) {
        const xmlError* error = xmlGetLastError();
        std::string reason = error && error->message ? error->message : "not well-formed";
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        throw GenICam::RuntimeException("GenICam description is not valid XML: " + reason);
    }
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root || !root->name || std::string(reinterpret_cast<const char*>(root->name)) != "RegisterDescription")
        throw GenICam::RuntimeException("GenICam description has no RegisterDescription root: not a camera description");
    UnseenInDocument unseen;
    findUnseen(root, unseen);
    return unseen;
}

}  // namespace GenApi::engine
