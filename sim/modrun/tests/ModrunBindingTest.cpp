// The runtime's load-on-first-use binding of modrun against this stand-in:
// the calls below go through the forwarding functions of the platform
// foundation, which load libmodrun.so from the installation, exactly as the
// runtime makes them.
#include "ModrunBinding.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace quon::templates::platform;

namespace {

// The item filters the runtime hands over (trampoline, discovery of files,
// discovery of design images).
int trampolineFilter(uint32_t id)
{
    switch (id) {
    case 0x8150084: case 0x8150099: case 0x8150120: case 0x8151000: case 0x8151001: case 0x8151002:
    case 0x8155000: case 0x8156576: case 0x8159000:
        return 0;
    default:
        return 1;
    }
}
int imageFilter(uint32_t id)
{
    return id == 0x8150084 || id == 0x8156000 || id == 0x8156001 ? 0 : 1;
}

class ModrunBinding : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The test program lies outside the installation: name it.
        ::unsetenv("QUONDIR5_32");
        ::setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
    }
    static std::string file(const char* folder, const char* name)
    {
        return (quon::testing::sdkDir() / "Hardware Applets" / folder / name).string();
    }
};

TEST_F(ModrunBinding, GrabberOpeningRoadThroughTheForwarders)
{
    char* name = nullptr;
    HapDesign* d = HapLoadHapFileWithTypeEx("Zarnex_A1.hap", &name, 2915, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(isModrunLoaded());
    EXPECT_EQ(loadModrun(), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(fs::exists(name));
    std::free(name);  // the runtime frees the name with the C heap's free

    // Board-type check of a hardware-applet file.
    const int maxIndex = HapGetMaxConfigIndex(d);
    ASSERT_EQ(maxIndex, 0);
    uint32_t scratch = 0;
    EXPECT_NE(HapGetConfigData(d, 0, 2915, &scratch), nullptr);
    EXPECT_EQ(HapGetConfigData(d, 0, 2911, &scratch), nullptr);
    // Bitstream check and the design-tool runtime's folder and version.
    EXPECT_STREQ(static_cast<const char*>(HapGetUserInfoByName(d, ":0HAP_MULTI_DATA_ID__")),
                 "3f6c2a1e-8d4b-4e97-a0c5-7b19d2e64f83");
    EXPECT_EQ(HapGetUserInfoByName(d, "__GENERIC__"), nullptr);
    ASSERT_NE(HapGetOperatorDir(d), nullptr);
    EXPECT_EQ(fs::weakly_canonical(HapGetOperatorDir(d)), fs::weakly_canonical(quon::testing::sdkDir() / "lib"));
    EXPECT_STREQ(HapGetRuntimeVersion(d), "5.8.0");
    // Payload size registers and the event tables.
    EXPECT_GT(HapGetRegisterByName(d, "PcieMaxPayloadSize"), 0);
    EXPECT_GT(HapGetRegisterByName(d, "PCIeConfiguredPayloadSize"), 0);
    EXPECT_EQ(HapGetRegisterByName(d, "RamCalibrationOk"), 0);
    int events = 0;
    while (const HapEventRecord* e = HapGetEvent(d, events)) {
        EXPECT_NE(e->name, nullptr);
        ++events;
    }
    EXPECT_EQ(events, 2);
    EXPECT_EQ(HapUnloadHapFile(d), 0);
}

TEST_F(ModrunBinding, DiscoveryReadsThroughTheForwarders)
{
    HapDesign* d = HapLoadHapFileWithTypeFiltered(file("TB12-CXP-4", "Acq_QuadCxpArea.hap").c_str(), 0, 0,
                                                  trampolineFilter);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(HapGetConfigIdAt(d, 0), "5a81c3e7-2f90-4b6d-9e14-c8d07b3f5a29");
    EXPECT_STREQ(HapGetId(d), "{0e9b7d24-5c31-4a8f-b6e2-19f4c7a03d58}");
    int version = 0, revision = -1;
    EXPECT_EQ(HapGetDesignVersionNumber(d, &version, &revision), 0);
    EXPECT_EQ(version, 3);
    EXPECT_EQ(revision, 0);
    int major = 0, minor = 0;
    EXPECT_EQ(HapGetRequiredFixedVersion(d, &major, &minor), 0);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 3);
    EXPECT_EQ(HapSupportsOs(d, 0x201), 1);
    EXPECT_EQ(HapSupportsOs(d, 0), 0);
    EXPECT_LT(HapGetUserInfoTypByName(d, "OMSVERSION"), 0);
    const uint32_t* colour = static_cast<const uint32_t*>(HapGetUserInfoByName(d, "IS_COLOR"));
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(*colour, 1u);
    EXPECT_EQ(HapUnloadHapFile(d), 0);

    HapDesign* texts = HapLoadHapFileWithTypeFiltered(file("MX-CXP-4", "Acq_MarinXGray.hap").c_str(), 0, 0,
                                                      trampolineFilter);
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(HapGetUserInfoTypByName(texts, "OMSVERSION"), HAP_USERINFO_TEXT);
    EXPECT_STREQ(static_cast<const char*>(HapGetUserInfoByName(texts, "OMSREVISION")), "7");
    EXPECT_EQ(HapUnloadHapFile(texts), 0);

    // A design image, as an applet library hands it out.
    std::ifstream in(file("TB12-QL-1A", "Zarnex_A1.hap"), std::ios::binary);
    std::ostringstream image;
    image << in.rdbuf();
    HapDesign* fromImage = HapLoadDesignFromBufferFiltered(image.str().data(), image.str().size(), 0, imageFilter);
    ASSERT_NE(fromImage, nullptr);
    EXPECT_EQ(HapGetUserInfoTypByName(fromImage, "OMSVERSION"), HAP_USERINFO_NUMBER);
    EXPECT_EQ(HapUnloadHapFile(fromImage), 0);
}

TEST_F(ModrunBinding, FirmwareTrampolineAndRefusals)
{
    HapDesign* fw = HapFirmwareTrampoline(2, 5);
    ASSERT_NE(fw, nullptr);
    EXPECT_NE(HapGetConfigData(fw, 0, 2915, nullptr), nullptr);
    EXPECT_EQ(HapUnloadHapFile(fw), 0);
    EXPECT_EQ(HapFirmwareTrampoline(7, 7), nullptr);

    // What the runtime turns into -100: a file the stand-in refuses.
    quon::testing::TempDir dir;
    const auto broken = dir.write("broken.hap", "{ \"format\": ");
    char* name = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(HapLoadHapFileWithTypeEx(broken.c_str(), &name, 2915, 1), nullptr);
    EXPECT_EQ(name, reinterpret_cast<char*>(0x1));  // left alone on failure
    EXPECT_EQ(HapLoadHapFileWithType("NotInstalled.hap", 0, 0), nullptr);
    // The library stays loaded: no reload on a failing call.
    EXPECT_EQ(modrunResolveCount(), 1u);
}

}  // namespace
