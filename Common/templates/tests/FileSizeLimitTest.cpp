// Each writing step under a file-size limit, in a child with the default
// SIGXFSZ disposition, as a user's `ulimit -f` leaves it: the step must answer
// EFBIG and the child must end by itself, not by the signal.
#include "FileOpen.h"
#include "FileSizeLimit.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform = quon::templates::platform;

namespace {

// The cases place their offsets and lengths around this value, so each one knows how many bytes
// still fit: from offset kLimit - 100 = 8092 there is room for exactly 100.
constexpr rlim_t kLimit = 8192;

class FileSizeLimitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and folder_
        // is copied from it only after the call.
        char pattern[] = "/tmp/quon-fsize-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    // rmdir removes only an empty folder, so the one file the steps use is unlinked first.
    void TearDown() override
    {
        ::unlink((folder_ + "/f").c_str());
        ::rmdir(folder_.c_str());
    }

    // Runs `step` in a child under the limit with SIGXFSZ at its default; the
    // child's exit code is 0 when the step reported EFBIG, 1 when it wrote
    // past the limit without a word, 2 when it failed otherwise.
    int childStatus(const std::function<int(const std::string&)>& step)
    {
        ::unlink((folder_ + "/f").c_str());  // each step starts on a new file
        // The limit and the signal's disposition belong to the whole process, and an unprivileged
        // process cannot raise a lowered hard limit again. Setting them in a child leaves the test
        // program and the next step untouched.
        const pid_t child = ::fork();
        if (child == 0) {
            // A disposition of "ignore" survives fork, and under it the kernel would answer EFBIG
            // by itself. With the default restored, a write that reaches the kernel past the limit
            // kills the child, which is what the tests look for.
            std::signal(SIGXFSZ, SIG_DFL);
            // The child leaves through _exit, so neither exit handlers nor a flush of stdio
            // buffers copied from the parent run in it.
            rlimit limit{kLimit, kLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::_exit(step(folder_ + "/f"));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // This is the raw wait status: WEXITSTATUS means something only after WIFSIGNALED has been
        // ruled out.
        return status;
    }

    std::string folder_;
};

// Turns a step's last call into the child's exit code. The call stands inside the argument, so
// errno is read right after it; a step that makes other calls in between has to put the code back
// into errno first. Steps return 3 or 4 themselves when their preparation or a side condition
// fails.
int efbigOr(bool failed)
{
    if (!failed)
        return 1;
    return errno == EFBIG ? 0 : 2;
}

// The extra flags let a case add O_APPEND. Steps leave the descriptor open, as the child's end
// closes it.
int openForWriting(const std::string& path, int flags = 0)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | flags, 0644);
}

