// Configuration files, field-parameter files and the camera-signal shortcuts
// through the exported functions, on a grabber with the configuration test
// applet (parameters, description tree, ".mcf" entries).
#include "CapturedRecords.h"
#include "ConfigTestApplet.h"
#include "OtherUser.h"
#include "TempDir.h"
#include "FileText.h"
#include "TestApplet.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <tavrik5.h>

#include <functional>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using namespace quon::runtime;
using quon::runtime::testing::fileText;

namespace {

// Field elements travel through the test as raw 64-bit patterns, so doubles are compared bit for
// bit. A difference in the last digit, which a tolerant comparison would let pass, is caught. The
// copy goes through memcpy because reading a double through an integer pointer is undefined
// behaviour.
uint64_t bitsOf(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Builds a grabber by hand, without opening a board: a ZuControl with the test applet's library
// loaded and its entries bound. The tests call the exported functions on handle() and look at the
// applet's own state through its ConfigTestApplet_ functions, so a result is not checked with the
// code that produced it.
class ConfigExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The retry setting comes from a user rt.conf of this test alone.
        setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
        unsetenv("APPDATA");
        control = std::make_unique<ZuControl>();
        const char* path = std::getenv("CONFIG_TEST_APPLET");
        // The applet's path comes from the environment of the test run. Without it the fixture
        // stops here, before a null path reaches the library loader.
        ASSERT_TRUE(path);
        control->appletLibrary->open(path);
        ASSERT_TRUE(control->appletLibrary->loaded()) << control->appletLibrary->errorText();
        control->bindAppletEntries();
        setEntry(handle(), EntrySlot::Zu_FreeGrabber, control->appletLibrary->symbol("Zu_FreeGrabber"));
        // Static, so the address stays valid after SetUp returns and for as long as the handle
        // refers to it.
        static int appletObject;
        handle()->appletObject = &appletObject;
        // A heap copy, so the handle does not point into the environment block.
        // SavedConfigurationNamesTheAppletForOpening derives the expected FileName entry from this
        // path.
        handle()->appletName = strdup(path);
        // One DMA index is enough for most tests here; EveryProcessPortTravels raises the count
        // itself.
        handle()->dmaCount = 1;
        // The applet's test functions take no handle, so their values, counters and planned
        // failures are not tied to this control. Tests that expect exact counts, such as three
        // load calls, rely on starting from this reset.
        fn<ConfigTestApplet_ResetFn>("ConfigTestApplet_reset")();
    }

    // The environment belongs to the whole process, so the variable must not keep pointing at this
    // test's folder once the test is over.
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

    // Looks the name up in the loaded applet and casts it unchecked: F has to be the exact type of
    // the exported function, as no compiler or loader compares the two.
    template <typename F>
    F fn(const char* name)
    {
        return reinterpret_cast<F>(control->appletLibrary->symbol(name));
    }
    Zu_Struct_s* handle() { return &control->handle; }
    // An element comes back as 64 bits whatever the field's type is: 32-bit values widened,
    // doubles as the pattern bitsOf gives.
    uint64_t element(int32_t id, uint32_t dma, uint32_t i)
    {
        return fn<ConfigTestApplet_GetElementFn>("ConfigTestApplet_getElement")(id, dma, i);
    }
    void setElement(int32_t id, uint32_t dma, uint32_t i, uint64_t v)
    {
        fn<ConfigTestApplet_SetElementFn>("ConfigTestApplet_setElement")(id, dma, i, v);
    }
    // Reads straight from the applet, past the runtime's parameter functions, so the restored
    // values are seen even where the runtime would refuse access.
    std::vector<uint64_t> field(int32_t id, uint32_t dma, uint32_t size)
    {
        std::vector<uint64_t> values;
        for (uint32_t i = 0; i < size; ++i)
            values.push_back(element(id, dma, i));
        return values;
    }
    // Writes through the applet's back door, which also reaches the read-only histogram and does
    // not count as a parameter write in writeOf. The number of elements written is that of the
    // vector, not that of the field.
    void fill(int32_t id, uint32_t dma, const std::vector<uint64_t>& values)
    {
        for (uint32_t i = 0; i < values.size(); ++i)
            setElement(id, dma, i, values[i]);
    }
    // Replaces the whole rt.conf in the folder XDG_CONFIG_HOME names. The stream is a temporary,
    // closed at the end of the statement, so the file is complete before the next load reads it. A
    // change works on a grabber that is already set up, as the retry test shows by calling this
    // between loads.
    void setRetries(const char* value)
    {
        std::filesystem::create_directories(dir.path() / "quon");
        std::ofstream(dir.path() / "quon" / "rt.conf") << "[ZU]\nLoadParametersNumRetries=" << value << "\n";
    }

