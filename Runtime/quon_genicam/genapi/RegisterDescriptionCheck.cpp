#include "RegisterDescriptionCheck.h"

#include "DescriptionNodes.h"
#include "GCBase.h"
#include "StartTagScan.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace GenApi::engine {

namespace {

constexpr size_t kShownBytes = 65;  // ShownName cuts past 64

std::string_view text(const xmlChar* at)
{
    return at ? std::string_view(reinterpret_cast<const char*>(at)) : std::string_view();
}

// A name as the engine sees it: counted up to a little past kLongestName,
// with as much of its start as a message shows.
struct NameText {
    size_t length = 0;
    std::string start;

    void Add(std::string_view piece)
    {
        if (length > kLongestName)
            return;
        if (start.size() < kShownBytes)
            start.append(piece.substr(0, kShownBytes - start.size()));
        length += piece.size();
    }
    bool TooLong() const { return length > kLongestName; }
};

// Elements of the schema that the engine passes over: it builds no node
// for them (EngineReadWeightsTest sees that it finds none by their names).
bool unbuiltElement(std::string_view tag)
{
    for (const char* kind : {"ConfRom", "IntKey", "TextDesc", "AdvFeatureLock", "SmartFeature", "Node"})
        if (tag == kind)
            return true;
    return false;
}

bool linkElement(std::string_view tag)
{
    return tag.size() > 1 && tag[0] == 'p' && tag[1] >= 'A' && tag[1] <= 'Z';
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One pass over the document as the parser streams it: no tree is built, so
// what the pass holds is its open elements, whatever the document's length,
// and the pass stops at the first thing it refuses.
class DescriptionReader {
public:
    DescriptionReader(const DescriptionReadingLimits& limits) : limits_(limits), cpuStart_(threadCpuSeconds()) {}

    UnseenInDocument Read(const char* xml, size_t length);

private:
    struct Open {
        std::string tag;
        std::string name;            // its Name attribute
        bool link = false;           // a link element: its text is a name
        NameText linkText;
        std::string firstNamedChild;  // the Name of the first element it holds that has one
        std::vector<size_t> waiting;  // index reads that wait for such an element
    };
    enum class Refusal { kNone, kRoot, kName, kEntity, kElements, kText, kCpu, kAttributes };

    // The parser's own handlers take the parser as their context; ours find
    // the reader beside it (an entity's parser carries it over).
    static DescriptionReader& of(void* context) { return *static_cast<DescriptionReader*>(static_cast<xmlParserCtxtPtr>(context)->_private); }
    static void startElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*, int, const xmlChar**,
                             int attributeCount, int, const xmlChar** attributes);
    static void endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*);
    static void characters(void* context, const xmlChar* at, int length);
    static void structuredError(void* context, xmlErrorPtr error);
    static xmlEntityPtr entity(void* context, const xmlChar* name);
    static void attributeDeclared(void* context, const xmlChar* element, const xmlChar* name, int type, int kind,
                                  const xmlChar* byDefault, xmlEnumerationPtr values);
    static void nothing(void*, const xmlChar*, const xmlChar*) {}
    static void noComment(void*, const xmlChar*) {}

    void start(std::string_view tag, int attributeCount, const xmlChar** attributes);
    void end();
    // Counts work done; false once the reading is over a limit.
    bool spend(size_t textBytes);
    bool pastCpuBound();
    void refuse(Refusal kind, std::string message);

    const DescriptionReadingLimits limits_;
    const double cpuStart_;
    xmlParserCtxtPtr parser_ = nullptr;
    std::vector<Open> open_;
    bool rootSeen_ = false;
    uint64_t elements_ = 0;
    uint64_t textBytes_ = 0;
    uint32_t attributesDeclared_ = 0;
    uint32_t sinceCpuLook_ = 0;
    // Index reads in document order; one whose owner is still unknown is empty.
    std::vector<std::optional<UnseenInDocument::Read>> reads_;
    UnseenInDocument unseen_;
    Refusal refusal_ = Refusal::kNone;
    std::string refusalText_;
    std::string parserError_;
    bool outOfMemory_ = false;
};

void DescriptionReader::refuse(Refusal kind, std::string message)
{
    if (refusal_ != Refusal::kNone)
        return;
    refusal_ = kind;
    refusalText_ = std::move(message);
    xmlStopParser(parser_);
}

bool DescriptionReader::spend(size_t textBytes)
{
    if (refusal_ != Refusal::kNone)
        return false;
    textBytes_ += textBytes;
    if (textBytes_ > limits_.mostTextBytes) {
        refuse(Refusal::kText, "it holds more than " + std::to_string(limits_.mostTextBytes) + " bytes of text");
        return false;
    }
    // The thread's CPU clock is a system call: looked at every few hundred steps.
    if (++sinceCpuLook_ >= 256) {
        sinceCpuLook_ = 0;
        return !pastCpuBound();
    }
    return true;
}

bool DescriptionReader::pastCpuBound()
{
    if (threadCpuSeconds() - cpuStart_ <= limits_.mostCpuSeconds)
        return false;
    refuse(Refusal::kCpu, "reading it took more than " + std::to_string(static_cast<int>(limits_.mostCpuSeconds * 1000)) +
                              " ms of CPU time");
    return true;
}

