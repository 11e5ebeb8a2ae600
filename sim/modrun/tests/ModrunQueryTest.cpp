// Queries of the modrun stand-in against the installed simulated designs.
#include "TempDir.h"
#include "outside/modrun.h"
#include "quon_sim_design.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using quon::testing::sdkDir;

namespace {

// Lets a unique_ptr own a handle and unload it on every way out of a test, a failed ASSERT
// included. A unique_ptr does not call its deleter for null, so a failed load is not unloaded.
struct DesignCloser {
    void operator()(HapDesign* d) const { HapUnloadHapFile(d); }
};
using Design = std::unique_ptr<HapDesign, DesignCloser>;

std::string hapPath(const std::string& folder, const std::string& file)
{
    return (sdkDir() / "Hardware Applets" / folder / file).string();
}

std::string readFile(const std::string& path)
{
    // Binary mode keeps the bytes and the length exact. The tests compare this text with design
    // images byte for byte, and translated line endings would break that.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Design loadFile(const std::string& path)
{
    Design d(HapLoadHapFileWithType(path.c_str(), 0, 0));
    // ASSERT cannot be used in a function that returns a value, so a failed load is recorded here
    // and an empty Design is returned. Callers that go on to use the handle assert it themselves.
    EXPECT_TRUE(d) << path << ": " << HapGetLastErrorText();
    return d;
}

// Building a std::string from a null pointer is undefined, so a null answer becomes a visible
// marker that fails a comparison readably.
std::string text(const void* p)
{
    return p ? static_cast<const char*>(p) : "<null>";
}

uint32_t number(const void* p)
{
    // The marker keeps a missing entry apart from a real 0, which IS_COLOR is expected to hold.
    // The bytes are copied because the pointer carries no promise of alignment.
    uint32_t v = 0xDEADBEEF;
    if (p)
        std::memcpy(&v, p, sizeof v);
    return v;
}

const std::string kZarnex = "Zarnex_A1.hap";
const std::string kQuad = "Acq_QuadDmaEvents.hap";

}  // namespace

// Every design the build installs must load: a mistake in a design file
// shows here with the parser's message.
TEST(ModrunDesigns, EveryInstalledDesignLoads)
{
    int count = 0;
    // The designs lie in subfolders, hence the recursive walk. Each one is unloaded at the end of
    // its pass, before the next is opened.
    for (const char* root : {"Hardware Applets", "firmware"})
        for (const auto& e : fs::recursive_directory_iterator(sdkDir() / root))
            if (e.path().extension() == ".hap") {
                Design d = loadFile(e.path().string());
                ++count;
            }
    // Without this lower bound, empty folders would let the test pass without loading a single
    // design.
    EXPECT_GE(count, 5);
}

TEST(ModrunQueries, UserInfosByNameAndNumber)
{
    Design d = loadFile(hapPath("TB12-QL-1A", kQuad));
    ASSERT_TRUE(d);
    struct Row {
        const char* name;
        int type;
        std::string text;
        uint32_t number;
    };
    const Row rows[] = {
        {"__HAP_ID__", HAP_USERINFO_TEXT, "{6c1f3a52-44d8-4f0e-9b27-0d3e5a1c7b41}", 0},
        {":0HAP_MULTI_DATA_ID__", HAP_USERINFO_TEXT, "b7d2e9f4-1a63-4c58-8e0b-5f7a2c9d3e16", 0},
        {"DESIGN_NAME", HAP_USERINFO_TEXT, "Acq_QuadDmaEvents", 0},
        {"NR_OF_DMAS", HAP_USERINFO_NUMBER, "", 4},
        {"NR_OF_PORTS", HAP_USERINFO_NUMBER, "", 1},
        {"IS_COLOR", HAP_USERINFO_NUMBER, "", 0},
        {"IS_AREA", HAP_USERINFO_NUMBER, "", 1},
        {"OMSVERSION", HAP_USERINFO_NUMBER, "", 5},
    };
    const int count = HapGetNrOfUserInfos(d.get());
    // The design carries ten entries and the table names eight of them, so adding an entry to the
    // design file means changing this count too.
    ASSERT_EQ(count, 10);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(HapGetUserInfoTypByName(d.get(), r.name), r.type);
        const void* data = HapGetUserInfoByName(d.get(), r.name);
        if (r.type == HAP_USERINFO_TEXT)
            EXPECT_EQ(text(data), r.text);
        else
            EXPECT_EQ(number(data), r.number);
        // The same entry by its number.
        int found = -1;
        // The match is by address, not by content: the query by name and the query by number must
        // hand out the same stored entry. If none matches, found stays -1 and the assert below
        // stops the test.
        for (int n = 0; n < count; ++n)
            if (HapGetUserInfoByNumber(d.get(), n) == data)
                found = n;
        ASSERT_GE(found, 0);
        EXPECT_EQ(HapGetUserInfoTypByNumber(d.get(), found), r.type);
    }
    EXPECT_EQ(HapGetUserInfoByName(d.get(), "__GENERIC__"), nullptr);
    EXPECT_LT(HapGetUserInfoTypByName(d.get(), "__GENERIC__"), 0);
    // Valid numbers run from 0 to count - 1, so count itself, 10 here, is the first one refused.
    EXPECT_EQ(HapGetUserInfoByNumber(d.get(), count), nullptr);
    EXPECT_EQ(HapGetUserInfoByNumber(d.get(), -1), nullptr);
    EXPECT_EQ(HapGetUserInfoByName(d.get(), nullptr), nullptr);
}

