#include "RegisterDescriptionCheck.h"

#include "GCBase.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <memory>
#include <string>

namespace GenApi::engine {

void RequireRegisterDescription(const char* xml, size_t length)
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
}

}  // namespace GenApi::engine
