/*
 * Turns the parameter nodes of one port into a GenICam register description in XML and copies it
 * to a caller's buffer. copyParameterInfoXML checks its arguments, then has a fresh builder write
 * the whole document into a string. The builder walks the node lists and writes a register element
 * for each parameter it supports, noting the feature name under its category in root_ as it goes.
 * The category elements come from root_, so they can only be written after that walk. Names are
 * reduced to GenICam characters, while free text is converted from Windows-1252 to escaped UTF-8.
 */
#include "ParameterInfoBuilderXML.h"

#include "ParameterInfoWords.h"
#include "tavrik5_errors.h"

#include <cstring>
#include <locale>
#include <map>
#include <sstream>

namespace quon::applet::zarnex {
namespace {

using quon::templates::patterns::loadNodeWord;
using quon::templates::patterns::ParameterInfoTable;

// Every register names this port in its pPort, and writeDocument declares the Port element under
// the same name; the two must stay equal or the references lead nowhere.
constexpr const char* kPortName = "DevicePort";
constexpr const char* kGenApiNamespace = "http://www.genicam.org/GenApi/Version_1_0";
constexpr const char* kSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
// The applet's register catalogue stays out of the description.
constexpr const char* kRegisterCatalogue = "Direct Register Access";
// Register lengths are in bytes. Enumerations share the integer length.
constexpr uint32_t kIntegerLength = 4;
constexpr uint32_t kFloatLength = 8;
// A fixed length announced for every string parameter, whatever its present text.
constexpr uint32_t kStringLength = 4096;

// Windows-1252 0x80-0x9F; 0 where the code page leaves the byte undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Encodes one code point in two or three bytes, so c must lie between 0x80 and 0xFFFF; escapeXml
// handles ASCII itself. For example 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// Null becomes an empty string, because constructing std::string from a null pointer is undefined.
std::string text(const char* s)
{
    return s ? std::string(s) : std::string();
}

// Only the read and write bits count; other bits in access are ignored, and with neither set the
// AccessMode element stays empty.
const char* accessMode(uint32_t access)
{
    const bool readable = access & PARAMETER_INFO_READ;
    const bool writable = access & PARAMETER_INFO_WRITE;
    if (readable && writable)
        return "RW";
    if (readable)
        return "RO";
    if (writable)
        return "WO";
    return "";
}

// Writes the elements of one node; its name is already a GenICam name.
class XmlNodeWriter {
public:
    // Keeps references to the stream and the node, so both must outlive the writer; the name is
    // its own copy.
    XmlNodeWriter(std::ostream& out, const ParameterInfoNode& node, std::string name)
        : out_(out), node_(node), name_(std::move(name))
    {
    }

    // Writes two elements: the register that holds address and access, and the Integer that
    // carries the limits and points to it through pValue. The "_Reg" suffix keeps the two names
    // apart, and the feature list refers to the one without it.
    void writeInteger(bool isSigned)
    {
        out_ << "<IntReg Name=\"" << name_ << "_Reg\">\n";
        writeRegisterElements(kIntegerLength);
        // Unsigned parameters reach 4294967295: a signed register would read them back negative.
        out_ << "<Sign>" << (isSigned ? "Signed" : "Unsigned") << "</Sign>\n";
        // "Endianess" is the spelling of the GenApi schema; correcting it would make the element
        // unknown to a reader.
        out_ << "<Endianess>LittleEndian</Endianess>\n</IntReg>\n";
        out_ << "<Integer Name='" << name_ << "'>\n";
        writeDescription();
        out_ << "<pValue>" << name_ << "_Reg</pValue>\n";
        if (isSigned)
            writeLimits(loadNodeWord(node_.value.i32.minimum), loadNodeWord(node_.value.i32.maximum),
                        loadNodeWord(node_.value.i32.increment));
        else
            writeLimits(loadNodeWord(node_.value.u32.minimum), loadNodeWord(node_.value.u32.maximum),
                        loadNodeWord(node_.value.u32.increment));
        out_ << "</Integer>";
    }

