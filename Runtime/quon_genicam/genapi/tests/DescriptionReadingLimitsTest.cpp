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
        {"elements", DescriptionDocument(repeated("<Junk/>", 40)), with([](auto& l) { l.mostElements = 30; }),
         "more than 30 elements and attributes"},
        // The document around: 12 for the root and its attributes, 3 each for Root and the port.
        {"an element without attributes", DescriptionDocument("<Junk/>"), with([](auto& l) { l.mostElements = 19; }), ""},
        {"attributes count as elements", DescriptionDocument("<Junk a=\"\"/>"),
         with([](auto& l) { l.mostElements = 19; }), "more than 19 elements and attributes"},
        {"within the elements", DescriptionDocument(repeated("<Junk/>", 40)), with([](auto& l) { l.mostElements = 60; }), ""},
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
        {"attributes a document type declares",
         withDocType("<!ATTLIST Junk " + declared(13) + ">", ""),
         with([](auto& l) { l.mostAttributesInTag = 12; }), "its document type declares more than 12 attributes"},
        {"within the attributes a document type declares", withDocType("<!ATTLIST Junk " + declared(12) + ">", "<Junk/>"),
         with([](auto& l) { l.mostAttributesInTag = 12; }), ""},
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

// What the loader learns on the way: a pIndex's pOffset read by its node, or
// by the first named node a nameless one holds, whether that comes before
// the index or after it; and the elements the engine does not build.
TEST(DescriptionReadingLimitsTest, TheCheckFindsWhatTheEngineDoesNotShow)
{
    const std::string xml = DescriptionDocument(
        "<IntReg Name=\"Named\"><pIndex pOffset=\"Step\">Index</pIndex></IntReg>"
        "<StructReg><StructEntry Name=\"First\"/><pIndex pOffset=\"Before\">Index</pIndex></StructReg>"
        "<StructReg><pIndex pOffset=\"After\">Index</pIndex><StructEntry/><StructEntry Name=\"Later\"/></StructReg>"
        "<StructReg><pIndex pOffset=\"Nobody\">Index</pIndex></StructReg>"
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