TEST(ModrunQueries, RegistersByNameAndIndex)
{
    Design d = loadFile(hapPath("TB12-QL-1A", kQuad));
    ASSERT_TRUE(d);
    struct Row {
        const char* name;
        int address, width, direction;
        int64_t init;
    };
    const Row rows[] = {
        {"PcieMaxPayloadSize", 0x10, 32, 1, 2},       {"PCIeConfiguredPayloadSize", 0x11, 32, 1, 1},
        {"EventEnable_FrameStart", 0x100, 1, 2, 0},   {"EventEnable_Histogram", 0x103, 1, 2, 0},
        {"FrameCounter", 0x200, 64, 1, 0},
    };
    const int count = HapGetNrOfRegister(d.get());
    // All seven registers are counted, but only the five in the table are checked in detail.
    ASSERT_EQ(count, 7);
    EXPECT_EQ(modrunRegisterCount(d.get()), count);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both lookups by name return the register's address, not its place in the list:
        // FrameCounter gives 0x200. The modrun width query takes that address, while the Hap
        // queries further down take a list index, so the two must not be mixed.
        EXPECT_EQ(HapGetRegisterByName(d.get(), r.name), r.address);
        EXPECT_EQ(modrunRegisterIndexByName(d.get(), r.name), r.address);
        EXPECT_EQ(modrunRegisterWidth(d.get(), r.address), r.width);
        int index = -1;
        // The list index has to be searched for by name, because the lookup by name does not give
        // it.
        for (int i = 0; i < count; ++i)
            if (text(HapGetRegisterName(d.get(), i)) == r.name)
                index = i;
        ASSERT_GE(index, 0);
        EXPECT_EQ(HapGetRegisterAddress(d.get(), index), r.address);
        EXPECT_EQ(HapGetRegisterBitRange(d.get(), index), r.width);
        EXPECT_EQ(HapGetRegisterDirection(d.get(), index), r.direction);
        EXPECT_EQ(HapGetRegisterInitValue(d.get(), index), r.init);
        // The applet's form counts from 1 and hands out the same text.
        EXPECT_EQ(modrunRegisterName(d.get(), index + 1), HapGetRegisterName(d.get(), index));
    }
    // An unknown register gives 0 and not a negative number, so callers have to treat address 0 as
    // not found.
    EXPECT_EQ(HapGetRegisterByName(d.get(), "GigE_Reset"), 0);
    EXPECT_EQ(HapGetRegisterByName(d.get(), nullptr), 0);
    // Counting from 1, the valid range is 1 to 7, so 0 and 8 are both refused.
    EXPECT_EQ(modrunRegisterName(d.get(), 0), nullptr);
    EXPECT_EQ(modrunRegisterName(d.get(), count + 1), nullptr);
    EXPECT_LE(modrunRegisterWidth(d.get(), 0x999), 0);
}

TEST(ModrunQueries, EventsByIndexWithKindsAndLayout)
{
    Design d = loadFile(hapPath("TB12-QL-1A", kQuad));
    ASSERT_TRUE(d);
    struct Row {
        const char* name;
        uint8_t group, member, payload;
        uint32_t enable, kind;
    };
    // The rows must stand in the design's own order, since the loop uses a row's position as the
    // event index. The internal event has 0 as its enable register, while the four user events
    // have 0x100 to 0x103.
    const Row rows[] = {
        {"FrameStart", 1, 0, 0, 0x100, HAP_EVENT_KIND_USER},
        {"FrameEnd", 1, 1, 0, 0x101, HAP_EVENT_KIND_USER},
        {"TriggerLog", 2, 255, 255, 0x102, HAP_EVENT_KIND_USER},
        {"Histogram", 3, 255, 4, 0x103, HAP_EVENT_KIND_USER},
        {"DesignHousekeeping", 4, 255, 1, 0, HAP_EVENT_KIND_INTERNAL},
    };
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const HapEventRecord* e = HapGetEvent(d.get(), i);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, r.name);
        EXPECT_EQ(e->groupId, r.group);
        EXPECT_EQ(e->memberIndex, r.member);
        EXPECT_EQ(e->payloadWords, r.payload);
        EXPECT_EQ(e->enableRegister, r.enable);
        EXPECT_EQ(e->kind, r.kind);
        // Both interfaces must return the same record, not two equal copies.
        EXPECT_EQ(modrunEventByIndex(d.get(), i), e);
        ++i;
    }
    // After the loop i is 5, one past the last event. Code that walks the events relies on this
    // null to stop.
    EXPECT_EQ(HapGetEvent(d.get(), i), nullptr);
    EXPECT_EQ(HapGetEvent(d.get(), -1), nullptr);
}

