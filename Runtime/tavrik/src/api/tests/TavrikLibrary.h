#pragma once
// The runtime library as an application sees it: loaded from an installation
// tree, its exports looked up by name. Tests that need a fresh process state
// run in child processes and load it there.
#include "TempDir.h"

#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quon::testing {

class TavrikLibrary {
public:
    explicit TavrikLibrary(const std::filesystem::path& library = sdkDir() / "lib" / "libtavrik5.so")
    {
        module_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module_)
            throw std::runtime_error(dlerror());
    }
    // Never unloaded: a runtime keeps threads and handlers of its own.
    template <typename F>
    F fn(const char* name) const
    {
        void* address = dlsym(module_, name);
        if (!address)
            throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<F>(address);
    }

private:
    void* module_ = nullptr;
};

// True when the simulated board's outside libraries are installed.
inline bool boardLibrariesInstalled()
{
    for (const char* name : {"libquon_hal.so", "libquon_hw.so", "libmodrun.so"})
        if (!std::filesystem::exists(sdkDir() / "lib" / name))
            return false;
    return true;
}

}  // namespace quon::testing