// Each case gets a child and a new file of its own, so neither a file length nor a descriptor
// carries over to the next.
TEST_F(FileSizeLimitTest, EveryStepAnswersEfbigInsteadOfTheSignal)
{
    struct Case {
        const char* name;
        std::function<int(const std::string&)> step;
    };
    // Static storage lets the lambdas use the block without capturing it. Its contents do not
    // matter, only how many bytes are written.
    static char block[3 * kLimit];
    const Case cases[] = {
        {"write across the limit is cut, the next refused",
         [](const std::string& p) {
             // The write starts at 8192 - 100 = 8092, so 100 of the 1000 bytes fit and a short
             // count is the right answer. The next write starts at 8192, where not even one byte
             // fits, and must fail.
             const int fd = openForWriting(p);
             if (::lseek(fd, kLimit - 100, SEEK_SET) < 0 || platform::limitedWrite(fd, block, 1000) != 100)
                 return 3;
             return efbigOr(platform::limitedWrite(fd, block, 1) < 0);
         }},
        {"appending write past the limit",
         [](const std::string& p) {
             // With O_APPEND the kernel writes at the end of the file whatever the descriptor's
             // offset. The first write fills the file to exactly 8192 bytes, which is still
             // allowed; the next 10 have no room.
             const int fd = openForWriting(p, O_APPEND);
             if (platform::limitedWrite(fd, block, kLimit) != static_cast<ssize_t>(kLimit))
                 return 3;
             return efbigOr(platform::limitedWrite(fd, block, 10) < 0);
         }},
        {"pwrite at the limit",
         [](const std::string& p) { return efbigOr(platform::limitedPwrite(openForWriting(p), block, 1, kLimit) < 0); }},
        {"ftruncate past the limit",
         [](const std::string& p) { return efbigOr(platform::limitedFtruncate(openForWriting(p), kLimit + 1) < 0); }},
        {"fallocate past the limit",
         [](const std::string& p) {
             const int code = platform::limitedFallocate(openForWriting(p), 0, 2 * kLimit);
             // The error comes back as the return value here, so it is copied to errno, where
             // efbigOr looks.
             errno = code;
             return efbigOr(code != 0);
         }},
        {"reservation past the limit leaves the file as it was",
         [](const std::string& p) {
             const int fd = openForWriting(p);
             if (platform::limitedWrite(fd, block, 100) != 100)
                 return 3;
             // The range would end at 50 + 16384 = 16434, past the limit. The refusal must come
             // without a partial extension, so the length has to remain the 100 bytes written
             // before.
             const int code = platform::limitedReserve(fd, 50, 2 * kLimit);
             struct stat after {};
             if (::fstat(fd, &after) != 0 || after.st_size != 100)
                 return 4;
             // Set only after fstat, which could change errno itself.
             errno = code;
             return efbigOr(code != 0);
         }},
        {"stdio stream past the limit",
         [](const std::string& p) {
             // The stream is asked before each growth, because stdio may hold bytes in its buffer
             // and meet the limit only at a later flush. After 8192 bytes not one more is allowed.
             FILE* f = std::fopen(p.c_str(), "wb");
             if (!platform::streamMayGrow(f, kLimit) || std::fwrite(block, 1, kLimit, f) != kLimit)
                 return 3;
             return efbigOr(!platform::streamMayGrow(f, 1));
         }},
        {"appending stdio stream past the limit",
         [](const std::string& p) {
             // One byte is left after 8191, so asking for two must be refused although the first
             // would fit.
             FILE* f = std::fopen(p.c_str(), "ab");
             if (!platform::streamMayGrow(f, kLimit - 1) || std::fwrite(block, 1, kLimit - 1, f) != kLimit - 1)
                 return 3;
             return efbigOr(!platform::streamMayGrow(f, 2));
         }},
        {"vectored writes at the limit",
         [](const std::string& p) {
             // At offset 8192 neither piece fits and writev must fail. From 8187 five bytes fit,
             // so pwritev is cut in the middle of the first 10-byte piece and answers 5.
             const int fd = openForWriting(p);
             const iovec pieces[] = {{block, 10}, {block, 10}};
             if (::lseek(fd, kLimit, SEEK_SET) < 0 || platform::limitedWritev(fd, pieces, 2) >= 0 || errno != EFBIG)
                 return 3;
             return efbigOr(platform::limitedPwritev(fd, pieces, 2, kLimit - 5) == 5 &&
                            platform::limitedPwritev(fd, pieces, 2, kLimit) < 0);
         }},
        {"asynchronous write at the limit, nothing queued",
         [](const std::string& p) {
             // The refusal has to come from the submitting call, with errno set, and not later
             // through the request's own status.
             aiocb request{};
             request.aio_fildes = openForWriting(p);
             request.aio_buf = block;
             request.aio_nbytes = 10;
             request.aio_offset = kLimit;
             return efbigOr(platform::limitedAioWrite(&request) < 0);
         }},
        {"stream writers past the limit write nothing",
         [](const std::string& p) {
             // 8190 bytes go in, leaving room for two. Each writer then tries three bytes and must
             // write none of them, unlike limitedWrite, which cuts. The flush must still succeed,
             // since only the accepted bytes are in the stream.
             FILE* f = platform::openStream(p.c_str(), "wb");
             if (!f || platform::limitedFwrite(block, 1, kLimit - 2, f) != kLimit - 2)
                 return 3;
             if (platform::limitedFputs("abc", f) != EOF || errno != EFBIG || platform::limitedFprintf(f, "%d", 123) >= 0 ||
                 errno != EFBIG || platform::limitedFwrite(block, 3, 1, f) != 0 || platform::flushStream(f) != 0)
                 return 3;
             struct stat info {};
             // The length is checked before the last write, so errno still belongs to that write
             // when efbigOr reads it. Three items of one byte must give 0, not the 2 that would
             // fit.
             return efbigOr(::stat(p.c_str(), &info) == 0 && info.st_size == off_t(kLimit - 2) &&
                            platform::limitedFwrite(block, 1, 3, f) == 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = childStatus(c.step);
        // ASSERT leaves the test at the first child killed by a signal, while a wrong exit code
        // lets the remaining cases run.
        ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST_F(FileSizeLimitTest, WithinTheLimitAndOnDevicesEverythingIsWritten)
{
    // The exit codes here are this test's own: each nonzero value tells which check failed.
    const int status = childStatus([](const std::string& p) {
        static char block[2 * kLimit];
        const int fd = openForWriting(p);
        // The limit is inclusive: a file may be exactly 8192 bytes long, by writing or by
        // truncation.
        if (platform::limitedWrite(fd, block, kLimit) != static_cast<ssize_t>(kLimit) ||
            platform::limitedFtruncate(fd, kLimit) != 0)
            return 1;
        // A reservation within the limit keeps the length (where the file system cannot reserve, it says so).
        const int reserved = platform::limitedReserve(fd, kLimit / 2, kLimit / 2);
        struct stat after {};
        // The reserved range is 4096 + 4096 = 8192, ending just at the limit, so EFBIG would be
        // wrong here. EOPNOTSUPP is accepted because it depends on the file system under /tmp.
        if ((reserved != 0 && reserved != EOPNOTSUPP) || ::fstat(fd, &after) != 0 || after.st_size != kLimit)
            return 4;
        // /dev/null has no size: the limit does not apply.
        const int null = ::open("/dev/null", O_WRONLY);
        // The write is 16384 bytes, twice the limit, and must be complete, not cut.
        if (::lseek(null, 4 * kLimit, SEEK_SET) < 0 ||
            platform::limitedWrite(null, block, sizeof block) != static_cast<ssize_t>(sizeof block))
            return 2;
        // Asked inside the child, as only there is the limit set.
        return platform::fileSizeLimit() == kLimit ? 0 : 3;
    });
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

// A load opens what it reads through openStream: anything but a plain file
// is refused at once, without waiting for a pipe's writer or reading a
// device without end.
TEST(OpenStreamForReading, RefusesAllButAPlainFileWithoutWaiting)
{
    quon::testing::TempDir dir;
    const std::string fifo = dir.str() + "/pipe.mcf";
    const std::string plain = dir.str() + "/plain.mcf";
    // Nobody opens the pipe for writing, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Created and closed without a write, so the file is empty and the first read below meets its
    // end.
    FILE* made = platform::openStream(plain.c_str(), "w");
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(platform::closeStream(made), 0);
    const struct {
        std::string path;
        int refusal;  // 0: opens
    } cases[] = {{fifo, EINVAL}, {"/dev/zero", EINVAL}, {"/dev/null", EINVAL}, {dir.str(), EISDIR}, {plain, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        constexpr platform::ReadBound bound{4096, "a test file"};
        for (FILE* f : {platform::openReadStream(c.path.c_str(), bound, "r"),
                        platform::openReadStream(c.path.c_str(), bound, "rb"),
                        platform::openReadStream(c.path.c_str(), bound, "re")}) {
            const int error = errno;
            if (c.refusal == 0) {
                ASSERT_NE(f, nullptr);
                // The descriptor's close-on-exec: FileOpenTest (openPlainFile under it).
                EXPECT_EQ(std::fgetc(f), EOF);
                EXPECT_EQ(platform::closeStream(f), 0);
            } else {
                EXPECT_EQ(f, nullptr);
                EXPECT_EQ(error, c.refusal);
            }
        }
    }
}
