#include "RuntimeDir.h"

#include "Logging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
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

// Where the runtime folder comes from, so that a refusal can say what to change.
enum class FolderSource { explicitSetting, userRuntimeDir, fallback };

std::string chooseRuntimeDir(FolderSource& source)
{
    std::string dir;
    if (const char* d = std::getenv("QUON_RUNTIME_DIR"); d && *d) {
        dir = d;
        source = FolderSource::explicitSetting;
    } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
        dir = std::string(x) + "/quon";
        source = FolderSource::userRuntimeDir;
    } else {
        dir = "/tmp/quon-" + std::to_string(getuid());
        source = FolderSource::fallback;
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string folderRemedy(FolderSource source)
{
    switch (source) {
    case FolderSource::explicitSetting:
        return "use a folder only you can write to, or unset QUON_RUNTIME_DIR";
    case FolderSource::userRuntimeDir:
        return "let only you write to it (chmod go-w), or set QUON_RUNTIME_DIR to a folder only you can write to";
    case FolderSource::fallback:
        break;
    }
    return "remove it, or set QUON_RUNTIME_DIR to a folder only you can write to";
}

std::string octal(mode_t mode)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

void checkOwner(const struct stat& st, const std::string& what, const std::string& remedy)
{
    if (st.st_uid != geteuid())
        refuseNamedObject(what + " belongs to uid " + std::to_string(st.st_uid) + ", not to you (uid " +
                          std::to_string(geteuid()) + "): " + remedy);
}

}  // namespace

std::string runtimeDir()
{
    FolderSource source;
    std::string dir = chooseRuntimeDir(source);
    makeDirs(dir);
    return dir;
}

// What matters of the folder is that nobody else can put or replace an entry
// in it, as OpenSSH's StrictModes asks of ~/.ssh: a folder made by a plain
// mkdir (0755) is fine. The objects in it are the user's alone (see below).
std::string privateRuntimeDir()
{
    FolderSource source;
    const std::string dir = chooseRuntimeDir(source);
    makeDirs(dir);
    const std::string what = "runtime folder " + dir;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        refuseNamedObject(what + " can not be created: " + folderRemedy(source));
    if (!S_ISDIR(st.st_mode))
        refuseNamedObject(what + " is not a folder: " + folderRemedy(source));
    checkOwner(st, what, folderRemedy(source));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refuseNamedObject(what + " is writable by others (mode " + octal(st.st_mode) + "): " + folderRemedy(source));
    return dir;
}

// Files of named objects and shared blocks carry the state of a group: only
// their owner may read or write them.
void checkPrivateFile(int fd, const std::string& path)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        refuseNamedObject(path + " can not be inspected");
    if (!S_ISREG(st.st_mode))
        refuseNamedObject(path + " is not a plain file: remove it, or set QUON_RUNTIME_DIR to another folder");
    checkOwner(st, path, "set QUON_RUNTIME_DIR to a folder of your own");
    if ((st.st_mode & 077) != 0)
        refuseNamedObject(path + " is open to others (mode " + octal(st.st_mode) +
                          "): remove it once no program of yours uses it");
}

void refuseNamedObject(const std::string& reason)
{
    using namespace tools::logging;
    Logger& logger = Logging::getLogger("quon.platform");
    if (logger.isEnabled(LevelError)) {
        logger.log(LevelError, threadRecord("Refused: " + reason));
    } else {
        // A refusal asks the user to change something, and the failing call
        // can often answer only a code: say it even without logging. Once per
        // reason and library copy, so that retries stay quiet.
        static std::mutex mutex;
        static auto* told = new std::set<std::string>;
        std::lock_guard<std::mutex> guard(mutex);
        if (told->insert(reason).second)
            std::fprintf(stderr, "quon: refused: %s\n", reason.c_str());
    }
    throw std::runtime_error(reason);
}

void recordNamedObjectRepair(const std::string& what)
{
    using namespace tools::logging;
    Logger& logger = Logging::getLogger("quon.platform");
    if (logger.isEnabled(LevelWarning))
        logger.log(LevelWarning, threadRecord("Repaired: " + what));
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

std::string sharedMemoryPrefix(const std::string& folder)
{
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return "/quon-" + std::to_string(getuid()) + "-" + hex(std::hash<std::string>{}(dir)).substr(8) + "-";
}

std::string sharedMemoryName(const std::string& name)
{
    return sharedMemoryPrefix(runtimeDir()) + sanitizeObjectName(name);
}

}  // namespace quon::templates::platform