    void writeEnumeration()
    {
        const auto& e = node_.value.enumeration;
        // The map also sorts the entries by value, so they appear in ascending order rather than
        // table order. Entries without a symbol are left out.
        std::map<int32_t, const char*> entries;  // a later entry of the same value wins
        for (int32_t i = 0; i < e.entryCount; ++i) {
            if (e.entrySymbols && e.entrySymbols[i] && e.entryValues)
                entries[e.entryValues[i]] = e.entrySymbols[i];
        }
        out_ << "<Enumeration Name='" << name_ << "'>\n";
        writeDescription();
        for (const auto& [value, symbol] : entries) {
            out_ << "<EnumEntry Name=\"" << escapeXml(symbol) << "\">\n";
            out_ << "<Value>" << value << "</Value>\n";
            out_ << "</EnumEntry>\n";
        }
        out_ << "<pValue>" << name_ << "_Reg</pValue>\n</Enumeration>\n\n";
        out_ << "<IntReg Name=\"" << name_ << "_Reg\">\n";
        writeRegisterElements(kIntegerLength);
        out_ << "<Sign>Unsigned</Sign>\n<Endianess>LittleEndian</Endianess>\n</IntReg>";
    }

    // Has the same register and feature pair as an integer, but writes no increment.
    void writeFloat()
    {
        out_ << "<FloatReg Name=\"" << name_ << "_Reg\">\n";
        writeRegisterElements(kFloatLength);
        out_ << "<Endianess>LittleEndian</Endianess>\n</FloatReg>\n";
        out_ << "<Float Name=\"" << name_ << "\">\n";
        writeDescription();
        out_ << "<pValue>" << name_ << "_Reg</pValue>\n";
        out_ << "<Min>" << loadNodeWord(node_.value.dbl.minimum) << "</Min>\n";
        out_ << "<Max>" << loadNodeWord(node_.value.dbl.maximum) << "</Max>\n";
        out_ << "</Float>";
    }

    // A StringReg is itself the feature, so it takes the plain name and needs no second element
    // with a pValue.
    void writeString()
    {
        out_ << "<StringReg Name=\"" << name_ << "\">\n";
        writeDescription();
        writeRegisterElements(kStringLength);
        out_ << "</StringReg>";
    }

private:
    // The display name serves as the description text; the element is omitted when that is null or
    // empty.
    void writeDescription()
    {
        if (node_.displayName && *node_.displayName)
            out_ << "<Description>" << escapeXml(node_.displayName) << "</Description>\n";
    }

    template <typename T>
    void writeLimits(T minimum, T maximum, T increment)
    {
        out_ << "<Min>" << minimum << "</Min>\n";
        out_ << "<Max>" << maximum << "</Max>\n";
        // An increment of zero means none is given, and the Inc element is left out.
        if (increment != 0)
            out_ << "<Inc>" << increment << "</Inc>\n";
    }

    // Shared by all register kinds. The node's id is used as the register address; an id of 0
    // yields no Address element.
    void writeRegisterElements(uint32_t length)
    {
        if (node_.id != 0)
            out_ << "<Address>" << node_.id << "</Address>\n";
        out_ << "<Length>" << length << "</Length>\n";
        out_ << "<AccessMode>" << accessMode(loadNodeWord(node_.access)) << "</AccessMode>\n";
        out_ << "<pPort>" << kPortName << "</pPort>\n";
    }

    std::ostream& out_;
    const ParameterInfoNode& node_;
    std::string name_;
};

}  // namespace

// Keeps ASCII letters, and digits and underscores except at the first position of the input;
// everything else is dropped, so "Gain [dB]" becomes "GaindB". The result may be empty, which
// callers must check. As no character that needs escaping survives, names go into the XML as they
// are.
std::string toGenICamName(std::string_view text)
{
    std::string name;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digitOrUnderscore = (c >= '0' && c <= '9') || c == '_';
        if (letter || (digitOrUnderscore && i > 0))
            name += c;
    }
    return name;
}

