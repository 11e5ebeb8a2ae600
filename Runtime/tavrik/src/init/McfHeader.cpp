#include "init/McfHeader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace quon::runtime::init {

namespace {

constexpr std::size_t WindowSize = 4096;  // bytes of file plus a terminating zero
constexpr std::size_t KeptBytes = 2048;   // carried over from one window into the next

struct FileCloser {
    void operator()(std::FILE* file) const { (void)std::fclose(file); }  // read only
};

enum class Search { NotHere, Found, Refused };

// The value after the first occurrence of key in the window.
Search findValue(std::string_view window, std::string_view key, std::string_view& value)
{
    const std::size_t at = window.find(key);
    if (at == std::string_view::npos)
        return Search::NotHere;
    const std::size_t start = at + key.size();
    const std::size_t end = window.find(';', start);
    if (end == std::string_view::npos)
        return Search::NotHere;
    value = window.substr(start, end - start);
    if (value.empty())
        return Search::Refused;
    if (value.front() == '\'') {
        if (value.size() < 2 || value.back() != '\'')
            return Search::Refused;
        value = value.substr(1, value.size() - 2);
    }
    // The caller reads the value as a C string: a zero inside would cut it,
    // and a cut path could name another file.
    if (value.find('\0') != std::string_view::npos)
        return Search::Refused;
    return Search::Found;
}

}  // namespace

bool readMcfHeaderValue(const char* path, const char* key, char* output, std::size_t size)
{
    if (output && size)
        output[0] = '\0';
    if (!path || !*path || !key || !*key || !output || size == 0)
        return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "re"));
    if (!file)
        return false;

    char window[WindowSize];
    std::size_t length = std::fread(window, 1, WindowSize - 1, file.get());
    for (;;) {
        std::string_view value;
        switch (findValue(std::string_view(window, length), key, value)) {
        case Search::Refused:
            return false;
        case Search::Found:
            if (value.size() > size - 1)
                return false;
            std::memcpy(output, value.data(), value.size());
            output[value.size()] = '\0';
            return true;
        case Search::NotHere:
            break;
        }
        if (length < WindowSize - 1)
            return false;  // the whole file has been searched
        std::memmove(window, window + length - KeptBytes, KeptBytes);
        const std::size_t added = std::fread(window + KeptBytes, 1, WindowSize - 1 - KeptBytes, file.get());
        if (added == 0)
            return false;
        length = KeptBytes + added;
    }
}

std::string mcfHeaderProblem(const char* path, char* applet, std::size_t size)
{
    char value[256];
    if (!readMcfHeaderValue(path, "Hersteller=", value, sizeof value))
        return "Hersteller is missing";
    if (!readMcfHeaderValue(path, "HapName=", applet, size) && !readMcfHeaderValue(path, "FileName=", applet, size) &&
        !readMcfHeaderValue(path, "Typ=", applet, size))
        return "HapName, FileName or Typ is missing";
    if (!readMcfHeaderValue(path, "Version=", value, sizeof value))
        return "Version is missing";
    if (!*value)
        return "Version is empty";
    return {};
}

}  // namespace quon::runtime::init