    // Includes the largest 32-bit value and 0x80000000, the sign bit alone, which a signed
    // conversion on the way to the file and back would spoil.
    const std::vector<uint64_t> lut32{0, 1, 0xFFFFFFFFu, 0x80000000u, 7, 0xFFFFFFFEu, 28, 12345678};
    // The second value, 2^64 - 1, has more significant bits than a double's 53: passed through one
    // it would round to 2^64 and no longer fit.
    const std::vector<uint64_t> lut64{0, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 1};
    // Values that need exact text: 1/3 has no finite binary or decimal form and takes 17
    // significant digits to come back unchanged, the next is the largest finite double, and the
    // last is the smallest subnormal with a minus sign, pattern 0x8000000000000001.
    const std::vector<uint64_t> gains{bitsOf(1.0 / 3.0), bitsOf(std::numeric_limits<double>::max()),
                                      bitsOf(-std::numeric_limits<double>::denorm_min())};

    // Declared before the two file names, which are initialised from it, and before control, which
    // is therefore destroyed first, while the folder object still exists.
    quon::testing::TempDir dir;
    std::string mcf = dir.str() + "/camera.mcf";
    // The same base name as the configuration on purpose: Zu_saveConfig puts the field parameters
    // in this neighbour of the ".mcf" file, which the tests then read.
    std::string mfs = dir.str() + "/camera.mfs";
    std::unique_ptr<ZuControl> control;
};

TEST_F(ConfigExports, ArgumentChecksComeFirst)
{
    EXPECT_EQ(Zu_saveConfig(nullptr, mcf.c_str()), -2001);
    EXPECT_EQ(Zu_loadConfig(nullptr, mcf.c_str()), -2001);
    // Without a handle there is no place to keep an error, so the query itself answers the code
    // for the missing handle.
    EXPECT_EQ(Zu_getLastErrorNumber(nullptr), -2001);
    EXPECT_EQ(Zu_saveConfig(handle(), "a.mc"), -101);
    EXPECT_EQ(Zu_saveConfig(handle(), nullptr), -101);
    // The same bad name has a code of its own on loading: -2076 here, -101 on saving. Callers that
    // tell the two apart depend on it.
    EXPECT_EQ(Zu_loadConfig(handle(), "a.mc"), -2076);
    EXPECT_EQ(Zu_getLastErrorNumber(handle()), -2076);
    EXPECT_EQ(Zu_saveFieldParameterToFile(nullptr, CONFIG_TEST_LUT32, 0, mfs.c_str()), -2001);
    EXPECT_EQ(Zu_loadFieldParameterFromFile(nullptr, CONFIG_TEST_LUT32, 0, mfs.c_str()), -2001);
    EXPECT_EQ(Zu_sendSoftwareTrigger(nullptr, 0), -2001);
    EXPECT_EQ(Zu_setExsync(nullptr, 1, 0), -2001);
    EXPECT_EQ(Zu_setFlash(nullptr, 1, 0), -2001);

    // From here on the handle has neither entry, as with an applet that does not export them. The
    // names passed are valid, so -2130 can come from the missing entry alone.
    setEntry(handle(), EntrySlot::Zu_saveConfig, nullptr);
    setEntry(handle(), EntrySlot::Zu_loadConfig, nullptr);
    EXPECT_EQ(Zu_saveConfig(handle(), mcf.c_str()), -2130);
    EXPECT_FALSE(std::filesystem::exists(mcf)) << "no file without the applet's entry";
    EXPECT_EQ(Zu_loadConfig(handle(), mcf.c_str()), -2130);
}