// Reads the text byte by byte as Windows-1252 and returns UTF-8 fit for both element content and
// attributes with either quote. Control characters other than tab, line feed and carriage return
// are dropped, as XML 1.0 does not allow them.
std::string escapeXml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative
        // and miss the code page branches.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default:
            if (c >= 0xA0) {
                appendUtf8(out, c);  // Latin-1 part of the code page
            } else if (c >= 0x80) {
                const char16_t mapped = kCp1252High[c - 0x80];
                // Bytes the code page leaves undefined, such as 0x81, become the replacement
                // character U+FFFD.
                appendUtf8(out, mapped ? mapped : 0xFFFD);
            } else if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

ParameterInfoBuilderXML::ParameterInfoBuilderXML(const ParameterInfoTable& table, std::string appletName,
                                                 int32_t port)
    : table_(table), appletName_(std::move(appletName)), port_(port)
{
    root_.name = "Root";
}

ParameterInfoBuilderXML::~ParameterInfoBuilderXML() = default;

// The walk adds to root_ and nothing here clears it, so use a builder for one document only; a
// second call would list each feature twice.
std::string ParameterInfoBuilderXML::writeDocument()
{
    std::ostringstream out;
    // A global locale with digit grouping or a decimal comma would otherwise turn 4294967295 into
    // "4,294,967,295" or 0.5 into "0,5".
    out.imbue(std::locale::classic());
    // The default of six digits would print a limit of 1234567.125 as 1.23457e+06; twelve keep it
    // whole.
    out.precision(12);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\n";
    writeRegisterDescriptionHeader(out);
    writeNodeList(out, table_.getPortInfo(port_), nullptr);
    writeCategory(out, root_, true);
    out << "<Port Name=\"" << kPortName << "\"></Port>\n";
    out << "</RegisterDescription>\n";
    return std::move(out).str();
}

void ParameterInfoBuilderXML::writeRegisterDescriptionHeader(std::ostream& out) const
{
    out << "<RegisterDescription\n";
    out << "ModelName=\"" << escapeXml(appletName_) << "\"\n";
    out << "VendorName=\"Tarvex\"\n";
    out << "StandardNameSpace=\"None\"\n";
    out << "SchemaMajorVersion=\"1\"\n";
    out << "SchemaMinorVersion=\"0\"\n";
    out << "SchemaSubMinorVersion=\"1\"\n";
    out << "MajorVersion=\"1\"\n";
    out << "MinorVersion=\"0\"\n";
    out << "SubMinorVersion=\"0\"\n";
    out << "ProductGuid=\"0\"\n";
    out << "VersionGuid=\"0\"\n";
    out << "xmlns=\"" << kGenApiNamespace << "\"\n";
    out << "xmlns:xsi=\"" << kSchemaInstanceNamespace << "\"\n";
    out << "xsi:schemaLocation=\"" << kGenApiNamespace << " GenApiSchema_Version_1_0.xsd\">\n";
}

// Follows the next chain and descends into categories depth first. Only the directly enclosing
// category is passed on as parent, so nested categories end up side by side in the document, and a
// category without written features does not appear.
void ParameterInfoBuilderXML::writeNodeList(std::ostream& out, const ParameterInfoNode* node,
                                            const ParameterInfoNode* parent)
{
    for (; node; node = node->next) {
        if (node->kind != ParameterInfoKind_Category) {
            writeNode(out, *node, parent);
            continue;
        }
        const auto& c = node->value.category;
        for (int32_t i = 0; c.children && i < c.childCount; ++i)
            writeNodeList(out, c.children[i], node);
    }
}

