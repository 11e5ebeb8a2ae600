// The GenApi register description: its exact pieces on small trees, the
// applet's whole document checked by xmllint, and the size protocol of the
// applet's XML query.
#include "ParameterDescriptionTree.h"
#include "ParameterInfoBuilderXML.h"
#include "TempDir.h"

#include "tavrik5_errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace quon::applet::zarnex {
namespace {

using quon::templates::patterns::ParameterInfoTable;

// The search resumes one character after each hit, so overlapping occurrences are counted too.
size_t count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

std::string documentOf(const ParameterInfoTable& table, int32_t port = 0)
{
    return ParameterInfoBuilderXML(table, "Zarnex_A1", port).writeDocument();
}

// Judges by the exit status of xmllint, so a tool that cannot be started also gives false. It
// checks that the XML parses, not that it follows the GenApi schema.
bool wellFormed(const std::string& document)
{
    quon::testing::TempDir dir;
    auto path = dir.write("description.xml", document);
    // The quotes keep a path with spaces together as one shell argument.
    std::string command = std::string(QUON_XMLLINT) + " --noout '" + path.string() + "'";
    return std::system(command.c_str()) == 0;
}

// A small tree: one category with the kinds the writer knows.
class SmallTree : public ::testing::Test {
protected:
    ParameterInfoTable table{1};
    // Initialised after table because it is declared after it; swapping the two members would add
    // the category to a table not yet constructed.
    ParameterInfoNode* roi = table.addCategory(0, nullptr, "ROI", "ROI", 1);
};

// An integer becomes two elements: the register carries address, length, access and sign, and the
// feature refers to it by the _Reg name and carries the limits. The id 100 is the address, and the
// access word 3 gives RW.
TEST_F(SmallTree, IntegerRegisterAndFeature)
{
    table.addUInt32Parameter(roi, "Width", "ZU_WIDTH", 8, 49152, 8, 3, 2, 1, "pixel", 100, 0);
    const std::string doc = documentOf(table);
    EXPECT_NE(doc.find("<IntReg Name=\"ZU_WIDTH_Reg\">\n<Address>100</Address>\n<Length>4</Length>\n"
                       "<AccessMode>RW</AccessMode>\n<pPort>DevicePort</pPort>\n<Sign>Unsigned</Sign>\n"
                       "<Endianess>LittleEndian</Endianess>\n</IntReg>\n"
                       "<Integer Name='ZU_WIDTH'>\n<Description>Width</Description>\n"
                       "<pValue>ZU_WIDTH_Reg</pValue>\n<Min>8</Min>\n<Max>49152</Max>\n<Inc>8</Inc>\n"
                       "</Integer>\n\r"),
              std::string::npos)
        << doc;
    // Root names the category and the category names the feature, not its register. The port
    // element closes the document. The extra space in the ROI line is where Root has its NameSpace
    // attribute.
    EXPECT_NE(doc.find("<Category Name='Root' NameSpace='Standard' >\n<pFeature>ROI</pFeature>\n</Category>\n"
                       "<Category Name='ROI'  >\n<pFeature>ZU_WIDTH</pFeature>\n</Category>\n"
                       "<Port Name=\"DevicePort\"></Port>\n</RegisterDescription>\n"),
              std::string::npos)
        << doc;
    EXPECT_TRUE(wellFormed(doc));
}

TEST_F(SmallTree, HeaderLines)
{
    table.addUInt32Parameter(roi, "Width", "ZU_WIDTH", 8, 49152, 8, 3, 2, 1, "pixel", 100, 0);
    const std::string doc = ParameterInfoBuilderXML(table, "A&B", 0).writeDocument();
    // Searching backwards from position 0 can only match at the very start, so the result 0 means
    // that the document begins with this text. The model name A&B also shows that attribute values
    // are escaped.
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\n<RegisterDescription\nModelName=\"A&amp;B\"\n"
                        "VendorName=\"Tarvex\"\nStandardNameSpace=\"None\"\nSchemaMajorVersion=\"1\"\n"
                        "SchemaMinorVersion=\"0\"\nSchemaSubMinorVersion=\"1\"\nMajorVersion=\"1\"\n"
                        "MinorVersion=\"0\"\nSubMinorVersion=\"0\"\nProductGuid=\"0\"\nVersionGuid=\"0\"\n"
                        "xmlns=\"http://www.genicam.org/GenApi/Version_1_0\"\n"
                        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
                        "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_0 "
                        "GenApiSchema_Version_1_0.xsd\">\n",
                        0),
              0u)
        << doc;
}

