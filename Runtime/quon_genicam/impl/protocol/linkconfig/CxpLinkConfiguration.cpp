/*
 * Holds the link configuration of a frame grabber's camera links, up to four groups of up to four
 * link slots, and converts it to and from XML. Load goes through ReadXmlFile, which hands a
 * writable copy of the text to ParseXml, as ParseXmlString does too; the parser then stores what
 * it finds through the public setters. Save goes through WriteXmlFile to WriteXml. Load and Save
 * need a file name set beforehand and turn exceptions into a false result, while the functions
 * under them and the indexed accessors throw. The group count must be set before a group is
 * touched, since each access is checked against it.
 */
#include "protocol/linkconfig/CxpLinkConfiguration.h"
#include "ReadBounds.h"
#include "FileSizeLimit.h"

#include "FileReplace.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <memory>
#include <rapidxml/rapidxml.hpp>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>

namespace quon::core::plex {
namespace {

// One bound for the groups, for the slots of a group and for the physical links a file may
// announce. It also sizes the arrays, while the error texts spell the number out.
constexpr uint32_t kMaxCount = 4;
// A link configuration is three elements deep. The parser descends one call
// per element level, so a crafted file of deeply nested elements would
// exhaust the stack; no honest file comes near this.
constexpr int kMaxNesting = 256;

// An index of -1 means not set; WriteXml leaves out a slot in which either index is -1.
struct Link {
    int32_t phyIndex = -1;
    int32_t omIndex = -1;
};

// The slots may have gaps: linkCount says how many links the group has, not which slots they
// occupy. The speed and packet size given here stay in force when a file names none.
struct LinkGroup {
    Link links[kMaxCount];
    uint32_t linkCount = 0;
    int32_t masterPhyIndex = -1;
    uint32_t masterId = 0;
    uint32_t speed = 1250;
    uint32_t streamPacketSize = 4096;
};

// Rates that have a text form. Writing and parsing both go through this list, so a rate missing
// here is written as an empty attribute and ignored when read.
constexpr uint32_t knownSpeeds[] = {1250, 2500, 3125, 5000, 6250, 10000, 12500};

// Root element of each dialect; other kinds have none.
const char* rootElementOf(const std::string& kind)
{
    if (kind == "cxp")
        return "cxpconfiguration";
    if (kind == "clhs")
        return "clhsconfiguration";
    if (kind == "cl")
        return "clconfiguration";
    return nullptr;
}

std::runtime_error error(const std::string& text) { return std::runtime_error(text); }

// Unsigned decimal as stream extraction reads it: leading white space, an
// optional sign (a minus wraps modulo 2^32), digits up to the first other
// character. False when there is no digit or the value needs more than 32 bits.
bool readNumber(const char* text, uint32_t& value)
{
    // Examples: " 12abc" gives 12, "-1" gives 0xFFFFFFFF, and "4294967296" is refused at its last
    // digit. On false the output keeps its old value.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    value = static_cast<uint32_t>(negative ? 0u - v : v);
    return true;
}

// An attribute with an empty value counts as absent.
bool present(const char* value) { return value && *value; }

std::string_view nameOf(const rapidxml::xml_base<>* node) { return {node->name(), node->name_size()}; }

// The value of the last attribute of that name, null when there is none.
const char* attribute(const rapidxml::xml_node<>* node, std::string_view name)
{
    const char* value = nullptr;
    for (const rapidxml::xml_attribute<>* a = node->first_attribute(); a; a = a->next_attribute())
        if (nameOf(a) == name)
            value = a->value();
    return value;
}

const char* skipPast(const char* p, const char* terminator)
{
    // Without a terminator the rest of the text is skipped, which leaves the caller at the closing
    // zero and ends its search.
    const char* end = std::strstr(p, terminator);
    return end ? end + std::strlen(terminator) : p + std::strlen(p);
}

// Deepest element nesting of the text, counted at least as deep as the
// parser will go: comments, CDATA sections, processing instructions and
// declarations are passed over, quoted attribute values too.
bool nestingWithinLimit(const char* p)
{
    // Number of elements open at the current position; the 257th level makes the check fail.
    int depth = 0;
    while ((p = std::strchr(p, '<')) != nullptr) {
        if (std::strncmp(p, "<!--", 4) == 0) {
            p = skipPast(p + 4, "-->");
        } else if (std::strncmp(p, "<![CDATA[", 9) == 0) {
            p = skipPast(p + 9, "]]>");
        } else if (p[1] == '?') {
            p = skipPast(p + 2, "?>");
        } else if (p[1] == '!') {
            p = skipPast(p + 2, ">");
        } else if (p[1] == '/') {
            // Stops at zero, so that surplus end tags cannot offset start tags that come later.
            depth = depth > 0 ? depth - 1 : 0;
            p = skipPast(p + 2, ">");
        } else {
            ++p;
            char quote = 0;
            char last = 0;
            // Finds the end of a start tag. A '>' inside quotes does not end it, and the last
            // character that is not white space tells whether the element closes itself. In <a
            // b="x/"> that character is the quote, so the element counts as a level; in <a b="x"/>
            // it is the slash, so it does not.
            for (; *p && (quote || *p != '>'); ++p) {
                if (quote) {
                    if (*p == quote)
                        quote = 0;
                } else if (*p == '"' || *p == '\'') {
                    quote = *p;
                }
                if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                    last = *p;
            }
            if (last != '/' && ++depth > kMaxNesting)
                return false;
        }
    }
    return true;
}

}  // namespace

// All state of a configuration. The two accessors carry the bounds checks for the whole class, so
// code that indexes the arrays directly has to keep within the bounds itself, as WriteXml does
// with its loops.
struct CxpLinkConfiguration::D {
    uint32_t links = 0;
    uint32_t linkGroupCount = 0;
    LinkGroup groups[kMaxCount];
    std::string fileName;
    std::string kind;
    bool loadFailed = false;