// Writes one parameter and then registers its name with its category. Every early return comes
// before addFeature, so the category lists never refer to an element that was not written.
void ParameterInfoBuilderXML::writeNode(std::ostream& out, const ParameterInfoNode& node,
                                        const ParameterInfoNode* parent)
{
    if (node.attribute2 == 0)
        return;
    const char* parentName = parent ? parent->displayName : nullptr;
    if (parentName && std::strcmp(parentName, kRegisterCatalogue) == 0)
        return;
    // The element and its category entry carry the same name, one that
    // GenApi accepts; a node without one has nothing to be found by.
    std::string name = toGenICamName(toGenICamName(text(node.name)));
    if (name.empty())
        return;

    // The writer gets a copy of the name, since the original is moved into the feature list below.
    XmlNodeWriter writer(out, node, name);
    switch (node.kind) {
    case ParameterInfoKind_UInt32: writer.writeInteger(false); break;
    case ParameterInfoKind_Int32: writer.writeInteger(true); break;
    case ParameterInfoKind_Enumeration: writer.writeEnumeration(); break;
    case ParameterInfoKind_String: writer.writeString(); break;
    case ParameterInfoKind_Double: writer.writeFloat(); break;
    default: return;
    }
    addFeature(text(parentName), std::move(name));
    out << "\n\r";
}

// Finds or creates the category under the root by its reduced name. Labels that reduce to the same
// name share one category: "Pulse Form" and "PulseForm" both give "PulseForm". Categories keep the
// order in which their first feature arrived.
void ParameterInfoBuilderXML::addFeature(std::string_view categoryDisplayName, std::string featureName)
{
    // A label without a letter leaves no name to list: its features go to the root.
    std::string name = toGenICamName(categoryDisplayName);
    XmlCategory* category = &root_;
    if (!name.empty()) {
        category = nullptr;
        for (auto& child : root_.children) {
            if (child->name == name) {
                category = child.get();
                break;
            }
        }
        if (!category) {
            root_.children.push_back(std::make_unique<XmlCategory>());
            category = root_.children.back().get();
            category->name = std::move(name);
        }
    }
    category->features.push_back(std::move(featureName));
}

// Child categories are only referenced inside the element; their own elements follow after it is
// closed, since GenApi links categories by name instead of nesting them.
void ParameterInfoBuilderXML::writeCategory(std::ostream& out, const XmlCategory& category, bool isRoot)
{
    out << "<Category Name='" << category.name << "' " << (isRoot ? "NameSpace='Standard'" : "") << " >\n";
    for (const auto& child : category.children)
        out << "<pFeature>" << child->name << "</pFeature>\n";
    for (const auto& feature : category.features)
        out << "<pFeature>" << feature << "</pFeature>\n";
    out << "</Category>\n";
    for (const auto& child : category.children)
        writeCategory(out, *child, false);
}

// With a null buffer only the needed size is returned in length, and its incoming value is
// ignored. With a buffer, length gives the capacity on entry and the used size, including the
// terminating zero, on success. On an error both buffer and length stay unchanged. The document is
// built anew on each call, so a size asked for earlier holds only while the node contents keep
// their printed length.
int32_t copyParameterInfoXML(const ParameterInfoTable& table, const char* appletName, int32_t port, char* buffer,
                             uint32_t* length)
{
    if (!length)
        return ZU_ERR_INVALID_PARAMETER;
    if (buffer && *length == 0)
        return ZU_ERR_OUT_OF_MEMORY;
    if (!table.getPortInfo(port))
        return ZU_ERR_INVALID_VALUE;
    const std::string document = ParameterInfoBuilderXML(table, text(appletName), port).writeDocument();
    if (buffer) {
        // Equality is refused too, as the terminator needs a byte: 1000 characters require a
        // capacity of 1001.
        if (document.size() >= *length)
            return ZU_ERR_OUT_OF_MEMORY;
        std::memcpy(buffer, document.data(), document.size());
        // Clears the whole rest of the buffer, at least one byte, which also terminates the text.
        std::memset(buffer + document.size(), 0, *length - document.size());
    }
    *length = static_cast<uint32_t>(document.size() + 1);
    return ZU_OK;
}

}  // namespace quon::applet::zarnex