TEST_F(SmallTree, OptionalElementsAndAccessModes)
{
    // expected must occur in the document; absent must not, and null means that there is nothing
    // to rule out.
    struct Row {
        int32_t id;
        uint32_t access;
        uint32_t increment;
        const char* displayName;
        const char* expected;
        const char* absent;
    };
    // The first three rows each remove one optional element: id 0 drops the address, increment 0
    // drops Inc, and an empty display name drops the description. The others walk through the
    // access word: 1 reads, 2 writes, 3 or 7 does both, and 0 leaves the element empty but
    // present.
    const std::vector<Row> rows = {
        {0, 3, 1, "Zero id", "<IntReg Name=\"ZU_P_Reg\">\n<Length>4</Length>", "<Address>"},
        {5, 3, 0, "No step", "<Max>10</Max>\n</Integer>", "<Inc>"},
        {5, 3, 1, "", "<Integer Name='ZU_P'>\n<pValue>", "<Description>"},
        {5, 1, 1, "Status", "<AccessMode>RO</AccessMode>", nullptr},
        {5, 2, 1, "Command", "<AccessMode>WO</AccessMode>", nullptr},
        {5, 7, 1, "Trigger", "<AccessMode>RW</AccessMode>", nullptr},
        {5, 0, 1, "Nothing", "<AccessMode></AccessMode>", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.displayName);
        // Each row gets its own table, so an element left by another row cannot satisfy or spoil
        // the search.
        ParameterInfoTable t(1);
        auto* c = t.addCategory(0, nullptr, "C", "C", 1);
        t.addUInt32Parameter(c, r.displayName, "ZU_P", 0, 10, r.increment, r.access, 1, 1, "", r.id, 0);
        const std::string doc = documentOf(t);
        EXPECT_NE(doc.find(r.expected), std::string::npos) << doc;
        if (r.absent) {
            EXPECT_EQ(doc.find(r.absent), std::string::npos) << doc;
        }
    }
}

TEST_F(SmallTree, SignedAndUnsignedLimits)
{
    // The sign of the register follows the kind of the parameter, and the limits are printed in
    // that same type: -5 stays negative and 4294967295, the largest 32-bit value, does not wrap.
    table.addInt32Parameter(roi, "Gain", "ZU_GAIN", -5, 5, 1, 3, 1, 1, "", 7, 0);
    table.addUInt32Parameter(roi, "Pixel", "ZU_PIXEL", 0, 4294967295u, 1, 1, 1, 1, "", 8, 0);
    const std::string doc = documentOf(table);
    EXPECT_NE(doc.find("<Sign>Signed</Sign>"), std::string::npos);
    EXPECT_NE(doc.find("<Min>-5</Min>\n<Max>5</Max>"), std::string::npos);
    EXPECT_NE(doc.find("<Min>0</Min>\n<Max>4294967295</Max>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<IntReg Name=\"ZU_PIXEL_Reg\">\n<Address>8</Address>\n<Length>4</Length>\n"
                       "<AccessMode>RO</AccessMode>\n<pPort>DevicePort</pPort>\n<Sign>Unsigned</Sign>"),
              std::string::npos)
        << "an unsigned register, or 4294967295 would read back as -1";
}

