#include "RuntimeDir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::templates::platform {
namespace {

void makeDirs(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return;
        }
    }
}

std::string hex(size_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016zx", v);
    return buf;
}

}  // namespace

std::string runtimeDir()
{
    std::string dir;
    if (const char* d = std::getenv("QUON_RUNTIME_DIR"); d && *d)
        dir = d;
    else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x)
        dir = std::string(x) + "/quon";
    else
        dir = "/tmp/quon-" + std::to_string(getuid());
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    makeDirs(dir);
    return dir;
}

std::string sanitizeObjectName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name)
        out += (c < 0x20 || c == '/' || c == '\\' || c == 0x7f) ? '_' : static_cast<char>(c);
    if (out.empty() || out == "." || out == "..")
        out = "_" + out;
    for (size_t p = out.find(".."); p != std::string::npos; p = out.find("..", p))
        out[p] = '_';
    constexpr size_t maxLength = 160;
    if (out.size() > maxLength)
        out = out.substr(0, maxLength - 17) + "-" + hex(std::hash<std::string>{}(name));
    return out;
}

std::string sharedMemoryName(const std::string& name)
{
    return "/quon-" + std::to_string(getuid()) + "-" + hex(std::hash<std::string>{}(runtimeDir())).substr(8) + "-" +
           sanitizeObjectName(name);
}

}  // namespace quon::templates::platform
