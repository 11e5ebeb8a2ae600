// The crash dump as an application asks for it: the runtime parameter
// ZU_CREATE_DUMP on a grabber of the simulated board. gdb finds this test's
// function behind the runtime library's frames, and the grabber acquires
// frames afterwards as before.
#include "CommandOutput.h"
#include "OutsideProgram.h"
#include "OpenGrabber.h"

#include <tavrik5.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The capture redirects the file descriptor itself, so lines the library prints are caught however
// it writes them.
template <typename F>
std::string stdoutOf(F&& f)
{
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

// noinline gives the function a frame under its own name, which the backtrace check looks for.
__attribute__((noinline)) int32_t setDumpParameterFromTest(Zu_Struct_s* handle, const void* value, int32_t type)
{
    const int32_t result = Zu_setParameterWithType(handle, ZU_CREATE_DUMP, value, 0, type);
    asm volatile("" ::: "memory");  // no tail call: the frame must stay
    return result;
}

class CrashDumpParameterTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use grabber.get()
    // without a check of their own.
    void SetUp() override { ASSERT_TRUE(grabber) << grabber.failure(); }

    quon::testing::TempDir dir;
    quon::testing::OpenGrabber grabber;
};

TEST_F(CrashDumpParameterTest, DumpThroughTheParameterOpensInGdbAtThisTest)
{
    const fs::path dump = dir.path() / "grabber.core";
    // Starts at a failure value, so a call that never stored its result cannot pass for a success.
    int32_t result = -1;
    EXPECT_EQ(stdoutOf([&] { result = setDumpParameterFromTest(grabber.get(), dump.c_str(), ZU_PARAM_TYPE_CHAR_PTR); }),
              "QuonRtDump created.\n");
    ASSERT_EQ(result, 0);
    EXPECT_EQ(Zu_getLastErrorNumber(grabber.get()), 0);
    struct stat st {};
    ASSERT_EQ(stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Stands after the checks on the status line, the error number and the file mode, so those run
    // without gdb too.
    QUON_SKIP_WITHOUT_PROGRAM("gdb");
    const std::string program = fs::read_symlink("/proc/self/exe");
    // -nx keeps the user's gdb start-up files out, debuginfod is off so that no symbols are
    // fetched, and 2>&1 brings gdb's complaints into the text shown on failure.
    const std::string output =
        quon::testing::commandOutput("gdb -batch -nx -ex 'set debuginfod enabled off' -ex bt '" + program + "' '" + dump.string() + "' 2>&1");
    EXPECT_NE(output.find("SIGFPE"), std::string::npos) << output;
    EXPECT_NE(output.find("Zu_setParameterWithType"), std::string::npos) << output;
    EXPECT_NE(output.find("setDumpParameterFromTest"), std::string::npos) << output;
}

TEST_F(CrashDumpParameterTest, FailuresAreReportedAndWriteNothing)
{
    const fs::path dump = dir.path() / "grabber.core";
    const int32_t asInteger = 1;
    // The value type is refused before a file is created: no status line, and the code is also
    // kept as the grabber's last error.
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(setDumpParameterFromTest(grabber.get(), &asInteger, 1), -2078); }), "");
    EXPECT_EQ(Zu_getLastErrorNumber(grabber.get()), -2078);
    EXPECT_FALSE(fs::exists(dump));

    const fs::path missing = dir.path() / "no-such-folder" / "grabber.core";
    EXPECT_EQ(stdoutOf([&] {
                  // The missing folder makes the creation fail with ENOENT, the 2 in the expected
                  // line.
                  EXPECT_EQ(setDumpParameterFromTest(grabber.get(), missing.c_str(), ZU_PARAM_TYPE_CHAR_PTR), -2076);
              }),
              "CreateFile failed. Error: 2 \n");
    EXPECT_EQ(Zu_getLastErrorNumber(grabber.get()), -2076);
}

TEST_F(CrashDumpParameterTest, GrabberAcquiresFramesAfterTheDump)
{
    const fs::path dump = dir.path() / "grabber.core";
    ASSERT_EQ(stdoutOf([&] {
                  EXPECT_EQ(setDumpParameterFromTest(grabber.get(), dump.c_str(), ZU_PARAM_TYPE_CHAR_PTR), 0);
              }),
              "QuonRtDump created.\n");

    // Channel 0 delivers 640 x 480 gray pictures with a moving ramp.
    constexpr size_t frameBytes = 640 * 480;
    // volatile makes each poll read memory again; the pictures arrive from outside this thread.
    auto* buffers = static_cast<const volatile uint8_t*>(Zu_AllocMem(grabber.get(), 2 * frameBytes, 2, 0));
    ASSERT_NE(buffers, nullptr);
    ASSERT_EQ(Zu_Acquire(grabber.get(), 0, 2), 0);
    auto written = [&] {
        // Samples every 97th byte, from 0 to 307199 (97 x 3167), the last byte of the first
        // picture. One nonzero byte is enough, as parts of a ramp may be black.
        for (size_t i = 0; i < frameBytes; i += 97)
            if (buffers[i] != 0)
                return true;
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + 5s;
    // Ends at the first picture data, or after 5 seconds; the check below looks once more, so a
    // picture that came during the last sleep still counts.
    while (!written() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(written()) << "no picture arrived after the dump";
    // Acquisition stops before the memory it delivers into is freed.
    Zu_stopAcquire(grabber.get(), 0);
    EXPECT_EQ(Zu_FreeMem(grabber.get(), 0), 0);
}

}  // namespace