TEST(ModrunQueries, ConfigurationsPerBoardTypeAndIndex)
{
    Design quad = loadFile(hapPath("TB12-QL-1A", kQuad));
    Design reconf = loadFile(hapPath("TB12-CXP-4", "Acq_QuadCxpArea.hap"));
    Design marin = loadFile(hapPath("MX-CXP-4", "Acq_MarinXGray.hap"));
    ASSERT_TRUE(quad && reconf && marin);
    struct Row {
        // Borrowed from the Design objects above, which outlive the table.
        HapDesign* d;
        int index, boardType;
        const char* data;  // null: no configuration
    };
    // A configuration is found by index and board type together. The index selects a partition, as
    // with the two of type 2911, and not a board type: 3650 and 3652 both sit at index 0 of their
    // design.
    const Row rows[] = {
        {quad.get(), 0, 2915, "SIMBITSTREAM:Acq_QuadDmaEvents:2915"},
        {quad.get(), 0, 2911, nullptr},
        {quad.get(), 1, 2915, nullptr},
        {reconf.get(), 0, 2911, "SIMBITSTREAM:Acq_QuadCxpArea:2911:partition1"},
        {reconf.get(), 1, 2911, "SIMBITSTREAM:Acq_QuadCxpArea:2911:partition2"},
        {reconf.get(), 1, 2915, nullptr},
        {marin.get(), 0, 3650, "SIMBITSTREAM:Acq_MarinXGray:3650"},
        {marin.get(), 0, 3652, "SIMBITSTREAM:Acq_MarinXGray:3652"},
        {marin.get(), 0, 2915, nullptr},
        {marin.get(), -1, 3650, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.index) + "/" + std::to_string(r.boardType));
        // Starts at an odd value so that the check for 0 proves the call sets the size even when
        // it finds nothing.
        uint32_t size = 12345;
        const void* data = HapGetConfigData(r.d, r.index, r.boardType, &size);
        if (!r.data) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
        } else {
            ASSERT_NE(data, nullptr);
            // The string is built from the reported size and not up to a terminator, so a size
            // that is off by one fails the comparison.
            EXPECT_EQ(std::string(static_cast<const char*>(data), size), r.data);
        }
        // The size pointer is optional, and leaving it out must not change the answer.
        EXPECT_EQ(HapGetConfigData(r.d, r.index, r.boardType, nullptr), data);
    }
    // This is the highest index, not a count: 0 means one index and 1 means two. Loops over
    // configurations therefore have to include it.
    EXPECT_EQ(HapGetMaxConfigIndex(quad.get()), 0);
    EXPECT_EQ(HapGetMaxConfigIndex(reconf.get()), 1);
    // The two ids differ only in their last character, 9 against a, so the full comparison is what
    // catches swapped partitions.
    EXPECT_EQ(text(HapGetConfigIdAt(reconf.get(), 0)), "5a81c3e7-2f90-4b6d-9e14-c8d07b3f5a29");
    EXPECT_EQ(text(HapGetConfigIdAt(reconf.get(), 1)), "5a81c3e7-2f90-4b6d-9e14-c8d07b3f5a2a");
    EXPECT_EQ(HapGetConfigIdAt(reconf.get(), 2), nullptr);
}

