#pragma once
// Opens a grabber on board 0 of the simulated board for export tests, and
// frees it again at scope end. Link the test with tavrik5 and run it with
// "QUONDIR5=${QUON_SDK_DIR}" (the default simulated board set: board 0 is a
// type 2915 board, folder TB12-QL-1A):
//
//     quon::testing::OpenGrabber grabber;                          // Acq_QuadDmaEvents.hap
//     quon::testing::OpenGrabber applet(quon::testing::TestDesign::TestApplet);
//     ASSERT_TRUE(grabber) << grabber.failure();
//     Zu_AllocMemEx(grabber.get(), ...);
//
// QuadDmaEvents: four DMA channels that deliver frames, and events (opened
// through the design-tool runtime). Zarnex: the general one-channel
// acquisition design; ZarnexLibrary: the applet library Zarnex_A1. TestApplet: the test applet library installed as
// dll/TB12-QL-1A/libTestApplet.so (tests/applet/TestApplet.h); a test that
// steers it dlopens installedTestAppletPath() and reaches the same module.
#include "TempDir.h"

#include <tavrik5.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quon::testing {

// Opening flags of a slave process that works through its master (slave + client).
inline constexpr uint32_t SlaveClientFlags = 0x3;

// A field parameter of port 0 (0 when the applet has none); Zarnex_A1's are
// the system monitor's, which are saved but never loaded.
inline int32_t firstFieldParameter(Zu_Struct_s* fg)
{
    for (int32_t index = 0; index < Zu_getNrOfParameter(fg); ++index) {
        const int32_t id = Zu_getParameterId(fg, index);
        const int32_t type = Zu_getParameterTypeById(fg, id, 0);
        if (type == ZU_PARAM_TYPE_FIELD_UINT32 || type == ZU_PARAM_TYPE_FIELD_UINT64 ||
            type == ZU_PARAM_TYPE_FIELD_DOUBLE)
            return id;
    }
    return 0;
}

enum class TestDesign { QuadDmaEvents, Zarnex, TestApplet, ZarnexLibrary };

inline std::filesystem::path installedTestAppletPath()
{
    return sdkDir() / "dll" / "TB12-QL-1A" / "libTestApplet.so";
}

// The applet argument that opens the design.
inline std::string testDesignArgument(TestDesign design)
{
    const std::filesystem::path designs = sdkDir() / "Hardware Applets" / "TB12-QL-1A";
    switch (design) {
    case TestDesign::Zarnex:
        return (designs / "Zarnex_A1.hap").string();
    case TestDesign::TestApplet:
        return "TestApplet";
    case TestDesign::ZarnexLibrary:
        return "Zarnex_A1";
    case TestDesign::QuadDmaEvents:
        break;
    }
    return (designs / "Acq_QuadDmaEvents.hap").string();
}

// The general acquisition design opened directly, and through the applet
// library that forwards to its lower handle: a title and the applet argument.
inline std::vector<std::pair<const char*, std::string>> zarnexGrabbers()
{
    return {{"the design opened directly", testDesignArgument(TestDesign::Zarnex)},
            {"the applet library", testDesignArgument(TestDesign::ZarnexLibrary)}};
}

class OpenGrabber {
public:
    explicit OpenGrabber(TestDesign design = TestDesign::QuadDmaEvents, int32_t board = 0, uint32_t flags = 0)
        : handle_(Zu_InitEx(testDesignArgument(design).c_str(), board, flags)),
          error_(handle_ ? 0 : getLastErrorNumber())
    {
    }
    ~OpenGrabber() { release(); }
    OpenGrabber(const OpenGrabber&) = delete;
    OpenGrabber& operator=(const OpenGrabber&) = delete;

    Zu_Struct_s* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    int32_t error() const { return error_; }
    std::string failure() const
    {
        return "Zu_InitEx failed with " + std::to_string(error_) + " (" + getErrorDescription(error_) + ")";
    }
    // Frees the grabber now (0, or what Zu_FreeGrabber returned).
    int32_t release()
    {
        Zu_Struct_s* handle = handle_;
        handle_ = nullptr;
        return handle ? Zu_FreeGrabber(handle) : 0;
    }

private:
    Zu_Struct_s* handle_;
    int32_t error_;
};

}  // namespace quon::testing
