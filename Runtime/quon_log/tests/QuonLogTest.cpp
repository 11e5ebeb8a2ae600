// The logging front library: result codes against a table of back-ends, the
// use count, untouched forwarding, its exported names, and the stand-in
// back-end end to end.
#include "Logging.h"
#include "LoggingTestSupport.h"
#include "TempDir.h"
#include "quon_log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One private copy of libquon_log.so in an installation tree of its own, with
// a chosen back-end beside it; every copy has its own state.
class FrontLibraryCopy {
public:
    explicit FrontLibraryCopy(const char* backEndVariant)
    {
        fs::create_directories(dir_.path() / "lib");
        // A copy, not a link: the library finds its installation from its own real path.
        fs::copy_file(QUON_LOG_LIBRARY, dir_.path() / "lib/libquon_log.so");
        if (backEndVariant) {
            fs::path fake = fs::path(QUON_LOG_FAKE_BACKENDS) /
                            (std::string("libquon_log_fake_backend_") + backEndVariant + ".so");
            fs::create_symlink(fake, backEndPath());
        }
        // Never closed: a copy whose load failed keeps its registry, as the library keeps it.
        module_ = dlopen((dir_.path() / "lib/libquon_log.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module_)
            throw std::runtime_error(dlerror());
        init = sym<decltype(&QuonLog_InitLibrary)>("QuonLog_InitLibrary");
        free = sym<decltype(&QuonLog_FreeLibrary)>("QuonLog_FreeLibrary");
        setMode = sym<decltype(&QuonLog_SetMode)>("QuonLog_SetMode");
        getMode = sym<decltype(&QuonLog_GetMode)>("QuonLog_GetMode");
        registerCallback = sym<decltype(&QuonLog_RegisterLogMsgCallback)>("QuonLog_RegisterLogMsgCallback");
    }

    fs::path backEndPath() const { return dir_.path() / "lib/libcommon-logging-quon.so"; }

    // A query function of the scripted back-end (loaded by the same path).
    template <typename F>
    F fake(const char* name) const
    {
        void* module = dlopen(backEndPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        return module ? reinterpret_cast<F>(dlsym(module, name)) : nullptr;
    }
    int32_t fakeCount(const char* name) const { return fake<int32_t (*)()>(name)(); }

    decltype(&QuonLog_InitLibrary) init;
    decltype(&QuonLog_FreeLibrary) free;
    decltype(&QuonLog_SetMode) setMode;
    decltype(&QuonLog_GetMode) getMode;
    decltype(&QuonLog_RegisterLogMsgCallback) registerCallback;

private:
    template <typename F>
    F sym(const char* name)
    {
        return reinterpret_cast<F>(dlsym(module_, name));
    }
    quon::testing::TempDir dir_;
    void* module_ = nullptr;
};

void callback(void*, int64_t, const char*, int32_t, const char*) {}

struct BackEndCase {
    const char* variant;  // null: no back-end file
    int32_t init, setMode, getMode, registerCallback;
    bool initAndDeinitCalled;
};

const BackEndCase kCases[] = {
    {"full", 0, 7001, 7002, 7003, true},
    {"nogetmode", 0, 7001, -4, 7003, true},
    {"initnodeinit", 0, 7001, 7002, 7003, false},
    {"bare", 0, -4, -4, -4, false},
    {nullptr, -2, -2, -2, -2, false},
};

TEST(QuonLog, ResultCodesForEachBackEnd)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.variant ? c.variant : "no back-end");
        FrontLibraryCopy lib(c.variant);
        const int32_t inits = c.variant ? lib.fakeCount("FakeBackend_InitCalls") : 0;
        const int32_t deinits = c.variant ? lib.fakeCount("FakeBackend_DeinitCalls") : 0;
        int32_t mode = 0;
        EXPECT_EQ(-2, lib.setMode(1, "x"));  // before init
        EXPECT_EQ(c.init, lib.init());
        EXPECT_EQ(c.setMode, lib.setMode(2, "/tmp/a.log"));
        EXPECT_EQ(c.getMode, lib.getMode(&mode));
        EXPECT_EQ(c.registerCallback, lib.registerCallback(&callback, nullptr));
        if (c.variant) {
            EXPECT_EQ(-3, lib.init());
            // Init and Deinit are called only when the back-end has both.
            EXPECT_EQ(inits + (c.initAndDeinitCalled ? 1 : 0), lib.fakeCount("FakeBackend_InitCalls"));
            EXPECT_EQ(0, lib.free());
            EXPECT_EQ(deinits + (c.initAndDeinitCalled ? 1 : 0), lib.fakeCount("FakeBackend_DeinitCalls"));
            EXPECT_EQ(-2, lib.free());
            EXPECT_EQ(-2, lib.setMode(1, "x"));  // after free
        } else {
            // A failed load is not tried again, and nothing can be freed.
            EXPECT_EQ(-2, lib.init());
            EXPECT_EQ(-2, lib.free());
        }
    }
}