// The entries are set with the values 3, 1 and 2 at indexes 0 to 2 and must come out as 1, 2 and
// 3. Unlike an integer, the enumeration element stands before its register.
TEST_F(SmallTree, EnumerationEntriesInValueOrderWithoutUnnamedEntries)
{
    auto* e = table.addEnumParameter(roi, "Mode", "ZU_MODE", 4, 7, 1, 1, "", 9, 0);
    table.setEnumEntry(e, 0, "Three", 3, "ZU_THREE");
    table.setEnumEntry(e, 1, "One", 1, "ZU_ONE");
    table.setEnumEntry(e, 2, "Two", 2, "ZU_TWO");
    // A null name drops the entry. Its value 0 would otherwise sort it to the front, so the exact
    // text below would catch it as well.
    table.setEnumEntry(e, 3, "Hidden", 0, nullptr);
    const std::string doc = documentOf(table);
    EXPECT_NE(doc.find("<Enumeration Name='ZU_MODE'>\n<Description>Mode</Description>\n"
                       "<EnumEntry Name=\"ZU_ONE\">\n<Value>1</Value>\n</EnumEntry>\n"
                       "<EnumEntry Name=\"ZU_TWO\">\n<Value>2</Value>\n</EnumEntry>\n"
                       "<EnumEntry Name=\"ZU_THREE\">\n<Value>3</Value>\n</EnumEntry>\n"
                       "<pValue>ZU_MODE_Reg</pValue>\n</Enumeration>\n\n"
                       "<IntReg Name=\"ZU_MODE_Reg\">\n<Address>9</Address>\n<Length>4</Length>\n"
                       "<AccessMode>RW</AccessMode>\n<pPort>DevicePort</pPort>\n<Sign>Unsigned</Sign>\n"
                       "<Endianess>LittleEndian</Endianess>\n</IntReg>\n\r"),
              std::string::npos)
        << doc;
    EXPECT_EQ(doc.find("Hidden"), std::string::npos);
}

TEST_F(SmallTree, FloatAndStringRegisters)
{
    // The minimum has more digits than the document keeps: it is written with twelve significant
    // ones, as 0.0727595761418. The maximum must appear as 68000000, without an exponent. The
    // increment 0.0032 is given but no Inc element follows.
    table.addDoubleParameter(roi, "Delay", "ZU_DELAY", 0.07275957614183425, 68000000, 0.0032, 7, 1, 1, "", 11, 0);
    table.addDoubleParameter(roi, "Step", "ZU_STEP", 0.0032, 1, 0, 7, 1, 1, "", 12, 0);
    table.addStringParameter(roi, "File", "ZU_FILE", "*.hap", 1, 1, 1, "", 13, 0);
    const std::string doc = documentOf(table);
    EXPECT_NE(doc.find("<FloatReg Name=\"ZU_DELAY_Reg\">\n<Address>11</Address>\n<Length>8</Length>\n"
                       "<AccessMode>RW</AccessMode>\n<pPort>DevicePort</pPort>\n"
                       "<Endianess>LittleEndian</Endianess>\n</FloatReg>\n"
                       "<Float Name=\"ZU_DELAY\">\n<Description>Delay</Description>\n"
                       "<pValue>ZU_DELAY_Reg</pValue>\n<Min>0.0727595761418</Min>\n<Max>68000000</Max>\n"
                       "</Float>\n\r"),
              std::string::npos)
        << doc;
    // A short fraction keeps its short form, with no padding zeros or rounding noise.
    EXPECT_NE(doc.find("<Min>0.0032</Min>"), std::string::npos);
    // A string is a single element: address, length and access sit on the feature itself, so there
    // is no _Reg partner and no pValue. The length is 4096 bytes, and the filter "*.hap" does not
    // appear.
    EXPECT_NE(doc.find("<StringReg Name=\"ZU_FILE\">\n<Description>File</Description>\n<Address>13</Address>\n"
                       "<Length>4096</Length>\n<AccessMode>RO</AccessMode>\n<pPort>DevicePort</pPort>\n"
                       "</StringReg>\n\r"),
              std::string::npos)
        << doc;
    // Features are listed in the order in which they were added, whatever their kind.
    EXPECT_NE(doc.find("<pFeature>ZU_DELAY</pFeature>\n<pFeature>ZU_STEP</pFeature>\n<pFeature>ZU_FILE</pFeature>"),
              std::string::npos);
}