// Each failure the configuration exports produce themselves: its code and one
// record with its text. Failed attempts that a later retry mends leave no record.
TEST_F(ConfigExports, FailuresAreRecordedWithTheirTexts)
{
    const std::string txt = dir.str() + "/lut.txt";
    const struct {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
        // The whole message after the '|', compared for equality, so a changed prefix or an added
        // detail fails the case.
        const char* text;
    } table[] = {
        {"save without handle", [&] { return Zu_saveConfig(nullptr, mcf.c_str()); }, -2001,
         "Failed to save configuration parameters to file: Framegrabber is not initialized"},
        {"save to a four-character name", [&] { return Zu_saveConfig(handle(), "a.mc"); }, -101,
         "Failed to save configuration parameters to file: Invalid file name"},
        {"load without handle", [&] { return Zu_loadConfig(nullptr, mcf.c_str()); }, -2001,
         "Failed to load parameters from config file: Framegrabber is not initialized"},
        {"load from a four-character name", [&] { return Zu_loadConfig(handle(), "a.mc"); }, -2076,
         "Failed to load parameters from config file: Invalid file name"},
        {"field save without handle",
         [&] { return Zu_saveFieldParameterToFile(nullptr, CONFIG_TEST_LUT32, 0, mfs.c_str()); }, -2001,
         "Failed in saving failed parameter to file: Frame grabber handle is null"},
        {"field save to another extension",
         [&] { return Zu_saveFieldParameterToFile(handle(), CONFIG_TEST_LUT32, 0, txt.c_str()); }, -101,
         "Failed in saving failed parameter to file: File name is invalid and not field parameter"},
        {"field load without handle",
         [&] { return Zu_loadFieldParameterFromFile(nullptr, CONFIG_TEST_LUT32, 0, mfs.c_str()); }, -2001,
         "Failed to load field parameters from file: Frame grabber handle is null"},
        {"trigger without handle", [] { return Zu_sendSoftwareTrigger(nullptr, 0); }, -2001,
         "Failed to send trigger signal to the camera: Framegrabber is not initialized"},
        {"exsync without handle", [] { return Zu_setExsync(nullptr, 1, 0); }, -2001,
         "Failed to set Exsync camera signal: Framegrabber is not initialized"},
        {"strobe without handle", [] { return Zu_setFlash(nullptr, 1, 0); }, -2001,
         "Failed to set strobe camera signal: Framegrabber is not initialized"},
        {"counted trigger without handle", [] { return Zu_sendSoftwareTriggerEx(nullptr, 0, 1); }, -2001,
         "Failed to set parameter with type: Framegrabber is not initialized"},  // no frame of its own
        {"exsync the applet does not have", [&] { return Zu_setExsync(handle(), 1, 0); }, -2070,
         "Failed to set Exsync camera signal: Invalid parameter"},
    };
    ASSERT_EQ(LoggingDispatcher_SetLevels("quon.tavrik.lib=5"), 0);
    for (const auto& c : table) {
        // The capture is started anew for each case, so the count of one below speaks of this call
        // alone and not of the cases before it.
        LoggingDispatcherTest_StartCapture();
        EXPECT_EQ(c.call(), c.code) << c.what;
        LoggingDispatcherTest_StopCapture();
        const std::vector<std::string> records = quon::testing::capturedLibraryFailures();
        // An assertion that ends the test, because the next lines index records[0].
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(quon::testing::messageOf(records[0]), c.text) << c.what;
        // The code is looked for with its comma and '|' around it, so -101 would not be taken for
        // the start of a longer number.
        EXPECT_NE(records[0].find(",error=" + std::to_string(c.code) + "|"), std::string::npos) << records[0];
    }
    EXPECT_FALSE(std::filesystem::exists(txt));

    ASSERT_EQ(Zu_saveConfig(handle(), mcf.c_str()), 0);
    // Two refusals and then success: with the default of three attempts the load ends well, and
    // the refusals on the way must not show up as failure records.
    fn<ConfigTestApplet_FailLoadsFn>("ConfigTestApplet_failLoads")(2, -6000);
    LoggingDispatcherTest_StartCapture();
    EXPECT_EQ(Zu_loadConfig(handle(), mcf.c_str()), 0);
    LoggingDispatcherTest_StopCapture();
    EXPECT_TRUE(quon::testing::capturedLibraryFailures().empty()) << "mended attempts are not failures";
}