    LinkGroup& group(uint32_t g)
    {
        // Checked against the announced count, not the array size: with linkGroupCount 1, group 1
        // throws although its storage exists.
        if (g >= linkGroupCount)
            throw error("link group index out of bounds.");
        return groups[g];
    }
    Link& link(uint32_t g, uint32_t l)
    {
        LinkGroup& lg = group(g);
        // Checked against the slot capacity rather than linkCount, because a single link may sit
        // in slot 3.
        if (l >= kMaxCount)
            throw error("link index out of bounds.");
        return lg.links[l];
    }
};

// Any kind is accepted. One that rootElementOf does not know is written without a root element and
// read without a check of the root's name.
boost::shared_ptr<CxpLinkConfiguration> CreateLinkConfiguration(const std::string& kind)
{
    return boost::shared_ptr<CxpLinkConfiguration>(new CxpLinkConfiguration(kind));
}

CxpLinkConfiguration::CxpLinkConfiguration(const std::string& kind) : d_(new D)
{
    d_->kind = kind;
}

// D is complete only in this file, so the destructor is defined here.
CxpLinkConfiguration::~CxpLinkConfiguration() = default;

void CxpLinkConfiguration::SetFileName(const std::string& name) { d_->fileName = name; }

bool CxpLinkConfiguration::Save(std::string* failure) const
{
    // This text stands when the name is empty, since nothing throws on that path. The caller's
    // string is touched only on failure, and may be null.
    std::string why = "no file name";
    try {
        if (!d_->fileName.empty()) {
            WriteXmlFile(d_->fileName);
            return true;
        }
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown failure";
    }
    if (failure)
        *failure = why;
    return false;
}

bool CxpLinkConfiguration::Load()
{
    // Returns before the flag is touched, so a missing name does not count as a failed load and
    // IsValid keeps its earlier answer.
    if (d_->fileName.empty())
        return false;
    // The cause of a failure is dropped here; call ReadXmlFile directly to get its text. Values
    // are stored while the file is being parsed, so they stand for the file only after a true
    // result.
    try {
        ReadXmlFile(d_->fileName);
        d_->loadFailed = false;
    } catch (...) {
        d_->loadFailed = true;
    }
    return !d_->loadFailed;
}

// Reflects the last Load that had a file name, and is true before the first. Direct calls of
// ReadXmlFile or ParseXmlString do not change it.
bool CxpLinkConfiguration::IsValid() const { return !d_->loadFailed; }

std::string CxpLinkConfiguration::SpeedToString(uint32_t mbits)
{
    for (uint32_t known : knownSpeeds)
        if (known == mbits)
            return std::to_string(mbits);
    return {};
}

void CxpLinkConfiguration::WriteXml(std::ostream& stream) const
{
    // Plain digits, whatever locale the stream or the application has.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    const char* root = rootElementOf(d_->kind);
    if (root)
        out << '<' << root << " links=\"" << d_->links << "\" linkgroups=\"" << d_->linkGroupCount << "\">\n";
    for (uint32_t g = 0; g < d_->linkGroupCount; ++g) {
        const LinkGroup& lg = d_->groups[g];
        out << "\t<linkgroup masterId=\"" << lg.masterId << "\" speed=\"" << SpeedToString(lg.speed)
            << "\" streampacketsize=\"" << lg.streamPacketSize << "\">\n";
        uint32_t written = 0;
        // Visits the slots in order and stops once linkCount links are out. With two links in
        // slots 0 and 2, slot 1 is passed over and the linkIndex values written are 0 and 2, so
        // each link returns to its own slot when read.
        for (uint32_t slot = 0; slot < kMaxCount && written < lg.linkCount; ++slot) {
            const Link& link = lg.links[slot];
            if (link.phyIndex == -1 || link.omIndex == -1)
                continue;
            // The unsigned form survives the round trip: -2 is written as 4294967294, which
            // readNumber accepts and ParseXml turns back into -2.
            out << "\t\t<link phyIndex=\"" << static_cast<uint32_t>(link.phyIndex) << "\" omIndex=\""
                << static_cast<uint32_t>(link.omIndex) << "\" linkIndex=\"" << slot << '"'
                << (slot == 0 ? " isMaster=\"true\"" : "") << "/>\n";
            ++written;
        }
        out << "\t</linkgroup>\n";
    }
    if (root)
        out << "</" << root << ">\n";
    stream << out.str();
}

void CxpLinkConfiguration::WriteXmlFile(const std::string& name) const
{
    // The whole text exists before the file is touched, so a failure while building it leaves the
    // file on disk as it was.
    std::ostringstream out;
    WriteXml(out);
    // Written beside an existing file and put in its place whole.
    // The configuration's own values, held here: nothing is read on the way.
    const auto written =
        quon::templates::platform::replaceFile(name, quon::templates::platform::GatheredText::fromWholeText(out.str()));
    if (written.stage == quon::templates::platform::FileWriteStage::Create)
        throw error("Error opening file '" + name + "' for writing: " + written.text());
    if (!written.ok())
        throw error("Error writing file '" + name + "': " + written.text());
}

void CxpLinkConfiguration::ReadXmlFile(const std::string& name)
{
    // The stream is owned from here on, so each throw below closes it too.
    const auto opened = std::unique_ptr<std::FILE, int (*)(std::FILE*)>(quon::templates::platform::openReadStream(name.c_str(), quon::templates::platform::kConfigurationFile, "rb"), quon::templates::platform::closeStream);
    std::FILE* f = opened.get();
    long size = -1;
    // Only a plain file within its bound opens for reading here (no folder).
    if (f && std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    if (!f || size < 0 || std::fseek(f, 0, SEEK_SET) != 0)
        throw error("Error opening file '" + name + "' for reading!");
    // One byte more than the file for the closing zero, which the nesting check and the parser
    // rely on. The non-throwing form of new lets a failure be reported with the file name.
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    if (!text)
        throw error("Allocating memory for reading file '" + name + "' failed!");
    if (std::fread(text.get(), 1, static_cast<size_t>(size), f) != static_cast<size_t>(size))
        throw error("Error opening file '" + name + "' for reading!");
    text[static_cast<size_t>(size)] = '\0';
    ParseXml(text.get(), name);
}

void CxpLinkConfiguration::ParseXmlString(const std::string& text)
{
    // The parser writes into its text, so it works on a copy that includes the closing zero. The
    // name passed on only appears in error messages.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    ParseXml(copy.get(), "<buffer>");
}

// Text must be writable and end in zero. The document's names and values point into it, so it has
// to outlive the parse; the nesting check has to come first because the parser itself recurses.
void CxpLinkConfiguration::ParseXml(char* text, const std::string& sourceName)
{
    const std::string& file = sourceName;
    if (!text || !*text)
        throw error("XML file is empty: '" + file);
    if (!nestingWithinLimit(text))
        throw error("Error parsing XML file '" + file + "': elements nested too deeply");
    rapidxml::xml_document<> doc;
    try {
        // With flags 0 the parser ends names and values with a zero in place, which is why
        // attribute values can be used as C strings below.
        doc.parse<0>(text);
    } catch (const rapidxml::parse_error& e) {
        throw error("Error parsing XML file '" + file + "': " + e.what());
    }
    // Declarations, comments and a doctype get no nodes with these flags, so they may precede the
    // root element.
    const rapidxml::xml_node<>* root = doc.first_node();
    const char* rootName = rootElementOf(d_->kind);
    if (rootName && (!root || nameOf(root) != rootName))
        throw error("Illegal root node found in XML file '" + file + "': " + (root ? std::string(nameOf(root)) : ""));
    if (!root)
        return;

    // The known dialects must give both counts. For other kinds a missing or unreadable count
    // stays 0, and with 0 groups the first linkgroup element throws.
    uint32_t links = 0, groups = 0;
    const char* linksText = attribute(root, "links");
    const char* groupsText = attribute(root, "linkgroups");
    if (rootName) {
        const std::string in = std::string("> of XML file '");
        if (!present(linksText))
            throw error("Attribute 'links' not found in <" + std::string(rootName) + in + file + "'");
        if (!readNumber(linksText, links))
            throw error("Illegal value of attribute 'links' in <" + std::string(rootName) + in + file + "': " + linksText);
        if (!present(groupsText))
            throw error("Attribute 'linkgroups' not found in <" + std::string(rootName) + in + file + "'");
        if (!readNumber(groupsText, groups))
            throw error("Illegal value of attribute 'linkgroups' in <" + std::string(rootName) + in + file + "': " +
                        groupsText);
    } else {
        if (present(linksText))
            readNumber(linksText, links);
        if (present(groupsText))
            readNumber(groupsText, groups);
    }
    // SetLinkGroupCount ignores a count above four, so without this reset linkgroups="5" would
    // leave the previous count in place when the check below throws.
    ClearCounts();
    SetLinks(links);
    SetLinkGroupCount(groups);
    if (links > kMaxCount || groups > kMaxCount)
        throw error("No more than 4 physical links and linkgroups allowed!");

    // Position among the linkgroup elements, other nodes not counted. An element beyond the
    // announced count throws in the first setter it reaches; when there are fewer elements than
    // announced, the remaining groups are not written to.
    uint32_t g = 0;
    for (const rapidxml::xml_node<>* node = root->first_node(); node; node = node->next_sibling()) {
        if (node->type() != rapidxml::node_element || nameOf(node) != "linkgroup")
            continue;
        uint32_t masterId = 0;
        const char* masterIdText = attribute(node, "masterId");
        if (present(masterIdText) && !readNumber(masterIdText, masterId))
            throw error("Illegal value of attribute 'masterId' in <linkgroup> of XML file '" + file + "': " +
                        masterIdText);
        // Zero stands for not given. Unlike a bad masterId, an unknown speed or unreadable packet
        // size is no error: the group keeps the value it has. The speed must match a listed text
        // exactly, so "06250" is not recognised.
        uint32_t speed = 0;
        if (const char* text = attribute(node, "speed"))
            for (uint32_t known : knownSpeeds)
                if (SpeedToString(known) == text)
                    speed = known;
        uint32_t packetSize = 0;
        if (const char* text = attribute(node, "streampacketsize"); text && !readNumber(text, packetSize))
            packetSize = 0;
        if (speed)
            SetSpeed(g, speed);
        if (packetSize)
            SetStreamPacketSize(g, packetSize);

        // Counted in a pass of its own, so that a group with too many links is refused before any
        // of its links is stored.
        uint32_t linkCount = 0;
        for (const rapidxml::xml_node<>* l = node->first_node(); l; l = l->next_sibling())
            if (l->type() == rapidxml::node_element && nameOf(l) == "link")
                ++linkCount;
        if (linkCount > kMaxCount)
            throw error("No more than 4 links per linkgroup allowed!");
        SetLinkCount(g, linkCount);

        uint32_t linkNumber = 0;
        int32_t firstPhy = -1;
        for (const rapidxml::xml_node<>* l = node->first_node(); l; l = l->next_sibling()) {
            if (l->type() != rapidxml::node_element || nameOf(l) != "link")
                continue;
            // Reads one index of the current link. The fallback serves only a missing or empty
            // attribute; text that is not a number throws even where the attribute is optional.
            const auto readIndex = [&](const char* name, bool required, uint32_t fallback) {
                const char* text = attribute(l, name);
                if (!present(text)) {
                    if (required)
                        throw error("Attribute '" + std::string(name) + "' not found in <link> of XML file '" + file + "'");
                    return fallback;
                }
                uint32_t value = 0;
                if (!readNumber(text, value))
                    throw error("Illegal value of attribute '" + std::string(name) + "' in <link> of XML file '" + file +
                                "': " + text);
                return value;
            };
            const auto phy = static_cast<int32_t>(readIndex("phyIndex", true, 0));
            const auto om = static_cast<int32_t>(readIndex("omIndex", true, 0));
            // Without linkIndex a link takes the slot of its position in the group. An explicit
            // slot may leave gaps, as when the second link names slot 3; a slot above 3 throws in
            // SetPhyIndex.
            const uint32_t slot = readIndex("linkIndex", false, linkNumber);
            const char* masterText = attribute(l, "isMaster");
            // Compared exactly, so "True" does not mark a master. When the group names no
            // masterId, a master link with phyIndex 2 yields id 3.
            const bool isMaster = masterText && (std::strcmp(masterText, "1") == 0 || std::strcmp(masterText, "true") == 0 ||
                                                 std::strcmp(masterText, "yes") == 0);
            // Only a group that names no master id takes one from its
            // master link: master id 0 is a camera's own (the first camera
            // of an applet), and a saved file must read back as written.
            if (isMaster && masterId == 0 && !present(masterIdText))
                masterId = static_cast<uint32_t>(phy) + 1;
            SetPhyIndex(g, slot, phy);
            SetOmIndex(g, slot, om);
            if (isMaster)
                SetMasterPhyIndex(g, phy);
            if (linkNumber == 0)
                firstPhy = phy;
            ++linkNumber;
        }
        // When no master is known by now, the first link in document order becomes it, whatever
        // slot it names. A group without links keeps -1.
        if (GetMasterPhyIndex(g) == -1 && linkNumber > 0)
            SetMasterPhyIndex(g, firstPhy);
        // Stored only after the links, because a master link may have supplied the id.
        SetMasterId(g, masterId);
        ++g;
    }
}

uint32_t CxpLinkConfiguration::GetLinks() const { return d_->links; }
// Stored as given and not derived from the groups: nothing compares it with their link counts.
void CxpLinkConfiguration::SetLinks(uint32_t links) { d_->links = links; }
uint32_t CxpLinkConfiguration::GetLinkGroupCount() const { return d_->linkGroupCount; }

// A count above four is ignored without an error, which keeps every index that group() lets
// through inside the array.
void CxpLinkConfiguration::SetLinkGroupCount(uint32_t count)
{
    if (count <= kMaxCount)
        d_->linkGroupCount = count;
}

// Leaves no group in range, so the indexed accessors throw until a new group count is set.
void CxpLinkConfiguration::ClearCounts()
{
    d_->links = 0;
    d_->linkGroupCount = 0;
}

uint32_t CxpLinkConfiguration::GetLinkCount(uint32_t g) const { return d_->group(g).linkCount; }

void CxpLinkConfiguration::SetLinkCount(uint32_t g, uint32_t count)
{
    // Looked up before the count is checked, so a bad group index throws even when the count would
    // be ignored. Slots are neither filled nor cleared here.
    LinkGroup& lg = d_->group(g);
    if (count <= kMaxCount)
        lg.linkCount = count;
}

uint32_t CxpLinkConfiguration::GetMasterId(uint32_t g) const { return d_->group(g).masterId; }
void CxpLinkConfiguration::SetMasterId(uint32_t g, uint32_t id) { d_->group(g).masterId = id; }
int32_t CxpLinkConfiguration::GetMasterPhyIndex(uint32_t g) const { return d_->group(g).masterPhyIndex; }
void CxpLinkConfiguration::SetMasterPhyIndex(uint32_t g, int32_t phy) { d_->group(g).masterPhyIndex = phy; }
uint32_t CxpLinkConfiguration::GetSpeed(uint32_t g) const { return d_->group(g).speed; }
// Takes any rate, listed or not; only SpeedToString applies the list, when the group is written.
void CxpLinkConfiguration::SetSpeed(uint32_t g, uint32_t mbits) { d_->group(g).speed = mbits; }
uint32_t CxpLinkConfiguration::GetStreamPacketSize(uint32_t g) const { return d_->group(g).streamPacketSize; }
void CxpLinkConfiguration::SetStreamPacketSize(uint32_t g, uint32_t bytes) { d_->group(g).streamPacketSize = bytes; }
int32_t CxpLinkConfiguration::GetPhyIndex(uint32_t g, uint32_t l) const { return d_->link(g, l).phyIndex; }
// Setting -1 here or in SetOmIndex empties the slot as far as WriteXml is concerned, but linkCount
// has to be adjusted separately.
void CxpLinkConfiguration::SetPhyIndex(uint32_t g, uint32_t l, int32_t phy) { d_->link(g, l).phyIndex = phy; }
int32_t CxpLinkConfiguration::GetOmIndex(uint32_t g, uint32_t l) const { return d_->link(g, l).omIndex; }
void CxpLinkConfiguration::SetOmIndex(uint32_t g, uint32_t l, int32_t om) { d_->link(g, l).omIndex = om; }

}  // namespace quon::core::plex