// The engine expands only the entities XML itself defines: a reference to
// one the document declares fails its reading, so it ends this one too.
// The document type's own declarations still look their entities up.
xmlEntityPtr DescriptionReader::entity(void* context, const xmlChar* name)
{
    if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name))
        return predefined;
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    if (parser->inSubset != 0)
        return xmlSAX2GetEntity(context, name);
    of(context).refuse(Refusal::kEntity, "Entity '" + ShownName(std::string(text(name))) + "' not defined");
    return nullptr;
}

// The document type may give an element's attributes defaults, which the
// parser adds to each of its tags unseen by the scan of the tags.
void DescriptionReader::attributeDeclared(void* context, const xmlChar* element, const xmlChar* name, int type, int kind,
                                          const xmlChar* byDefault, xmlEnumerationPtr values)
{
    DescriptionReader& reader = of(context);
    if (++reader.attributesDeclared_ > reader.limits_.mostAttributesInTag) {
        xmlFreeEnumeration(values);
        reader.refuse(Refusal::kAttributes, "its document type declares more than " +
                                                std::to_string(reader.limits_.mostAttributesInTag) + " attributes");
        return;
    }
    xmlSAX2AttributeDecl(context, element, name, type, kind, byDefault, values);
}

void DescriptionReader::startElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*, int,
                                     const xmlChar**, int attributeCount, int, const xmlChar** attributes)
{
    of(context).start(text(localName), attributeCount, attributes);
}

void DescriptionReader::start(std::string_view tag, int attributeCount, const xmlChar** attributes)
{
    if (refusal_ != Refusal::kNone)
        return;
    if (!rootSeen_) {
        rootSeen_ = true;
        if (tag != "RegisterDescription") {
            refuse(Refusal::kRoot, "");
            return;
        }
    }
    // The engine builds a node, or at least parses an element or an
    // attribute, for each.
    elements_ += 1 + static_cast<uint64_t>(std::max(attributeCount, 0));
    if (elements_ > limits_.mostElements) {
        refuse(Refusal::kElements, "it has more than " + std::to_string(limits_.mostElements) + " elements and attributes");
        return;
    }
    Open element;
    element.tag.assign(tag);
    element.link = linkElement(tag);
    std::string offset;
    size_t attributeBytes = 0;
    // Five pointers an attribute: name, prefix, namespace, value, value's end.
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** attribute = attributes + 5 * i;
        const std::string_view name = text(attribute[0]);
        const auto* value = reinterpret_cast<const char*>(attribute[3]);
        const std::string_view valueText(value, static_cast<size_t>(attribute[4] - attribute[3]));
        attributeBytes += valueText.size();
        if (name != "Name" && name != "pOffset")
            continue;
        NameText nameText;
        nameText.Add(valueText);
        if (nameText.TooLong()) {
            refuse(Refusal::kName, "Description " + element.tag + (name == "Name" ? " named" : " names") + " '" +
                                       ShownName(nameText.start) + "'" + (name == "Name" ? "" : " in its pOffset") +
                                       ": the name is longer than " + std::to_string(kLongestName) + " bytes");
            return;
        }
        (name == "Name" ? element.name : offset).assign(valueText);
    }
    if (!spend(attributeBytes))
        return;

    if (!open_.empty() && !element.name.empty()) {
        Open& parent = open_.back();
        if (parent.firstNamedChild.empty()) {
            parent.firstNamedChild = element.name;
            for (size_t waiting : parent.waiting)
                reads_[waiting]->owner = element.name;
            parent.waiting.clear();
        }
    }
    // A pIndex's pOffset: read as often as the index. A nameless node (a
    // structure's register) is found by the first named element it holds.
    if (tag == "pIndex" && !offset.empty() && !open_.empty()) {
        Open& parent = open_.back();
        UnseenInDocument::Read read{parent.name, false, std::move(offset)};
        if (read.owner.empty()) {
            read.ownerHolds = true;
            read.owner = parent.firstNamedChild;
            if (read.owner.empty())
                parent.waiting.push_back(reads_.size());
        }
        reads_.emplace_back(std::move(read));
    }
    if (unbuiltElement(tag) && !element.name.empty())
        unseen_.unbuilt.emplace(element.name, element.tag);
    open_.push_back(std::move(element));
}

void DescriptionReader::endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
{
    of(context).end();
}

void DescriptionReader::end()
{
    if (refusal_ != Refusal::kNone || open_.empty())
        return;
    Open element = std::move(open_.back());
    open_.pop_back();
    if (element.link && element.linkText.TooLong()) {
        std::string owner;
        if (!open_.empty())
            owner = open_.back().name.empty() ? open_.back().tag : open_.back().name;
        refuse(Refusal::kName, "Description node '" + ShownName(owner) + "' names '" + ShownName(element.linkText.start) +
                                   "' in its " + element.tag + ": the name is longer than " +
                                   std::to_string(kLongestName) + " bytes");
    }
}

