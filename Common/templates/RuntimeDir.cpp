#include "RuntimeDir.h"

#include "Logging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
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

namespace {

std::string octal(mode_t mode)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// Owned by the effective user and closed to everyone else.
void checkPrivate(const struct stat& st, const std::string& what)
{
    if (st.st_uid != geteuid())
        refuseNamedObject(what + " belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
                          std::to_string(geteuid()));
    if ((st.st_mode & 077) != 0)
        refuseNamedObject(what + " has mode " + octal(st.st_mode) + "; only its owner may use it");
}

}  // namespace

void refuseNamedObject(const std::string& reason)
{
    using namespace tools::logging;
    Logger& logger = Logging::getLogger("quon.platform");
    if (logger.isEnabled(LevelError))
        logger.log(LevelError, threadRecord("Refused: " + reason));
    throw std::runtime_error(reason);
}

void recordNamedObjectRepair(const std::string& what)
{
    using namespace tools::logging;
    Logger& logger = Logging::getLogger("quon.platform");
    if (logger.isEnabled(LevelWarning))
        logger.log(LevelWarning, threadRecord("Repaired: " + what));
}

std::string privateRuntimeDir()
{
    const std::string dir = runtimeDir();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        refuseNamedObject("runtime folder " + dir + " can not be created");
    if (!S_ISDIR(st.st_mode))
        refuseNamedObject("runtime folder " + dir + " is not a folder");
    checkPrivate(st, "runtime folder " + dir);
    return dir;
}

void checkPrivateFile(int fd, const std::string& path)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        refuseNamedObject(path + " can not be inspected");
    if (!S_ISREG(st.st_mode))
        refuseNamedObject(path + " is not a plain file");
    checkPrivate(st, path);
}

int openPrivateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error("failed to open " + path);
    try {
        checkPrivateFile(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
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
