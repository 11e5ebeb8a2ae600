#pragma once
// Tag counts of XML documents, for the tests and the fuzz target of the
// scan of start tags: what the XML reader itself counts (the plain way the
// scan is held to), the scan fed in given pieces, and generated documents
// that put quotes, '>', '=' and '<' wherever XML lets them stand.
#include "StartTagScan.h"
#include "XmlQuietChannel.h"

#include <iconv.h>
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
    std::string encoding;  // the reader's decoder; empty for UTF-8 read as it stands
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
    {
        const GenApi::engine::XmlQuietChannel quiet;  // encoding faults go to the generic channel
        xmlParseChunk(parser, xml.data(), static_cast<int>(xml.size()), 1);
    }
    ReaderTags tags;
    if (parser->input && parser->input->buf && parser->input->buf->encoder && parser->input->buf->encoder->name)
        tags.encoding = parser->input->buf->encoder->name;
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
    return scan.Feed(xml.data() + at, xml.size() - at) && scan.Finish();
}

// A document written in another encoding: selector 0 keeps it as it is;
// others pick an encoding the reader decodes (or knows by its first bytes),
// whether the document starts with a byte-order mark, and whether its XML
// declaration names the encoding (it replaces one the document has).
struct DocumentEncodingChoice {
    const char* name;    // for iconv; nullptr: UTF-8 as it stands
    const char* declared;  // as the declaration names it
    bool markable;       // has a byte-order mark
};

inline const std::vector<DocumentEncodingChoice>& DocumentEncodingChoices()
{
    static const std::vector<DocumentEncodingChoice> choices{
        {nullptr, "UTF-8", true},          {"UTF-16LE", "UTF-16", true},   {"UTF-16BE", "UTF-16", true},
        {"UTF-32LE", "UCS-4", true},        {"UTF-32BE", "ISO-10646-UCS-4", true},
        {"UCS-4-2143", "UCS-4", true},      {"UCS-4-3412", "UCS-4", true},  {"IBM037", "EBCDIC", false},
        {"IBM037", "IBM037", false},        {"ISO-8859-1", "ISO-8859-1", false},
        {"WINDOWS-1252", "windows-1252", false}, {"SHIFT_JIS", "Shift_JIS", false}, {"UTF-7", "UTF-7", false},
        {"ISO-2022-JP", "ISO-2022-JP", false}, {"EUC-JP", "EUC-JP", false}, {"BIG5", "Big5", false},
        {"GB18030", "GB18030", false},     {"UTF-16LE", "UTF-8", true},    {"ISO-8859-1", "UTF-16", false},
    };
    return choices;
}

inline std::string EncodedDocument(uint8_t selector, std::string xml)
{
    if (selector == 0)
        return xml;
    const auto& choices = DocumentEncodingChoices();
    const DocumentEncodingChoice& choice = choices[(selector >> 2) % choices.size()];
    const bool mark = choice.markable && (selector & 1);
    const bool declare = (selector & 2) != 0;
    if (declare) {
        if (xml.rfind("<?xml", 0) == 0 && xml.find("?>") != std::string::npos)
            xml.erase(0, xml.find("?>") + 2);
        xml = std::string("<?xml version=\"1.0\" encoding=\"") + choice.declared + "\"?>" + xml;
    }
    if (mark)
        xml = "\xEF\xBB\xBF" + xml;
    if (!choice.name)
        return xml;
    // The two odd orders of UCS-4 are UTF-32BE with its bytes swapped.
    const std::string name = choice.name;
    const bool odd = name.rfind("UCS-4-", 0) == 0;
    iconv_t convert = iconv_open(odd ? "UTF-32BE" : choice.name, "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1))
        return xml;
    std::string out(xml.size() * 8 + 16, '\0');
    char* in = xml.data();
    size_t inLeft = xml.size();
    char* to = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(convert, &in, &inLeft, &to, &outLeft);
    iconv(convert, nullptr, nullptr, &to, &outLeft);
    iconv_close(convert);
    if (done == static_cast<size_t>(-1))
        return xml;
    out.resize(out.size() - outLeft);
    if (odd) {
        const bool order2143 = name == "UCS-4-2143";
        for (size_t at = 0; at + 4 <= out.size(); at += 4) {
            const std::string c = out.substr(at, 4);
            out[at] = order2143 ? c[1] : c[2];
            out[at + 1] = order2143 ? c[0] : c[3];
            out[at + 2] = order2143 ? c[3] : c[0];
            out[at + 3] = order2143 ? c[2] : c[1];
        }
    }
    return out;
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