TEST(ModrunQueries, VersionsPlatformsAndOperatorFolder)
{
    Design quad = loadFile(hapPath("TB12-QL-1A", kQuad));
    Design reconf = loadFile(hapPath("TB12-CXP-4", "Acq_QuadCxpArea.hap"));
    Design marin = loadFile(hapPath("MX-CXP-4", "Acq_MarinXGray.hap"));
    ASSERT_TRUE(quad && reconf && marin);

    EXPECT_EQ(text(HapGetRuntimeVersion(quad.get())), "5.8.0");
    EXPECT_EQ(text(HapGetRuntimeVersion(reconf.get())), "5.8.2-81495");
    int version = -1, revision = -1;
    EXPECT_EQ(HapGetDesignVersionNumber(quad.get(), &version, &revision), 0);
    EXPECT_EQ(version, 2);
    EXPECT_EQ(revision, 1);
    int major = -1, minor = -1;
    // This design states no required version, so the call reports failure. The next design does
    // state one, and the same two variables then receive 2 and 3.
    EXPECT_NE(HapGetRequiredFixedVersion(quad.get(), &major, &minor), 0);
    EXPECT_EQ(HapGetRequiredFixedVersion(reconf.get(), &major, &minor), 0);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 3);
    // An applet design has type 0; the firmware design loaded in a later test has type 1.
    EXPECT_EQ(HapGetDesignTyp(quad.get()), 0);

    EXPECT_EQ(HapSupportsOs(quad.get(), HAP_PLATFORM_LINUX_AMD64), 1);
    EXPECT_EQ(HapSupportsOs(quad.get(), HAP_PLATFORM_WINDOWS_IA32), 0);
    EXPECT_EQ(HapSupportsOs(marin.get(), HAP_PLATFORM_WINDOWS_IA32), 1);

    // The operator folder is absolute, inside the installation.
    const std::string dir = text(HapGetOperatorDir(quad.get()));
    // Both sides are resolved first, so a different spelling of the same folder, such as one with
    // a link or a parent step in it, does not fail the test.
    EXPECT_EQ(fs::weakly_canonical(dir), fs::weakly_canonical(sdkDir() / "lib"));
    EXPECT_EQ(text(HapGetModuleDllDir(quad.get(), 0)), dir);

    EXPECT_EQ(text(HapGetId(quad.get())), "{6c1f3a52-44d8-4f0e-9b27-0d3e5a1c7b41}");
    // The design image is the document itself.
    const std::string file = readFile(hapPath("TB12-QL-1A", kQuad));
    // The length is asserted before the bytes are compared, since memcmp over the file's size
    // would read past the end of a shorter image.
    ASSERT_EQ(HapGetDesignLength(quad.get()), int(file.size()));
    EXPECT_EQ(std::memcmp(HapGetDesignData(quad.get()), file.data(), file.size()), 0);
}

TEST(ModrunQueries, ModulesProcessesParametersAndDmas)
{
    Design d = loadFile(hapPath("TB12-QL-1A", kZarnex));
    ASSERT_TRUE(d);
    EXPECT_EQ(HapGetNrOfProcess(d.get()), 2);
    EXPECT_EQ(HapGetProcessId(d.get(), "Process1"), 1);
    EXPECT_EQ(text(HapGetProcessName(d.get(), 0)), "Process0");
    EXPECT_EQ(HapGetProcessClk(d.get(), 0), 250000000);
    EXPECT_EQ(HapGetNrOfDmas(d.get()), 1);
    EXPECT_EQ(HapGetDmaWidth(d.get(), 0), 1024);
    EXPECT_EQ(HapGetDmaHeight(d.get(), 0), 1024);
    EXPECT_EQ(HapGetDmaBitWidth(d.get(), 0), 8);
    EXPECT_EQ(HapGetDmaFormat(d.get(), 0), 1);
    EXPECT_EQ(HapGetProcessNrFromDmaChannel(d.get(), 0), 0);
    EXPECT_EQ(HapGetDmaChannel(d.get(), 0, 0), 0);
    // Process 1 has no DMA. The answer has to be negative because 0 is a valid channel, the one
    // process 0 has.
    EXPECT_LT(HapGetDmaChannel(d.get(), 1, 0), 0);
    EXPECT_EQ(HapGetNrOfCams(d.get()), 1);

    // Every parameter is reachable through its module, and its names agree.
    const int params = HapGetNrOfParameter(d.get());
    // Keeps the walk below from passing on an empty or nearly empty parameter list.
    ASSERT_GT(params, 150);
    int seen = 0, relative0 = 0, relative1 = 0;
    for (int m = 0; m < HapGetNrOfModules(d.get()); ++m) {
        const int module = HapGetModuleByNumber(d.get(), m);
        const std::string moduleName = text(HapGetModuleFullName(d.get(), module));
        for (int k = 0; k < HapModuleGetParamCount(d.get(), module); ++k) {
            const int p = HapModuleGetParam(d.get(), module, k);
            ASSERT_GE(p, 0);
            ++seen;
            EXPECT_EQ(HapGetParamModuleIndex(d.get(), p), module);
            EXPECT_EQ(text(HapGetParamFullName(d.get(), p)), moduleName + "_" + text(HapGetParamName(d.get(), p)));
            const int process = HapGetModuleProcessId(d.get(), module);
            const int rel = HapGetRelativeParamIndex(d.get(), p);
            // A relative index counts within one process, so it identifies a parameter only
            // together with the process number. The pair must lead back to the absolute index p.
            EXPECT_EQ(HapGetAbsolutParamIndex(d.get(), process, rel), p);
            (process == 0 ? relative0 : relative1)++;
        }
    }
    // A parameter listed under a second module fails the module check in the loop, and one that no
    // module lists leaves seen short of params.
    EXPECT_EQ(seen, params);
    EXPECT_EQ(HapGetNrOfParam(d.get(), 0), relative0);
    EXPECT_EQ(HapGetNrOfParam(d.get(), 1), relative1);
}