void DescriptionReader::characters(void* context, const xmlChar* at, int length)
{
    DescriptionReader& reader = of(context);
    if (length <= 0 || !reader.spend(static_cast<size_t>(length)))
        return;
    if (!reader.open_.empty() && reader.open_.back().link)
        reader.open_.back().linkText.Add(std::string_view(reinterpret_cast<const char*>(at), static_cast<size_t>(length)));
}

void DescriptionReader::structuredError(void* context, xmlErrorPtr error)
{
    DescriptionReader& reader = of(context);
    if (!error || error->level < XML_ERR_ERROR)
        return;
    if (error->code == XML_ERR_NO_MEMORY)
        reader.outOfMemory_ = true;
    if (reader.parserError_.empty() && error->code != XML_ERR_USER_STOP && error->message) {
        reader.parserError_ = error->message;
        while (!reader.parserError_.empty() && (reader.parserError_.back() == '\n' || reader.parserError_.back() == ' '))
            reader.parserError_.pop_back();
    }
}

UnseenInDocument DescriptionReader::Read(const char* xml, size_t length)
{
    // The parser's own handlers keep the document type's declarations; the
    // content's handlers are ours and build nothing.
    xmlSAXHandler handler;
    xmlSAXVersion(&handler, 2);
    handler.startElementNs = &DescriptionReader::startElement;
    handler.endElementNs = &DescriptionReader::endElement;
    handler.characters = &DescriptionReader::characters;
    handler.ignorableWhitespace = &DescriptionReader::characters;
    handler.cdataBlock = &DescriptionReader::characters;
    handler.comment = &DescriptionReader::noComment;
    handler.processingInstruction = &DescriptionReader::nothing;
    handler.reference = nullptr;
    handler.getEntity = &DescriptionReader::entity;
    handler.attributeDecl = &DescriptionReader::attributeDeclared;
    handler.serror = &DescriptionReader::structuredError;
    handler.error = nullptr;
    handler.warning = nullptr;

    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> parser(
        xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr), xmlFreeParserCtxt);
    if (!parser)
        throw GenICam::RuntimeException("not enough memory to read the GenICam description");
    parser_ = parser.get();
    parser_->_private = this;
    // The reader the engine uses: what it accepts here it accepts there.
    // Nothing is fetched from the network and nothing goes to stderr.
    xmlCtxtUseOptions(parser_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // In pieces, so that a refusal ends the reading at the piece it is in;
    // each piece is scanned for crowded start tags before the parser has it.
    constexpr size_t kPiece = 64 * 1024;
    StartTagScan tags(limits_.mostAttributesInTag);
    for (size_t at = 0; at < length && refusal_ == Refusal::kNone && !parser_->disableSAX;) {
        const size_t piece = std::min(kPiece, length - at);
        if (!tags.Feed(xml + at, piece)) {
            refuse(Refusal::kAttributes,
                   "a start tag holds more than " + std::to_string(limits_.mostAttributesInTag) + " attributes");
            break;
        }
        at += piece;
        if (xmlParseChunk(parser_, xml + at - piece, static_cast<int>(piece), at == length) != 0 || pastCpuBound())
            break;
    }
    if (length == 0 || (refusal_ == Refusal::kNone && !parser_->disableSAX))
        (void)xmlParseChunk(parser_, nullptr, 0, 1);  // the end: an unclosed element is found here
    const bool wellFormed = parser_->wellFormed != 0;
    if (parser_->myDoc) {
        xmlFreeDoc(parser_->myDoc);
        parser_->myDoc = nullptr;
    }

    if (refusal_ == Refusal::kRoot)
        throw GenICam::RuntimeException("GenICam description has no RegisterDescription root: not a camera description");
    if (refusal_ == Refusal::kName)
        throw GenICam::InvalidArgumentException(refusalText_);
    if (refusal_ == Refusal::kEntity)
        throw GenICam::RuntimeException("GenICam description is not valid XML: " + refusalText_);
    if (refusal_ != Refusal::kNone)
        throw GenICam::RuntimeException("GenICam description is too costly to read: " + refusalText_);
    if (outOfMemory_)
        throw GenICam::RuntimeException("not enough memory to read the GenICam description");
    if (!wellFormed || !rootSeen_)
        throw GenICam::RuntimeException("GenICam description is not valid XML: " +
                                        (parserError_.empty() ? std::string("not well-formed") : parserError_));
    for (std::optional<UnseenInDocument::Read>& read : reads_)
        if (read && !read->owner.empty())
            unseen_.indexOffsets.push_back(std::move(*read));
    return std::move(unseen_);
}

}  // namespace

UnseenInDocument RequireRegisterDescription(const char* xml, size_t length, const DescriptionReadingLimits& limits)
{
    // Once, before threads may parse at the same time.
    static const bool ready = (xmlInitParser(), true);
    (void)ready;
    if (length > limits.mostBytes || length > INT_MAX)
        throw GenICam::RuntimeException("GenICam description is too long: " + std::to_string(length) + " bytes, more than " +
                                        std::to_string(std::min<size_t>(limits.mostBytes, INT_MAX)));
    DescriptionReader reader(limits);
    return reader.Read(xml, length);
}

}  // namespace GenApi::engine
