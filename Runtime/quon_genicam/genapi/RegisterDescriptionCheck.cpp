#include "RegisterDescriptionCheck.h"

#include "DescriptionEncoding.h"
#include "DescriptionNodes.h"
#include "GCBase.h"
#include "RegisterLengthGuard.h"
#include "StartTagScan.h"
#include "ThreadCpuBound.h"
#include "XmlQuietChannel.h"
#include "XmlReaderDefaults.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace GenApi::engine {

namespace {

constexpr size_t kShownBytes = 65;  // ShownName cuts past 64

std::string EncodingRefusal(const std::string& encoding)
{
    return "GenICam description is in an encoding the check does not read as the engine does: " + ShownName(encoding);
}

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

// The kinds of node the schema has: the engine builds each wherever the
// document puts it (nested in another node too), and a converter holds two
// formula evaluators, about twice what another node takes.
uint64_t nodeParts(std::string_view tag)
{
    for (const char* kind : {"Converter", "IntConverter"})
        if (tag == kind)
            return 2 * kNodeParts;
    for (const char* kind : {"Node", "Category", "Integer", "IntReg", "MaskedIntReg", "Float", "FloatReg", "Boolean",
                             "Command", "String", "StringReg", "Register", "Enumeration", "EnumEntry", "StructReg",
                             "StructEntry", "SwissKnife", "IntSwissKnife", "Port", "ConfRom", "TextDesc", "IntKey",
                             "AdvFeatureLock", "SmartFeature", "Group"})
        if (tag == kind)
            return kNodeParts;
    return 0;
}

// What the engine and the loader build for an element beside a node's: a
// property object for each, for an invalidator an entry of the groups the
// register cache plans as well, and for a selected node the loader's walk
// of what its selector selects (measured by ElementWeightsCostTest: each
// about twice another property's time, 4 to 5 us with its text).
uint64_t elementParts(std::string_view tag)
{
    return tag == "pInvalidator" || tag == "pSelected" ? 3 : 1;
}

// The reader checks each attribute of a tag against every other one before
// it hands the tag on, comparing their names: work in the square of their
// number and in their names' length, beside the part each attribute is.
uint64_t attributeParts(uint64_t count, uint64_t nameBytes)
{
    constexpr uint64_t kComparedBytesPerPart = 4096;
    return count + count * nameBytes / kComparedBytesPerPart;
}

bool formulaElement(std::string_view tag)
{
    return tag == "Formula" || tag == "FormulaTo" || tag == "FormulaFrom" || tag == "Expression";
}

bool linkElement(std::string_view tag)
{
    return tag.size() > 1 && tag[0] == 'p' && tag[1] >= 'A' && tag[1] <= 'Z';
}

// One pass over the document as the parser streams it: no tree is built, so
// what the pass holds is its open elements, whatever the document's length,
// and the pass stops at the first thing it refuses.
class DescriptionReader {
public:
    DescriptionReader(const DescriptionReadingLimits& limits)
        : limits_(limits), tags_(limits.mostAttributesInTag)
    {
        cpu_.Start(static_cast<int64_t>(limits.mostCpuSeconds * 1e9));
    }

    UnseenInDocument Read(const char* xml, size_t length);

private:
    struct Open;
    // Counts the reads a node's element tag makes on each read of the
    // node's value (a formula's variable, a register's address part): past
    // what the loader accepts, the document is refused here, before the
    // engine builds the node's elements one by one (some 3 us each) only for
    // the loader to refuse it.
    bool foreseenReads(Open& node, const std::string& tag);

    struct Open {
        std::string tag;
        std::string name;            // its Name attribute
        bool link = false;           // a link element: its text is a name
        NameText linkText;
        bool formula = false;         // its text is a formula
        size_t formulaBytes = 0;
        bool nodes = false;           // the elements it holds are nodes (the root, a Group)
        bool skipped = false;         // the engine leaves it out of its document, and all it holds
        std::string firstEntry;       // the Name of the first StructEntry it holds
        std::vector<size_t> waiting;  // index reads that wait for such an entry
        uint64_t quarterReads = 0;    // of a node: the reads its own elements make on each read of its value
    };
    enum class Refusal { kNone, kRoot, kName, kEntity, kParts, kText, kCpu, kAttributes, kTwice, kDeclared, kEncoding, kReads };