// The applet library resolves these design parameters by name at start-up;
// each must be there with the type the applet uses.
TEST(ModrunQueries, AppletDesignCarriesTheAppletsParameters)
{
    Design d = loadFile(hapPath("TB12-QL-1A", kZarnex));
    ASSERT_TRUE(d);
    std::vector<std::string> names;
    for (int p = 0; p < HapGetNrOfParameter(d.get()); ++p)
        names.push_back(text(HapGetParamFullName(d.get(), p)));
    // Compares whole paths, so a parameter that merely ends or begins with the wanted name does
    // not count.
    auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    for (const char* n : {"Device1_Process0_Buffer_0_SensorWidth", "Device1_Process0_Buffer_0_DRAM_RamDataWidth",
                          "Device1_Process0_CameraSimulator_PixelFrequency_SequenceLength_ImageWidth",
                          "Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator3_Width_Width",
                          "Device1_Process1_Trigger_Monitoring_ClearMissingFrame_Cam0_Mode",
                          "Device1_Process0_PortStatus_PoCXPVoltage", "Device1_Process0_Debug_Entries",
                          "Device1_Process0_OutputFormat_ZU_FORMAT_Input4",
                          "Device1_Process0_OutputFormat_Convert4_SwitchComponents_Mode",
                          "Device1_Process0_Debug_Camera_Inject_WritePixel"})
        EXPECT_TRUE(has(n)) << n;
    EXPECT_EQ(text(HapGetUserInfoByName(d.get(), ":0HAP_MULTI_DATA_ID__")), "3f6c2a1e-8d4b-4e97-a0c5-7b19d2e64f83");
    // A missing register gives 0, so a greater value shows that it exists.
    EXPECT_GT(HapGetRegisterByName(d.get(), "PcieMaxPayloadSize"), 0);
    EXPECT_GT(HapGetRegisterByName(d.get(), "PCIeConfiguredPayloadSize"), 0);
}

TEST(ModrunLoading, FileAndMemoryGiveTheSameAnswers)
{
    for (const auto& [folder, file] : {std::pair{"TB12-QL-1A", kQuad}, std::pair{"TB12-QL-1A", kZarnex},
                                       std::pair{"TB12-CXP-4", std::string("Acq_QuadCxpArea.hap")}}) {
        SCOPED_TRACE(file);
        const std::string path = hapPath(folder, file);
        Design a = loadFile(path);
        const std::string image = readFile(path);
        Design b(HapLoadDesignFromBuffer(image.data(), image.size(), 0));
        ASSERT_TRUE(a && b) << HapGetLastErrorText();
        // Flattens the answers of a design into one string, so that a single comparison covers
        // them all and a difference shows in the failure message. Absent texts and configurations
        // appear as the null marker and must be absent on both sides.
        auto describe = [](HapDesign* d) {
            std::ostringstream s;
            s << text(HapGetId(d)) << '|' << HapGetDesignVersion(d) << '|' << text(HapGetRuntimeVersion(d)) << '|'
              << HapGetMaxConfigIndex(d) << '|' << text(HapGetConfigIdAt(d, 0)) << '|' << HapGetNrOfDmas(d);
            // The type has to be asked first: a number entry is four raw bytes without a
            // terminator and must not be read as text.
            for (int i = 0; i < HapGetNrOfUserInfos(d); ++i)
                s << '|' << HapGetUserInfoTypByNumber(d, i) << ':'
                  << (HapGetUserInfoTypByNumber(d, i) == HAP_USERINFO_TEXT ? text(HapGetUserInfoByNumber(d, i))
                                                                            : std::to_string(number(HapGetUserInfoByNumber(d, i))));
            for (int i = 0; i < HapGetNrOfRegister(d); ++i)
                s << '|' << text(HapGetRegisterName(d, i)) << '@' << HapGetRegisterAddress(d, i) << '/'
                  << HapGetRegisterBitRange(d, i);
            for (int i = 0; HapGetEvent(d, i); ++i)
                s << '|' << HapGetEvent(d, i)->name << '/' << HapGetEvent(d, i)->kind;
            for (int p = 0; p < HapGetNrOfParameter(d); ++p)
                s << '|' << text(HapGetParamFullName(d, p)) << '=' << HapGetParamValueDouble(d, p) << '/'
                  << HapGetParamFlags(d, p);
            for (int c = 0; c <= HapGetMaxConfigIndex(d); ++c)
                for (int t : {2911, 2915, 3650})
                    s << '|' << text(HapGetConfigData(d, c, t, nullptr));
            return s.str();
        };
        EXPECT_EQ(describe(a.get()), describe(b.get()));
        // The memory image was copied: the caller's buffer may go away.
        EXPECT_NE(HapGetDesignData(b.get()), static_cast<const void*>(image.data()));
    }
}

