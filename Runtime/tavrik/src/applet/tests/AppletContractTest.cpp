// The applet library contract on the simulated boards (boards.json): opening a
// library with its mandatory entries, the board-type and bitstream checks,
// Std_entry and its failures, the Info queries after it, the binding of the
// optional entries, and where applet libraries are looked for.
#include "TempDir.h"
#include "TestApplet.h"
#include "TavrikInitSingleton.h"
#include "applet/AppletLibrary.h"
#include "applet/BoardChecks.h"
#include "boards/BoardTypes.h"
#include "core/ApiThreadState.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"

#include <outside/quon_hal.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

using namespace quon::runtime;
namespace fs = std::filesystem;

namespace {

constexpr const char* boardId = "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}";  // board 1 runs this design
constexpr int32_t notSet = INT32_MIN;

std::string appletPath(const std::string& variant)
{
    if (variant == "plain")
        return std::getenv("TAVRIK_TEST_APPLET");
    return std::string(std::getenv("TAVRIK_APPLET_VARIANTS")) + "/libtest_applet_" + variant + ".so";
}

// The test's own hold on a test applet, to tell it what to answer. The
// runtime loads the same file and so reaches the same module.
struct AppletControl {
    // dlopen of a file that is already loaded returns the same module, so answers set through
    // these hooks are the ones the runtime sees when it opens the same path. A variant must export
    // the reset and setAction hooks, which are called here at once. A library that cannot be
    // loaded throws and ends the test that asked for it.
    explicit AppletControl(const std::string& path)
    {
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            throw std::runtime_error(dlerror());
        setInfo = fn<TestApplet_SetInfoFn>("TestApplet_setInfo");
        setHapHandle = fn<TestApplet_SetHapHandleFn>("TestApplet_setHapHandle");
        failStdEntry = fn<TestApplet_FailStdEntryFn>("TestApplet_failStdEntry");
        reset = fn<TestApplet_ResetFn>("TestApplet_reset");
        seen = fn<TestApplet_SeenFn>("TestApplet_seen");
        setAction = fn<TestApplet_SetActionFn>("TestApplet_setAction");
        reset();
        setAction(TEST_APPLET_RETURN, 0);
    }
    template <typename F>
    F fn(const char* name)
    {
        return reinterpret_cast<F>(dlsym(module, name));
    }
    void* module;  // kept loaded for the whole test program
    TestApplet_SetInfoFn setInfo;
    TestApplet_SetHapHandleFn setHapHandle;
    TestApplet_FailStdEntryFn failStdEntry;
    TestApplet_ResetFn reset;
    TestApplet_SeenFn seen;
    TestApplet_SetActionFn setAction;
};

// Hands out one hold per variant, made on first use and kept in a static map. The applet's state
// is shared by each grabber that opens the same file, so a test calls this first and sets its
// answers afterwards; a second call for the same variant resets them.
AppletControl& applet(const std::string& variant)
{
    static std::map<std::string, std::unique_ptr<AppletControl>> applets;
    auto& slot = applets[variant];
    if (!slot)
        slot = std::make_unique<AppletControl>(appletPath(variant));
    slot->reset();
    slot->setAction(TEST_APPLET_RETURN, 0);
    return *slot;
}

// A grabber object on an open simulated board, as grabber initialisation
// has it before the applet is opened.
std::unique_ptr<ZuControl> grabberOnBoard(int board)
{
    auto control = std::make_unique<ZuControl>();
    control->handle.device = QHalInitDeviceEx(board, 0);
    control->handle.boardIndex = board;
    EXPECT_NE(control->handle.device, nullptr) << "simulated board " << board;
    return control;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

// One opening: what the applet answers, on which simulated board, and what must come out. The
// texts are bare pointers, so whatever they point to must live as long as the tests run. An empty
// messageStart or messagePiece matches any message, and suspendsService is the value expected in
// the guard's released flag.
struct OpenCase {
    const char* name;
    const char* variant;
    int board;
    int32_t appletType;  // Info 0x880, notSet: the entry's action answers
    int32_t idResult;    // Info 0x414 result; non-zero: no bitstream id
    const char* id;
    int32_t action;      // what entries without a set answer do
    bool stdEntryFails;
    int32_t errorWord;
    int32_t expected;
    const char* messageStart;
    const char* messagePiece;
    bool suspendsService;
};

class OpenAppletLibrary : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenAppletLibrary, ResultMessageAndRecord)
{
    const OpenCase& c = GetParam();
    AppletControl& control = applet(c.variant);
    if (c.appletType != notSet)
        control.setInfo(0x880, c.appletType, nullptr);
    control.setInfo(0x414, c.idResult, c.id);
    control.setInfo(0x700, 2, nullptr);
    // errorWord is the code the failing Std_entry leaves behind: 0 must come out as -2001, and -5
    // as -5.
    if (c.stdEntryFails)
        control.failStdEntry(c.errorWord);