    // The parser's own handlers take the parser as their context; ours find
    // the reader beside it (an entity's parser carries it over).
    static DescriptionReader& of(void* context) { return *static_cast<DescriptionReader*>(static_cast<xmlParserCtxtPtr>(context)->_private); }
    static void startElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int,
                             const xmlChar**, int attributeCount, int, const xmlChar** attributes);
    static int readPiece(void* context, char* buffer, int length);
    int handOn(char* buffer, int length);
    static int closeInput(void*) { return 0; }
    static void endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*);
    static void characters(void* context, const xmlChar* at, int length);
    static void structuredError(void* context, xmlErrorPtr error);
    static xmlEntityPtr entity(void* context, const xmlChar* name);
    static void attributeDeclared(void* context, const xmlChar* element, const xmlChar* name, int type, int kind,
                                  const xmlChar* byDefault, xmlEnumerationPtr values);
    static void nothing(void*, const xmlChar*, const xmlChar*) {}
    static void noComment(void*, const xmlChar*) {}

    void start(std::string tag, int attributeCount, const xmlChar** attributes);
    // Counts parts the engine builds; false once past the limit.
    bool count(uint64_t parts);
    void end();
    // Counts work done; false once the reading is over a limit.
    bool spend(size_t textBytes);
    bool pastCpuBound();
    void refuse(Refusal kind, std::string message);

    const DescriptionReadingLimits limits_;
    ThreadCpuBound cpu_;
    xmlParserCtxtPtr parser_ = nullptr;
    std::vector<Open> open_;
    bool rootSeen_ = false;
    uint64_t parts_ = 0;
    // The document, handed to the parser as it asks.
    const char* xml_ = nullptr;
    size_t length_ = 0;
    size_t handed_ = 0;
    bool inReading_ = false;
    StartTagScan tags_;
    std::unordered_set<std::string> nodeNames_;
    std::unordered_map<std::string, bool> builds_;  // by tag: the engine builds such an element
    uint64_t textBytes_ = 0;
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
    // Not from the input's own reading: stopping resets the input under the
    // parser's feet there, and an end of input stops it as well.
    if (parser_ && !inReading_)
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
    return !pastCpuBound();
}

bool DescriptionReader::pastCpuBound()
{
    if (!cpu_.Passed())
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

// A document type that declares attributes makes the parser change tags
// behind the scan's back (defaults added, values of declared types trimmed),
// while the engine reads each tag as written: such a document is read
// differently here and there, and no camera's description declares any.
void DescriptionReader::attributeDeclared(void* context, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                                          xmlEnumerationPtr values)
{
    xmlFreeEnumeration(values);
    of(context).refuse(Refusal::kDeclared, "declares attributes in its document type, which the engine does not read");
}

bool DescriptionReader::count(uint64_t parts)
{
    parts_ += parts;
    if (parts_ <= limits_.mostParts)
        return true;
    refuse(Refusal::kParts, "it has more than " + std::to_string(limits_.mostParts) +
                                " parts (elements, attributes and pieces of text; a node counts " +
                                std::to_string(kNodeParts) + ")");
    return false;
}

// The parser asks for the document piece by piece; each piece is scanned
// for crowded tags before the parser has it, and the CPU time looked at.
int DescriptionReader::readPiece(void* context, char* buffer, int length)
{
    auto& reader = *static_cast<DescriptionReader*>(context);
    reader.inReading_ = true;
    const int handed = reader.handOn(buffer, length);
    reader.inReading_ = false;
    return handed;
}

int DescriptionReader::handOn(char* buffer, int length)
{
    if (refusal_ != Refusal::kNone || length <= 0 || pastCpuBound())
        return 0;
    const size_t piece = std::min(static_cast<size_t>(length), length_ - handed_);
    if (!tags_.Feed(xml_ + handed_, piece) || (handed_ + piece == length_ && !tags_.Finish())) {
        if (tags_.Refused() == StartTagScan::Refusal::kEncoding)
            refuse(Refusal::kEncoding, tags_.Encoding());
        else
            refuse(Refusal::kAttributes,
                   "a start tag holds more than " + std::to_string(limits_.mostAttributesInTag) + " attributes");
        return 0;
    }
    std::memcpy(buffer, xml_ + handed_, piece);
    handed_ += piece;
    return static_cast<int>(piece);
}

bool DescriptionReader::foreseenReads(Open& node, const std::string& tag)
{
    // The engine reads a variable's or an address link's node once, and
    // sums four address parts in the time of a node read (measured by
    // ElementWeightsCostTest through the loader's count).
    if (tag == "pVariable" || tag == "pAddress")
        node.quarterReads += 4;
    else if (tag == "Address")
        node.quarterReads += 1;
    else
        return true;
    if (node.quarterReads <= 4 * (RegisterLengthGuard::kMostReads - 1))  // the node itself is one read
        return true;
    refuse(Refusal::kReads, "node '" + ShownName(node.name) + "' reads more than " +
                                std::to_string(RegisterLengthGuard::kMostReads) + " nodes for one value");
    return false;
}

// The engine knows an element by its name as written, a prefix included.
void DescriptionReader::startElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int,
                                     const xmlChar**, int attributeCount, int, const xmlChar** attributes)
{
    std::string tag(text(localName));
    if (prefix)
        tag = std::string(text(prefix)) + ":" + tag;
    of(context).start(std::move(tag), attributeCount, attributes);
}

