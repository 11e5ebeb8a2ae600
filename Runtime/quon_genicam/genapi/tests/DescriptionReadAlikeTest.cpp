// The loader's check and the engine must read a description alike: what the
// check learns of a node (the pOffset its index reads) is found again in
// the engine by the node's name. Each document here once made the two read
// it differently, so that a circle of reads went unseen and the first read
// ran the engine out of stack; each must now be refused at loading. And the
// XML reader's own complaints (a broken encoding) reach no stderr.
#include "GenApi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace GenApi;

namespace {

// A description with B read through an index of the node named A (or a
// structure's entry E), which B itself reads: a circle when the pOffset is
// seen.
std::string document(const std::string& head, const std::string& nodes)
{
    return "<?xml version=\"1.0\"?>\n" + head +
           "<Category Name=\"Root\"><pFeature>B</pFeature></Category><Port Name=\"Device\"/>" + nodes +
           "<Integer Name=\"Idx\"><Value>1</Value></Integer><Integer Name=\"Z\"><Value>1</Value></Integer>"
           "</RegisterDescription>";
}

std::string refusal(const std::string& xml)
{
    try {
        CNodeMapRef map;
        map._LoadXMLFromString(gcstring(xml));
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    }
    return "";
}

}  // namespace

TEST(DescriptionReadAlikeTest, DocumentsTheCheckOnceReadOtherwiseAreRefused)
{
    const std::string structure = "<Address>0</Address><Length>4</Length><pPort>Device</pPort>";
    const struct {
        const char* what;
        std::string xml;
        const char* refused;
    } rows[] = {
        {"a second node of the structure's name",
         document("<RegisterDescription>",
                  "<StructReg Name=\"A\">" + structure + "<pIndex pOffset=\"B\">Idx</pIndex><StructEntry Name=\"E\">"
                  "<Bit>0</Bit></StructEntry></StructReg><Integer Name=\"A\"><Value>0</Value></Integer>"
                  "<Integer Name=\"B\"><pValue>E</pValue></Integer>"),
         "more than one node named 'A'"},
        {"a second node of the structure's name, nested in another node",
         document("<RegisterDescription>",
                  "<StructReg Name=\"A\">" + structure + "<pIndex pOffset=\"B\">Idx2</pIndex><StructEntry Name=\"E\">"
                  "<Bit>0</Bit></StructEntry></StructReg><Integer Name=\"B\"><pValue>E</pValue></Integer>"
                  "<Integer Name=\"Idx2\"><Value>1</Value><Integer Name=\"A\"><Value>0</Value></Integer></Integer>"),
         "more than one node named 'A'"},
        {"a Name on a nameless structure's index",
         document("<RegisterDescription>",
                  "<StructReg>" + structure + "<pIndex Name=\"V\" pOffset=\"B\">Idx</pIndex><StructEntry Name=\"E\">"
                  "<Bit>0</Bit></StructEntry></StructReg><Integer Name=\"B\"><pValue>E</pValue></Integer>"),
         "reads a value from itself"},
        {"a prefixed pOffset beside the index's own",
         document("<RegisterDescription xmlns:x=\"urn:x\">",
                  "<IntReg Name=\"A\"><pIndex pOffset=\"B\" x:pOffset=\"Z\">Idx</pIndex>" + structure +
                  "</IntReg><Integer Name=\"B\"><pValue>A</pValue></Integer>"),
         "reads a value from itself"},
        {"a prefixed Name beside the node's own",
         document("<RegisterDescription xmlns:x=\"urn:x\">",
                  "<IntReg Name=\"A\" x:Name=\"Z\"><pIndex pOffset=\"B\">Idx</pIndex>" + structure +
                  "</IntReg><Integer Name=\"B\"><pValue>A</pValue></Integer>"),
         "reads a value from itself"},
        {"a Name of a declared type, trimmed by the reader alone",
         document("<!DOCTYPE RegisterDescription [ <!ATTLIST IntReg Name NMTOKEN #IMPLIED> ]>\n<RegisterDescription>",
                  "<IntReg Name=\" A\"><pIndex pOffset=\"B\">Idx</pIndex>" + structure +
                  "</IntReg><Integer Name=\"B\"><pValue> A</pValue></Integer>"),
         "declares attributes in its document type"},
        {"a prefixed root", "<g:RegisterDescription xmlns:g=\"urn:g\"><g:Category Name=\"Root\"/></g:RegisterDescription>",
         "no RegisterDescription root"},
    };
    for (const auto& row : rows) {
        const std::string text = refusal(row.xml);
        EXPECT_NE(text.find(row.refused), std::string::npos) << row.what << ": " << text.substr(0, 300);
    }
}