TEST_F(SmallTree, KindsWithoutAnElementAreLeftOut)
{
    table.addUInt64Parameter(roi, "Dna", "ZU_DNA", 0, 1, 1, 1, 1, 1, "", 20, 0);
    table.addInt64Parameter(roi, "Big", "ZU_BIG", 0, 1, 1, 1, 1, 1, "", 21, 0);
    table.addDoubleFieldParameter(roi, "Field", "ZU_FIELD", 1, 0, 1, 0, 1, 1, 1, "", 22, 0);
    table.addUInt32Parameter(roi, "Width", "ZU_WIDTH", 8, 49152, 8, 3, 2, 1, "pixel", 100, 0);
    const std::string doc = documentOf(table);
    // Searching for the bare name covers the feature, its register and the reference in the
    // category at once.
    for (const char* name : {"ZU_DNA", "ZU_BIG", "ZU_FIELD"})
        EXPECT_EQ(doc.find(name), std::string::npos) << name;
    // One reference is to ROI in Root, the other to ZU_WIDTH in ROI. A skipped kind that left a
    // reference behind would point to an element that does not exist.
    EXPECT_EQ(count(doc, "<pFeature>"), 2u);
}

// Display texts keep their characters and are escaped, while names lose the characters that a
// GenICam name may not have.
TEST_F(SmallTree, TextsAreEscapedAndNamesReducedToGenICamNames)
{
    auto* mixed = table.addCategory(0, nullptr, "Trigger Input & Output", "x", 1);
    // The micro sign is the single byte B5 here and must come out as the UTF-8 pair C2 B5, since
    // the header declares utf-8.
    table.addUInt32Parameter(mixed, "A & B < C \xB5s", "ZU_A", 0, 1, 1, 3, 1, 1, "", 30, 0);
    table.addUInt32Parameter(mixed, "Gain", "DOMA_Gain Value", 0, 1, 1, 3, 1, 1, "", 2000031, 0);
    const std::string doc = documentOf(table);
    EXPECT_NE(doc.find("<Description>A &amp; B &lt; C \xC2\xB5s</Description>"), std::string::npos) << doc;
    // The reduced name has to be used in the reference as well as in the element, or the feature
    // would not resolve.
    EXPECT_NE(doc.find("<Category Name='TriggerInputOutput'  >\n<pFeature>ZU_A</pFeature>\n"
                       "<pFeature>DOMA_GainValue</pFeature>"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("<Integer Name='DOMA_GainValue'>"), std::string::npos) << "element and feature agree";
    EXPECT_TRUE(wellFormed(doc));
}

TEST(XmlText, GenICamNamesAndEscapes)
{
    // Letters, digits and underscores stay, but a first character that is not a letter is dropped.
    // That test looks at the first character of the input only: "2ab" loses its digit, while "
    // 2ab" loses the space and keeps the 2.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Camera Simulator", "CameraSimulator"}, {"Trigger 2", "Trigger2"}, {"_Gain", "Gain"},
        {"2ab", "ab"}, {" 2ab", "2ab"}, {"ZU_WIDTH", "ZU_WIDTH"}, {"a-b.c", "abc"}, {"", ""}};
    for (const auto& [in, out] : names)
        EXPECT_EQ(toGenICamName(in), out) << in;
    EXPECT_EQ(escapeXml("\"&'<>x"), "&quot;&amp;&apos;&lt;&gt;x");
    // Bytes are read as Windows-1252: B5 becomes the micro sign and 80 the euro sign, E2 82 AC.
    // The pair 81 and 01 leaves a single replacement character, EF BF BD, and the tab passes
    // unchanged.
    EXPECT_EQ(escapeXml("\xB5\x80\x81\x01\tz"), "\xC2\xB5\xE2\x82\xAC\xEF\xBF\xBD\tz");
}

