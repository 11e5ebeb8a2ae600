#pragma once
// Helpers of the applet tests: where the installed applet lies and its
// exports reached directly (the same module the runtime loaded).
#include "TempDir.h"

#include <tavrik5.h>

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace zarnex::testing {

inline std::filesystem::path installedApplet()
{
    return quon::testing::sdkDir() / "dll" / "TB12-QL-1A" / "libZarnex_A1.so";
}

inline std::filesystem::path installedDesign()
{
    return quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Zarnex_A1.hap";
}

using InfoFn = int32_t (*)(int32_t, uint32_t, int32_t, int32_t*, const char**);

// The applet library as a module of the test, kept loaded.
inline void* appletModule(const std::filesystem::path& path = installedApplet())
{
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        throw std::runtime_error(::dlerror());
    return module;
}

template <typename F>
F appletExport(const char* name, void* module = appletModule())
{
    return reinterpret_cast<F>(::dlsym(module, name));
}

}  // namespace zarnex::testing
