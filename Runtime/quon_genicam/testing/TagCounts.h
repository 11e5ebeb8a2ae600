#pragma once
// Tag counts of XML documents, for the tests and the fuzz target of the
// scan of start tags: what the XML reader itself counts (the plain way the
// scan is held to), the scan fed in given pieces, and generated documents
// that put quotes, '>', '=' and '<' wherever XML lets them stand.
#include "StartTagScan.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quon::genicam::testing {

// The most attributes and namespace declarations the reader finds in one
// start tag; most is -1 when the document is not well-formed. A declaration
// the reader finds faulty (a prefix bound to no namespace) it drops: the
// count is then below what the tag holds.
struct ReaderTags {
    int most = -1;
    bool allKept = true;
};

inline ReaderTags ReaderTagCount(const std::string& xml)
{
    struct Count {
        int most = 0;
    } count;
    xmlSAXHandler handler;
    xmlSAXVersion(&handler, 2);
    handler.startElementNs = [](void* context, const xmlChar*, const xmlChar*, const xmlChar*, int namespaces,
                                const xmlChar**, int attributes, int defaulted, const xmlChar**) {
        auto* parser = static_cast<xmlParserCtxtPtr>(context);
        int& most = static_cast<Count*>(parser->_private)->most;
        most = std::max(most, namespaces + attributes - defaulted);
    };
    handler.endElementNs = nullptr;
    handler.characters = nullptr;
    handler.serror = [](void*, xmlErrorPtr) {};
    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
    parser->_private = &count;
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseChunk(parser, xml.data(), static_cast<int>(xml.size()), 1);
    ReaderTags tags;
    if (parser->wellFormed) {
        tags.most = count.most;
        tags.allKept = parser->nsWellFormed != 0;
    }
    if (parser->myDoc)
        xmlFreeDoc(parser->myDoc);
    xmlFreeParserCtxt(parser);
    return tags;
}

// Fed in the pieces the cuts make.
inline bool ScanPasses(const std::string& xml, uint32_t most, const std::vector<size_t>& cuts)
{
    GenApi::engine::StartTagScan scan(most);
    size_t at = 0;
    for (size_t cut : cuts) {
        if (!scan.Feed(xml.data() + at, cut - at))
            return false;
        at = cut;
    }
    return scan.Feed(xml.data() + at, xml.size() - at);
}

class XmlDocumentMaker {
public:
    explicit XmlDocumentMaker(uint32_t seed) : random_(seed) {}

    std::string Make()
    {
        std::string xml;
        if (chance(2))
            xml += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
        if (chance(3))
            xml += docType();
        xml += misc();
        element(xml, 0);
        xml += misc();
        return xml;
    }

private:
    bool chance(int oneIn) { return std::uniform_int_distribution<int>(1, oneIn)(random_) == 1; }
    int upTo(int most) { return std::uniform_int_distribution<int>(0, most)(random_); }

    // Text that may stand in a quoted value of the given quote.
    std::string quoted(char quote)
    {
        static const char* pieces[] = {">", "=", "a", " ", "/>", "]]>", "-->", "?>", "[", "]", "&amp;", "&#62;", "&lt;"};
        std::string text;
        for (int i = upTo(4); i > 0; --i)
            text += pieces[upTo(12)];
        text += chance(2) ? (quote == '"' ? "'" : "\"") : "";
        return text;
    }
    std::string attributes(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i) {
            const char quote = chance(2) ? '"' : '\'';
            const std::string name = chance(6) ? "xmlns:n" + std::to_string(i) : "a" + std::to_string(i);
            const std::string value = name.rfind("xmlns", 0) == 0 ? "urn:x" + std::to_string(i) : quoted(quote);
            text += std::string(upTo(2) + 1, ' ') + name + (chance(3) ? " = " : "=") + quote + value + quote;
        }
        return text;
    }
    std::string misc()
    {
        std::string text;
        for (int i = upTo(2); i > 0; --i) {
            switch (upTo(2)) {
            case 0:
                text += "<!-- a=\"b\" <x y='1'> ' \" - -->";
                break;
            case 1:
                text += "<?work a=\"b\" <x y='1'> > ?>";
                break;
            default:
                text += "\n";
            }
        }
        return text;
    }
    std::string docType()
    {
        std::string text = "<!DOCTYPE R";
        if (chance(2))
            text += " SYSTEM \"x[y]>.dtd\"";
        text += " [\n";
        for (int i = upTo(3); i > 0; --i) {
            switch (upTo(3)) {
            case 0:
                text += "<!ENTITY e" + std::to_string(i) + " \"a ] > ' = <\">\n";
                break;
            case 1:
                text += "<!-- ] > \" ' -->\n";
                break;
            case 2:
                text += "<?pi ] > \" ?>\n";
                break;
            default:
                text += "<!ELEMENT R ANY>\n";
            }
        }
        return text + "]>\n";
    }
    void element(std::string& xml, int depth)
    {
        const std::string name = depth == 0 ? "R" : "e" + std::to_string(depth);
        xml += "<" + name + attributes(upTo(chance(4) ? 12 : 3));
        if (depth > 4 || chance(4)) {
            xml += std::string(upTo(1), ' ') + "/>";
            return;
        }
        xml += ">";
        for (int i = upTo(3); i > 0; --i) {
            switch (upTo(5)) {
            case 0:
                xml += "text > with = 'quotes\" ]]&gt;";
                break;
            case 1:
                xml += "<![CDATA[ <x a='1' b=\"2\"> ]] > = ]]>";
                break;
            case 2:
                xml += misc();
                break;
            default:
                element(xml, depth + 1);
            }
        }
        xml += "</" + name + std::string(upTo(1), ' ') + ">";
    }

    std::mt19937 random_;
};

}  // namespace quon::genicam::testing
