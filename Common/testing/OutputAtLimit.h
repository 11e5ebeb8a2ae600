#pragma once
// A program whose standard output is a file at the user's `ulimit -f`: the
// lines a library prints there must not end it.
#include <cstddef>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace quon::testing {

// In a child process: standard output becomes `file`, made to hold `held`
// bytes and opened as a shell's `>>` opens it (`append`) or as a program that
// wrote those bytes itself leaves it; then the file-size limit becomes
// `limit` with SIGXFSZ at its default. False when the file cannot be made.
bool standardOutputAtLimit(const std::filesystem::path& file, size_t held, bool append, rlim_t limit);

// What a child printed after the `held` bytes ("" when nothing).
std::string printedAfter(const std::filesystem::path& file, size_t held);

// The longest run of whole lines of `text` that fits in `room` bytes.
std::string wholeLinesWithin(const std::string& text, size_t room);

}  // namespace quon::testing
