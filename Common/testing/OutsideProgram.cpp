/*
 * Looks programs up by path or along PATH, and turns the exit status of an xmllint run into a test
 * expectation.
 */
#include "OutsideProgram.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace quon::testing {

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so the string is closed, the quote escaped
    // and the string reopened: it's becomes 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

bool programInstalled(const std::string& name)
{
    if (name.empty())
        return false;
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    // Empty PATH entries, which a shell reads as the current folder, are passed over.
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0)
            return true;
    return false;
}

void expectWellFormedXml(const std::filesystem::path& file)
{
    const char* configured = std::getenv("QUON_XMLLINT_PROGRAM");
    const std::string program = configured && *configured ? configured : "xmllint";
    // When the program is missing this returns from this function only, so the caller runs on.
    QUON_SKIP_WITHOUT_PROGRAM(program);
    const std::string lint = quoted(program) + " --noout " + quoted(file.string());
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(std::system(lint.c_str()), 0) << lint << "\n" << text.str();
}

}  // namespace quon::testing