// Three ways to be left out: lying under the Direct Register Access category, which is added with
// default arguments, having 0 where the other parameters pass 1 before the unit, and having no
// name.
TEST_F(SmallTree, SkippedNodesAppearNowhere)
{
    auto* dra = table.addCategory(0, nullptr, "Direct Register Access");
    table.addUInt32Parameter(dra, "Ctrl (32)", "DRA_Ctrl", 0, 4294967295u, 1, 7, 1, 1, nullptr, 1000001, 0);
    table.addUInt32Parameter(roi, "Quiet", "ZU_QUIET", 0, 1, 1, 3, 1, 0, "", 40, 0);
    table.addUInt32Parameter(roi, "Unnamed", nullptr, 0, 1, 1, 3, 1, 1, "", 41, 0);
    table.addUInt32Parameter(roi, "Width", "ZU_WIDTH", 8, 49152, 8, 3, 2, 1, "pixel", 100, 0);
    const std::string doc = documentOf(table);
    for (const char* piece : {"DRA_Ctrl", "DirectRegisterAccess", "ZU_QUIET", "Unnamed"})
        EXPECT_EQ(doc.find(piece), std::string::npos) << piece;
    // ROI in Root and ZU_WIDTH in ROI; nothing else may be referenced.
    EXPECT_EQ(count(doc, "<pFeature>"), 2u);
}

// The nesting of the tree is not written. Categories that directly hold parameters are listed side
// by side in Root, in the order the walk meets them.
TEST(XmlCategories, FlatSharedAndRootForTopLevelParameters)
{
    ParameterInfoTable table(1);
    auto* trigger = table.addCategory(0, nullptr, "Trigger", "Trigger", 1);
    auto* input = table.addCategory(0, trigger, "Input", "Input", 1);
    auto* inStats = table.addCategory(0, input, "Statistics", "Statistics", 1);
    auto* output = table.addCategory(0, trigger, "Output", "Output", 1);
    // It has the same name as the one under Input, so both share one element, and ZU_OUT joins
    // ZU_IN there. Statistics comes before Output because the walk reaches it through Input first.
    auto* outStats = table.addCategory(0, output, "Statistics", "Statistics", 1);
    table.addUInt32Parameter(inStats, "In", "ZU_IN", 0, 1, 1, 1, 1, 1, "", 1, 0);
    table.addUInt32Parameter(outStats, "Out", "ZU_OUT", 0, 1, 1, 1, 1, 1, "", 2, 0);
    table.addUInt32Parameter(output, "Select", "ZU_SELECT", 0, 1, 1, 3, 1, 1, "", 3, 0);
    const std::string doc = documentOf(table);
    EXPECT_NE(doc.find("<Category Name='Root' NameSpace='Standard' >\n<pFeature>Statistics</pFeature>\n"
                       "<pFeature>Output</pFeature>\n</Category>\n"
                       "<Category Name='Statistics'  >\n<pFeature>ZU_IN</pFeature>\n<pFeature>ZU_OUT</pFeature>\n"
                       "</Category>\n<Category Name='Output'  >\n<pFeature>ZU_SELECT</pFeature>\n</Category>\n"),
              std::string::npos)
        << doc;
    EXPECT_EQ(doc.find("'Trigger'"), std::string::npos) << "a category of categories only does not appear";
    EXPECT_EQ(doc.find("'Input'"), std::string::npos);
    EXPECT_EQ(count(doc, "\n\r"), 3u) << "one line feed and carriage return after each feature";
}

