/*
 * Pins down how a link configuration is read from XML, written back and held in memory. The XML
 * tests parse text into a model and compare either the whole error message or the values the
 * accessors return; the writer's output is compared as exact text. The file tests go through Save
 * and Load, which report failure as false, and call the throwing workers directly where the
 * message matters. Reading fills the model as it goes, so several tests look at what a refused
 * file leaves behind. A group can be reached only once the group count includes it, so the count
 * is set first.
 */
#include "protocol/linkconfig/CxpLinkConfiguration.h"

#include "OutsideProgram.h"
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <stdexcept>

using quon::core::plex::CreateLinkConfiguration;
using quon::core::plex::CxpLinkConfiguration;
using Model = boost::shared_ptr<CxpLinkConfiguration>;

namespace {

// The message of the runtime error the call throws; empty when it does not throw.
std::string failure(const std::function<void()>& call)
{
    // Only runtime errors are caught; an exception of another type leaves this function and fails
    // the test. Callers compare the result with an empty string to ask for success.
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

std::string written(const Model& m)
{
    std::ostringstream out;
    m->WriteXml(out);
    return out.str();
}

// The default attributes make room for one group, so a second one runs past the group count unless
// the caller passes other attributes.
std::string root(const std::string& groups, const std::string& attributes = "links=\"4\" linkgroups=\"1\"")
{
    return "<cxpconfiguration " + attributes + ">" + groups + "</cxpconfiguration>";
}

// The kind decides which root name is accepted. An attribute with an empty value counts as not
// found, and names are case-sensitive, so Links="1" beside links="" still lacks links. 99999999999
// is refused because it is above 4294967295, the largest 32-bit value. A fifth link and a
// linkIndex of 4 both run past the four slots but give different messages.
TEST(LinkConfigurationXml, RefusedInputs)
{
    std::string nested;
    // Each pass puts one more element around the text, 300 in the end. The root added below and
    // the second one in the table row bring it to 302 levels, beyond what the reader accepts.
    for (int i = 0; i < 300; ++i)
        nested = "<a>" + nested + "</a>";
    const std::string deep = root(nested);
    struct Case {
        const char* kind;
        std::string xml;
        std::string message;
    };
    const Case cases[] = {
        {"cxp", "", "XML file is empty: '<buffer>"},
        {"cxp", "<cxpconfiguration links=\"1\"", "Error parsing XML file '<buffer>': expected >"},
        {"cxp", "<clconfiguration links=\"1\" linkgroups=\"0\"/>",
         "Illegal root node found in XML file '<buffer>': clconfiguration"},
        {"cxp", "<!-- nothing but a comment -->", "Illegal root node found in XML file '<buffer>': "},
        {"cxp", "<cxpconfiguration linkgroups=\"0\"/>",
         "Attribute 'links' not found in <cxpconfiguration> of XML file '<buffer>'"},
        {"cxp", "<cxpconfiguration Links=\"1\" links=\"\" linkgroups=\"0\"/>",
         "Attribute 'links' not found in <cxpconfiguration> of XML file '<buffer>'"},
        {"cxp", "<cxpconfiguration links=\"four\" linkgroups=\"0\"/>",
         "Illegal value of attribute 'links' in <cxpconfiguration> of XML file '<buffer>': four"},
        {"cxp", "<cxpconfiguration links=\"99999999999\" linkgroups=\"0\"/>",
         "Illegal value of attribute 'links' in <cxpconfiguration> of XML file '<buffer>': 99999999999"},
        {"cxp", "<cxpconfiguration links=\"4\"/>",
         "Attribute 'linkgroups' not found in <cxpconfiguration> of XML file '<buffer>'"},
        {"cxp", "<cxpconfiguration links=\"4\" linkgroups=\"-\"/>",
         "Illegal value of attribute 'linkgroups' in <cxpconfiguration> of XML file '<buffer>': -"},
        {"clhs", "<clhsconfiguration linkgroups=\"0\"/>",
         "Attribute 'links' not found in <clhsconfiguration> of XML file '<buffer>'"},
        {"clhs", "<clhsconfiguration links=\"1\" linkgroups=\"x\"/>",
         "Illegal value of attribute 'linkgroups' in <clhsconfiguration> of XML file '<buffer>': x"},
        {"cl", "<clconfiguration links=\"1\"/>",
         "Attribute 'linkgroups' not found in <clconfiguration> of XML file '<buffer>'"},
        {"cl", "<cxpconfiguration links=\"1\" linkgroups=\"0\"/>",
         "Illegal root node found in XML file '<buffer>': cxpconfiguration"},
        {"cxp", root("", "links=\"5\" linkgroups=\"0\""), "No more than 4 physical links and linkgroups allowed!"},
        {"cxp", root("", "links=\"4\" linkgroups=\"5\""), "No more than 4 physical links and linkgroups allowed!"},
        {"cxp", root("<linkgroup masterId=\"m1\"/>"),
         "Illegal value of attribute 'masterId' in <linkgroup> of XML file '<buffer>': m1"},
        {"cxp", root("<linkgroup>"
                     "<link phyIndex=\"0\" omIndex=\"0\"/><link phyIndex=\"1\" omIndex=\"1\"/>"
                     "<link phyIndex=\"2\" omIndex=\"2\"/><link phyIndex=\"3\" omIndex=\"3\"/>"
                     "<link phyIndex=\"3\" omIndex=\"3\"/></linkgroup>"),
         "No more than 4 links per linkgroup allowed!"},
        {"cxp", root("<linkgroup><link omIndex=\"0\"/></linkgroup>"),
         "Attribute 'phyIndex' not found in <link> of XML file '<buffer>'"},
        {"cxp", root("<linkgroup><link phyIndex=\"p\" omIndex=\"0\"/></linkgroup>"),
         "Illegal value of attribute 'phyIndex' in <link> of XML file '<buffer>': p"},
        {"cxp", root("<linkgroup><link phyIndex=\"0\" omIndex=\"\"/></linkgroup>"),
         "Attribute 'omIndex' not found in <link> of XML file '<buffer>'"},
        {"cxp", root("<linkgroup><link phyIndex=\"0\" omIndex=\"o\"/></linkgroup>"),
         "Illegal value of attribute 'omIndex' in <link> of XML file '<buffer>': o"},
        {"cxp", root("<linkgroup><link phyIndex=\"0\" omIndex=\"0\" linkIndex=\"z\"/></linkgroup>"),
         "Illegal value of attribute 'linkIndex' in <link> of XML file '<buffer>': z"},
        {"cxp", root("<linkgroup><link phyIndex=\"0\" omIndex=\"0\" linkIndex=\"4\"/></linkgroup>"),
         "link index out of bounds."},
        {"cxp", root("<linkgroup/><linkgroup/>"), "link group index out of bounds."},
        {"cxp", root(deep), "Error parsing XML file '<buffer>': elements nested too deeply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml.substr(0, 120));
        // A new model for each row keeps what a refused text left behind out of the next one.
        Model m = CreateLinkConfiguration(c.kind);
        EXPECT_EQ(failure([&] { m->ParseXmlString(c.xml); }), c.message);
    }
}

TEST(LinkConfigurationXml, ModelsRead)
{
    // The reader requires phyIndex and omIndex, so they are parameters; optional attributes go in
    // the last one and must start with a space.
    const auto link = [](const char* phy, const char* om, const std::string& more = "") {
        return std::string("<link phyIndex=\"") + phy + "\" omIndex=\"" + om + "\"" + more + "/>";
    };
    struct Case {
        const char* name;
        std::string xml;
        std::function<void(const Model&)> check;
    };
    const Case cases[] = {
        {"master marked, no master id", root("<linkgroup>" + link("3", "0", " isMaster=\"yes\"") + "</linkgroup>"),
         [](const Model& m) {
             // With no master id in the file, it is derived from the marked link as board port +
             // 1, here 3 + 1 = 4.
             EXPECT_EQ(m->GetMasterId(0), 4u);
             EXPECT_EQ(m->GetMasterPhyIndex(0), 3);
             EXPECT_EQ(m->GetLinkCount(0), 1u);
             EXPECT_EQ(m->GetPhyIndex(0, 0), 3);
             EXPECT_EQ(m->GetOmIndex(0, 0), 0);
         }},
        {"master id given", root("<linkgroup masterId=\"77\">" + link("3", "0", " isMaster=\"1\"") + "</linkgroup>"),
         [](const Model& m) {
             // A given id wins over the derived 4; the mark then sets only the master port.
             EXPECT_EQ(m->GetMasterId(0), 77u);
             EXPECT_EQ(m->GetMasterPhyIndex(0), 3);
         }},
        {"master id 0 given: a saved first camera reads back as written",
         root("<linkgroup masterId=\"0\">" + link("2", "0", " isMaster=\"true\"") + "</linkgroup>"),
         [](const Model& m) {
             // 0 is a real id here, not a sign for a missing one. Treating it as missing would
             // give 2 + 1 = 3.
             EXPECT_EQ(m->GetMasterId(0), 0u);
             EXPECT_EQ(m->GetMasterPhyIndex(0), 2);
         }},
        {"no master mark: the first link's board port",
         root("<linkgroup>" + link("2", "1") + link("0", "0", " isMaster=\"TRUE\"") + "</linkgroup>"),
         [](const Model& m) {
             // TRUE in capitals is not a master mark, while yes, 1 and true are. So the port comes
             // from the first link, and the id keeps its default 0 instead of becoming 3, because
             // only a marked link derives one.
             EXPECT_EQ(m->GetMasterPhyIndex(0), 2);
             EXPECT_EQ(m->GetMasterId(0), 0u);
             EXPECT_EQ(m->GetLinkCount(0), 2u);
             EXPECT_EQ(m->GetPhyIndex(0, 1), 0);
         }},
        {"no links: master port stays", root("<linkgroup masterId=\"5\"/>"),
         [](const Model& m) {
             // With no link to take a port from, the default -1 remains.
             EXPECT_EQ(m->GetMasterPhyIndex(0), -1);
             EXPECT_EQ(m->GetMasterId(0), 5u);
             EXPECT_EQ(m->GetLinkCount(0), 0u);
         }},
        {"speeds and packet sizes",
         root("<linkgroup speed=\"3125\" streampacketsize=\"8192\"/><linkgroup speed=\"3125.0\" "
              "streampacketsize=\"big\"/><linkgroup speed=\"\" streampacketsize=\"0\"/>",
              "links=\"4\" linkgroups=\"3\""),
         [](const Model& m) {
             EXPECT_EQ(m->GetSpeed(0), 3125u);
             EXPECT_EQ(m->GetStreamPacketSize(0), 8192u);
             // Speed is matched as whole text: 3125.0 is not in the table, although reading it as
             // an integer would give 3125. A speed or packet size that cannot be used is no error;
             // the new group ends up with 1250 or 4096.
             EXPECT_EQ(m->GetSpeed(1), 1250u);
             EXPECT_EQ(m->GetStreamPacketSize(1), 4096u);
             EXPECT_EQ(m->GetSpeed(2), 1250u);
             EXPECT_EQ(m->GetStreamPacketSize(2), 4096u);
         }},
        {"explicit and running slots",
         root("<linkgroup>" + link("1", "1", " linkIndex=\"2\"") + link("0", "3") + "</linkgroup>"),
         [](const Model& m) {
             // A link without linkIndex goes to the slot given by its position in the group, not
             // to the one after the last explicit slot: the second link lands in slot 1, not 3.
             // Slot 0 stays unset.
             EXPECT_EQ(m->GetPhyIndex(0, 2), 1);
             EXPECT_EQ(m->GetPhyIndex(0, 1), 0);
             EXPECT_EQ(m->GetOmIndex(0, 1), 3);
             EXPECT_EQ(m->GetPhyIndex(0, 0), -1);
         }},
        {"the last duplicate attribute wins, numbers read as streams do",
         "<?xml version=\"1.0\"?>\r\n<!-- saved -->\r\n<cxpconfiguration links=\"9\" links=\" 2x\" "
         "linkgroups=\"+1\">\r\n<other/><linkgroup speed=\"1250\" speed=\"12500\"/>\r\n</cxpconfiguration>\r\n",
         [](const Model& m) {
             // The earlier links="9" would have been over the limit of 4. From " 2x" the leading
             // space is skipped and reading stops at the x, which gives 2. The declaration, the
             // comment and the unknown element are passed over.
             EXPECT_EQ(m->GetLinks(), 2u);
             EXPECT_EQ(m->GetLinkGroupCount(), 1u);
             EXPECT_EQ(m->GetSpeed(0), 12500u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m = CreateLinkConfiguration("cxp");
        // This has to stop the row on failure: the checks read groups, and the accessors throw
        // when the group count does not cover them.
        ASSERT_EQ(failure([&] { m->ParseXmlString(c.xml); }), "");
        c.check(m);
    }
}

// A refused text still changes the counts, so a caller must not go on using the model as if
// nothing had been read.
TEST(LinkConfigurationXml, CountsAreStoredBeforeTheirLimitIsChecked)
{
    Model m = CreateLinkConfiguration("cxp");
    m->SetLinkGroupCount(2);
    EXPECT_NE(failure([&] { m->ParseXmlString(root("", "links=\"5\" linkgroups=\"1\"")); }), "");
    EXPECT_EQ(m->GetLinks(), 5u);
    EXPECT_EQ(m->GetLinkGroupCount(), 1u);
    EXPECT_NE(failure([&] { m->ParseXmlString(root("", "links=\"1\" linkgroups=\"5\"")); }), "");
    EXPECT_EQ(m->GetLinks(), 1u);
    // The result is 0, neither the 1 from before nor the 5 from the text: the old count does not
    // survive, and the setter ignores a value above 4.
    EXPECT_EQ(m->GetLinkGroupCount(), 0u);
}

// The text is compared to the last tab and line break, so a change in layout breaks this test even
// if the reader would still accept the result.
TEST(LinkConfigurationXml, WrittenText)
{
    EXPECT_EQ(written(CreateLinkConfiguration("cxp")), "<cxpconfiguration links=\"0\" linkgroups=\"0\">\n</cxpconfiguration>\n");
    EXPECT_EQ(written(CreateLinkConfiguration("clhs")), "<clhsconfiguration links=\"0\" linkgroups=\"0\">\n</clhsconfiguration>\n");
    EXPECT_EQ(written(CreateLinkConfiguration("cl")), "<clconfiguration links=\"0\" linkgroups=\"0\">\n</clconfiguration>\n");

    Model m = CreateLinkConfiguration("cxp");
    m->SetLinks(4);
    m->SetLinkGroupCount(2);
    // The master mark in the expected text follows this id, not the master port. Group 0 has id 1
    // and no master port set, yet its link on board port 0 is marked, which fits the reader's port
    // + 1. Group 1 has master port 2 and id 0, and its link on port 2 is not marked.
    m->SetMasterId(0, 1);
    m->SetSpeed(0, 6250);
    m->SetLinkCount(0, 2);
    m->SetPhyIndex(0, 0, 0), m->SetOmIndex(0, 0, 0);
    m->SetPhyIndex(0, 1, 1), m->SetOmIndex(0, 1, 1);
    m->SetPhyIndex(0, 3, 3), m->SetOmIndex(0, 3, 3);  // beyond the link count: not written
    // A speed outside the table is written empty; a link in slot 2 alone keeps its slot.
    m->SetSpeed(1, 4000);
    m->SetStreamPacketSize(1, 16384);
    m->SetMasterPhyIndex(1, 2);
    // The link count limits how many links are written, not how far the slots are searched. With a
    // count of 1, slot 0 is unset and slot 1 only half set, so both are passed over and slot 2 is
    // the one written. In group 0 slots 0 and 1 use up the count of 2 before slot 3.
    m->SetLinkCount(1, 1);
    m->SetPhyIndex(1, 2, 2), m->SetOmIndex(1, 2, 1);
    m->SetPhyIndex(1, 1, 1);  // its applet port unset: not written
    EXPECT_EQ(written(m),
              "<cxpconfiguration links=\"4\" linkgroups=\"2\">\n"
              "\t<linkgroup masterId=\"1\" speed=\"6250\" streampacketsize=\"4096\">\n"
              "\t\t<link phyIndex=\"0\" omIndex=\"0\" linkIndex=\"0\" isMaster=\"true\"/>\n"
              "\t\t<link phyIndex=\"1\" omIndex=\"1\" linkIndex=\"1\"/>\n"
              "\t</linkgroup>\n"
              "\t<linkgroup masterId=\"0\" speed=\"\" streampacketsize=\"16384\">\n"
              "\t\t<link phyIndex=\"2\" omIndex=\"1\" linkIndex=\"2\"/>\n"
              "\t</linkgroup>\n"
              "</cxpconfiguration>\n");

    // Other kinds have no root element.
    Model other = CreateLinkConfiguration("gige");
    // An unknown kind still gives a usable model with the usual defaults; only the root element is
    // missing from its text.
    other->SetLinkGroupCount(1);
    EXPECT_EQ(written(other), "\t<linkgroup masterId=\"0\" speed=\"1250\" streampacketsize=\"4096\">\n\t</linkgroup>\n");
}

// Group indexes are checked against the current group count, link slots against the fixed 4. Bad
// indexes throw, while counts above 4 are dropped without an error, so a caller has to read the
// count back to notice.
TEST(LinkConfigurationModel, AccessorBoundsAndCounts)
{
    Model m = CreateLinkConfiguration("cxp");
    EXPECT_TRUE(m->IsValid());
    // A new model has no groups, so even index 0 is refused.
    EXPECT_EQ(failure([&] { m->GetSpeed(0); }), "link group index out of bounds.");
    m->SetLinkGroupCount(5);
    EXPECT_EQ(m->GetLinkGroupCount(), 0u);
    m->SetLinkGroupCount(4);
    EXPECT_EQ(m->GetSpeed(3), 1250u);
    EXPECT_EQ(m->GetStreamPacketSize(3), 4096u);
    EXPECT_EQ(m->GetMasterPhyIndex(3), -1);
    EXPECT_EQ(failure([&] { m->SetSpeed(4, 1); }), "link group index out of bounds.");
    // -1 becomes 4294967295 as an unsigned index and has to fail the same check as 4.
    EXPECT_EQ(failure([&] { m->GetPhyIndex(static_cast<uint32_t>(-1), 0); }), "link group index out of bounds.");
    EXPECT_EQ(failure([&] { m->SetOmIndex(0, 4, 1); }), "link index out of bounds.");
    EXPECT_EQ(m->GetPhyIndex(0, 3), -1) << "slots are checked against 4, not the link count";
    m->SetLinkCount(0, 5);
    EXPECT_EQ(m->GetLinkCount(0), 0u);
    m->SetLinkCount(0, 4);
    EXPECT_EQ(m->GetLinkCount(0), 4u);
    m->SetLinks(7);
    m->ClearCounts();
    EXPECT_EQ(m->GetLinks(), 0u);
    EXPECT_EQ(m->GetLinkGroupCount(), 0u);
    // ClearCounts put group 0 out of reach; raising the count brings it back with its old link
    // count. Code that reuses a cleared model must set the fields of a group again.
    m->SetLinkGroupCount(1);
    EXPECT_EQ(m->GetLinkCount(0), 4u) << "groups keep their contents";
    EXPECT_EQ(CxpLinkConfiguration::SpeedToString(12500), "12500");
    // A speed outside the known bit rates gives empty text, which the writer puts out as speed="".
    EXPECT_EQ(CxpLinkConfiguration::SpeedToString(1000), "");
}

// GoogleTest makes a new fixture object for each test, so files written by one test are not seen
// by the next.
class LinkConfigurationFile : public ::testing::Test {
protected:
    // Only joins the names and creates nothing, so it also serves for files that must not exist.
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
    quon::testing::TempDir dir;
};

TEST_F(LinkConfigurationFile, SaveAndLoadRoundTrip)
{
    Model saved = CreateLinkConfiguration("cxp");
    saved->SetLinks(4);
    saved->SetLinkGroupCount(2);
    saved->SetMasterId(0, 0x12345678);
    saved->SetSpeed(0, 12500);
    saved->SetStreamPacketSize(0, 8192);
    saved->SetLinkCount(0, 2);
    // The file has no attribute for the master port, so the reader has to work it out again. This
    // id belongs to no board port used here, so the port returns as that of the first link, 2. In
    // group 1, id 1 goes with board port 0.
    saved->SetPhyIndex(0, 0, 2), saved->SetOmIndex(0, 0, 0), saved->SetMasterPhyIndex(0, 2);
    saved->SetPhyIndex(0, 1, 3), saved->SetOmIndex(0, 1, 1);
    saved->SetMasterId(1, 1);
    saved->SetSpeed(1, 3125);
    saved->SetLinkCount(1, 1);
    saved->SetPhyIndex(1, 0, 0), saved->SetOmIndex(1, 0, 2), saved->SetMasterPhyIndex(1, 0);
    saved->SetFileName(path("board.xml"));
    ASSERT_TRUE(saved->Save());

    quon::testing::expectWellFormedXml(path("board.xml"));

    Model loaded = CreateLinkConfiguration("cxp");
    loaded->SetFileName(path("board.xml"));
    ASSERT_TRUE(loaded->Load());
    EXPECT_TRUE(loaded->IsValid());
    // Equal text covers only what is written. The loop below adds what the text does not show: the
    // master port and the slots left unset.
    EXPECT_EQ(written(loaded), written(saved));
    EXPECT_EQ(loaded->GetLinks(), 4u);
    ASSERT_EQ(loaded->GetLinkGroupCount(), 2u);
    for (uint32_t g = 0; g < 2; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(loaded->GetMasterId(g), saved->GetMasterId(g));
        EXPECT_EQ(loaded->GetMasterPhyIndex(g), saved->GetMasterPhyIndex(g));
        EXPECT_EQ(loaded->GetSpeed(g), saved->GetSpeed(g));
        EXPECT_EQ(loaded->GetStreamPacketSize(g), saved->GetStreamPacketSize(g));
        EXPECT_EQ(loaded->GetLinkCount(g), saved->GetLinkCount(g));
        // All four slots are compared, not just the counted ones, so a value read into a slot
        // beyond the link count would show; those must be -1 on both sides.
        for (uint32_t l = 0; l < 4; ++l) {
            EXPECT_EQ(loaded->GetPhyIndex(g, l), saved->GetPhyIndex(g, l));
            EXPECT_EQ(loaded->GetOmIndex(g, l), saved->GetOmIndex(g, l));
        }
    }
}

TEST_F(LinkConfigurationFile, FailedLoadsAreReportedAndKeepWhatWasRead)
{
    Model m = CreateLinkConfiguration("cxp");
    EXPECT_FALSE(m->Load()) << "no file name";
    EXPECT_FALSE(m->Save()) << "no file name";
    // A Load without a file name returns false but does not make the model invalid, so IsValid
    // alone does not tell whether anything was loaded.
    EXPECT_TRUE(m->IsValid());

    m->SetFileName(path("missing.xml"));
    EXPECT_FALSE(m->Load());
    EXPECT_FALSE(m->IsValid());
    EXPECT_EQ(failure([&] { m->ReadXmlFile(path("missing.xml")); }), "Error opening file '" + path("missing.xml") + "' for reading!");
    // On Linux a directory can often be opened for reading and fails only at the first read, so
    // checking the open alone would not give this message.
    EXPECT_EQ(failure([&] { m->ReadXmlFile(dir.str()); }), "Error opening file '" + dir.str() + "' for reading!");
    EXPECT_EQ(failure([&] { m->ReadXmlFile(dir.write("empty.xml", "").string()); }),
              "XML file is empty: '" + path("empty.xml"));

    // The second group fails: the first stays read, the second keeps its earlier contents.
    m->SetLinkGroupCount(2);
    // 10000 differs from both the default and the value in the file, so the checks below can tell
    // a kept speed from an overwritten one.
    m->SetSpeed(1, 10000);
    dir.write("bad.xml", root("<linkgroup speed=\"5000\"><link phyIndex=\"1\" omIndex=\"1\"/></linkgroup>"
                              "<linkgroup speed=\"2500\"><link omIndex=\"1\"/></linkgroup>",
                              "links=\"2\" linkgroups=\"2\""));
    m->SetFileName(path("bad.xml"));
    EXPECT_FALSE(m->Load());
    EXPECT_FALSE(m->IsValid());
    EXPECT_EQ(m->GetSpeed(0), 5000u);
    // The group marks no master, so the port is that of its only link, 1.
    EXPECT_EQ(m->GetMasterPhyIndex(0), 1);
    EXPECT_EQ(m->GetSpeed(1), 2500u) << "set before its links were read";
    // The link is counted although its phyIndex is missing and its slot still holds -1. After a
    // failed load a counted link may therefore have no ports.
    EXPECT_EQ(m->GetLinkCount(1), 1u);
    EXPECT_EQ(m->GetPhyIndex(1, 0), -1);

    // A later good file makes the model valid again; groups it does not set keep their values.
    dir.write("good.xml", root("<linkgroup/>", "links=\"1\" linkgroups=\"1\""));
    m->SetFileName(path("good.xml"));
    EXPECT_TRUE(m->Load());
    EXPECT_TRUE(m->IsValid());
    // Both values come from bad.xml: the group in good.xml has no attributes and no links, so
    // nothing replaces them. Loading into a used model mixes old and new contents; to get the file
    // alone, start from a new model.
    EXPECT_EQ(m->GetSpeed(0), 5000u);
    EXPECT_EQ(m->GetMasterPhyIndex(0), 1);
}

TEST_F(LinkConfigurationFile, SaveFailures)
{
    Model m = CreateLinkConfiguration("cxp");
    // The folders in this path are never created, so opening the file for writing must fail. Save
    // gives just false here, while the worker's message also carries the reason.
    const std::string nowhere = path("no/such/folder.xml");
    m->SetFileName(nowhere);
    EXPECT_FALSE(m->Save());
    EXPECT_EQ(failure([&] { m->WriteXmlFile(nowhere); }),
              "Error opening file '" + nowhere +
                  "' for writing: the file cannot be created: the folder is not there (No such file or directory)");
    // On Linux this device opens normally but fails each write with "no space left". Text this
    // short can sit in the stream's buffer until a flush or close, so Save has to check the stream
    // after that point, not only after the open.
    m->SetFileName("/dev/full");
    EXPECT_FALSE(m->Save()) << "a write that fails is no success";
}

}  // namespace
