// The scan of start tags must count what the XML reader counts on every
// well-formed document, whatever the pieces it is fed in: an undercount lets
// a crowded tag through to the reader's quadratic check, an overcount
// refuses a camera's description. Generated documents put quotes, '>', '='
// and '<' wherever XML lets them stand.
#include "DescriptionEncoding.h"
#include "TagCounts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using GenApi::engine::StartTagScan;
using namespace quon::genicam::testing;

TEST(StartTagScanTest, CountsWhatTheReaderCountsOnGeneratedDocumentsInAnyPieces)
{
    std::mt19937 cutter(7);
    int checked = 0;
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        const std::string xml = XmlDocumentMaker(seed).Make();
        const int most = ReaderTagCount(xml).most;
        ASSERT_GE(most, 0) << "the maker wrote a document the reader refuses (seed " << seed << "):\n" << xml;
        ++checked;
        // Whole, cut at every place once, and in random pieces.
        std::vector<std::vector<size_t>> cutsList{{}};
        for (size_t at = 1; at < xml.size() && seed <= 200; ++at)
            cutsList.push_back({at});
        std::vector<size_t> random;
        for (size_t at = 0; at < xml.size(); at += std::uniform_int_distribution<size_t>(1, 9)(cutter))
            if (at > 0)
                random.push_back(at);
        cutsList.push_back(random);
        for (const std::vector<size_t>& cuts : cutsList) {
            ASSERT_TRUE(ScanPasses(xml, static_cast<uint32_t>(most), cuts))
                << "counted more than the reader's " << most << " (seed " << seed << ", " << cuts.size() << " cuts):\n"
                << xml;
            if (most > 0) {
                ASSERT_FALSE(ScanPasses(xml, static_cast<uint32_t>(most - 1), cuts))
                    << "counted fewer than the reader's " << most << " (seed " << seed << ", " << cuts.size()
                    << " cuts):\n"
                    << xml;
            }
        }
    }
    EXPECT_EQ(checked, 3000);
}

TEST(StartTagScanTest, CrowdedTagsAreFoundWhereverTheyStand)
{
    const std::string crowded = "<t a0='1' a1=\"2\" a2='>' a3='=' a4=\"'\"/>";  // five attributes
    const struct {
        const char* what;
        std::string xml;
        bool refused;
    } rows[] = {
        {"the root", "<R" + crowded.substr(2), true},
        {"an element", "<R>" + crowded + "</R>", true},
        {"after a comment with quotes", "<R><!-- ' \" -->" + crowded + "</R>", true},
        {"after CDATA", "<R><![CDATA[ ' \" <a> ]]>" + crowded + "</R>", true},
        {"after a document type with a subset", "<!DOCTYPE R [<!ENTITY e \"]>'\"><!-- ]> -->]><R>" + crowded + "</R>", true},
        {"inside a comment", "<R><!--" + crowded + "--></R>", false},
        {"inside CDATA", "<R><![CDATA[" + crowded + "]]></R>", false},
        {"inside an instruction", "<R><?pi " + crowded + "?></R>", false},
        {"inside an end tag's neighbour text", "<R>a=b=c=d=e=f</R>", false},
    };
    for (const auto& row : rows) {
        StartTagScan scan(4);
        EXPECT_EQ(!scan.Feed(row.xml.data(), row.xml.size()), row.refused) << row.what;
    }
}

// Written in every encoding the reader decodes, with and without a mark and
// a declaration: the scan refuses what it cannot read as the reader decodes
// it (naming the encoding), and counts exactly where it reads.
TEST(StartTagScanTest, ReadsADocumentOnlyInAnEncodingItReadsAsTheReaderDoes)
{
    const auto& choices = DocumentEncodingChoices();
    int refused = 0, counted = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        const std::string made = XmlDocumentMaker(seed).Make();
        for (size_t choice = 0; choice < choices.size(); ++choice) {
            for (uint8_t form = 0; form < 4; ++form) {
                const uint8_t selector = static_cast<uint8_t>(choice << 2 | form);
                const std::string xml = EncodedDocument(selector, made);
                const ReaderTags tags = ReaderTagCount(xml);
                StartTagScan scan(UINT32_MAX);
                if (!scan.Feed(xml.data(), xml.size()) || !scan.Finish()) {
                    ASSERT_EQ(scan.Refused(), StartTagScan::Refusal::kEncoding);
                    EXPECT_FALSE(scan.Encoding().empty());
                    ++refused;
                    continue;
                }
                ASSERT_TRUE(tags.encoding.empty() || GenApi::engine::ReadsAsAscii(tags.encoding))
                    << "read a document the reader decodes as " << tags.encoding << " (" << choices[choice].declared
                    << ", form " << int(form) << ")";
                // A document that is byte for byte the same over ASCII reads alike.
                const bool plain = !choices[choice].name || GenApi::engine::ReadsAsAscii(choices[choice].name);
                if (plain && (!(form & 2) || GenApi::engine::ReadsAsAscii(choices[choice].declared))) {
                    ASSERT_GE(tags.most, 0) << choices[choice].declared << ", form " << int(form) << ":\n" << xml;
                }
                if (tags.most < 0)
                    continue;
                ++counted;
                ASSERT_TRUE(ScanPasses(xml, static_cast<uint32_t>(tags.most), {}));
                if (tags.most > 0 && tags.allKept) {
                    ASSERT_FALSE(ScanPasses(xml, static_cast<uint32_t>(tags.most - 1), {}));
                }
            }
        }
    }
    // Each encoding that is not ASCII's byte for byte is refused wherever the
    // reader tells it by the first bytes: UTF-16 marked or declared, UCS-4
    // and EBCDIC declared (the reader knows no mark of UCS-4, and reads a
    // document that starts with one as UTF-8: NUL bytes the check refuses).
    const struct {
        const char* name;
        std::vector<uint8_t> forms;
    } signed_[] = {{"UTF-16LE", {1, 2, 3}}, {"UTF-16BE", {1, 2, 3}}, {"UTF-32LE", {2}}, {"UTF-32BE", {2}},
                   {"UCS-4-2143", {2}},     {"UCS-4-3412", {2}},     {"IBM037", {2, 3}}};
    for (const auto& [name, forms] : signed_) {
        for (size_t choice = 0; choice < choices.size(); ++choice) {
            if (!choices[choice].name || std::string(choices[choice].name) != name)
                continue;
            for (uint8_t form : forms) {
                const std::string xml = EncodedDocument(static_cast<uint8_t>(choice << 2 | form), "<R a='1'/>");
                StartTagScan scan(UINT32_MAX);
                EXPECT_FALSE(scan.Feed(xml.data(), xml.size()) && scan.Finish()) << name << ", form " << int(form);
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(counted, 0);
}