TEST_F(ConfigExports, LoadRetriesTheAppletAsTheSettingSays)
{
    // failLoads(n, code) makes the next n loads in the applet answer code. loadCalls counts on
    // through the test without going back to zero, so the expected totals add up: 3, 6, 7, 7, 12.
    auto failLoads = fn<ConfigTestApplet_FailLoadsFn>("ConfigTestApplet_failLoads");
    auto loadCalls = fn<ConfigTestApplet_LoadCallsFn>("ConfigTestApplet_loadCalls");
    ASSERT_EQ(Zu_saveConfig(handle(), mcf.c_str()), 0);

    // A value refused while the board settles.
    failLoads(2, -6000);
    EXPECT_EQ(Zu_loadConfig(handle(), mcf.c_str()), 0) << "the third of three attempts succeeds";
    EXPECT_EQ(loadCalls(), 3);

    // Three refusals use up the default three attempts, and the applet's code becomes the result.
    // The total goes from 3 to 6.
    failLoads(3, -6000);
    EXPECT_EQ(Zu_loadConfig(handle(), mcf.c_str()), -6000);
    EXPECT_EQ(Zu_getLastErrorNumber(handle()), -6000);
    EXPECT_EQ(loadCalls(), 6);

    // A file the applet refuses is refused again: read once.
    failLoads(1, -5000);
    EXPECT_EQ(Zu_loadConfig(handle(), mcf.c_str()), -5000);
    EXPECT_EQ(Zu_getLastErrorNumber(handle()), -5000);
    EXPECT_EQ(loadCalls(), 7);

    // With zero attempts the applet is not called, so there is no code of its to pass on; the
    // result is -1 and the total stays at 7.
    setRetries("0");
    EXPECT_EQ(Zu_loadConfig(handle(), mcf.c_str()), -1) << "no attempt at all";
    EXPECT_EQ(loadCalls(), 7);

    // Five attempts against four refusals: the fifth call succeeds and the total is 7 + 5 = 12.
    // The code -2031 is retried as -6000 is, unlike -5000 above.
    setRetries("5");
    failLoads(4, -2031);
    EXPECT_EQ(Zu_loadConfig(handle(), mcf.c_str()), 0);
    EXPECT_EQ(loadCalls(), 12);
}