namespace {

std::string utf16le(const std::string& ascii, bool mark)
{
    std::string out = mark ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

}  // namespace

// The scan of start tags reads bytes below 0x80 as ASCII: a document the
// reader decodes otherwise is refused by its encoding's name before it is
// read, so that a comment read as quotes hides no crowded tag after it.
TEST(DescriptionReadAlikeTest, DocumentsInEncodingsTheScanCannotReadAreRefusedByName)
{
    std::string crowded = "<Extension";
    for (int i = 0; i < 300; ++i)
        crowded += " a" + std::to_string(i) + "=\"1\"";
    crowded += "/>";
    const std::string body = "<RegisterDescription><!--\"--><Category Name=\"Root\"/><Port Name=\"Device\"/>"
                             "<IntReg Name=\"R\">" + crowded + "</IntReg></RegisterDescription>";
    const std::string declared = "<?xml version=\"1.0\" encoding=\"";
    const struct {
        const char* what;
        std::string xml;
        const char* refused;
    } rows[] = {
        {"UTF-16LE with a mark", utf16le(body, true), "UTF-16LE"},
        {"UTF-16LE with a declaration", utf16le(declared + "UTF-16\"?>" + body, false), "UTF-16LE"},
        {"UTF-16BE with a mark", std::string("\xFE\xFF", 2) + std::string(1, '\0') + "<", "UTF-16BE"},
        {"UCS-4 little-endian", std::string("<\0\0\0?\0\0\0", 8), "UCS-4LE"},
        {"UCS-4 big-endian", std::string("\0\0\0<\0\0\0?", 8), "UCS-4BE"},
        {"EBCDIC (\"<?xm\" in its bytes)", "\x4C\x6F\xA7\x94" + body, "EBCDIC"},
        {"a declared multi-byte encoding whose later bytes reuse ASCII's", declared + "Shift_JIS\"?>" + body, "Shift_JIS"},
        {"a declared stateful encoding", declared + "ISO-2022-JP\"?>" + body, "ISO-2022-JP"},
        {"a declared UTF-7", declared + "UTF-7\"?>" + body, "UTF-7"},
        {"two encodings declared", "<?xml version=\"1.0\" encoding=\"UTF-8\" encoding='UTF-16'?>" + body,
         "cannot read"},
        {"a declaration without its end", "<?xml version=\"1.0\" encoding=\"UTF-8\"" + std::string(2000, ' ') + body,
         "cannot read"},
        {"a NUL byte", std::string("<RegisterDescription>\0<!--", 25) + body, "NUL byte at byte 21"},
        {"UTF-8 read whole: the crowded tag", body, "more than 256 attributes"},
        {"ISO-8859-1 read whole: the crowded tag", declared + "ISO-8859-1\"?>" + body, "more than 256 attributes"},
        {"windows-1252 read whole: the crowded tag", declared + "windows-1252\"?>" + body, "more than 256 attributes"},
        {"UTF-8 with a mark read whole: the crowded tag", "\xEF\xBB\xBF" + declared + "utf-8\"?>" + body,
         "more than 256 attributes"},
    };
    for (const auto& row : rows) {
        const std::string text = refusal(row.xml);
        EXPECT_NE(text.find(row.refused), std::string::npos) << row.what << ": " << text.substr(0, 300);
    }
}

// The engine leaves an element it does not know out of its document, with
// all it holds: a node there is no node, and its name is free.
TEST(DescriptionReadAlikeTest, NodesInsideAnElementTheEngineLeavesOutAreNotNodes)
{
    const std::string xml = document("<RegisterDescription>",
                                     "<Integer Name=\"B\"><Extension><Integer Name=\"B\"><Value>9</Value></Integer>"
                                     "<Vendor><Integer Name=\"Idx\"/></Vendor></Extension><Value>7</Value></Integer>"
                                     "<Junk><Integer Name=\"Z\"/></Junk>");
    EXPECT_EQ(refusal(xml), "");
    CNodeMapRef map;
    map._LoadXMLFromString(gcstring(xml));
    ASSERT_NE(map._GetNode("B"), nullptr);
    EXPECT_EQ(CIntegerPtr(map._GetNode("B"))->GetValue(), 7);
    // Nested in a node the engine builds, a second node of the name is still refused.
    EXPECT_NE(refusal(document("<RegisterDescription>",
                               "<Integer Name=\"B\"><Integer Name=\"B\"><Value>9</Value></Integer><Value>7</Value>"
                               "</Integer>"))
                  .find("more than one node named 'B'"),
              std::string::npos);
}

TEST(DescriptionReadAlikeTest, TheReadersComplaintsReachNoStandardError)
{
    // Bytes its declared encoding cannot convert, and a document that is
    // not well-formed: both refused, in the exception's text alone.
    const std::string documents[] = {
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<RegisterDescription ToolTip=\"\x81\"><Category Name=\"Root\"/>"
        "<Port Name=\"Device\"/></RegisterDescription>\n",
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<RegisterDescription/>",
        "<RegisterDescription><Category Name=\"Root\"></RegisterDescription>",
    };
    std::FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(dup2(fileno(captured), STDERR_FILENO), 0);
    std::string texts;
    int refused = 0;
    for (const std::string& xml : documents) {
        const std::string text = refusal(xml);
        refused += text.empty() ? 0 : 1;
        texts += text + "\n";
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    const long written = std::ftell(captured) >= 0 ? (std::fseek(captured, 0, SEEK_END), std::ftell(captured)) : -1;
    std::fclose(captured);
    EXPECT_EQ(written, 0) << "bytes on stderr; the refusals: " << texts;
    EXPECT_EQ(refused, 3) << texts;
}