TEST(QuonLog, DeinitRunsOnceAtTheLastFreeAndInitWorksAgain)
{
    FrontLibraryCopy lib("full");
    // Copies share one scripted back-end module: count from here.
    const int32_t inits = lib.fakeCount("FakeBackend_InitCalls");
    const int32_t deinits = lib.fakeCount("FakeBackend_DeinitCalls");
    ASSERT_EQ(0, lib.init());
    EXPECT_EQ(-3, lib.init());  // not counted
    EXPECT_EQ(inits + 1, lib.fakeCount("FakeBackend_InitCalls"));
    EXPECT_EQ(0, lib.free());
    EXPECT_EQ(deinits + 1, lib.fakeCount("FakeBackend_DeinitCalls"));
    EXPECT_EQ(-2, lib.free());
    EXPECT_EQ(deinits + 1, lib.fakeCount("FakeBackend_DeinitCalls"));

    ASSERT_EQ(0, lib.init());
    EXPECT_EQ(inits + 2, lib.fakeCount("FakeBackend_InitCalls"));
    EXPECT_EQ(7001, lib.setMode(1, nullptr));
    EXPECT_EQ(0, lib.free());
    EXPECT_EQ(deinits + 2, lib.fakeCount("FakeBackend_DeinitCalls"));
}

TEST(QuonLog, ForwardsArgumentsUntouched)
{
    FrontLibraryCopy lib("full");
    ASSERT_EQ(0, lib.init());
    const char path[] = "/var/log/\xff odd path";
    int32_t modeSlot = 0;
    int context = 0;
    EXPECT_EQ(7001, lib.setMode(-123456789, path));
    EXPECT_EQ(-123456789, lib.fake<int32_t (*)()>("FakeBackend_LastMode")());
    EXPECT_EQ(path, lib.fake<const char* (*)()>("FakeBackend_LastPath")());
    EXPECT_EQ(7002, lib.getMode(&modeSlot));
    EXPECT_EQ(&modeSlot, lib.fake<int32_t* (*)()>("FakeBackend_LastModeOut")());
    EXPECT_EQ(7003, lib.registerCallback(&callback, &context));
    EXPECT_EQ(&callback, lib.fake<QuonLogMsgCallback (*)()>("FakeBackend_LastCallback")());
    EXPECT_EQ(&context, lib.fake<void* (*)()>("FakeBackend_LastContext")());
    EXPECT_EQ(0, lib.free());
}

TEST(QuonLog, ExportsExactlyTheFiveFunctions)
{
    std::string command = "nm -D --defined-only '" + std::string(QUON_LOG_LIBRARY) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            names.insert(name);
    }
    ASSERT_EQ(0, pclose(pipe));
    EXPECT_EQ((std::set<std::string>{"QuonLog_InitLibrary", "QuonLog_FreeLibrary", "QuonLog_SetMode",
                                     "QuonLog_GetMode", "QuonLog_RegisterLogMsgCallback"}),
              names);
}

// ---- The stand-in back-end of the installation, end to end. ----

struct Received {
    std::mutex mutex;
    std::vector<std::string> lines;
};

void collect(void* context, int64_t, const char* name, int32_t level, const char* text)
{
    auto* received = static_cast<Received*>(context);
    std::lock_guard<std::mutex> guard(received->mutex);
    received->lines.push_back(std::string(name) + " " + std::to_string(level) + " " + text);
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StandInBackEndScenario, DISABLED_ModesCallbackAndInitRecord)
{
    const fs::path dir = std::getenv("SCENARIO_DIR");
    // Standard error into a file, to see what a user would see.
    int err = open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(err, 0);
    int savedErr = dup(2);
    dup2(err, 2);
    close(err);

    ASSERT_EQ(0, QuonLog_InitLibrary());
    int32_t mode = -1;
    EXPECT_EQ(0, QuonLog_GetMode(&mode));
    EXPECT_EQ(QUONLOG_MODE_STDERR, mode);
    Received received;
    EXPECT_EQ(0, QuonLog_RegisterLogMsgCallback(&collect, &received));
    EXPECT_EQ(0, QuonLog_SetMode(QUONLOG_MODE_FILE, (dir / "records.log").c_str()));
    EXPECT_EQ(-10, QuonLog_SetMode(99, nullptr));  // the back-end's own code passes through
    EXPECT_EQ(0, QuonLog_GetMode(&mode));
    EXPECT_EQ(QUONLOG_MODE_FILE, mode);

    // A record of another library (this test program's own registry).
    {
        quon::templates::patterns::LibraryInitController use;
        auto& logger = quon::tools::logging::Logging::getLogger("quon.test.application");
        ASSERT_TRUE(logger.isEnabled(3));
        logger.log(3, "first line\nsecond line");
    }
    {
        std::lock_guard<std::mutex> guard(received.mutex);
        EXPECT_EQ(std::vector<std::string>{"quon.test.application 3 first line\nsecond line"}, received.lines);
    }
    EXPECT_NE(std::string::npos, readFile(dir / "records.log").find(" quon.test.application 3 first line\\nsecond line\n"));
    EXPECT_EQ(0, QuonLog_SetMode(QUONLOG_MODE_STDERR, nullptr));
    EXPECT_EQ(0, QuonLog_FreeLibrary());

    dup2(savedErr, 2);
    close(savedErr);
    std::string err_text = readFile(dir / "stderr.txt");
    EXPECT_NE(std::string::npos, err_text.find(" quon.log.QuonLog 3 thread-id=")) << err_text;
    EXPECT_NE(std::string::npos, err_text.find("|Initializing QuonLog library.\n")) << err_text;
}

TEST(QuonLog, StandInBackEnd)
{
    quon::testing::TempDir dir;
    EXPECT_EQ(0, quon::testing::runScenario(quon::testing::sdkDir().string(), "StandInBackEndScenario.*",
                                            {"QUON_LOG=*=1", "SCENARIO_DIR=" + dir.str()}));
}

}  // namespace