TEST_F(ConfigExports, SavedConfigurationNamesTheAppletForOpening)
{
    ASSERT_EQ(Zu_saveConfig(handle(), mcf.c_str()), 0);
    const std::string text = fileText(mcf);
    // rfind with position 0 can match at the start alone, so this is a "begins with" test.
    EXPECT_EQ(text.rfind("[Kamerasektion]", 0), 0u) << "the applet's sections come first";
    // For a library path ending in "libName.so" the stem is "libName", and dropping three
    // characters leaves "Name", which is what the file must hold.
    const std::string base = std::filesystem::path(handle()->appletName).stem().string().substr(3);  // no "lib"
    EXPECT_NE(text.find("\n[tavrik5]\nFileName='" + base + "';\n"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(mfs));
}

using ConfigExportsWithParameters = ConfigExports;

TEST_F(ConfigExportsWithParameters, ConfigurationRestoresAppletValuesAndFields)
{
    fill(CONFIG_TEST_LUT32, 0, lut32);
    fill(CONFIG_TEST_LUT64, 0, lut64);
    fill(CONFIG_TEST_GAINS, 0, gains);
    // The histogram is read-only for the runtime, so its values are planted through the applet. It
    // is saved like the others but must not be written back on load.
    fill(CONFIG_TEST_HISTOGRAM, 0, {5, 6});
    fn<ConfigTestApplet_SetWidthFn>("ConfigTestApplet_setWidth")(800);
    ASSERT_EQ(Zu_saveConfig(handle(), mcf.c_str()), 0) << Zu_getLastErrorDescription(handle());
    const std::string fields = fileText(mfs);
    // The LUT field was not filled by this test and still gets its section: the save takes in the
    // applet's fields whether or not they were changed.
    for (const char* header : {"[ZU_LUT32:0]", "[ZU_LUT64:0]", "[ZU_GAINS:0]", "[ZU_HISTOGRAM:0]", "[ZU_LUT:0]"})
        EXPECT_NE(fields.find(header), std::string::npos) << header;

    // Every value is changed to something else before loading, so a load that did nothing could
    // not pass.
    fill(CONFIG_TEST_LUT32, 0, std::vector<uint64_t>(8, 3));
    fill(CONFIG_TEST_LUT64, 0, std::vector<uint64_t>(4, 3));
    fill(CONFIG_TEST_GAINS, 0, std::vector<uint64_t>(3, bitsOf(3.0)));
    fill(CONFIG_TEST_HISTOGRAM, 0, {9, 9});
    fn<ConfigTestApplet_SetWidthFn>("ConfigTestApplet_setWidth")(1024);
    ASSERT_EQ(Zu_loadConfig(handle(), mcf.c_str()), 0) << Zu_getLastErrorDescription(handle());
    EXPECT_EQ(fn<ConfigTestApplet_GetWidthFn>("ConfigTestApplet_getWidth")(), 800u);
    EXPECT_EQ(field(CONFIG_TEST_LUT32, 0, 8), lut32);
    EXPECT_EQ(field(CONFIG_TEST_LUT64, 0, 4), lut64);
    EXPECT_EQ(field(CONFIG_TEST_GAINS, 0, 3), gains);
    EXPECT_EQ(field(CONFIG_TEST_HISTOGRAM, 0, 2), (std::vector<uint64_t>{9, 9})) << "read-only fields stay";
}

// Every value the saves gather made to fail in turn: each field's read answers
// a code of its own, -2070 ("invalid parameter") too, which the transfer
// passes over only for a parameter that is no field. The configuration's
// save and the field parameter's own answer that code with one record, and
// the old files stay byte for byte; without the failure the save is whole.
TEST_F(ConfigExportsWithParameters, ASaveWhoseFieldReadFailsAnswersItsCodeAndKeepsTheOldFiles)
{
    fill(CONFIG_TEST_LUT32, 0, lut32);
    ASSERT_EQ(Zu_saveConfig(handle(), mcf.c_str()), 0) << Zu_getLastErrorDescription(handle());
    const std::string oldMcf = fileText(mcf), oldMfs = fileText(mfs);
    ASSERT_NE(oldMfs.find("[ZU_LUT32:0]"), std::string::npos);
    fill(CONFIG_TEST_LUT32, 0, std::vector<uint64_t>(8, 3));  // a save would change the files
    // failReads(id, code) makes reads of that one field answer code until failReads(0, 0) takes it
    // back. For Zu_saveConfig a single unreadable field among the five is enough to refuse the
    // whole save.
    const auto failReads = fn<ConfigTestApplet_FailReadsFn>("ConfigTestApplet_failReads");
    ASSERT_EQ(LoggingDispatcher_SetLevels("quon.tavrik.lib=5"), 0);
    // Counts the combinations that ran to their end: 5 fields, 2 codes and 2 ways of saving make
    // the 20 expected below.
    int cells = 0;
    for (int32_t id : {CONFIG_TEST_LUT32, CONFIG_TEST_LUT64, CONFIG_TEST_GAINS, CONFIG_TEST_HISTOGRAM, CONFIG_TEST_LUT})
        for (int32_t code : {-77, -2070}) {
            const std::pair<const char*, std::function<int32_t()>> saves[] = {
                {"Zu_saveConfig", [&] { return Zu_saveConfig(handle(), mcf.c_str()); }},
                {"Zu_saveFieldParameterToFile",
                 [&] { return Zu_saveFieldParameterToFile(handle(), id, 0, mfs.c_str()); }}};
            for (const auto& [name, save] : saves) {
                SCOPED_TRACE(std::string(name) + " with the reads of field " + std::to_string(id) + " answering " +
                             std::to_string(code));
                failReads(id, code);
                LoggingDispatcherTest_StartCapture();
                EXPECT_EQ(save(), code);
                LoggingDispatcherTest_StopCapture();
                // Taken back before the assertions, so the planned failure does not outlast the
                // call it is meant for.
                failReads(0, 0);
                const std::vector<std::string> records = quon::testing::capturedLibraryFailures();
                ASSERT_EQ(records.size(), 1u) << "one failure, one record";
                EXPECT_NE(records[0].find(",error=" + std::to_string(code) + "|"), std::string::npos) << records[0];
                EXPECT_EQ(fileText(mcf), oldMcf) << "a refused save changed the configuration";
                EXPECT_EQ(fileText(mfs), oldMfs) << "a refused save changed the field parameters";
                ++cells;
            }
        }
    EXPECT_EQ(cells, 20);
    ASSERT_EQ(Zu_saveConfig(handle(), mcf.c_str()), 0) << Zu_getLastErrorDescription(handle());
    // The table's values were changed to 3 after the old files were read, so a complete save has
    // to differ from them.
    EXPECT_NE(fileText(mfs), oldMfs) << "without the failure the save is whole";
}

// Where no file can be staged (a folder that refuses a new one, no $TMPDIR),
// the applet writes the name itself and the runtime puts the old file back
// when the save fails after it. A put-back that fails too (here the size
// limit, the old file being the larger) is named in the save's one record,
// which answers the first failure. An old file the user may write but not
// read could not be put back, nor the applet's part over it read: the save
// is refused before the applet writes, the old file kept.
TEST_F(ConfigExports, AnOldFileThatCannotBePutBackIsNamedInTheSavesOneRecord)
{
    // Permission bits do not hold root back, so under root the folder and the file would refuse
    // nothing. The save then runs as another user.
    const bool asOther = ::geteuid() == 0;
    if (asOther && !quon::testing::canActAsOtherUsers())
        GTEST_SKIP() << "root that cannot become another user";
    struct Case {
        const char* why;
        mode_t oldMode;
        // Largest file size in bytes that the saving process may write. It is set for the child
        // process alone.
        rlim_t limit;  // RLIM_INFINITY: none
        int32_t code;
        const char* words;
        bool oldKept;  // else the file holds the applet's part, as the record says
    };
    // In the first case the applet's part fits into 16 KiB, the field file then cannot be created,
    // and writing back the old 64 KiB breaks the limit. In the second the mode 0222 allows writing
    // but no reading, so the save stops before the applet is asked.
    const Case cases[] = {
        {"larger than the size limit", 0666, 16 * 1024, -5001,
         "Failed to save field parameters to file: File name is invalid, cannot be opened", false},
        {"written, not read", 0222, RLIM_INFINITY, -101,
         "Failed to save configuration parameters to file: Cannot open file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string whyNot;
        const auto shared = quon::testing::tempDirOtherUserReaches(whyNot);
        ASSERT_TRUE(shared) << whyNot;
        const std::filesystem::path folder = shared->path() / "refusing";
        std::filesystem::create_directory(folder);
        const std::filesystem::path file = folder / "camera.mcf";
        const std::string old(64 * 1024, 'o');
        // Written while the folder still accepts new files; for an ordinary user the mode set
        // below would forbid creating it.
        std::ofstream(file, std::ios::binary) << old;
        ::chmod(file.c_str(), c.oldMode);
        ::chmod(folder.c_str(), asOther ? 0755 : 0555);  // root's folder, or the user's own made read-only
        ASSERT_EQ(LoggingDispatcher_SetLevels("quon.tavrik.lib=5"), 0);
        // Lies beside the refusing folder, not in it, because the child has to create it. A file
        // carries the result since the child's memory is not shared with the test.
        const std::filesystem::path answer = shared->path() / "answer";
        // Runs in the child process, so the changed TMPDIR, the ignored signal and the lowered
        // limit end with it. Its return value becomes the exit status: 0 done, 2 limit not set, 3
        // answer not written.
        const auto save = [&] {
            ::setenv("TMPDIR", (shared->path() / "gone").c_str(), 1);
            // The default action of SIGXFSZ ends the process. Ignored, it lets the write over the
            // limit fail with an error that the save can report.
            std::signal(SIGXFSZ, SIG_IGN);
            // Sets the soft and the hard limit alike. An unprivileged process cannot raise its
            // hard limit again, one more reason to do this in a child.
            const rlimit limit{c.limit, c.limit};
            if (c.limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 2;
            LoggingDispatcherTest_StartCapture();
            const int32_t code = Zu_saveConfig(handle(), file.c_str());
            LoggingDispatcherTest_StopCapture();
            const std::vector<std::string> records = quon::testing::capturedLibraryFailures();
            std::ofstream out(answer);
            out << code << "\n" << records.size() << "\n";
            for (const std::string& record : records)
                out << record << "\n";
            // Flushed explicitly so that a failed write is seen here; the destructor would swallow
            // it. The few lines of the answer stay far below the size limit.
            return out.flush() ? 0 : 3;
        };
        int status = -1;
        if (asOther) {
            status = quon::testing::runAsOtherUser(save);
        } else if (const pid_t child = ::fork(); child == 0) {
            ::_exit(save());
        } else {
            ::waitpid(child, &status, 0);
            // A child ended by a signal gives -1 and cannot pass for exit status 0.
            status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        ::chmod(folder.c_str(), 0755);
        ::chmod(file.c_str(), 0644);
        // Checked after both modes are restored: an assertion that leaves the test here leaves a
        // folder that can be cleared, and the write-only file can be read for the comparison
        // below.
        ASSERT_EQ(status, 0);
        std::istringstream lines(fileText(answer));
        int32_t code = 0;
        size_t count = 0;
        lines >> code >> count;
        std::string record;
        // Skips the line end that the number extraction left behind; without it getline would
        // return an empty string instead of the record.
        lines.ignore();
        std::getline(lines, record);
        EXPECT_EQ(code, c.code) << "the first failure\n" << record;
        EXPECT_EQ(count, 1u) << "one failure, one record";
        EXPECT_NE(record.find(c.words), std::string::npos) << record;
        if (c.oldKept) {
            EXPECT_EQ(fileText(file), old) << "the old file byte for byte";
            EXPECT_NE(record.find("the old file is kept"), std::string::npos) << record;
        } else {
            EXPECT_NE(record.find("the old file could not be put back"), std::string::npos) << record;
            EXPECT_EQ(fileText(file).rfind("[Kamerasektion]", 0), 0u) << "the file holds the applet's part, as the record says";
        }
    }
}

TEST_F(ConfigExportsWithParameters, EveryProcessPortTravels)
{
    fn<ConfigTestApplet_SetProcessesFn>("ConfigTestApplet_setProcesses")(2, 1);
    handle()->dmaCount = 2;  // port 1's parameter description is that of DMA index 1
    // The values go to DMA index 1 alone, so a save or load that handled index 0 only would lose
    // them.
    fill(CONFIG_TEST_LUT32, 1, lut32);
    ASSERT_EQ(Zu_saveConfig(handle(), mcf.c_str()), 0) << Zu_getLastErrorDescription(handle());
    fill(CONFIG_TEST_LUT32, 1, std::vector<uint64_t>(8, 0));
    ASSERT_EQ(Zu_loadConfig(handle(), mcf.c_str()), 0) << Zu_getLastErrorDescription(handle());
    EXPECT_EQ(field(CONFIG_TEST_LUT32, 1, 8), lut32);
}

TEST_F(ConfigExportsWithParameters, FieldParameterFilesRoundTripAndReplaceInPlace)
{
    fill(CONFIG_TEST_LUT32, 0, lut32);
    fill(CONFIG_TEST_LUT64, 0, lut64);
    fill(CONFIG_TEST_GAINS, 0, gains);
    fill(CONFIG_TEST_LUT, 0, {1, 2});
    for (int32_t id : {CONFIG_TEST_LUT, CONFIG_TEST_LUT32, CONFIG_TEST_LUT64, CONFIG_TEST_GAINS})
        ASSERT_EQ(Zu_saveFieldParameterToFile(handle(), id, 0, mfs.c_str()), 0) << id;
    // Other values than the first save wrote: the load at the end must give {3, 4}, which shows
    // that the replaced section counts.
    fill(CONFIG_TEST_LUT, 0, {3, 4});
    ASSERT_EQ(Zu_saveFieldParameterToFile(handle(), CONFIG_TEST_LUT, 0, mfs.c_str()), 0);
    const std::string text = fileText(mfs);
    EXPECT_EQ(text.find("[ZU_LUT:0]"), 0u) << "the new section comes first";
    // The search starts at position 1 to pass over the section just found at 0 and detect a second
    // one.
    EXPECT_EQ(text.find("[ZU_LUT:0]", 1), std::string::npos) << "and the old one is gone";

    for (int32_t id : {CONFIG_TEST_LUT, CONFIG_TEST_LUT32, CONFIG_TEST_LUT64, CONFIG_TEST_GAINS})
        fill(id, 0, std::vector<uint64_t>(8, 0));
    for (int32_t id : {CONFIG_TEST_LUT, CONFIG_TEST_LUT32, CONFIG_TEST_LUT64, CONFIG_TEST_GAINS})
        ASSERT_EQ(Zu_loadFieldParameterFromFile(handle(), id, 0, mfs.c_str()), 0) << id;
    EXPECT_EQ(field(CONFIG_TEST_LUT, 0, 2), (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(field(CONFIG_TEST_LUT32, 0, 8), lut32);
    EXPECT_EQ(field(CONFIG_TEST_LUT64, 0, 4), lut64);
    EXPECT_EQ(field(CONFIG_TEST_GAINS, 0, 3), gains);
}

TEST_F(ConfigExportsWithParameters, FieldParameterChecks)
{
    EXPECT_EQ(Zu_saveFieldParameterToFile(handle(), CONFIG_TEST_LUT32, 0, (dir.str() + "/x.txt").c_str()), -101);
    // No parameter has the id 0, and the width below exists but is a single value; both answer the
    // same -2070.
    EXPECT_EQ(Zu_saveFieldParameterToFile(handle(), 0, 0, mfs.c_str()), -2070);
    EXPECT_EQ(Zu_saveFieldParameterToFile(handle(), CONFIG_TEST_WIDTH, 0, mfs.c_str()), -2070) << "not a field";
    // Saving a read-only field is allowed and leaves a file that holds the histogram's section
    // alone, which the missing-section check below builds on.
    ASSERT_EQ(Zu_saveFieldParameterToFile(handle(), CONFIG_TEST_HISTOGRAM, 0, mfs.c_str()), 0);
    EXPECT_EQ(Zu_loadFieldParameterFromFile(handle(), CONFIG_TEST_HISTOGRAM, 0, mfs.c_str()), -2070)
        << "read only";
    Zu_getLastErrorNumber(handle());
    // A marker planted directly in the control, after the query above has read the earlier error.
    // If the load recorded its -9003, the marker would be overwritten.
    control->lastError = -77;
    EXPECT_EQ(Zu_loadFieldParameterFromFile(handle(), CONFIG_TEST_LUT32, 0, mfs.c_str()), -9003);
    EXPECT_EQ(Zu_getLastErrorNumber(handle()), -77) << "a missing section is not recorded";
}

struct BadFieldFile {
    const char* title;
    const char* contents;
    int32_t code;
};

// Joins the applet fixture with a table of files, so each malformed file meets a freshly reset
// applet and a folder of its own.
class MalformedFieldFileThroughExport : public ConfigExportsWithParameters,
                                        public ::testing::WithParamInterface<BadFieldFile> {};

TEST_P(MalformedFieldFileThroughExport, IsRefusedWithItsCodeAndNothingChanges)
{
    fill(CONFIG_TEST_LUT32, 0, lut32);
    std::ofstream(mfs) << GetParam().contents;
    EXPECT_EQ(Zu_loadFieldParameterFromFile(handle(), CONFIG_TEST_LUT32, 0, mfs.c_str()), GetParam().code);
    EXPECT_EQ(Zu_getLastErrorNumber(handle()), GetParam().code);
    EXPECT_EQ(field(CONFIG_TEST_LUT32, 0, 8), lut32);
    // The field's values alone would not reveal a write of equal values, so the applet's write
    // counter is checked too. The fill above goes through setElement and leaves it at zero.
    EXPECT_EQ(fn<ConfigTestApplet_WriteOfFn>("ConfigTestApplet_writeOf")(CONFIG_TEST_LUT32).count, 0);
    EXPECT_EQ(fileText(mfs), GetParam().contents);
}

// The sections ask for LUT32, which has 8 elements of 32 bits, and depart from a well-formed file
// in one respect each. 4294967296 is 2^32, one more than the largest 32-bit value. In the junk
// case the section itself is good, and the file is refused for the line after it.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFieldFileThroughExport,
    ::testing::Values(
        BadFieldFile{"more elements than the parameter", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=9\ncontents={0:1};\n",
                     -5000},
        BadFieldFile{"64-bit elements for a 32-bit field",
                     "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT64_T\nsize=8\ncontents={0:1};\n", -5000},
        BadFieldFile{"unknown type", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_BYTE\nsize=8\ncontents={0:1};\n", -5000},
        BadFieldFile{"size not a number", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=x\ncontents={0:1};\n", -5000},
        BadFieldFile{"value too large", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=8\ncontents={0:4294967296};\n",
                     -5000},
        BadFieldFile{"unclosed contents", "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=8\ncontents={0:1,\n", -5000},
        BadFieldFile{"junk after the section",
                     "[ZU_LUT32:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=8\ncontents={0:1};\nrubbish\n", -5000},
        BadFieldFile{"header without index", "[ZU_LUT32]\n", -5000}));

TEST_F(ConfigExportsWithParameters, SignalShortcutsWriteTheirParameters)
{
    auto writeOf = fn<ConfigTestApplet_WriteOfFn>("ConfigTestApplet_writeOf");
    // The shortcut takes just the DMA index and supplies the value 1 itself; the Ex form further
    // down takes the value as its last argument.
    ASSERT_EQ(Zu_sendSoftwareTrigger(handle(), 2), 0);
    ConfigTestWrite w = writeOf(8800);
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(w.value, 1);
    EXPECT_EQ(w.dma, 2u);
    EXPECT_EQ(w.type, 1);
    ASSERT_EQ(Zu_sendSoftwareTriggerEx(handle(), 3, 5), 0);
    w = writeOf(8800);
    // The count is that of parameter 8800 since the reset, so this second write shows that both
    // trigger functions end at the same parameter.
    EXPECT_EQ(w.count, 2);
    EXPECT_EQ(w.value, 5);
    EXPECT_EQ(w.dma, 3u);
    // The value comes before the DMA index here. 0x11 has more than the lowest bit set, so a
    // shortcut that reduced it to on or off would be noticed.
    ASSERT_EQ(Zu_setFlash(handle(), 0x11, 1), 0);
    w = writeOf(8600);
    EXPECT_EQ(w.value, 0x11);
    EXPECT_EQ(w.dma, 1u);
    EXPECT_EQ(w.type, 1);
    // This applet has no exsync parameter: its answer is the result.
    EXPECT_EQ(Zu_setExsync(handle(), 1, 0), -2070);
    // The applet's refusal is also kept as the handle's last error, not just returned.
    EXPECT_EQ(Zu_getLastErrorNumber(handle()), -2070);
}

}  // namespace
