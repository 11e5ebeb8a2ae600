// The location a CoaXPress camera's manifest entry names for its description.
#include "CxpDescriptionUrl.h"

#include <gtest/gtest.h>

namespace quon::genicam {
namespace {

// Runs ParseDescriptionUrl over a table of URLs and compares its verdict and, for accepted ones,
// the start and length it extracts. Both numbers are hexadecimal without a prefix, so "8000" must
// give 0x8000. A query after the length is ignored, even an empty one.
TEST(CxpDescriptionUrl, FormsOfTheStandardAndWhatIsRefused)
{
    struct Row {
        const char* url;
        bool ok;
        uint32_t start, length;
    };
    const Row rows[] = {
        {"Local:cam.zip;8000;1A2B", true, 0x8000, 0x1A2B},
        {"local:cam.xml;100000;1a2b", true, 0x100000, 0x1A2B},
        {"LOCAL:cam.xml;10;20", true, 0x10, 0x20},
        {"Local:cam.xml;100000;40?SchemaVersion=1.1.0", true, 0x100000, 0x40},
        {"local:///cam.xml;ffffffff;ffffffff?SchemaVersion=1.0.0", true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"Local:cam.xml;10;20?", true, 0x10, 0x20},
        {"Local:cam.xml;100000;?SchemaVersion=1.1.0", false, 0, 0},  // no length before the query
        {"Local:cam.xml;100000?SchemaVersion=1.1.0;40", false, 0, 0},
        {"Local:cam.xml;100000;40 ?SchemaVersion=1.1.0", false, 0, 0},
        {"Local:cam.xml;100000", false, 0, 0},
        {"Local:cam.xml;0x10;40", false, 0, 0},
        {"Local:cam.xml;100000000;40", false, 0, 0},  // more than 32 bits
        {" Local:cam.xml;10;20", false, 0, 0},
        {"Localx:cam.xml;10;20", false, 0, 0},
        {"http://example.invalid/cam.xml?SchemaVersion=1.1.0", false, 0, 0},
        {"local", false, 0, 0},
    };
    for (const Row& row : rows) {
        // No accepted row expects 7, so a parser that returns true without writing both outputs
        // fails the comparisons below.
        uint32_t start = 7, length = 7;
        EXPECT_EQ(ParseDescriptionUrl(row.url, start, length), row.ok) << row.url;
        // The zeros in the refused rows are only fillers. What the outputs hold after a refusal is
        // not checked.
        if (!row.ok)
            continue;
        EXPECT_EQ(start, row.start) << row.url;
        EXPECT_EQ(length, row.length) << row.url;
    }
}

}  // namespace
}  // namespace quon::genicam
