// The check of a description stops at the first limit it passes and says
// which; a document within every limit is read whole. Small limits stand
// for the standard ones, so each row is a few bytes.
#include "DescriptionText.h"
#include "GCBase.h"
#include "RegisterDescriptionCheck.h"

#include <gtest/gtest.h>

#include <string>

using GenApi::engine::DescriptionReadingLimits;
using GenApi::engine::RequireRegisterDescription;
using namespace quon::genicam::testing;

namespace {

// The refusal's text; "" when the check passes.
std::string refusal(const std::string& xml, const DescriptionReadingLimits& limits)
{
    try {
        RequireRegisterDescription(xml.data(), xml.size(), limits);
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    }
    return "";
}

// Namespace declarations with defaults, each a different prefix.
std::string declared(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " xmlns:n" + std::to_string(i) + " CDATA 'urn:n" + std::to_string(i) + "'";
    return text;
}

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The description with a document type before its root.
std::string withDocType(const std::string& subset, const std::string& body)
{
    std::string xml = DescriptionDocument(body);
    return xml.insert(xml.find("<RegisterDescription"), "<!DOCTYPE RegisterDescription [" + subset + "]>\n");
}

DescriptionReadingLimits with(void (*change)(DescriptionReadingLimits&))
{
    DescriptionReadingLimits limits;
    change(limits);
    return limits;
}

}  // namespace

TEST(DescriptionReadingLimitsTest, PastEachLimitTheCheckStopsAndSaysWhich)
{
    const std::string small = DescriptionDocument("");
    const struct {
        const char* what;
        std::string xml;
        DescriptionReadingLimits limits;
        const char* refused;  // "" for a document read whole
    } rows[] = {
        {"bytes", small, with([](auto& l) { l.mostBytes = 100; }), "too long"},
        {"parts", DescriptionDocument(repeated("<Junk/>", 40)), with([](auto& l) { l.mostParts = 300; }),
         "more than 300 parts (elements, attributes and pieces of text; a node counts 8)"},
        {"within the parts", DescriptionDocument(repeated("<Junk/>", 40)), with([](auto& l) { l.mostParts = 400; }), ""},
        {"text", DescriptionDocument("<Junk>" + std::string(2000, 't') + "</Junk>"),
         with([](auto& l) { l.mostTextBytes = 1500; }), "more than 1500 bytes of text"},
        {"attribute values are text", DescriptionDocument("<Junk a=\"" + std::string(2000, 't') + "\"/>"),
         with([](auto& l) { l.mostTextBytes = 1500; }), "more than 1500 bytes of text"},
        {"attributes in a tag", DescriptionDocument("<Junk a='1' b='2' c='3' d='4' e='5'/>"),
         with([](auto& l) { l.mostAttributesInTag = 16; }), ""},
        {"attributes in a tag, past", DescriptionDocument("<Junk a='1' b='2' c='3' d='4' e='5'/>"),
         with([](auto& l) { l.mostAttributesInTag = 4; }), "a start tag holds more than 4 attributes"},
        // The root has 11 attributes; defaults a document type declares are
        // added to tags unseen by the scan.
        // Defaults a document type declares are added to tags unseen by the
        // scan, and values of declared types are trimmed; the engine does
        // neither.
        {"attributes a document type declares", withDocType("<!ATTLIST Junk " + declared(1) + ">", ""),
         DescriptionReadingLimits{}, "declares attributes in its document type, which the engine does not read"},
        {"two nodes of one name", DescriptionDocument("<Integer Name=\"A\"><Value>1</Value></Integer>"
                                                      "<Group Name=\"G\"><Float Name=\"A\"><Value>1</Value></Float></Group>"),
         DescriptionReadingLimits{}, "more than one node named 'A'"},
        {"two structure entries of one name", DescriptionDocument("<StructReg Name=\"S\"><StructEntry Name=\"On\"/><StructEntry Name=\"On\"/></StructReg>"),
         DescriptionReadingLimits{}, "more than one node named 'On'"},
        {"entries of one name in two enumerations",
         DescriptionDocument("<Enumeration Name=\"E\"><EnumEntry Name=\"On\"/></Enumeration><Enumeration Name=\"F\"><EnumEntry Name=\"On\"/></Enumeration>"),
         DescriptionReadingLimits{}, ""},
        {"a name that is no node's, twice", DescriptionDocument("<IntSwissKnife Name=\"K1\"><pVariable Name=\"X\">Root</pVariable><Formula>X</Formula></IntSwissKnife>"
                                                                "<IntSwissKnife Name=\"K2\"><pVariable Name=\"X\">Root</pVariable><Formula>X</Formula></IntSwissKnife>"),
         DescriptionReadingLimits{}, ""},
        {"a formula past the longest", DescriptionDocument("<IntSwissKnife Name=\"K\"><Formula>" + std::string(70000, '(') + "1" +
                                                           std::string(70000, ')') + "</Formula></IntSwissKnife>"),
         DescriptionReadingLimits{}, "node 'K' has a formula longer than 65536 bytes"},
        {"a prefixed root", "<g:RegisterDescription xmlns:g=\"urn:g\"/>", DescriptionReadingLimits{}, "no RegisterDescription root"},
        {"CPU time", DescriptionDocument(repeated("<Junk/>", 1000)), with([](auto& l) { l.mostCpuSeconds = 0; }),
         "ms of CPU time"},
        {"an entity the document declares", withDocType("<!ENTITY e \"x\">", "<Junk>&e;</Junk>"),
         DescriptionReadingLimits{}, "not valid XML: Entity 'e' not defined"},
        {"an entity in an attribute", withDocType("<!ENTITY e \"x\">", "<Junk Name=\"&e;\"/>"),
         DescriptionReadingLimits{}, "not valid XML: Entity 'e' not defined"},
        {"an entity declared and not used", withDocType("<!ENTITY e \"x\">", "<Junk/>"), DescriptionReadingLimits{}, ""},
        {"the entities of XML itself", DescriptionDocument("<Junk a=\"&lt;&amp;\">&gt;&quot;&apos;&#65;</Junk>"),
         DescriptionReadingLimits{}, ""},
        {"not well-formed", DescriptionDocument("<Junk>"), DescriptionReadingLimits{}, "not valid XML"},
        {"not a description", "<Other/>", DescriptionReadingLimits{}, "no RegisterDescription root"},
        {"empty", "", DescriptionReadingLimits{}, "not valid XML"},
    };
    for (const auto& row : rows) {
        const std::string text = refusal(row.xml, row.limits);
        if (*row.refused == '\0') {
            EXPECT_EQ(text, "") << row.what;
        } else {
            EXPECT_NE(text.find(row.refused), std::string::npos) << row.what << ": " << text;
        }
    }
}