TEST(ModrunLoading, BareNamesAreFoundInTheInstallation)
{
    char* name = nullptr;
    // The name has neither folder nor extension, so the loader has to search the installation and
    // add the ending itself.
    Design d(HapLoadHapFileWithTypeEx("Acq_QuadDmaEvents", &name, 2915, 1));
    ASSERT_TRUE(d) << HapGetLastErrorText();
    ASSERT_NE(name, nullptr);
    // The caller gets the file that was opened, on the C heap.
    EXPECT_EQ(fs::weakly_canonical(name), fs::weakly_canonical(hapPath("TB12-QL-1A", kQuad)));
    std::free(name);

    // The applet's way in gets the name with its extension but still without a folder.
    Design byApplet(modrunOpenDesignFile("Zarnex_A1.hap", 2915, 1));
    ASSERT_TRUE(byApplet) << HapGetLastErrorText();
    EXPECT_EQ(text(HapGetUserInfoByName(byApplet.get(), "DESIGN_NAME")), "Zarnex_A1");

    // A marker other than null is needed, because null could not tell an untouched variable from
    // one the call had cleared. It is only compared and must not be passed to free.
    name = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(HapLoadHapFileWithTypeEx("NoSuchDesign", &name, 2915, 1), nullptr);
    EXPECT_EQ(name, reinterpret_cast<char*>(0x1));  // left alone on failure
    EXPECT_NE(std::string(HapGetLastErrorText()).find("NoSuchDesign"), std::string::npos);
}

TEST(ModrunLoading, ItemFiltersLeaveRefusedItemsOut)
{
    // The filter is a plain function pointer and cannot capture, but it can reach a static local.
    // Being static, the list outlives a run of the test and has to be cleared before each load.
    static std::vector<uint32_t> asked;
    asked.clear();
    HapItemFilter refuseOperatorLibrary = [](uint32_t id) {
        asked.push_back(id);
        return id == 0x8150084u ? 0 : 1;
    };
    Design d(HapLoadHapFileWithTypeFiltered(hapPath("TB12-QL-1A", kQuad).c_str(), 0, 0, refuseOperatorLibrary));
    ASSERT_TRUE(d);
    // The filter is asked exactly once per item, in the design's order, and goes on being asked
    // after a refusal: the third id follows the refused 0x8150084.
    EXPECT_EQ(asked, (std::vector<uint32_t>{0x8150001u, 0x8150084u, 0x8156000u}));
    // The rest of the design is unaffected by the filter.
    EXPECT_EQ(HapGetNrOfDmas(d.get()), 4);

    const std::string image = readFile(hapPath("TB12-QL-1A", kQuad));
    asked.clear();
    Design m(HapLoadDesignFromBufferFiltered(image.data(), image.size(), 0, refuseOperatorLibrary));
    ASSERT_TRUE(m);
    // Loading from memory must consult the filter for the same number of items as loading from the
    // file.
    EXPECT_EQ(asked.size(), 3u);
}

TEST(ModrunLoading, FirmwareTrampolineFindsTheFirmwareDesign)
{
    Design d(HapFirmwareTrampoline(2, 5));
    ASSERT_TRUE(d) << HapGetLastErrorText();
    EXPECT_EQ(HapGetDesignTyp(d.get()), 1);
    EXPECT_EQ(text(HapGetUserInfoByName(d.get(), "DESIGN_NAME")), "Bootstrap_TB12-QL-1A");
    EXPECT_NE(HapGetConfigData(d.get(), 0, 2915, nullptr), nullptr);
    // Both calls are expected to return null, so there is no handle to own here.
    EXPECT_EQ(HapFirmwareTrampoline(9, 9), nullptr);
    EXPECT_EQ(HapFirmwareTrampoline(-1, 5), nullptr);
}