    auto grabber = grabberOnBoard(c.board);
    const std::string path = appletPath(c.variant);
    ServiceBoardGuard guard(static_cast<uint32_t>(c.board));
    std::string message;
    // The action is switched on only for the opening and set back to a plain return right after
    // it, so that a case with a throw or a division by zero does not disturb later calls into the
    // applet, such as those made while the grabber is released.
    control.setAction(c.action, 0);
    const int32_t result = openAppletLibrary(*grabber, path.c_str(), 1, &guard, message);
    control.setAction(TEST_APPLET_RETURN, 0);

    EXPECT_EQ(result, c.expected) << message;
    EXPECT_EQ(apiThreadState().threadLastError, c.expected);
    EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
    EXPECT_TRUE(contains(message, c.messagePiece)) << message;
    EXPECT_EQ(guard.released, c.suspendsService);
    const Zu_Struct_s& record = grabber->handle;
    const TestAppletSeen& seen = *control.seen();
    if (c.expected == 0) {
        EXPECT_NE(record.appletObject, nullptr);
        EXPECT_EQ(record.dmaCount, 2);
        EXPECT_EQ(record.appletInitialised, 1);
        EXPECT_EQ(seen.stdEntryFlags, 1u);
        EXPECT_EQ(seen.stdEntryDevice, record.device);
        EXPECT_NE(entryAddress(&record, EntrySlot::Info), nullptr);
        EXPECT_NE(entryAddress(&record, EntrySlot::Zu_FreeGrabber), nullptr);
    } else {
        EXPECT_EQ(record.appletObject, nullptr) << "no applet object, so no applet call while releasing";
        EXPECT_EQ(record.appletInitialised, 0);
        // These four codes come from steps before Std_entry, so the applet must not have been
        // entered. The codes -2001, -5 and -99 come from Std_entry itself and are left out here.
        const bool refusedBeforeStdEntry = c.expected == -120 || c.expected == -2130 || c.expected == -2050
                                           || c.expected == -102;
        if (refusedBeforeStdEntry) {
            EXPECT_EQ(seen.stdEntryCalls, 0);
        }
        if (c.expected == -2130) {
            EXPECT_EQ(seen.infoCalls, 0) << "nothing but look-ups before the mandatory entries are there";
        }
    }
}

// The names are asked from the board table, so the expected text follows it. The strings are
// static because OpenCase keeps only c_str() pointers, and mismatch1873 must stand after the two
// it is built from, as these objects are initialised in order of definition.
static const std::string type1873 = getBoardShortName(1873);
static const std::string type1872 = getBoardShortName(1872);
static const std::string mismatch1873 = "Applet was built for " + type1873 + " but board is a " + type1872;

// Board 0 is of type 2915, which takes no bitstream check, so a foreign id still opens there and
// shows only in the service guard. Applet type 0x7510 fits board 1 because 0x7510 >> 4 is 0x751 =
// 1873. An idResult other than 0 means that the applet gives no id, and the comparison is then
// skipped even with a text in id; a result of 0 with a null id counts as an empty id and is
// refused with -102 on board 1.
INSTANTIATE_TEST_SUITE_P(
    Variants, OpenAppletLibrary,
    ::testing::Values(
        OpenCase{"Opens", "plain", 0, 2915, -2130, nullptr, TEST_APPLET_RETURN, false, 0, 0, "", "", false},
        OpenCase{"FullEntries", "full", 0, 2915, -2130, nullptr, TEST_APPLET_RETURN, false, 0, 0, "", "", false},
        OpenCase{"WithoutInfo", "no_info", 0, 2915, -2130, nullptr, TEST_APPLET_RETURN, false, 0, -2130,
                 "Failed to load applet: Mandatory functions not found (", "libtest_applet_no_info.so is not an applet)",
                 false},
        OpenCase{"WithoutStdEntry", "no_std_entry", 0, 2915, -2130, nullptr, TEST_APPLET_RETURN, false, 0, -2130,
                 "Failed to load applet: Mandatory functions not found (", " is not an applet)", false},
        OpenCase{"WithoutFreeGrabber", "no_free_grabber", 0, 2915, -2130, nullptr, TEST_APPLET_RETURN, false, 0,
                 -2130, "Failed to load applet: Mandatory functions not found (", " is not an applet)", false},
        OpenCase{"StdEntryNullWithoutCode", "plain", 0, 2915, -2130, nullptr, TEST_APPLET_RETURN, true, 0, -2001,
                 "Failed to initialize applet: Frame grabber handle is not initialized; error -2001", "", false},
        OpenCase{"StdEntryCode", "plain", 0, 2915, -2130, nullptr, TEST_APPLET_RETURN, true, -5, -5,
                 "Failed to initialize applet: QUONDIR5 not set; error -5", "", false},
        OpenCase{"StdEntryFault", "plain", 0, 2915, -2130, nullptr, TEST_APPLET_DIVIDE_BY_ZERO, false, 0, -99,
                 "Failed to initialize applet: ", "DLL_Std_entry", false},
        OpenCase{"OtherBaseType", "plain", 3, 1873, -2130, nullptr, TEST_APPLET_RETURN, false, 0, -2050,
                 mismatch1873.c_str(), "", false},
        OpenCase{"TypeWithoutShortName", "plain", 0, 2882, -2130, nullptr, TEST_APPLET_RETURN, false, 0, -2050,
                 "Applet was built for unknown but board is a TB12-QL-1A", "", false},
        OpenCase{"InfoFaults", "plain", 0, notSet, -2130, nullptr, TEST_APPLET_THROW, false, 0, -2050,
                 "Applet was built for unknown but board is a TB12-QL-1A", "", false},
        OpenCase{"VariantOnBaseType", "plain", 1, 0x7510, 0, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                 TEST_APPLET_RETURN, false, 0, 0, "", "", false},
        OpenCase{"BaseTypeOnVariant", "plain", 2, 1873, -2130, nullptr, TEST_APPLET_RETURN, false, 0, 0, "", "",
                 false},
        OpenCase{"ReconfigurableRefusesOtherId", "plain", 1, 1873, 0, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F1",
                 TEST_APPLET_RETURN, false, 0, -102,
                 "Applet and FPGA design bitstream IDs don't match; Applet ID 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F1; "
                 "FPGA ID {0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",
                 "", false},
        OpenCase{"ReconfigurableRefusesEmptyId", "plain", 1, 1873, 0, nullptr, TEST_APPLET_RETURN, false, 0, -102,
                 "Applet has no bitstream ID; FPGA design ID {0f1e2d3c", "", false},
        OpenCase{"ReconfigurableWithoutDesignId", "plain", 3, 1872, 0, "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
                 TEST_APPLET_RETURN, false, 0, -102, "Applet and FPGA design bitstream IDs don't match", "", false},
        OpenCase{"NoIdSkipsChecks", "plain", 1, 1873, 1, "ignored", TEST_APPLET_RETURN, false, 0, 0, "", "", false},
        OpenCase{"FixedBoardTakesBoardFromService", "plain", 0, 2915, 0, "{99999999-2222-3333-4444-555555555555}",
                 TEST_APPLET_RETURN, false, 0, 0, "", "", true},
        OpenCase{"FixedBoardRunningOwnDesign", "plain", 0, 2915, 0, "11111111-2222-3333-4444-555555555555",
                 TEST_APPLET_RETURN, false, 0, 0, "", "", false}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// A file that exists but is no shared library must fail in the loader with -120. The null guard is
// allowed here, and the thread's last error has to carry the same code.
TEST(OpenAppletLibraryCases, NotALibrary)
{
    quon::testing::TempDir dir;
    const fs::path file = dir.write("libnot_an_applet.so", "plain text");
    auto grabber = grabberOnBoard(0);
    std::string message;
    EXPECT_EQ(openAppletLibrary(*grabber, file.c_str(), 0, nullptr, message), -120);
    EXPECT_EQ(message.rfind("Failed to open shared library " + file.string() + ": ", 0), 0u) << message;
    EXPECT_GT(message.size(), ("Failed to open shared library " + file.string() + ": ").size()) << "system text";
    EXPECT_EQ(apiThreadState().threadLastError, -120);
}

// The loop opens the applet once without and once with a design handle of its own. With one, the
// grabber's handle must take the pointer and set hapNotOwned to 1; without one the two stay null
// and 0. The variable design only lends its address as a recognisable value.
TEST(OpenAppletLibraryCases, DesignHandleOfTheAppletStaysTheApplets)
{
    static int design;
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        AppletControl& control = applet("plain");
        control.setInfo(0x880, 2915, nullptr);
        control.setInfo(0x414, -2130, nullptr);
        control.setInfo(0x700, 4, nullptr);
        if (shared)
            control.setHapHandle(&design);
        auto grabber = grabberOnBoard(0);
        std::string message;
        ASSERT_EQ(openAppletLibrary(*grabber, appletPath("plain").c_str(), 0, nullptr, message), 0) << message;
        EXPECT_EQ(grabber->handle.hapHandle, shared ? reinterpret_cast<HapDesign*>(&design) : nullptr);
        EXPECT_EQ(grabber->handle.hapNotOwned, shared ? 1 : 0);
        // The query for the design handle must carry the applet object, which exists only after
        // Std_entry has returned, so it cannot be moved ahead of that call.
        EXPECT_EQ(control.seen()->hapQueryObject, grabber->handle.appletObject);
        EXPECT_EQ(grabber->handle.dmaCount, 4);
        EXPECT_EQ(control.seen()->stdEntryFlags, 0u);
    }
}

// The applet's type 1873 fits board 1 and only its id differs, so the id check alone decides the
// result.
TEST(OpenAppletLibraryCases, DisabledBitstreamCheckLetsAMismatchingAppletOpen)
{
    AppletControl& control = applet("plain");
    control.setInfo(0x880, 1873, nullptr);
    control.setInfo(0x414, 0, "{00000000-0000-0000-0000-000000000000}");
    auto grabber = grabberOnBoard(1);
    std::string message;
    // The variable acts on the whole process, so it is removed before the first expectation and
    // before the second opening, which must be refused with -102 under unchanged applet answers.
    setenv("QUON_DISABLE_BITSTREAM_CHECK", "on", 1);
    const int32_t result = openAppletLibrary(*grabber, appletPath("plain").c_str(), 0, nullptr, message);
    unsetenv("QUON_DISABLE_BITSTREAM_CHECK");
    EXPECT_EQ(result, 0) << message;
    auto again = grabberOnBoard(1);
    EXPECT_EQ(openAppletLibrary(*again, appletPath("plain").c_str(), 0, nullptr, message), -102);
}

// ---- Entry binding --------------------------------------------------------

namespace {
// Slots that the optional table does not name. Binding must leave them as they are, which the test
// sees by the marker staying in place.
constexpr EntrySlot neverBound[] = {EntrySlot::Zu_sendSoftwareTrigger, EntrySlot::Unused13, EntrySlot::Unused17,
                                    EntrySlot::Zu_setExsync, EntrySlot::Zu_setFlash, EntrySlot::Zu_getAppletVersion};
// An address that is only compared and must never be called; being non-null, it tells a slot that
// was not written from one that was set to null.
void* const marker = reinterpret_cast<void*>(0x5A5A);
}  // namespace

TEST(BindAppletEntries, EveryOptionalEntryByNameIntoItsSlot)
{
    applet("full");
    auto grabber = grabberOnBoard(0);
    // The library is opened directly rather than through openAppletLibrary, so the Info and
    // Zu_FreeGrabber slots are not filled and must still hold the marker after binding.
    grabber->appletLibrary->open(appletPath("full"));
    ASSERT_TRUE(grabber->appletLibrary->loaded());
    Zu_Struct_s& record = grabber->handle;
    for (void*& entry : record.entries)
        entry = marker;
    for (int pass = 0; pass < 2; ++pass) {  // binding again gives the same table
        grabber->bindAppletEntries();
        int bound = 0;
        for (const OptionalEntry& entry : optionalAppletEntries) {
            // A separate look-up in the same module gives the address each slot must hold; a name
            // missing from the full applet stops the test.
            void* expected = dlsym(grabber->appletLibrary->module(), entry.name);
            ASSERT_NE(expected, nullptr) << entry.name;
            EXPECT_EQ(record.entries[entry.slot], expected) << entry.name;
            bound += expected != nullptr;
        }
        EXPECT_EQ(bound, 40);
        for (EntrySlot slot : neverBound)
            EXPECT_EQ(entryAddress(&record, slot), marker) << static_cast<int>(slot);
        EXPECT_EQ(entryAddress(&record, EntrySlot::Info), marker);
        EXPECT_EQ(entryAddress(&record, EntrySlot::Zu_FreeGrabber), marker);
    }
    for (void*& entry : record.entries)
        entry = nullptr;  // nothing of the marker may be called while releasing
}

TEST(BindAppletEntries, OrderAndSlotsOfTheNames)
{
    // The look-up order is part of the contract; spot-check both ends and a
    // few slots whose order differs from the table order.
    EXPECT_STREQ(optionalAppletEntries[0].name, "Zu_getAppletId");
    EXPECT_EQ(optionalAppletEntries[0].slot, 0);
    EXPECT_STREQ(optionalAppletEntries[3].name, "Zu_getNrOfParameter");
    EXPECT_EQ(optionalAppletEntries[3].slot, 37);
    EXPECT_STREQ(optionalAppletEntries[12].name, "Zu_getLastPicNumberBlockingEx");
    EXPECT_EQ(optionalAppletEntries[12].slot, 10);
    EXPECT_STREQ(optionalAppletEntries[33].name, "Shad_GetMaxLine");
    EXPECT_EQ(optionalAppletEntries[33].slot, 30);
    EXPECT_STREQ(optionalAppletEntries[39].name, "Zu_freeParameterStringWithType");
    EXPECT_EQ(optionalAppletEntries[39].slot, 47);
    // Each slot may be used once: with two entries on one slot the later look-up would overwrite
    // the earlier, and a slot outside the range would write past the handle's table. Table
    // position and slot differ; for example, position 3 goes to slot 37 and position 12 to slot
    // 10.
    bool used[ZU_ENTRY_SLOT_COUNT] = {};
    for (const OptionalEntry& entry : optionalAppletEntries) {
        ASSERT_GE(entry.slot, 0);
        ASSERT_LT(entry.slot, ZU_ENTRY_SLOT_COUNT);
        EXPECT_FALSE(used[entry.slot]) << entry.name;
        used[entry.slot] = true;
    }
    for (EntrySlot slot : neverBound)
        EXPECT_FALSE(used[static_cast<int>(slot)]);
}

TEST(BindAppletEntries, MissingEntriesStayNullAndTheirExportsSayNotImplemented)
{
    AppletControl& control = applet("minimal");
    control.setInfo(0x880, 2915, nullptr);
    control.setInfo(0x414, -2130, nullptr);
    control.setInfo(0x700, 1, nullptr);
    auto grabber = grabberOnBoard(0);
    std::string message;
    ASSERT_EQ(openAppletLibrary(*grabber, appletPath("minimal").c_str(), 0, nullptr, message), 0) << message;
    Zu_Struct_s& record = grabber->handle;
    // The slots are filled with the marker first, so that a null afterwards proves that binding
    // wrote it and not that the slot was empty from the start.
    for (const OptionalEntry& entry : optionalAppletEntries)
        record.entries[entry.slot] = marker;
    grabber->bindAppletEntries();
    for (const OptionalEntry& entry : optionalAppletEntries)
        EXPECT_EQ(record.entries[entry.slot], nullptr) << entry.name;
    EXPECT_NE(entryAddress(&record, EntrySlot::Info), nullptr);
    EXPECT_NE(entryAddress(&record, EntrySlot::Zu_FreeGrabber), nullptr);

    // A call through an empty slot answers -2130 and leaves it as the handle's last error. The
    // version query returns a text, so it answers an empty string instead of null, with the same
    // code recorded.
    EXPECT_EQ(Zu_getAppletId(&record, 0), -2130);
    EXPECT_EQ(grabber->lastError.load(), -2130);
    EXPECT_STREQ(Zu_getAppletVersion(&record, 0), "");
    EXPECT_EQ(grabber->lastError.load(), -2130);
}

TEST(BindAppletEntries, PlainAppletBindsWhatItHasAndNoModuleBindsNothing)
{
    applet("plain");
    auto grabber = grabberOnBoard(0);
    grabber->bindAppletEntries();  // nothing loaded yet
    for (void* entry : grabber->handle.entries)
        EXPECT_EQ(entry, nullptr);
    grabber->appletLibrary->open(appletPath("plain"));
    grabber->bindAppletEntries();
    for (const OptionalEntry& entry : optionalAppletEntries) {
        const std::string name = entry.name;
        // These are the five optional entries the plain applet exports. The other 35 must stay
        // null, so exporting another one from it means extending this list.
        const bool present = name == "Zu_getAppletId" || name == "Zu_AcquireEx" || name == "Zu_getImagePtrEx"
                             || name == "Zu_getEventMask" || name == "Zu_getLastErrorNumber";
        EXPECT_EQ(grabber->handle.entries[entry.slot] != nullptr, present) << name;
    }
}

// ---- Where applet libraries are found --------------------------------------

class LocateAppletLibrary : public ::testing::Test {
protected:
    // TB12-QL-1A is the applet folder of board 0, and MyApplet exists there and once outside any
    // applet folder. One byte of content is enough, because locating only looks for the file and
    // does not load it. QUONDIR5_32 is searched after the installation directory, so the name must
    // not exist there.
    void SetUp() override
    {
        grabber_ = grabberOnBoard(0);  // loads the board library and fixes the installation folder first
        library_ = dir_.write("dll/TB12-QL-1A/libMyApplet.so", "x");
        outside_ = dir_.write("elsewhere/libMyApplet.so", "x");
        setenv("QUONDIR5_32", dir_.str().c_str(), 1);
    }
    void TearDown() override { unsetenv("QUONDIR5_32"); }
    int32_t locate(const std::string& argument, AppletSource source, std::string& path)
    {
        return locateAppletLibrary(argument.c_str(), grabber_->handle.device, source, path);
    }

    quon::testing::TempDir dir_;
    std::unique_ptr<ZuControl> grabber_;
    fs::path library_, outside_;
};

TEST_F(LocateAppletLibrary, NamesAreLookedUpInTheBoardsAppletFolder)
{
    std::string path;
    // All three spellings become libMyApplet.so. A bare name is looked up in the applet folders
    // whatever its source, so the configuration file source is no obstacle here.
    for (const char* name : {"MyApplet", "MyApplet.dll", "libMyApplet.so"}) {
        EXPECT_EQ(locate(name, AppletSource::ConfigurationFile, path), 0) << name;
        EXPECT_EQ(path, library_.string());
    }
    EXPECT_EQ(locate("NoSuchApplet", AppletSource::Caller, path), -2076);
    EXPECT_EQ(path, "");
    EXPECT_EQ(locate("", AppletSource::Caller, path), -2076);
}

TEST_F(LocateAppletLibrary, PathsFromConfigurationFilesStayInTheAppletFolders)
{
    std::string path;
    EXPECT_EQ(locate(outside_.string(), AppletSource::Caller, path), 0);
    EXPECT_EQ(path, outside_.string());
    EXPECT_EQ(locate(outside_.string(), AppletSource::ConfigurationFile, path), -2076);
    // This text begins with the applet folder but leads out of it through the two .. steps, so
    // comparing the unresolved prefix would accept it.
    const std::string escaping = (dir_.path() / "dll/TB12-QL-1A/../../elsewhere/libMyApplet.so").string();
    EXPECT_EQ(locate(escaping, AppletSource::ConfigurationFile, path), -2076);
    fs::create_symlink(outside_, dir_.path() / "dll/TB12-QL-1A/libLink.so");
    EXPECT_EQ(locate((dir_.path() / "dll/TB12-QL-1A/libLink.so").string(), AppletSource::ConfigurationFile, path),
              -2076)
        << "a link out of the applet folder counts where it leads";
    EXPECT_EQ(locate(library_.string(), AppletSource::ConfigurationFile, path), 0);
    EXPECT_EQ(path, library_.string());
    std::string windowsForm = library_.string();
    for (char& ch : windowsForm)
        if (ch == '/')
            ch = '\\';
    EXPECT_EQ(locate(windowsForm, AppletSource::ConfigurationFile, path), 0);
    EXPECT_EQ(path, library_.string());
    EXPECT_EQ(locate((dir_.path() / "dll/TB12-QL-1A/libGone.so").string(), AppletSource::Caller, path), -101);
}

// No board or grabber is involved. The outcomes are the id as the applet gives it, -102 when Info
// 0x414 returns an error, and -2076 both for a library without Info and for a path that cannot be
// loaded.
TEST(QueryAppletBitstreamId, AskedWithoutAGrabber)
{
    AppletControl& control = applet("plain");
    control.setInfo(0x414, 0, "{ABC}");
    std::string id;
    EXPECT_EQ(queryAppletBitstreamId(appletPath("plain").c_str(), id), 0);
    EXPECT_EQ(id, "{ABC}");
    control.setInfo(0x414, -2130, nullptr);
    EXPECT_EQ(queryAppletBitstreamId(appletPath("plain").c_str(), id), -102);
    applet("no_info");
    EXPECT_EQ(queryAppletBitstreamId(appletPath("no_info").c_str(), id), -2076);
    EXPECT_EQ(queryAppletBitstreamId("/no/such/libapplet.so", id), -2076);
}

// The variable carries the requested item in and the answer out, so it is set again before each
// call: 0 goes in and 2915, the type of board 0, comes back.
TEST(BoardInfoParameter, ItemsAndValueTypes)
{
    auto grabber = grabberOnBoard(0);
    Zu_Struct_s* record = &grabber->handle;
    std::string message;
    int32_t value32 = 0;
    EXPECT_EQ(getBoardInfoParameter(record, &value32, 2, message), 0);
    EXPECT_EQ(value32, 2915);
    value32 = 1;
    EXPECT_EQ(getBoardInfoParameter(record, &value32, 1, message), 0);
    EXPECT_EQ(value32, QHalGetBoardInfoInt(record->device, "pocl"));
    value32 = 2;  // no design: no payload register
    EXPECT_EQ(getBoardInfoParameter(record, &value32, 2, message), 0);
    EXPECT_EQ(value32, 0);
    uint64_t value64 = 0;
    EXPECT_EQ(getBoardInfoParameter(record, &value64, 4, message), 0);
    EXPECT_EQ(value64, 2915u);
    EXPECT_EQ(grabber->lastError.load(), 0);

    // Types 5 and 6 are turned down when the item is read; type 7 passes that step and fails only
    // when the answer is to be written, after the board was asked.
    const struct {
        int32_t item;
        int32_t type;
        const char* message;
    } refused[] = {
        {3, 2, "Could not get board info, requested feature is invalid"},
        {0, 5, "Could not get board info, Invalid parameter type, failed to cast from parameter value"},
        {0, 6, "Could not get board info, Invalid parameter type, failed to cast from parameter value"},
        {0, 7, "Could not get board info, parameter type is invalid"},  // a request type, not an answer type
    };
    for (const auto& c : refused) {
        // A 64-bit variable is large enough for each type in the table; on a little-endian machine
        // a 32-bit read of it finds the item in the lower half.
        int64_t value = c.item;
        message.clear();
        EXPECT_EQ(getBoardInfoParameter(record, &value, c.type, message), -2070) << c.type;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(grabber->lastError.load(), -2070);
    }
}
