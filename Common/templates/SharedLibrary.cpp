/*
 * Opens one shared object through the dynamic linker and keeps its handle, or the reason why that
 * failed. A load that finds a handle already there does nothing, so repeated calls take no further
 * reference; open drops the old handle before it turns to a different path. loadRuntimeLibrary
 * builds a path below the installation directory and returns a heap holder, which the caller gives
 * back through releaseRuntimeLibrary.
 */
#include "SharedLibrary.h"

#include "InstallDir.h"
#include "LibraryEnd.h"

#include <cerrno>
#include <climits>
#include <dlfcn.h>

namespace quon::templates::platform {

SharedLibrary::SharedLibrary(const std::string& path, bool owns, bool loadNow) : owns_(owns), path_(path)
{
    if (loadNow)
        load();
}

SharedLibrary::~SharedLibrary()
{
    if (owns_)
        unload();
}

void SharedLibrary::unload()
{
    if (module_ && ::dlclose(module_) == 0)
        module_ = nullptr;
}

void SharedLibrary::open(const std::string& path)
{
    if (path != path_) {
        unload();
        path_ = path;
    }
    load();
}

void SharedLibrary::load()
{
    if (module_)
        return;
    // RTLD_LOCAL keeps each library's symbols to itself, as separate DLLs are.
    module_ = openLibraryUnlessEnded(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_) {
        lastError_ = 0;
        errorText_.clear();
    } else if (libraryEndHasBegun()) {
        lastError_ = ECANCELED;
        errorText_ = path_ + " is not loaded: the library is ending";
    } else {
        // A zero errno is recorded as 2, so a failed load never leaves lastError_ at 0, the value
        // of success.
        lastError_ = errno ? static_cast<uint32_t>(errno) : 2u;
        const char* text = ::dlerror();
        errorText_ = text ? text : "unknown error";
    }
}

void* SharedLibrary::symbol(const char* name) const { return module_ ? ::dlsym(module_, name) : nullptr; }

SharedLibrary* loadRuntimeLibrary(const char* name, const char* directory)
{
    if (!directory)
        directory = getInstallDir();
    if (!directory || !name)
        return nullptr;
    std::string path = std::string(directory) + "/lib/lib" + name + ".so";
    // PATH_MAX counts the terminating NUL, so a path of exactly that length is refused too.
    if (path.size() >= PATH_MAX)
        return nullptr;
    auto* holder = new SharedLibrary(path, false, true);
    if (!holder->loaded()) {
        delete holder;
        return nullptr;
    }
    return holder;
}

void releaseRuntimeLibrary(SharedLibrary* holder) { delete holder; }

}  // namespace quon::templates::platform
