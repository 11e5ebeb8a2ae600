/*
 * Finds the installation folder by climbing the path of the binary that contains this code, and
 * falls back on the environment. getInstallDir asks the loader for that binary, resolves links and
 * hands the real path to installDirFromModulePath. All of this runs under one spin lock. A success
 * is copied into a static buffer that is not written again, so callers may keep the returned
 * pointer while the library stays loaded.
 */
#include "InstallDir.h"

#include "SpinLock.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <strings.h>

namespace quon::templates::platform {
namespace {

patterns::SpinWord cacheSpin{0};
bool cached = false;
char cacheBuffer[PATH_MAX + 1];

void dropTrailingSlashes(std::string& s)
{
    while (!s.empty() && (s.back() == '/' || s.back() == '\\'))
        s.pop_back();
}

bool isInstallFolderName(const std::string& component)
{
    for (const char* name : {"bin", "dll", "Hardware Applets", "lib", "lib64"})
        if (strcasecmp(component.c_str(), name) == 0)
            return true;
    return false;
}

}  // namespace

std::optional<std::string> installDirFromModulePath(const std::string& modulePath)
{
    std::string path = modulePath;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    // Takes off the file name first, so a file that is itself called "lib" is not taken for a
    // folder.
    path.erase(slash);
    // Climbs one folder per round: /opt/quon/lib64/sub/x.so tries "sub", then "lib64", and gives
    // /opt/quon.
    for (;;) {
        dropTrailingSlashes(path);
        size_t cut = path.rfind('/');
        std::string component = cut == std::string::npos ? path : path.substr(cut + 1);
        if (!component.empty() && isInstallFolderName(component)) {
            std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
            dropTrailingSlashes(parent);
            return parent;
        }
        if (cut == std::string::npos || path.empty())
            return std::nullopt;
        path.erase(cut);
    }
}

std::optional<std::string> installDirFromEnvironment()
{
    const char* value = std::getenv("QUONDIR5_32");
    // Only an unset first variable leads to the second; one set to empty text still counts.
    if (!value)
        value = std::getenv("QUONDIR5");
    if (!value)
        return std::nullopt;
    std::string dir = value;
    dropTrailingSlashes(dir);
    return dir;
}

const char* getInstallDir()
{
    patterns::SpinLockVariableGuard guard(&cacheSpin);
    if (cached)
        return cacheBuffer;
    std::optional<std::string> dir;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&getInstallDir), &info) && info.dli_fname) {
        char real[PATH_MAX];
        if (realpath(info.dli_fname, real))
            dir = installDirFromModulePath(real);
    }
    if (!dir)
        dir = installDirFromEnvironment();
    // A path of exactly PATH_MAX characters still fits, as the buffer has one more byte for the
    // terminator.
    if (!dir || dir->size() > PATH_MAX)
        return nullptr;
    std::memcpy(cacheBuffer, dir->c_str(), dir->size() + 1);
    cached = true;
    return cacheBuffer;
}

}  // namespace quon::templates::platform
