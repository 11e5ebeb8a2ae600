#pragma once
// Helpers shared by the image-file tests: deterministic pixel patterns,
// whole-file reads and the external tools used as independent readers.
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace imgtest {

// Pseudo-random bytes from a seed (the same seed gives the same bytes).
std::vector<uint8_t> patternBytes(size_t count, uint32_t seed);
std::vector<uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// Runs a shell command; returns its exit status and (optionally) its stdout.
int run(const std::string& command, std::string* output = nullptr);
// True when the program exists (absolute path or on PATH).
bool haveTool(const std::string& program);
// Debian's Python with Pillow, or empty when missing.
std::string pillowPython();
// The outside programs the comparisons read our files with are part of the
// test set-up (scripts/install-deps installs them): a missing one fails the
// test, it never skips it. ASSERT_TRUE(toolPresent("ffprobe")).
::testing::AssertionResult toolPresent(const std::string& program);
::testing::AssertionResult pillowPresent();
std::string quote(const std::filesystem::path& path);

}  // namespace imgtest