void DescriptionReader::start(std::string tag, int attributeCount, const xmlChar** attributes)
{
    if (refusal_ != Refusal::kNone)
        return;
    if (!rootSeen_) {
        rootSeen_ = true;
        // The scan read the document's start as the reader did; should the
        // reader decode otherwise after all, nothing past here is scanned right.
        const xmlParserInputBufferPtr input = parser_ && parser_->input ? parser_->input->buf : nullptr;
        if (input && input->encoder && !ReadsAsAscii(input->encoder->name ? input->encoder->name : "")) {
            refuse(Refusal::kEncoding, input->encoder->name ? input->encoder->name : "unnamed");
            return;
        }
        if (tag != "RegisterDescription") {
            refuse(Refusal::kRoot, "");
            return;
        }
    }
    // The engine builds something for each element, attribute and piece of
    // text, and a node (the root's and a Group's elements, the entries) is
    // the costliest of these by far.
    const uint64_t kindParts = nodeParts(tag);
    const bool node = open_.empty() || open_.back().nodes || kindParts > 0;
    // What the engine leaves out it reads nothing of: parts still count (the
    // reader goes over them), names and reads do not.
    const bool outside = !open_.empty() && open_.back().skipped;
    bool skipped = outside;
    if (!skipped) {
        auto known = builds_.find(tag);
        if (known == builds_.end())
            known = builds_.emplace(tag, EngineBuildsElement(tag)).first;
        skipped = !known->second;
    }
    uint64_t nameBytes = 0;
    for (int i = 0; i < attributeCount; ++i)
        nameBytes += text(attributes[5 * i]).size() + text(attributes[5 * i + 1]).size();
    if (!count(std::max<uint64_t>(node ? kNodeParts : elementParts(tag), kindParts) +
               attributeParts(static_cast<uint64_t>(std::max(attributeCount, 0)), nameBytes)))
        return;
    if (!skipped && !open_.empty() && !open_.back().skipped && nodeParts(open_.back().tag) > 0 &&
        !foreseenReads(open_.back(), tag))
        return;
    Open element;
    element.tag = tag;
    element.skipped = skipped;
    element.link = linkElement(tag);
    element.formula = formulaElement(tag);
    element.nodes = open_.empty() || tag == "Group";
    std::string offset;
    size_t attributeBytes = 0;
    // Five pointers an attribute: name, prefix, namespace, value, value's end.
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** attribute = attributes + 5 * i;
        // The engine reads an attribute by its name as written: a prefixed
        // one is another attribute.
        const std::string_view name = attribute[1] ? std::string_view() : text(attribute[0]);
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
    if (skipped) {
        if (unbuiltElement(tag) && !element.name.empty())
            unseen_.unbuilt.emplace(element.name, element.tag);
        open_.push_back(std::move(element));
        return;
    }

    // What is learnt here of a node is found in the engine by its name, and
    // the engine keeps one node of a name: a second one would take what
    // was learnt of the first. Entries of different enumerations may share
    // a name (they hold no index).
    if (node && tag != "EnumEntry" && !element.name.empty() && open_.size() > 0 &&
        !nodeNames_.insert(element.name).second) {
        refuse(Refusal::kTwice, "Description has more than one node named '" + ShownName(element.name) + "'");
        return;
    }
    if (!open_.empty() && !element.name.empty() && tag == "StructEntry") {
        Open& parent = open_.back();
        if (parent.firstEntry.empty()) {
            parent.firstEntry = element.name;
            for (size_t waiting : parent.waiting)
                reads_[waiting]->owner = element.name;
            parent.waiting.clear();
        }
    }
    // A pIndex's pOffset: read as often as the index. A nameless node (a
    // structure's register) is found by the first entry it holds.
    if (tag == "pIndex" && !offset.empty() && !open_.empty()) {
        Open& parent = open_.back();
        UnseenInDocument::Read read{parent.name, false, std::move(offset)};
        if (read.owner.empty()) {
            read.ownerHolds = true;
            read.owner = parent.firstEntry;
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
    if (length <= 0 || !reader.count(1) || !reader.spend(static_cast<size_t>(length)))
        return;
    if (reader.open_.empty())
        return;
    Open& element = reader.open_.back();
    if (element.link)
        element.linkText.Add(std::string_view(reinterpret_cast<const char*>(at), static_cast<size_t>(length)));
    // The engine parses a formula into a token for each of its characters'
    // worth (parentheses too) when it first works it out, in one call no
    // bound can interrupt; camera formulas are a few hundred bytes.
    if (element.formula && (element.formulaBytes += static_cast<size_t>(length)) > kLongestFormula) {
        const std::string owner = reader.open_.size() > 1 ? reader.open_[reader.open_.size() - 2].name : std::string();
        reader.refuse(Refusal::kName, "Description node '" + ShownName(owner) + "' has a formula longer than " +
                                          std::to_string(kLongestFormula) + " bytes");
    }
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

    xml_ = xml;
    length_ = length;
    // The parser takes the thread's defaults when it is made.
    const XmlReaderDefaults defaults;
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> parser(
        xmlCreateIOParserCtxt(&handler, nullptr, &DescriptionReader::readPiece, &DescriptionReader::closeInput, this,
                              XML_CHAR_ENCODING_NONE),
        xmlFreeParserCtxt);
    if (!parser)
        throw GenICam::RuntimeException("not enough memory to read the GenICam description");
    parser_ = parser.get();
    parser_->_private = this;
    // The reader the engine uses, reading as it reads (not as a push parser,
    // whose limits differ): what it accepts here it accepts there. Nothing
    // is fetched from the network and nothing goes to stderr.
    xmlCtxtUseOptions(parser_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    {
        const XmlQuietChannel quiet;
        (void)xmlParseDocument(parser_);
    }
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
    if (refusal_ == Refusal::kTwice)
        throw GenICam::RuntimeException(refusalText_);
    if (refusal_ == Refusal::kDeclared)
        throw GenICam::RuntimeException("GenICam description " + refusalText_);
    if (refusal_ == Refusal::kEncoding)
        throw GenICam::RuntimeException(EncodingRefusal(refusalText_));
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
    // In an encoding the check reads, a NUL byte is a NUL character: the
    // reader would end the document there and drop the rest unread.
    const DocumentEncoding encoding = ReadDocumentEncoding(std::string_view(xml, std::min(length, kLongestEncodingPrologue)),
                                                           length <= kLongestEncodingPrologue);
    if (encoding.reading == DocumentEncoding::Reading::kUnreadable)
        throw GenICam::RuntimeException(EncodingRefusal(encoding.name));
    if (const void* nul = std::memchr(xml, 0, length))
        throw GenICam::RuntimeException("GenICam description holds a NUL byte at byte " +
                                        std::to_string(static_cast<const char*>(nul) - xml) + " of " +
                                        std::to_string(length));
    DescriptionReader reader(limits);
    return reader.Read(xml, length);
}

}  // namespace GenApi::engine
