#include "McfFile.h"

#include "FieldParameterFile.h"
#include "SafeFileWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quon::runtime {
namespace {

constexpr size_t windowBytes = 4095;  // one read window, as the files have always been read
constexpr size_t keptBytes = 2048;    // tail of a window carried into the next one

enum class Found { No, Value, Refused };

// The value after the first key in the window: No when the key or its ';' is
// not in the window, Refused for a value that must not be used at all.
Found valueInWindow(std::string_view window, std::string_view key, std::string& value)
{
    const size_t at = window.find(key);
    if (at == std::string_view::npos)
        return Found::No;
    const size_t start = at + key.size();
    const size_t end = window.find(';', start);
    if (end == std::string_view::npos)
        return Found::No;
    std::string_view text = window.substr(start, end - start);
    if (text.empty())
        return Found::Refused;
    if (text.front() == '\'') {
        if (text.size() < 2 || text.back() != '\'')
            return Found::Refused;
        text = text.substr(1, text.size() - 2);
    }
    // A NUL would cut the value short in every C caller: refuse it whole.
    if (text.find('\0') != std::string_view::npos)
        return Found::Refused;
    value.assign(text);
    return Found::Value;
}

size_t fill(const McfByteSource& source, std::string& window, size_t want)
{
    size_t total = 0;
    char chunk[windowBytes];
    while (total < want) {
        const size_t got = source(chunk, want - total);
        if (got == 0)
            break;
        window.append(chunk, got);
        total += got;
    }
    return total;
}

}  // namespace

std::optional<std::string> findMcfHeaderValue(const McfByteSource& source, std::string_view key)
{
    if (key.empty())
        return std::nullopt;
    std::string window;
    window.reserve(windowBytes);
    fill(source, window, windowBytes);
    std::string value;
    for (;;) {
        switch (valueInWindow(window, key, value)) {
        case Found::Value: return value;
        case Found::Refused: return std::nullopt;
        case Found::No: break;
        }
        if (window.size() > keptBytes)
            window.erase(0, window.size() - keptBytes);
        if (fill(source, window, windowBytes - keptBytes) == 0)
            return std::nullopt;
    }
}

std::optional<std::string> findMcfHeaderValue(std::string_view contents, std::string_view key)
{
    size_t offset = 0;
    return findMcfHeaderValue(
        [&](char* buffer, size_t capacity) {
            const size_t n = std::min(capacity, contents.size() - offset);
            std::memcpy(buffer, contents.data() + offset, n);
            offset += n;
            return n;
        },
        key);
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::optional<std::string> readValueFromFile(const char* path, std::string_view key)
{
    if (!path || !*path)
        return std::nullopt;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "re"));
    if (!file)
        return std::nullopt;
    return findMcfHeaderValue(
        [&](char* buffer, size_t capacity) { return std::fread(buffer, 1, capacity, file.get()); }, key);
}

}  // namespace

bool readMcfHeaderValue(const char* path, const char* key, char* output, size_t outputSize)
{
    if (!output || outputSize == 0)
        return false;
    output[0] = '\0';
    if (!key)
        return false;
    const std::optional<std::string> value = readValueFromFile(path, key);
    if (!value || value->size() >= outputSize)
        return false;
    std::memcpy(output, value->c_str(), value->size() + 1);
    return true;
}

McfHeader readMcfHeader(const std::string& path)
{
    constexpr int32_t badFormat = -5000;
    McfHeader header;
    auto refuse = [&](const char* what) {
        header.code = badFormat;
        header.message = std::string("Failed to initialize frame grabber: Invalid file format (") + what + ")";
        return header;
    };
    if (!readValueFromFile(path.c_str(), "Hersteller="))
        return refuse("Hersteller is missing");
    std::optional<std::string> applet;
    for (const char* key : {"HapName=", "FileName=", "Typ="})
        if ((applet = readValueFromFile(path.c_str(), key)))
            break;
    if (!applet)
        return refuse("HapName, FileName or Typ is missing");
    const std::optional<std::string> version = readValueFromFile(path.c_str(), "Version=");
    if (!version)
        return refuse("Version is missing");
    if (version->empty())
        return refuse("Version is empty");
    header.applet = *applet;
    return header;
}

bool isBareAppletName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string runtimeSectionText(const std::string& appletPath)
{
    return "\n[tavrik5]\nFileName='" + appletFileNameForConfig(appletPath) + "';\n";
}

int32_t appendRuntimeSection(const std::string& mcfPath, const std::string& appletPath, std::string& errorText)
{
    std::string contents;
    if (!readWholeFile(mcfPath, contents)) {
        errorText = "Cannot open file " + mcfPath;
        return -101;
    }
    contents += runtimeSectionText(appletPath);
    switch (replaceFileContents(mcfPath, contents)) {
    case ReplaceResult::Done: return 0;
    case ReplaceResult::CannotOpen: errorText = "Cannot open file " + mcfPath; return -101;
    default: errorText = "Not all configuration data is written to mcf file"; return -1;
    }
}

}  // namespace quon::runtime
