/*
 * Parses level rules, matches logger names against their patterns and picks a threshold.
 * parseLevelRules keeps the order of the text, and thresholdFor depends on it because it stops at
 * the first match.
 */
#include "LogRules.h"

#include <charconv>

namespace quon::sim::logging {
namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::vector<LevelRule>> parseLevelRules(std::string_view text, std::string* badEntry)
{
    std::vector<LevelRule> rules;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view entry = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (entry.empty())
            continue;
        // The last '=' splits the entry, so a pattern may contain one: "a=b=3" gives pattern "a=b"
        // and level 3.
        size_t eq = entry.rfind('=');
        std::string_view pattern = eq == std::string_view::npos ? std::string_view() : trim(entry.substr(0, eq));
        std::string_view level = eq == std::string_view::npos ? std::string_view() : trim(entry.substr(eq + 1));
        int32_t value = -1;
        auto parsed = std::from_chars(level.data(), level.data() + level.size(), value);
        // from_chars stops at the first character it cannot use and still reports success, so "3x"
        // is caught only by comparing the end pointer.
        if (pattern.empty() || level.empty() || parsed.ec != std::errc() || parsed.ptr != level.data() + level.size() ||
            value < 0 || value > kSilent) {
            if (badEntry)
                *badEntry = std::string(entry);
            return std::nullopt;
        }
        rules.push_back({std::string(pattern), value == 0 ? 1 : value});
    }
    return rules;
}

bool matchesPattern(std::string_view pattern, std::string_view name)
{
    // Greedy glob with one back-track point: linear enough for logger names.
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // Lets the last '*' take one more character and tries again. For "a*b" and "acb", 'b'
            // fails against 'c', the star takes 'c', and 'b' then matches.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which can match nothing, may remain: "quon.*" matches
    // "quon.".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

int32_t thresholdFor(const std::vector<LevelRule>& rules, std::string_view name)
{
    for (const auto& rule : rules)
        if (matchesPattern(rule.pattern, name))
            return rule.threshold;
    return kSilent;
}

}  // namespace quon::sim::logging
