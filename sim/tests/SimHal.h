// Loads the quon_hal and quon_hw stand-ins of the build's installation tree
// the way the runtime does (by path, local symbols) and resolves entries by
// name, typed by their declarations in the outside headers.
#pragma once

#include "ChildProcess.h"
#include "TempDir.h"
#include "quon_hal.h"
#include "quon_hw.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quon::sim::testing {

// The simulator configuration every test process of this folder uses: the
// built-in board 0 and a reconfigurable board 1 with two partitions.
inline const char* kTestConfig = R"({
  "boards": [
    { "index": 0, "type": 2915 },
    { "index": 1, "type": 3650, "folder": "Q5-REC", "dmaChannels": 2, "reconfigurable": true,
      "coldboot": 0, "warmboot": 0,
      "partitions": [
        { "version": 3, "revision": 1, "uuid": "{part-0}", "appuuid": "{app-0}", "dname": "Bootstrap" },
        { "version": 4, "revision": -1, "uuid": "{part-1}", "appuuid": "{app-1}", "dname": "Acquisition" } ],
      "info": { "board/serial": 4660, "board/name": "Reconfigurable test board" },
      "registers": { "7": 42 } }
  ]
})";

// Points QUON_SIM_CONFIG at the test configuration (before anything reads it;
// children inherit it).
inline void useTestConfig()
{
    if (std::getenv("QUON_SIM_CONFIG"))
        return;
    const char* runtime = std::getenv("QUON_RUNTIME_DIR");
    const std::filesystem::path dir = runtime ? runtime : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(dir);
    const auto path = dir / "quon-sim-test.json";
    std::ofstream(path) << kTestConfig;
    setenv("QUON_SIM_CONFIG", path.c_str(), 1);
}

class Library {
public:
    explicit Library(const char* file)
    {
        useTestConfig();
        const auto path = quon::testing::sdkDir() / "lib" / file;
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module_)
            throw std::runtime_error(std::string("cannot load ") + path.string() + ": " + dlerror());
    }
    template <typename F>
    F get(const char* name) const
    {
        auto f = reinterpret_cast<F>(dlsym(module_, name));
        if (!f)
            throw std::runtime_error(std::string("missing entry ") + name);
        return f;
    }

private:
    void* module_;
};

inline Library& halLibrary()
{
    static Library lib("libquon_hal.so");
    return lib;
}

inline Library& hwLibrary()
{
    static Library lib("libquon_hw.so");
    return lib;
}

}  // namespace quon::sim::testing

// HAL(QHalDmaStart)(device, ...) calls the stand-in's entry.
#define HAL(name) (::quon::sim::testing::halLibrary().get<decltype(&name)>(#name))
#define HW(name) (::quon::sim::testing::hwLibrary().get<decltype(&name)>(#name))
