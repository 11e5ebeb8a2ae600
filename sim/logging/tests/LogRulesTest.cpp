// The dispatcher's rule language and its one-line record form.
#include "LogRules.h"
#include "RecordLine.h"

#include <gtest/gtest.h>

using namespace quon::sim::logging;

namespace {

TEST(LogRules, PatternMatching)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // "quon.*" does not match "quon" because the dot is literal, while "*" matches even the empty
    // name. The long run of 'a' makes the matcher back up at each character before it fails.
    const Case cases[] = {
        {"*", "", true},
        {"*", "quon.tavrik.lib", true},
        {"quon.*", "quon.tavrik.lib", true},
        {"quon.*", "quon", false},
        {"quon.*", "xquon.a", false},
        {"quon.tavrik.lib", "quon.tavrik.lib", true},
        {"quon.tavrik.lib", "quon.tavrik.libx", false},
        {"*.lib", "quon.imgstore.lib", true},
        {"quon.*.lib", "quon.imgstore.lib", true},
        {"quon.*.lib", "quon.imgstore.lib.x", false},
        {"a*a*a", "aaaa", true},
        {"a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaac", false},
        {"**", "x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.matches, matchesPattern(c.pattern, c.name)) << c.pattern << " ~ " << c.name;
}

TEST(LogRules, FirstMatchingRuleWinsAndUnmatchedNamesAreSilent)
{
    auto rules = parseLevelRules(" quon.tavrik.lib=1 , quon.*=4,,GsServiceConnection=0");
    ASSERT_TRUE(rules);
    // Three rules from four comma-separated parts: the empty one is skipped, and the spaces around
    // the first two are trimmed.
    ASSERT_EQ(3u, rules->size());
    EXPECT_EQ(1, thresholdFor(*rules, "quon.tavrik.lib"));
    EXPECT_EQ(4, thresholdFor(*rules, "quon.tavrik.ZuControl"));
    EXPECT_EQ(1, thresholdFor(*rules, "GsServiceConnection"));  // 0 counts as 1
    EXPECT_EQ(kSilent, thresholdFor(*rules, "other"));
    // An empty rule list silences each name, the same as a list without a match.
    EXPECT_EQ(kSilent, thresholdFor({}, "quon.tavrik.lib"));
}

TEST(LogRules, MalformedTextIsRefusedWhole)
{
    // In order: level too high, level below zero, no pattern, no '=', no level, trailing
    // characters, and a good entry followed by a bad one, which shows that nothing is kept from a
    // partly valid text.
    for (const char* text : {"quon=8", "quon=-1", "=3", "quon", "quon=", "quon=3x", "a=1,b"}) {
        std::string bad;
        EXPECT_FALSE(parseLevelRules(text, &bad)) << text;
        EXPECT_FALSE(bad.empty()) << text;
    }
    // Empty text is not an error: it gives a list without rules, unlike nullopt for malformed
    // text.
    auto empty = parseLevelRules("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(RecordLine, OneLineWithTimeNameLevelAndEscapedText)
{
    // 2026-12-14 09:30:01.000042 UTC
    const int64_t t = 1797240601LL * 1000000 + 42;
    // The 42 microseconds must be padded to six digits, or they would read as .42 of a second.
    EXPECT_EQ("2026-12-14T09:30:01.000042Z quon.tavrik.lib 5 thread-id=7,error=-5|Failed\n",
              formatRecordLine(t, "quon.tavrik.lib", 5, "thread-id=7,error=-5|Failed"));
    // Only the escape byte itself is replaced; the "[31m" after it is printable and stays,
    // harmless to a terminal without that byte.
    EXPECT_EQ("1970-01-01T00:00:00.000000Z n 1 a\\nb\\r\\tc\\x1b[31m\\x7f\n",
              formatRecordLine(0, "n", 1, "a\nb\r\tc\x1b[31m\x7f"));
}

}  // namespace
