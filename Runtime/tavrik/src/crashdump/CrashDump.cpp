#include "crashdump/CrashDump.h"
#include "FileOpen.h"

#include "FileSizeLimit.h"
#include "PrivateMapping.h"
#include "core/FaultGuard.h"
#include "crashdump/CoreFile.h"
#include "crashdump/ProcessSnapshot.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <csignal>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::runtime {
namespace {

using namespace crashdump;

// A new file, mode 0600, never through a symbolic link: O_EXCL does not follow
// one. An existing regular file is unlinked and the creation tried once more.
int createDumpFile(const char* path)
{
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = quon::templates::platform::openForWriting(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST || attempt > 0)
            return fd;
        struct stat existing {};
        if (lstat(path, &existing) != 0) {
            if (errno == ENOENT)
                continue;  // gone meanwhile
            return -1;
        }
        if (S_ISLNK(existing.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (!S_ISREG(existing.st_mode)) {
            errno = EEXIST;
            return -1;
        }
        if (unlink(path) != 0)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

struct DumpRequest {
    int fd = -1;
    bool written = false;
    int error = 0;
};

// Runs inside the signal handler on the faulting thread, whose stack is still
// intact. The signal is synchronous and provoked at a known place that holds
// no lock, so the writer may allocate and read files.
void writeDumpAtFault(void* context, int, const siginfo_t* info, const ucontext_t* machine)
{
    auto& request = *static_cast<DumpRequest*>(context);
    try {
        CoreDumpInput input;
        input.signal = *info;
        const int self = static_cast<int>(gettid());
        input.threads.push_back(registersFromSignalContext(self, *machine));
        for (int tid : listThreads()) {
            BlockedThreadState state;
            if (tid != self && readBlockedThreadState(tid, state))
                input.threads.push_back(registersFromBlockedThread(tid, state));
        }
        input.mappings = readMemoryMap();
        input.pieces = selectDumpPieces(input.mappings, readModuleLayout());
        if (input.mappings.empty()) {
            request.error = EIO;
            return;
        }
        request.error = writeCoreFile(request.fd, input);
        request.written = request.error == 0;
    } catch (...) {
        request.error = ENOMEM;
    }
}

// The fault the dump is taken in. volatile: the compiler must emit the
// division, and no sanitizer may turn it into a report.
__attribute__((noinline, no_sanitize("undefined"))) void divideByZero(void*)
{
    volatile int32_t zero = 0;
    volatile int32_t one = 1;
    volatile int32_t result = one / zero;
    (void)result;
}

// A partial dump helps nobody and still holds memory in the clear; removed
// unless something else has taken the name meanwhile.
void removeIfStillOurs(const char* path, int fd)
{
    struct stat ours {}, named {};
    if (fstat(fd, &ours) == 0 && lstat(path, &named) == 0 && ours.st_dev == named.st_dev &&
        ours.st_ino == named.st_ino)
        unlink(path);
}

// The dump is written on the thread's alternate signal stack. The thread may
// have a small one of its own; for the time of the dump it gets a roomy one.
class RoomySignalStack {
public:
    static constexpr size_t Size = 1 << 20;

    RoomySignalStack()
    {
        memory_ = quon::templates::platform::mapPrivateMemory(Size);
        if (!memory_)
            return;
        stack_t stack{};
        stack.ss_sp = memory_;
        stack.ss_size = Size;
        if (sigaltstack(&stack, &previous_) != 0) {  // e.g. already running on a signal stack
            munmap(memory_, Size);
            memory_ = nullptr;
        }
    }
    ~RoomySignalStack()
    {
        if (!memory_)
            return;
        sigaltstack(&previous_, nullptr);
        munmap(memory_, Size);
    }
    RoomySignalStack(const RoomySignalStack&) = delete;
    RoomySignalStack& operator=(const RoomySignalStack&) = delete;

private:
    void* memory_ = nullptr;
    stack_t previous_{};
};

int32_t codeForCreateError(int error)
{
    return error == EACCES || error == EPERM || error == EROFS ? ZU_ERR_FILE_ACCESS_DENIED : ZU_ERR_INVALID_FILENAME;
}

}  // namespace

int32_t provokeSelfDump(const char* fileName)
{
    const int fd = createDumpFile(fileName);
    if (fd < 0) {
        const int error = errno;
        (void)templates::platform::limitedPrintf("CreateFile failed. Error: %u \n", static_cast<unsigned>(error));
        (void)templates::platform::flushStream(stdout);
        return codeForCreateError(error);
    }
    DumpRequest request;
    request.fd = fd;
    {
        // The guard sets up the thread's own signal stack on its first use; that
        // must happen before the roomy one stands in, which goes again afterwards.
        FaultInfo fault;
        runGuarded([](void*) {}, nullptr, fault);
        RoomySignalStack stack;
        runGuarded(&divideByZero, nullptr, fault, &writeDumpAtFault, &request);
    }
    if (!request.written && request.error == 0)
        request.error = ENOTRECOVERABLE;  // the division did not fault
    // A dump is written only when it reached the disk (a full disk may show
    // itself no earlier than here).
    if (request.written && fsync(fd) != 0) {
        request.written = false;
        request.error = errno;
    }
    if (!request.written)
        removeIfStillOurs(fileName, fd);
    if (close(fd) != 0 && request.written) {
        request.written = false;
        request.error = errno;
        unlink(fileName);  // created by this call alone (O_EXCL) and complete up to the failed close
    }
    if (request.written) {
        (void)templates::platform::limitedPrintf("QuonRtDump created.\n");
    } else {
        (void)templates::platform::limitedPrintf("QuonRtDump failed. Error: %u \n", static_cast<unsigned>(request.error));
    }
    (void)templates::platform::flushStream(stdout);
    return request.written ? ZU_OK : ZU_ERR_INTERNAL;
}

int32_t writeCrashDumpOnRequest(const void* value, int32_t valueType)
{
    if (valueType != ZU_PARAM_TYPE_CHAR_PTR)
        return ZU_ERR_INVALID_TYPE;
    if (!value)
        return ZU_ERR_INVALID_PARAMETER;
    return provokeSelfDump(static_cast<const char*>(value));
}

}  // namespace quon::runtime