TEST(XmlCategories, ATopLevelParameterBelongsToRoot)
{
    // The table never puts a parameter at top level, but a reader accepts one.
    ParameterInfoTable table(1);
    auto* c = table.addCategory(0, nullptr, "C", "C", 1);
    auto* p = table.addUInt32Parameter(c, "Top", "ZU_TOP", 0, 1, 1, 1, 1, 1, "", 1, 0);
    // A copy, so the original stays under C. Its next pointer is cleared because it would still
    // lead to the siblings of the original.
    ParameterInfoNode hoisted = *p;
    hoisted.next = nullptr;
    c->next = &hoisted;
    const std::string doc = documentOf(table);
    EXPECT_NE(doc.find("<Category Name='Root' NameSpace='Standard' >\n<pFeature>C</pFeature>\n"
                       "<pFeature>ZU_TOP</pFeature>\n</Category>"),
              std::string::npos)
        << doc;
    // hoisted is destroyed before table, so the link has to be cut here or the table would be left
    // with a dangling pointer.
    c->next = nullptr;
}

TEST(XmlCategories, ACategoryLabelWithoutLettersListsItsFeaturesInRoot)
{
    ParameterInfoTable table(1);
    // The label holds no character that a name may keep, so it reduces to an empty name. Its
    // parameter moves up to Root, and the port following directly in the expected text shows that
    // no nameless category is written.
    auto* c = table.addCategory(0, nullptr, "- + -", "x", 1);
    table.addUInt32Parameter(c, "P", "ZU_P", 0, 1, 1, 1, 1, 1, "", 1, 0);
    const std::string doc = documentOf(table);
    EXPECT_NE(doc.find("<Category Name='Root' NameSpace='Standard' >\n<pFeature>ZU_P</pFeature>\n</Category>\n"
                       "<Port"),
              std::string::npos)
        << doc;
}

// The applet's table is built once for the suite and shared by its tests, so a test that changed
// it would affect the ones after it.
class AppletDocument : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        table_ = new ParameterInfoTable(1);
        buildParameterInfo(*table_, {});
    }
    static void TearDownTestSuite() { delete table_; }
    static ParameterInfoTable* table_;
};
ParameterInfoTable* AppletDocument::table_ = nullptr;

TEST_F(AppletDocument, WellFormedWithEveryWrittenParameterOnce)
{
    const std::string doc = documentOf(*table_);
    EXPECT_TRUE(wellFormed(doc));
    // A multiset keeps duplicates, so a feature listed twice would show up in the counts below.
    std::multiset<std::string> features;
    const std::string open = "<pFeature>", close = "</pFeature>";
    for (size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at + 1)) {
        // Takes the text between the tags: begin is just past the opening tag, and the length runs
        // up to the next closing tag.
        const size_t begin = at + open.size();
        features.insert(doc.substr(begin, doc.find(close, begin) - begin));
    }
    EXPECT_EQ(features.count("ZU_WIDTH"), 1u);
    EXPECT_EQ(features.count("ZU_SYSTEMMONITOR_FPGA_DNA_LOW"), 0u) << "64-bit parameters have no element";
    EXPECT_EQ(features.count("ZU_SYSTEMMONITOR_CHANNEL_CURRENT"), 0u);
    EXPECT_EQ(features.count("Statistics"), 1u) << "both statistics categories share one element";
    size_t parameters = 0;
    // The references from Root to categories are in the same collection; the ZU_ prefix at
    // position 0 tells the parameters apart.
    for (const auto& f : features)
        parameters += f.rfind("ZU_", 0) == 0;
    EXPECT_EQ(parameters, 118u);
    EXPECT_EQ(count(doc, "<Category Name="), 23u);  // Root and the 22 categories that hold parameters
    EXPECT_EQ(doc.find("'TriggerInput'"), std::string::npos) << "it holds categories only";
    EXPECT_NE(doc.find("<Min>0.0727595761418</Min>\n<Max>31250000</Max>"), std::string::npos);
    // This byte is also the second half of the UTF-8 form C2 B5, so the search finds the micro
    // sign in either encoding.
    EXPECT_EQ(doc.find("\xB5"), std::string::npos) << "units are not written";
}