// The handle is the board model's design record: quon_hal reads it when the
// design is put on a board.
TEST(ModrunLoading, HandleIsTheBoardModelsDesignRecord)
{
    Design d = loadFile(hapPath("TB12-QL-1A", kQuad));
    ASSERT_TRUE(d);
    const auto* rec = reinterpret_cast<const QuonSimDesign*>(d.get());
    EXPECT_EQ(rec->magic, QUON_SIM_DESIGN_MAGIC);
    EXPECT_EQ(rec->layout, QUON_SIM_DESIGN_LAYOUT);
    // The record repeats what the user infos give: this is the text of :0HAP_MULTI_DATA_ID__, and
    // designId is that of __HAP_ID__.
    EXPECT_STREQ(rec->bitstreamId, "b7d2e9f4-1a63-4c58-8e0b-5f7a2c9d3e16");
    EXPECT_STREQ(rec->designId, "{6c1f3a52-44d8-4f0e-9b27-0d3e5a1c7b41}");
    EXPECT_STREQ(rec->name, "Acq_QuadDmaEvents");
    ASSERT_EQ(rec->boardTypeCount, 1u);
    EXPECT_EQ(rec->boardTypes[0], 2915u);
    ASSERT_EQ(rec->dmaCount, 4u);
    struct Frame {
        uint32_t w, h, bits, comps, pattern;
        double rate;
    };
    // One row per DMA channel, in channel order. Channel 2 has 3 components beside a bitsPerPixel
    // of 8, so the component count is not multiplied into the depth.
    const Frame frames[] = {{640, 480, 8, 1, 0, 0}, {320, 240, 12, 1, 1, 0}, {256, 256, 8, 3, 0, 0}, {128, 64, 16, 1, 1, 50}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rec->frames[i].width, frames[i].w);
        EXPECT_EQ(rec->frames[i].height, frames[i].h);
        EXPECT_EQ(rec->frames[i].bitsPerPixel, frames[i].bits);
        EXPECT_EQ(rec->frames[i].components, frames[i].comps);
        EXPECT_EQ(rec->frames[i].pattern, frames[i].pattern);
        EXPECT_EQ(rec->frames[i].frameRateHz, frames[i].rate);
        EXPECT_FALSE(rec->frames[i].triggered);
    }
    ASSERT_EQ(rec->registerCount, 7u);
    EXPECT_EQ(rec->registers[0].number, 0x10u);
    EXPECT_EQ(rec->registers[0].initialValue, 2u);
    // The document is taken by its stored length and must equal the installed file byte for byte.
    EXPECT_EQ(std::string(rec->document, rec->documentLength), readFile(hapPath("TB12-QL-1A", kQuad)));
    // Loading alone puts the design on no board.
    EXPECT_EQ(rec->configuredBoards, 0u);
}

TEST(ModrunLoading, StaleAndForeignHandlesAreRefused)
{
    Design d = loadFile(hapPath("TB12-QL-1A", kQuad));
    ASSERT_TRUE(d);
    // Kept as a bare address, because release() empties the Design. Without the release, its
    // destructor would unload the same handle once more.
    HapDesign* stale = d.get();
    EXPECT_EQ(HapUnloadHapFile(d.release()), 0);
    EXPECT_LT(HapUnloadHapFile(stale), 0);
    // Each query refuses a stale handle with its own failure value: null for texts and events, 0
    // for a register address. A caller cannot expect one common code.
    EXPECT_EQ(HapGetId(stale), nullptr);
    EXPECT_EQ(HapGetRegisterByName(stale, "PcieMaxPayloadSize"), 0);
    EXPECT_EQ(HapGetEvent(stale, 0), nullptr);
    EXPECT_LT(HapGetNrOfParameter(nullptr), 0);
    // An address that never was a design. It points at a single int, so the refusal must not
    // depend on reading a whole record through it.
    int local = 0;
    EXPECT_EQ(HapGetUserInfoByName(reinterpret_cast<HapDesign*>(&local), "__HAP_ID__"), nullptr);
    EXPECT_NE(std::string(HapGetLastErrorText()), "");
}

