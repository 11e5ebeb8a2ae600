#pragma once
// The libraries' own sources, for tests that check a rule over all of them.
#include <filesystem>
#include <string>
#include <vector>

namespace quon::testing {

// The .cpp and .h files below Runtime, Common and sim of the source tree
// (tests, fuzz targets and test support aside; `exempt`, the rule's own
// file, too).
std::vector<std::filesystem::path> librarySources(const std::filesystem::path& sourceDir, const std::string& exempt);

std::string contentsOf(const std::filesystem::path& file);

}  // namespace quon::testing
