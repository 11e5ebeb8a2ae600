#pragma once
// Helpers of the applet tests: where the installed applet lies and its
// exports reached directly (the same module the runtime loaded).
#include "TempDir.h"

#include <tavrik5.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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

// The whole contents of a file as bytes; empty when it cannot be read.
inline std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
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

// The length the runtime reports for one frame acquired on DMA channel 0
// into a memory of two buffers of frameBytes; 0 (and a test failure) when
// that does not work.
inline uint64_t transferredBytes(Zu_Struct_s* fg, uint64_t frameBytes)
{
    dma_mem* memory = Zu_AllocMemEx(fg, frameBytes * 2, 2);
    if (!memory) {
        ADD_FAILURE() << "no memory: " << Zu_getLastErrorNumber(fg);
        return 0;
    }
    uint64_t length = 0;
    EXPECT_EQ(Zu_AcquireEx(fg, 0, 1, ZU_ACQ_STANDARD, memory), 0) << Zu_getLastErrorDescription(fg);
    const int32_t picture = Zu_getLastPicNumberBlockingEx(fg, 1, 0, 5, memory);
    EXPECT_EQ(picture, 1);
    if (picture >= 1) {
        size_t len = 0;
        EXPECT_EQ(Zu_getParameterEx(fg, ZU_TRANSFER_LEN, &len, 0, memory, picture), 0);
        length = len;
    }
    Zu_stopAcquireEx(fg, 0, memory, 0);
    Zu_FreeMemEx(fg, memory);
    return length;
}

}  // namespace zarnex::testing