// The length argument goes both ways: it brings the room in the buffer and, on success, returns
// the bytes needed. On failure neither the length nor the buffer changes.
TEST_F(AppletDocument, SizeProtocol)
{
    const std::string doc = documentOf(*table_);
    // The size includes the terminating zero.
    const auto size = static_cast<uint32_t>(doc.size() + 1);

    // An arbitrary start value that the call has to overwrite; with a null buffer it is not taken
    // as a limit.
    uint32_t length = 7;
    EXPECT_EQ(copyParameterInfoXML(*table_, "Zarnex_A1", 0, nullptr, &length), ZU_OK);
    EXPECT_EQ(length, size) << "a null buffer asks for the size";

    // The 16 extra bytes are a guard area behind the exact size; the 'x' filling makes any write
    // there visible.
    std::vector<char> buffer(size + 16, 'x');
    length = size;
    EXPECT_EQ(copyParameterInfoXML(*table_, "Zarnex_A1", 0, buffer.data(), &length), ZU_OK);
    EXPECT_EQ(length, size);
    EXPECT_EQ(std::string(buffer.data()), doc);
    EXPECT_EQ(buffer[size], 'x') << "nothing written past the given length";

    length = size + 16;
    std::fill(buffer.begin(), buffer.end(), 'x');
    EXPECT_EQ(copyParameterInfoXML(*table_, "Zarnex_A1", 0, buffer.data(), &length), ZU_OK);
    EXPECT_EQ(length, size);
    // Of the size + 16 bytes, the text takes doc.size(), which leaves the terminating zero and the
    // 16 spare bytes: 17 zeros.
    EXPECT_EQ(std::count(buffer.begin() + doc.size(), buffer.end(), '\0'), 17) << "the rest is zero-filled";

    struct Row {
        const char* what;
        int32_t port;
        bool withBuffer;
        uint32_t given;
        int32_t code;
    };
    // A length of size - 1 would hold the text but not its zero, and that already fails. The row
    // without a buffer shows that the port is checked for a plain size query too; the table has
    // one port, so port 1 is the first invalid one.
    const std::vector<Row> failures = {
        {"buffer without room for the zero", 0, true, size - 1, ZU_ERR_OUT_OF_MEMORY},
        {"buffer of length zero", 0, true, 0, ZU_ERR_OUT_OF_MEMORY},
        {"port without a tree", 1, false, 0, ZU_ERR_INVALID_VALUE},
        {"negative port", -1, true, size, ZU_ERR_INVALID_VALUE},
    };
    for (const Row& r : failures) {
        SCOPED_TRACE(r.what);
        length = r.given;
        std::fill(buffer.begin(), buffer.end(), 'x');
        EXPECT_EQ(copyParameterInfoXML(*table_, "Zarnex_A1", r.port, r.withBuffer ? buffer.data() : nullptr, &length),
                  r.code);
        EXPECT_EQ(length, r.given) << "the length is left as it was";
        // The first byte still being 'x' shows that a failed call leaves no partial text behind.
        EXPECT_EQ(buffer[0], 'x');
    }
    // Without a length pointer there is neither a limit nor a place for the answer, so the call is
    // refused with or without a buffer.
    EXPECT_EQ(copyParameterInfoXML(*table_, "Zarnex_A1", 0, buffer.data(), nullptr), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(copyParameterInfoXML(*table_, "Zarnex_A1", 0, nullptr, nullptr), ZU_ERR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace quon::applet::zarnex
