#include "RegisterDescriptionCheck.h"

#include "DescriptionNodes.h"
#include "GCBase.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

constexpr size_t kShownBytes = 65;  // ShownName cuts past 64

// A name as the engine sees it: the text of an attribute or a link element,
// its entities expanded. Counted up to a little past kLongestName, and a name
// made of more pieces than it may have bytes counts as too long.
struct NameText {
    size_t length = 0;
    std::string start;  // as much as a message shows
};

NameText nameText(const xmlNode* first)
{
    constexpr size_t kMostPieces = kLongestName;
    NameText text;
    size_t pieces = 0;
    std::vector<const xmlNode*> lists{first};
    while (!lists.empty() && text.length <= kLongestName) {
        const xmlNode* at = lists.back();
        lists.pop_back();
        for (; at && text.length <= kLongestName; at = at->next) {
            if (++pieces > kMostPieces) {
                text.length = SIZE_MAX;
                return text;
            }
            const xmlChar* content = nullptr;
            if (at->type == XML_TEXT_NODE || at->type == XML_CDATA_SECTION_NODE) {
                content = at->content;
            } else if (at->type == XML_ENTITY_REF_NODE && at->children) {
                // The reference's child is the entity; its own children, its parsed text.
                const auto* entity = reinterpret_cast<const xmlEntity*>(at->children);
                if (entity->children) {
                    lists.push_back(at->next);
                    lists.push_back(entity->children);
                    break;
                }
                content = entity->content;
            }
            if (!content)
                continue;
            const size_t length = strlen(reinterpret_cast<const char*>(content));
            if (text.start.size() < kShownBytes)
                text.start.append(reinterpret_cast<const char*>(content), std::min(length, kShownBytes - text.start.size()));
            text.length += length;
        }
    }
    return text;
}

// Names over kLongestName: a node's Name (and a formula variable's), a pIndex's
// pOffset, and the text of every link element (pValue, pAddress, ...).
void requireShortNames(const xmlNode* element)
{
    auto tooLong = [](const NameText& text) {
        return text.length > kLongestName;
    };
    // Shown as a message shows a long name: its start.
    auto refuse = [](const std::string& before, const NameText& text, const std::string& after) {
        throw GenICam::InvalidArgumentException(before + " '" + ShownName(text.start) + "'" + after +
                                                ": the name is longer than " + std::to_string(kLongestName) +
                                                " bytes");
    };
    const std::string tag = reinterpret_cast<const char*>(element->name);
    for (const xmlAttr* property = element->properties; property; property = property->next) {
        const std::string name = property->name ? reinterpret_cast<const char*>(property->name) : "";
        if (name != "Name" && name != "pOffset")
            continue;
        if (const NameText text = nameText(property->children); tooLong(text))
            refuse("Description " + tag + (name == "Name" ? " named" : " names"), text,
                   name == "Name" ? "" : " in its pOffset");
    }
    const bool link = tag.size() > 1 && tag[0] == 'p' && std::isupper(static_cast<unsigned char>(tag[1]));
    if (link)
        if (const NameText text = nameText(element->children); tooLong(text)) {
            const xmlNode* owner = element->parent;
            std::string ownerName = owner && owner->type == XML_ELEMENT_NODE ? attribute(owner, "Name") : "";
            if (ownerName.empty() && owner && owner->name)
                ownerName = reinterpret_cast<const char*>(owner->name);
            refuse("Description node '" + ShownName(ownerName) + "' names", text, " in its " + tag);
        }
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
        if (at->type == XML_ELEMENT_NODE)
            requireShortNames(at);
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