// The least mostParts that reads xml whole.
uint64_t partsOf(const std::string& xml)
{
    uint64_t low = 0, high = 1 << 20;
    while (low + 1 < high) {
        const uint64_t middle = (low + high) / 2;
        DescriptionReadingLimits limits;
        limits.mostParts = middle;
        (refusal(xml, limits).empty() ? high : low) = middle;
    }
    return high;
}

// A part for each element, attribute and piece of text the engine builds
// (a character reference is a piece of its own), a node counting 8: the
// root's elements and a Group's, and entries.
TEST(DescriptionReadingLimitsTest, PartsAreCountedAsTheEngineBuildsThem)
{
    const uint64_t around = partsOf(DescriptionDocument(""));
    const struct {
        const char* what;
        std::string body;
        uint64_t parts;
    } rows[] = {
        {"a node", "<Junk/>", 8},
        {"a node's attribute", "<Junk a=\"1\"/>", 9},
        {"a property and its text", "<Junk><Value>1</Value></Junk>", 10},
        {"a blank between properties", "<Junk><Value/> <Value/></Junk>", 11},
        {"character references", "<Junk>a&#9;b&#9;</Junk>", 12},
        {"a node in a group", "<Group><Junk/></Group>", 16},
        {"a node nested in a node", "<Junk><Integer/></Junk>", 16},
        {"a converter, nested or not", "<IntConverter/><Junk><Converter/></Junk>", 16 + 8 + 16},
        {"entries", "<Enumeration Name=\"E\"><EnumEntry Name=\"A\"/><EnumEntry Name=\"B\"/></Enumeration>", 9 + 2 * 9},
    };
    // A body splits the blank around it in two: a piece of text more.
    for (const auto& row : rows)
        EXPECT_EQ(partsOf(DescriptionDocument(row.body)) - around, row.parts + 1) << row.what;
}

// What the loader learns on the way: a pIndex's pOffset read by its node, or
// by the first named node a nameless one holds, whether that comes before
// the index or after it; and the elements the engine does not build.
TEST(DescriptionReadingLimitsTest, TheCheckFindsWhatTheEngineDoesNotShow)
{
    // A prefixed pOffset and a Name on the index itself are no owner's.
    const std::string xml = DescriptionDocument(
        "<IntReg Name=\"Named\"><pIndex pOffset=\"Step\" x:pOffset=\"Other\" xmlns:x=\"urn:x\">Index</pIndex></IntReg>"
        "<StructReg><StructEntry Name=\"First\"/><pIndex pOffset=\"Before\">Index</pIndex></StructReg>"
        "<StructReg><pIndex Name=\"Stray\" pOffset=\"After\">Index</pIndex><StructEntry/><StructEntry Name=\"Later\"/></StructReg>"
        "<StructReg><pIndex pOffset=\"Nobody\">Index</pIndex></StructReg>"
        "<StructReg><pIndex x:pOffset=\"Prefixed\" xmlns:x=\"urn:x\">Index</pIndex><StructEntry Name=\"Third\"/></StructReg>"
        "<IntKey Name=\"Key\"/><ConfRom/>");
    const auto unseen = RequireRegisterDescription(xml.data(), xml.size());
    ASSERT_EQ(unseen.indexOffsets.size(), 3u);
    const struct {
        const char* owner;
        bool holds;
        const char* read;
    } expected[] = {{"Named", false, "Step"}, {"First", true, "Before"}, {"Later", true, "After"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(unseen.indexOffsets[i].owner, expected[i].owner) << i;
        EXPECT_EQ(unseen.indexOffsets[i].ownerHolds, expected[i].holds) << i;
        EXPECT_EQ(unseen.indexOffsets[i].read, expected[i].read) << i;
    }
    ASSERT_EQ(unseen.unbuilt.size(), 1u);
    EXPECT_EQ(unseen.unbuilt.at("Key"), "IntKey");
}
