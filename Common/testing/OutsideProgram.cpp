#include "OutsideProgram.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quon::testing {

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

bool haveProgram(const std::string& program)
{
    return !program.empty() && std::system(("command -v " + quoted(program) + " >/dev/null 2>&1").c_str()) == 0;
}

void expectWellFormedXml(const std::filesystem::path& file)
{
    const char* configured = std::getenv("QUON_XMLLINT_PROGRAM");
    const std::string program = configured && *configured ? configured : "xmllint";
    QUON_SKIP_WITHOUT_PROGRAM(program, "libxml2-utils");
    const std::string lint = quoted(program) + " --noout " + quoted(file.string());
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(std::system(lint.c_str()), 0) << lint << "\n" << text.str();
}

}  // namespace quon::testing
