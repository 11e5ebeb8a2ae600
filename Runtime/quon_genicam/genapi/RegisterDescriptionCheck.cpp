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

// The engine reads an index's pOffset attribute for its node, and its
// accessor of attributes only asserts.
std::vector<NamedRead> indexOffsets(const xmlNode* root)
{
    std::vector<NamedRead> reads;
    // Document order along the tree's own links: no stack.
    for (const xmlNode* at = root; at;) {
        if (named(at, "pIndex") && at->parent && at->parent->type == XML_ELEMENT_NODE)
            if (std::string offset = attribute(at, "pOffset"); !offset.empty())
                reads.emplace_back(attribute(at->parent, "Name"), std::move(offset));
        if (at->children && at->type == XML_ELEMENT_NODE) {
            at = at->children;
            continue;
        }
        while (at && at != root && !at->next)
            at = at->parent;
        at = at && at != root ? at->next : nullptr;
    }
    return reads;
}

}  // namespace

std::vector<NamedRead> RequireRegisterDescription(const char* xml, size_t length)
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
    return indexOffsets(root);
}

}  // namespace GenApi::engine
