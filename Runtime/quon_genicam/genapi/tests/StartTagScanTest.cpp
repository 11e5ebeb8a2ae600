// The scan of start tags must count what the XML reader counts on every
// well-formed document, whatever the pieces it is fed in: an undercount lets
// a crowded tag through to the reader's quadratic check, an overcount
// refuses a camera's description. Generated documents put quotes, '>', '='
// and '<' wherever XML lets them stand.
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
