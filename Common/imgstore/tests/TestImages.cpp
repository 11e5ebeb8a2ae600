/*
 * Supplies image tests with repeatable bytes, whole-file input and output, and shell access to
 * outside programs. Tool lookups rest on run, except that a program given as a path is checked
 * directly. The Pillow lookup is made once and kept for the life of the process, and the two
 * assertion helpers turn a missing tool into a failure that names the install script.
 */
#include "TestImages.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace imgtest {

std::vector<uint8_t> patternBytes(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    // Seed 0 starts at state 1, because the xorshift steps below would turn a zero state into zero
    // for good.
    uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = uint8_t(state >> 7);
    }
    return bytes;
}

std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

int run(const std::string& command, std::string* output)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> chunk;
    size_t n;
    // The pipe is drained even when no output is wanted, so a talkative child neither blocks nor
    // dies of a closed pipe.
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        if (output)
            output->append(chunk.data(), n);
    int status = ::pclose(pipe);
    // A child ended by a signal gives -1, as does a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveTool(const std::string& program)
{
    // A slash means a path, tested without the shell; a bare name is looked up on PATH.
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0;
    return run("command -v " + program + " >/dev/null 2>&1") == 0;
}

std::string pillowPython()
{
    static const std::string python = [] {
        const std::string candidate = "/usr/bin/python3";
        if (haveTool(candidate) && run(candidate + " -c 'import PIL' >/dev/null 2>&1") == 0)
            return candidate;
        return std::string();
    }();
    return python;
}

::testing::AssertionResult toolPresent(const std::string& program)
{
    if (haveTool(program))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << program << " missing: scripts/install-deps installs it";
}

::testing::AssertionResult pillowPresent()
{
    if (!pillowPython().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "/usr/bin/python3 with Pillow missing: scripts/install-deps installs it";
}

std::string quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace imgtest