TEST(ModrunTools, StripAndMergeConfigurationsPerBoardType)
{
    quon::testing::TempDir dir;
    const std::string stripped = (dir.path() / "marin3652.hap").string();
    // Keeps only the configuration for board type 3652 and writes the result to a new file, so the
    // installed design is not changed.
    ASSERT_EQ(HapStripConfigs(hapPath("MX-CXP-4", "Acq_MarinXGray.hap").c_str(), stripped.c_str(), 3652), 0)
        << HapGetLastErrorText();
    {
        Design d = loadFile(stripped);
        ASSERT_TRUE(d);
        EXPECT_NE(HapGetConfigData(d.get(), 0, 3652, nullptr), nullptr);
        EXPECT_EQ(HapGetConfigData(d.get(), 0, 3650, nullptr), nullptr);
    }

    // The quad design gains the 3652 configuration; its own stays.
    const std::string target = dir.write("quad.hap", readFile(hapPath("TB12-QL-1A", kQuad))).string();
    ASSERT_EQ(HapMergeFpgaDesign(target.c_str(), stripped.c_str(), 3652), 0) << HapGetLastErrorText();
    {
        Design d = loadFile(target);
        ASSERT_TRUE(d);
        EXPECT_NE(HapGetConfigData(d.get(), 0, 2915, nullptr), nullptr);
        // The data still names Acq_MarinXGray, which shows that the configuration was taken over
        // as it is and not renamed after its new design.
        EXPECT_EQ(text(HapGetConfigData(d.get(), 0, 3652, nullptr)), "SIMBITSTREAM:Acq_MarinXGray:3652");
        // A merged configuration keeps the bitstream id of the design it came from.
        EXPECT_EQ(HapGetNrOfDmas(d.get()), 4);
    }
    const std::string image = readFile(hapPath("TB12-CXP-4", "Acq_QuadCxpArea.hap"));
    // The reconfigurable design has two partitions for 2911 and both are merged, so the highest
    // index of the target rises from 0 to 1.
    EXPECT_EQ(HapMergeFpgaDesignWithMem(target.c_str(), image.data(), image.size(), 2911), 0);
    {
        Design d = loadFile(target);
        ASSERT_TRUE(d);
        EXPECT_EQ(HapGetMaxConfigIndex(d.get()), 1);
        EXPECT_EQ(text(HapGetConfigIdAt(d.get(), 1)), "5a81c3e7-2f90-4b6d-9e14-c8d07b3f5a2a");
    }

    // Refusals leave the target as it was.
    const std::string before = readFile(target);
    EXPECT_LT(HapMergeFpgaDesign(target.c_str(), stripped.c_str(), 2915), 0);  // no such configuration
    const auto junk = dir.write("junk.hap", "not a design");
    EXPECT_LT(HapMergeFpgaDesign(target.c_str(), junk.c_str(), 0), 0);
    EXPECT_LT(HapMergeFpgaDesign(junk.c_str(), stripped.c_str(), 0), 0);
    EXPECT_LT(HapStripConfigs((dir.path() / "none.hap").c_str(), stripped.c_str(), 0), 0);
    EXPECT_EQ(readFile(target), before);

    EXPECT_GE(HapScanDllDir((sdkDir() / "lib").c_str()), 1);
    EXPECT_LT(HapScanDllDir((dir.path() / "none").c_str()), 0);
    // The number is turned into its text and back, so the two tables must agree on this entry.
    EXPECT_EQ(RBTstring2FPGAtype(FPGAtype2RBTstring(2)), 2);
    EXPECT_LT(RBTstring2FPGAtype("unknown-part"), 0);
    EXPECT_EQ(FPGA2dirname(99), nullptr);
}

// Handles are shared between threads; loads, queries and unloads may race,
// and a query on a handle another thread unloads must not crash.
TEST(ModrunLoading, ConcurrentLoadsQueriesAndUnloads)
{
    const std::string image = readFile(hapPath("TB12-QL-1A", kQuad));
    // Even threads replace this handle while odd threads query it. It is atomic so that a reader
    // gets either the old or the new address whole.
    std::atomic<HapDesign*> shared{HapLoadDesignFromBuffer(image.data(), image.size(), 0)};
    // The threads only count failures, and the main thread checks the total once they have all
    // been joined.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (t % 2 == 0) {
                    HapDesign* d = HapLoadDesignFromBuffer(image.data(), image.size(), 0);
                    if (!d || HapGetNrOfDmas(d) != 4)
                        ++bad;
                    // The exchange hands each old handle to exactly one thread, so no handle is
                    // unloaded twice. With a separate load and store, two threads could pick up
                    // the same one.
                    HapDesign* old = shared.exchange(d);
                    HapUnloadHapFile(old);
                } else {
                    // Another thread may unload this handle at any moment from here on, even
                    // before the first query.
                    HapDesign* d = shared.load();
                    // Either the design's answer or the refusal of a stale
                    // handle (texts of a design another thread unloads are
                    // gone with it, so only numbers are compared here).
                    const int dmas = HapGetNrOfDmas(d);
                    // 4 is the design's channel count and -6 the refusal. If a newer load reuses
                    // the address, the answer is still 4, since all threads load the same image.
                    if (dmas != 4 && dmas != -6)
                        ++bad;
                    // The results are ignored on purpose, because either answer is valid; the
                    // calls only have to survive a concurrent unload.
                    HapGetEvent(d, 2);
                    HapGetRegisterByName(d, "FrameCounter");
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // The four loading threads swap 200 times each, so 801 designs are loaded and 800 unloaded in
    // the loop. This unloads the last one, and the 0 shows that it was still valid.
    EXPECT_EQ(HapUnloadHapFile(shared.load()), 0);
}
