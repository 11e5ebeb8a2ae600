// Header values of configuration files: quoting, empty values, keys that
// straddle two reads of the file, and values that do not fit.
#include "TempDir.h"
#include "init/McfHeader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

using quon::runtime::init::readMcfHeaderValue;
using namespace std::literals;

namespace {

std::string writeFile(const quon::testing::TempDir& dir, const std::string& content)
{
    const std::string path = (dir.path() / "config.mcf").string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

}  // namespace

TEST(McfHeader, ValueForms)
{
    quon::testing::TempDir dir;
    const struct {
        std::string_view content;
        bool found;
        const char* value;
    } cases[] = {
        {"Hersteller=Quon;HapName=Zarnex_A1;", true, "Zarnex_A1"},
        {"HapName='Zarnex A1';", true, "Zarnex A1"},
        {"HapName='';", true, ""},
        {"HapName=';", false, ""},
        {"HapName='abc;", false, ""},
        {"HapName=;", false, ""},
        {"HapName=abc", false, ""},
        {"Other=1;", false, ""},
        {"HapName=first;HapName=second;", true, "first"},
        {"  HapName=indented;", true, "indented"},
        {"Typ=x; HapName=after;", true, "after"},
        {"Typ=x;\r\nHapName=crlf;\r\n", true, "crlf"},
        // A key is whole: never the end of another key, nor text inside a value.
        {"XHapName=inside;", false, ""},
        {"Note='HapName=inside';", false, ""},
        {"XHapName=inside;\nHapName=own;", true, "own"},
        // A value ends with its line: without its ';' the line is not taken.
        {"HapName='Zarnex_A1'\nVersion='3.0';", false, ""},
        {"HapName=a\n;", false, ""},
        {"HapName='a\nb';", false, ""},
        {"HapName=abc\nHapName=later;", false, ""},  // the first line with the key decides
        // A zero byte would cut the value the caller sees: refused, not cut.
        {"HapName=libA.so\0../libB.so;"sv, false, ""},
        {"HapName='libA.so\0x';"sv, false, ""},
        {"Note=a\0b;HapName=after;"sv, true, "after"},  // a zero before the key does not hide it
    };
    for (const auto& c : cases) {
        const std::string path = writeFile(dir, std::string(c.content));
        char value[64] = "untouched";
        EXPECT_EQ(readMcfHeaderValue(path.c_str(), "HapName=", value, sizeof value), c.found) << c.content;
        EXPECT_STREQ(value, c.value) << c.content;
    }
}

TEST(McfHeader, MissingFileAndArguments)
{
    char value[16] = "x";
    EXPECT_FALSE(readMcfHeaderValue("/nonexistent/config.mcf", "HapName=", value, sizeof value));
    EXPECT_STREQ(value, "");
    EXPECT_FALSE(readMcfHeaderValue(nullptr, "HapName=", value, sizeof value));
    EXPECT_FALSE(readMcfHeaderValue("", "HapName=", value, sizeof value));
}

TEST(McfHeader, ValueTooLongIsNotCut)
{
    quon::testing::TempDir dir;
    const std::string path = writeFile(dir, "HapName=/opt/applets/libZarnex_A1.so;");
    char small[8];
    EXPECT_FALSE(readMcfHeaderValue(path.c_str(), "HapName=", small, sizeof small))
        << "a cut path could name another file";
    char exact[sizeof "/opt/applets/libZarnex_A1.so"];
    EXPECT_TRUE(readMcfHeaderValue(path.c_str(), "HapName=", exact, sizeof exact));
    EXPECT_STREQ(exact, "/opt/applets/libZarnex_A1.so");
}

TEST(McfHeader, LongLinesBeforeAndAroundTheKey)
{
    quon::testing::TempDir dir;
    for (size_t before : {size_t{10}, size_t{4090}, size_t{6140}, size_t{70000}}) {
        std::string content(before, '#');
        content += "\nVersion=5.8.2;";
        content += std::string(100, '#');
        const std::string path = writeFile(dir, content);
        char value[32];
        EXPECT_TRUE(readMcfHeaderValue(path.c_str(), "Version=", value, sizeof value)) << before;
        EXPECT_STREQ(value, "5.8.2") << before;
    }
    // A key line too long to read whole is refused, whatever follows.
    const std::string path = writeFile(dir, "Version=1" + std::string(70000, '0') + ";\nVersion=2;");
    char value[32];
    std::string note;
    EXPECT_FALSE(readMcfHeaderValue(path.c_str(), "Version=", value, sizeof value, &note));
    EXPECT_EQ(note.substr(note.size() - 11), "is too long") << note;
}

// Why a line that holds the key is not taken, as the failure records name it:
// its number, its text (control bytes shown as '?') and the fault.
TEST(McfHeader, NotesNameTheLine)
{
    quon::testing::TempDir dir;
    const struct {
        std::string content;
        std::string note;
    } cases[] = {
        {"[Kamerasektion]\nHapName='Zarnex_A1'\nVersion='3.0';\n", "line 2 (HapName='Zarnex_A1') has no ';'"},
        {"HapName='Zarnex_A1'\r\n", "line 1 (HapName='Zarnex_A1') has no ';'"},
        {"HapName=;", "line 1 (HapName=;) has an empty value"},
        {"\nHapName='x;", "line 2 (HapName='x;) has a quote that is not closed"},
        {"HapName=a\tb\x01", "line 1 (HapName=a?b?) has no ';'"},
        {"HapName=" + std::string(100, 'a') + ";",
         "line 1 (HapName=" + std::string(72, 'a') + "...) has a value too long to take"},
        {"Other=1;\n", ""},
    };
    for (const auto& c : cases) {
        const std::string path = writeFile(dir, c.content);
        char value[64];
        std::string note = "untouched";
        EXPECT_FALSE(readMcfHeaderValue(path.c_str(), "HapName=", value, sizeof value, &note)) << c.content;
        EXPECT_EQ(note, c.note) << c.content;
    }
}

// A configuration that is a pipe is refused at once: the reader neither
// waits for a writer nor reads without end. (Its descriptor's close-on-exec
// is the stream's own: see the file-size limit's tests.)
TEST(McfHeader, APipeIsRefusedWithoutWaiting)
{
    quon::testing::TempDir dir;
    const std::filesystem::path fifo = dir.path() / "config.mcf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<int> found{-1};
    std::thread reader([&] {
        char value[32];
        found = readMcfHeaderValue(fifo.c_str(), "HapName=", value, sizeof value) ? 1 : 0;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (found < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (found < 0) {
        // Let the reader go before failing.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    reader.join();
    EXPECT_EQ(found, 0) << "-1: the reader waited for a writer";
}
