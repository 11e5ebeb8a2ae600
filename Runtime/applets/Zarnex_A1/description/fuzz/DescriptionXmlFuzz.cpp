// Parameter trees built from arbitrary bytes, written as GenApi register
// descriptions: every document parses as XML, every feature a category lists
// is an element of the document, and the size protocol hands out exactly the
// document.
#include "FuzzSupport.h"
#include "ParameterInfoBuilderXML.h"
#include "tavrik5_errors.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace quon::applet::zarnex;
using quon::templates::patterns::ParameterInfoTable;

namespace {

// Cursor over the fuzzer's input. Reading past the end yields zeros rather than failing, so an
// input that stops in the middle of a node still completes that node; callers use empty() to know
// when to stop. It keeps only a pointer, so the data must outlive it.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word()
    {
        // Assembled high byte first: 00 00 01 02 gives 258. When the input runs out midway the
        // missing low bytes are zero, so a lone 01 gives 0x01000000.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    double real()
    {
        // The eight bytes are taken as a bit pattern, not converted from a number, so NaN,
        // infinities and denormals also turn up as limits.
        uint64_t bits = uint64_t{word()} << 32 | word();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // A length byte, then that many bytes; 255 stands for no text.
    std::string text(bool& present)
    {
        const uint8_t length = byte();
        present = length != 255;
        std::string s;
        // Stops at the end of the input, so a text whose length byte promises too much is cut
        // short instead of being padded with zero bytes.
        for (uint8_t i = 0; present && i < length && !empty(); ++i)
            s += static_cast<char>(byte());
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Walks an element, its following siblings and, by recursion, their children. Names come from
// every element with a "Name" attribute and go into one set; references are only gathered here,
// because a pFeature may precede the element it refers to.
void collect(xmlNode* node, std::set<std::string>& names, std::vector<std::string>& features)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        // xmlGetProp returns a copy that the caller must release with xmlFree, hence the
        // std::string made first.
        if (xmlChar* name = xmlGetProp(node, reinterpret_cast<const xmlChar*>("Name"))) {
            names.insert(reinterpret_cast<const char*>(name));
            xmlFree(name);
        }
        if (std::strcmp(reinterpret_cast<const char*>(node->name), "pFeature") == 0) {
            xmlChar* content = xmlNodeGetContent(node);
            features.emplace_back(content ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
        }
        collect(node->children, names, features);
    }
}

// Adds at most 64 nodes. Each round reads operation, parent, two texts, access, attribute and id
// in the same order for every kind, and only then the values specific to the kind; changing that
// order gives saved inputs a different meaning.
void buildTree(Bytes& in, ParameterInfoTable& table)
{
    std::vector<ParameterInfoNode*> categories;
    // Picks a category created earlier, or the top level for 255 or while none exists. With three
    // categories a pick of 7 gives index 1.
    auto parent = [&]() -> ParameterInfoNode* {
        const uint8_t pick = in.byte();
        return categories.empty() || pick == 255 ? nullptr : categories[pick % categories.size()];
    };
    for (int nodes = 0; nodes < 64 && !in.empty(); ++nodes) {
        const uint8_t op = in.byte();
        bool hasDisplay, hasName, hasUnit;
        ParameterInfoNode* where = parent();
        std::string display = in.text(hasDisplay);
        std::string name = in.text(hasName);
        // A missing display text becomes "", a missing name becomes null, so both the null and the
        // empty name are exercised. Passed as C strings, the texts end at their first zero byte.
        const char* displayText = hasDisplay ? display.c_str() : "";
        const char* nameText = hasName ? name.c_str() : nullptr;
        const uint32_t access = in.byte() & 7;
        const uint32_t attribute2 = in.byte() & 1;
        const auto id = static_cast<int32_t>(in.word());
        switch (op % 8) {
        case 0:
            // Only categories the table accepted are kept, so a later round never picks a null
            // entry as its parent.
            if (auto* c = table.addCategory(0, where, displayText, nameText, attribute2))
                categories.push_back(c);
            break;
        case 1:
            table.addUInt32Parameter(where, displayText, nameText, in.word(), in.word(), in.word(), access, 1,
                                     attribute2, in.text(hasUnit).c_str(), id, 0);
            break;
        case 2:
            table.addInt32Parameter(where, displayText, nameText, static_cast<int32_t>(in.word()),
                                    static_cast<int32_t>(in.word()), static_cast<int32_t>(in.word()), access, 1,
                                    attribute2, nullptr, id, 0);
            break;
        case 3: {
            // Gives 0 to 8 entries, so an enumeration without entries is covered too. If the table
            // refuses the node, the loop below reads no entry bytes.
            const int32_t count = in.byte() % 9;
            auto* e = table.addEnumParameter(where, displayText, nameText, count, access, 1, attribute2, "", id, 0);
            for (int32_t i = 0; e && i < count; ++i) {
                bool hasEntry, hasSymbol;
                std::string entry = in.text(hasEntry);
                const auto value = static_cast<int32_t>(in.word());
                std::string symbol = in.text(hasSymbol);
                table.setEnumEntry(e, i, entry.c_str(), value, hasSymbol ? symbol.c_str() : nullptr);
            }
            break;
        }
        case 4: {
            std::string value = in.text(hasUnit);
            table.addStringParameter(where, displayText, nameText, hasUnit ? value.c_str() : nullptr, access, 1,
                                     attribute2, "", id, 0);
            break;
        }
        case 5:
            table.addDoubleParameter(where, displayText, nameText, in.real(), in.real(), in.real(), access, 1,
                                     attribute2, "", id, 0);
            break;
        case 6:
            table.addUInt64Parameter(where, displayText, nameText, in.word(), in.word(), 1, access, 1, attribute2, "",
                                     id, 0);
            break;
        default:
            table.addDoubleFieldParameter(where, displayText, nameText, 1, in.real(), in.real(), 0, access, 1,
                                          attribute2, "", id, 0);
            break;
        }
    }
}

}  // namespace

// Checks one tree twice: first the document as the builder writes it, then the same document
// fetched through the size query and the copy.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    ParameterInfoTable table(1);
    buildTree(in, table);

    // Also written for a tree without nodes; that document has to parse as well, although the
    // query further down refuses such a port.
    const std::string document = ParameterInfoBuilderXML(table, "Zarnex_A1", 0).writeDocument();
    xmlDoc* doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "description.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    QUON_FUZZ_CHECK(doc != nullptr, "the document is well-formed XML");
    std::set<std::string> names;
    std::vector<std::string> features;
    // The names and features are copied into strings, which is why the document can be freed
    // before they are compared.
    collect(xmlDocGetRootElement(doc), names, features);
    xmlFreeDoc(doc);
    for (const std::string& feature : features)
        QUON_FUZZ_CHECK(names.count(feature), "every listed feature is an element of the document");

    uint32_t length = 0;
    const int32_t sized = copyParameterInfoXML(table, "Zarnex_A1", 0, nullptr, &length);
    // An input too short to add a node, or one whose nodes were all refused, leaves the port
    // without a tree, and the query must then return an error instead of a size.
    if (!table.getPortInfo(0)) {
        QUON_FUZZ_CHECK(sized == ZU_ERR_INVALID_VALUE, "an empty port has no document");
        return 0;
    }
    QUON_FUZZ_CHECK(sized == 0 && length == document.size() + 1, "the size query gives the length + 1");
    std::vector<char> buffer(length);
    // The buffer has exactly the queried size, so the copy must fit without slack; comparing
    // size() + 1 bytes includes the terminating zero.
    QUON_FUZZ_CHECK(copyParameterInfoXML(table, "Zarnex_A1", 0, buffer.data(), &length) == 0 &&
                        std::memcmp(buffer.data(), document.c_str(), document.size() + 1) == 0,
                    "the copy is the document");
    return 0;
}
