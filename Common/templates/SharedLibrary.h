#pragma once
// Holder of one loaded shared library. Not shared between threads without
// its owner's lock.
#include <cstdint>
#include <string>

namespace quon::templates::platform {

class SharedLibrary {
public:
    // owns: the destructor unloads the module; otherwise it stays mapped.
    SharedLibrary(const std::string& path, bool owns, bool loadNow);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    void open(const std::string& path);
    void load();
    bool loaded() const { return module_ != nullptr; }
    void* module() const { return module_; }
    const std::string& path() const { return path_; }
    uint32_t lastError() const { return lastError_; }
    const std::string& errorText() const { return errorText_; }

    // Address of an export, or null (also for a library that is not loaded).
    void* symbol(const char* name) const;
    template <typename F>
    F function(const char* name) const
    {
        return reinterpret_cast<F>(symbol(name));
    }

private:
    void unload();

    void* module_ = nullptr;
    bool owns_;
    std::string path_;
    uint32_t lastError_ = 0;
    std::string errorText_;
};

// Loads lib<name>.so from the installation's "lib" folder (directory null:
// the installation directory). The holder never unloads the module: outside
// libraries stay loaded until the process ends. Null when it cannot be loaded.
SharedLibrary* loadRuntimeLibrary(const char* name, const char* directory = nullptr);
void releaseRuntimeLibrary(SharedLibrary* holder);

// Typed look-up of an export on a module handle; null for a null module or a
// missing export.
template <typename F>
F lookupExport(void* module, const char* name);

}  // namespace quon::templates::platform

#include <dlfcn.h>

template <typename F>
F quon::templates::platform::lookupExport(void* module, const char* name)
{
    return module ? reinterpret_cast<F>(::dlsym(module, name)) : nullptr;
}
