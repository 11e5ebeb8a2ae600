#pragma once
// Level rules of the logging dispatcher: "name=level" entries separated by
// commas, where a name may hold '*' for any run of characters
// ("quon.tavrik.lib=1,quon.*=4,*=7"). The first rule whose pattern matches a
// logger name gives its threshold; a name that no rule matches is silent (7).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quon::sim::logging {

constexpr int32_t kSilent = 7;

struct LevelRule {
    std::string pattern;
    int32_t threshold;
};

// Parses a rule text. Empty entries are skipped; levels are 0..7 (0 counts as
// 1, since every record level is at least 1). Malformed entries make the whole
// text fail; badEntry then names the first of them.
std::optional<std::vector<LevelRule>> parseLevelRules(std::string_view text, std::string* badEntry = nullptr);

// '*' matches any run of characters (also none); everything else literally.
bool matchesPattern(std::string_view pattern, std::string_view name);

int32_t thresholdFor(const std::vector<LevelRule>& rules, std::string_view name);

}  // namespace quon::sim::logging
