// The named lock against the cases that break a lock kept by thread ids: fork
// without exec, several copies of the library in one process, another user's
// objects, and block content that the lock never writes. Through the class
// alone; other processes are children (fork, or this program run again).
#include "ChildProcess.h"
#include "InterProcessLock.h"
#include "RobustNamedMutex.h"
#include "RuntimeDir.h"
#include "RuntimeSweep.h"
#include "OtherUser.h"
#include "TempDir.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using quon::templates::platform::InterProcessLock;
using quon::templates::platform::RobustMutexBlock;
using quon::templates::platform::privateRuntimeDir;
using quon::templates::platform::sharedMemoryName;
using Holder = InterProcessLock::Holder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* formName(Holder holder) { return holder == Holder::Thread ? "thread" : "process"; }
Holder formOf(const std::string& name) { return name == "thread" ? Holder::Thread : Holder::Process; }

// One byte through a pipe, between a process and its fork child.
struct Signal {
    int fds[2] = {-1, -1};
    Signal() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Signal()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void send() const
    {
        const char c = 1;
        (void)!::write(fds[1], &c, 1);
    }
    bool wait(int ms = 20000) const
    {
        pollfd p{fds[0], POLLIN, 0};
        char c;
        return ::poll(&p, 1, ms) == 1 && ::read(fds[0], &c, 1) == 1;
    }
};

// Runs fn in a child of fork without exec; its result is the exit code.
pid_t forkChild(const std::function<int()>& fn)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 98;
        try {
            code = fn();
        } catch (...) {
            code = 99;
        }
        ::_exit(code);
    }
    return pid;
}

}  // namespace

// args: name, form. Exit 0 when another holds the lock, 1 when it was free.
QUON_TEST_CHILD(probeLock)
{
    InterProcessLock lock(args[0], true, formOf(args[1]));
    if (!lock.tryLock(0))
        return 0;
    lock.unlock();
    return 1;
}

namespace {

// Whether a process that opens the name now finds the lock held.
bool heldElsewhere(const std::string& name, Holder holder)
{
    return quon::testing::waitChild(quon::testing::spawnChild("probeLock", {name, formName(holder)})) == 0;
}

InterProcessLock* lockDestroyedAtExit = nullptr;

// The parent uses the lock; then a fork child takes it, says so, and goes on with then.
pid_t childTakesIt(InterProcessLock* lock, const Signal& taken, const std::function<int()>& then)
{
    lock->lock();
    lock->unlock();
    return forkChild([&] {
        if (!lock->tryLock(10000))
            return 2;
        taken.send();
        return then();
    });
}

enum class AtFork { ParentHolds, ParentUsedItBefore, ChildKilledHolding, ChildExits };

void runForkCase(AtFork scenario, const std::string& name, Holder holder)
{
    auto* lock = new InterProcessLock(name, true, holder);
    Signal taken, release;
    switch (scenario) {
    case AtFork::ParentHolds: {
        lock->lock();
        const pid_t child = forkChild([&] {
            if (lock->tryLock(0))
                return 2;  // the parent's hold is not the child's
            lock->unlock();  // and the child can not give it up
            InterProcessLock fresh(name, true, holder);
            return fresh.tryLock(0) ? 3 : 0;
        });
        EXPECT_EQ(quon::testing::waitChild(child), 0);
        EXPECT_TRUE(heldElsewhere(name, holder)) << "the child released the parent's hold";
        lock->unlock();
        EXPECT_FALSE(heldElsewhere(name, holder));
        break;
    }
    case AtFork::ParentUsedItBefore: {
        const pid_t child = childTakesIt(lock, taken, [&] {
            release.wait();
            lock->unlock();
            return 0;
        });
        ASSERT_TRUE(taken.wait());
        EXPECT_FALSE(lock->tryLock(0)) << "parent and child hold the lock at once";
        release.send();
        EXPECT_EQ(quon::testing::waitChild(child), 0);
        EXPECT_TRUE(lock->tryLock(10000));
        lock->unlock();
        break;
    }
    case AtFork::ChildKilledHolding: {
        const pid_t child = childTakesIt(lock, taken, [] {
            for (;;)
                ::pause();
            return 0;
        });
        ASSERT_TRUE(taken.wait());
        EXPECT_FALSE(lock->tryLock(0));
        ::kill(child, SIGKILL);
        quon::testing::waitChild(child);
        EXPECT_TRUE(lock->tryLock(10000)) << "the hold of the killed child was not taken over";
        EXPECT_TRUE(heldElsewhere(name, holder));
        lock->unlock();
        break;
    }
    case AtFork::ChildExits: {
        const fs::path block = "/dev/shm" + sharedMemoryName(name + ".mutex");
        lock->lock();
        const pid_t child = forkChild([&] {
            // As a static singleton that owns the object would at exit.
            lockDestroyedAtExit = lock;
            std::atexit([] { delete lockDestroyedAtExit; });
            lock->unlock();
            std::exit(0);
            return 1;
        });
        EXPECT_EQ(quon::testing::waitChild(child), 0);
        EXPECT_TRUE(heldElsewhere(name, holder)) << "the child's exit released the parent's hold";
        if (holder == Holder::Thread) {
            EXPECT_TRUE(fs::exists(block)) << "the child's exit removed the parent's block";
        }
        lock->unlock();
        EXPECT_FALSE(heldElsewhere(name, holder));
        break;
    }
    }
    delete lock;  // the parent's own close goes through
}

}  // namespace

TEST(InterProcessLockFork, ChildOwnsNothingItInheritedAndItsOwnUseWorks)
{
    struct Case {
        const char* what;
        AtFork scenario;
    };
    const Case cases[] = {
        {"the parent holds the lock at fork", AtFork::ParentHolds},
        {"the parent used the lock before the fork, the child takes it", AtFork::ParentUsedItBefore},
        {"the child is killed while it holds the lock", AtFork::ChildKilledHolding},
        {"the child leaves with exit(), destroying its inherited object", AtFork::ChildExits},
    };
    int row = 0;
    for (Holder holder : {Holder::Thread, Holder::Process}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", held by the " + formName(holder));
            runForkCase(c.scenario, "quon_test_fork_" + std::to_string(row++), holder);
        }
    }
}

// args: name, form, signal folder. Takes the lock and says "<signal>/taken";
// on "<signal>/go-on" releases it and takes it again, says "<signal>/again";
// on "<signal>/end" ends, still holding it. 0, or the step that failed.
QUON_TEST_CHILD(holdLockWhileFolderGoes)
{
    const fs::path signal = args[2];
    InterProcessLock lock(args[0], true, formOf(args[1]));
    lock.lock();
    std::ofstream(signal / "taken") << 1;
    if (!quon::testing::waitForFile(signal / "go-on", 60s))
        return 2;
    lock.unlock();
    if (!lock.tryLock(10000))
        return 3;
    std::ofstream(signal / "again") << 1;
    return quon::testing::waitForFile(signal / "end", 60s) ? 0 : 4;
}

// What tells a held lock from a free one survives its runtime folder: a
// folder removed (and made again by the next process) while a process holds
// the lock hands the lock to nobody else; the holder goes on using it, and
// once it has ended the next process gets the lock. Each form of the lock on
// its own, beside the same case without the removal.
TEST(InterProcessLockFolder, ARemovedRuntimeFolderHandsNoLockAway)
{
    // The processes of a row (this one's probes too) share the row's folder.
    struct RestoredFolder {
        std::optional<std::string> saved;
        RestoredFolder()
        {
            if (const char* v = std::getenv("QUON_RUNTIME_DIR"))
                saved = v;
        }
        ~RestoredFolder()
        {
            if (saved)
                ::setenv("QUON_RUNTIME_DIR", saved->c_str(), 1);
            else
                ::unsetenv("QUON_RUNTIME_DIR");
        }
    } restored;
    int row = 0;
    for (Holder holder : {Holder::Thread, Holder::Process}) {
        for (bool removed : {false, true}) {
            SCOPED_TRACE(std::string("held by the ") + formName(holder) + (removed ? ", folder removed" : ""));
            quon::testing::TempDir dir;
            const fs::path folder = dir.path() / "runtime";
            const fs::path signal = dir.path() / "signal";
            fs::create_directories(signal);
            ::setenv("QUON_RUNTIME_DIR", folder.c_str(), 1);
            const std::string name = "quon_test_folder_gone_" + std::to_string(row++);
            const pid_t first = quon::testing::spawnChild("holdLockWhileFolderGoes", {name, formName(holder), signal.string()});
            ASSERT_TRUE(quon::testing::waitForFile(signal / "taken"));
            if (removed)
                fs::remove_all(folder);
            EXPECT_TRUE(heldElsewhere(name, holder)) << "a second process took the first one's lock";
            std::ofstream(signal / "go-on") << 1;
            EXPECT_TRUE(quon::testing::waitForFile(signal / "again")) << "the first process lost its lock";
            EXPECT_TRUE(heldElsewhere(name, holder));
            std::ofstream(signal / "end") << 1;
            EXPECT_EQ(quon::testing::waitChild(first), 0);
            EXPECT_FALSE(heldElsewhere(name, holder)) << "the lock of the ended process stayed taken";
            EXPECT_EQ(quon::testing::blocksNamedAfter(folder), 0) << "left in /dev/shm";
        }
    }
}

namespace {

// One dlopen'ed copy of the platform code (LockCopy.cpp).
struct LibraryCopy {
    void* handle = nullptr;
    void* (*open)(const char*) = nullptr;
    int (*tryLock)(void*, unsigned) = nullptr;
    void (*unlock)(void*) = nullptr;
    void (*close)(void*) = nullptr;

    explicit LibraryCopy(const fs::path& file)
    {
        // Kept mapped after dlclose: its registries live as long as the process.
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle)
            return;
        open = reinterpret_cast<void* (*)(const char*)>(::dlsym(handle, "lockCopyOpen"));
        tryLock = reinterpret_cast<int (*)(void*, unsigned)>(::dlsym(handle, "lockCopyTryLock"));
        unlock = reinterpret_cast<void (*)(void*)>(::dlsym(handle, "lockCopyUnlock"));
        close = reinterpret_cast<void (*)(void*)>(::dlsym(handle, "lockCopyClose"));
    }
    ~LibraryCopy()
    {
        if (handle)
            ::dlclose(handle);
    }
    bool usable() const { return open && tryLock && unlock && close; }
};

// Whether another thread of this process (through this program's own copy)
// gets the lock now.
bool anotherThreadGets(const std::string& name)
{
    bool got = false;
    std::thread([&] {
        InterProcessLock lock(name, true);
        got = lock.tryLock(0);
        if (got)
            lock.unlock();
    }).join();
    return got;
}

}  // namespace

// Every library has its own copy of the platform code; a thread is one holder
// through all of them, and a copy that closes its object of the name neither
// releases a hold taken through another copy nor leaves the thread's list of
// held robust mutexes pointing into memory it gave back.
TEST(InterProcessLockCopies, OneHolderThroughEveryCopy)
{
    quon::testing::TempDir dir;
    fs::copy_file(LOCK_COPY_LIBRARY, dir.path() / "copy-a.so");
    fs::copy_file(LOCK_COPY_LIBRARY, dir.path() / "copy-b.so");
    LibraryCopy a(dir.path() / "copy-a.so"), b(dir.path() / "copy-b.so");
    ASSERT_TRUE(a.usable() && b.usable()) << ::dlerror();
    ASSERT_NE(a.handle, b.handle);

    {
        SCOPED_TRACE("held through copy a, entered again and closed through copy b");
        void* inA = a.open("quon_test_copies_1");
        void* inB = b.open("quon_test_copies_1");
        ASSERT_EQ(a.tryLock(inA, 0), 1);
        EXPECT_EQ(b.tryLock(inB, 0), 1) << "the holding thread is not re-entrant through another copy";
        b.unlock(inB);
        b.close(inB);
        EXPECT_FALSE(anotherThreadGets("quon_test_copies_1")) << "copy b gave up copy a's hold";
        a.unlock(inA);
        EXPECT_TRUE(anotherThreadGets("quon_test_copies_1"));
        a.close(inA);
    }
    {
        SCOPED_TRACE("taken through copy b, which closes while it is held; released through copy a");
        std::atomic<int> failures{0};
        std::thread([&] {
            void* earlier = a.open("quon_test_copies_2");
            if (a.tryLock(earlier, 0) != 1)
                ++failures;
            void* inB = b.open("quon_test_copies_3");
            void* inA = a.open("quon_test_copies_3");
            if (b.tryLock(inB, 0) != 1 || a.tryLock(inA, 0) != 1)
                ++failures;
            b.close(inB);
            a.unlock(inA);
            a.unlock(inA);
            a.close(inA);
            // Another hold after it, and the thread ends holding both: the
            // kernel walks the thread's list through them.
            InterProcessLock later("quon_test_copies_4", true);
            if (!later.tryLock(0))
                ++failures;
            a.close(earlier);
        }).join();
        EXPECT_EQ(failures, 0);
        EXPECT_TRUE(anotherThreadGets("quon_test_copies_3"));
        EXPECT_TRUE(anotherThreadGets("quon_test_copies_2")) << "the ended thread's hold was not taken over";
        EXPECT_TRUE(anotherThreadGets("quon_test_copies_4")) << "the ended thread's hold was not taken over";
    }
}

namespace {

// Another user's block of the name, open to all, naming a holder.
int plantBlock(const std::string& shmName)
{
    const int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || ::ftruncate(fd, sizeof(RobustMutexBlock)) != 0)
        return 91;
    auto* block = static_cast<RobustMutexBlock*>(
        ::mmap(nullptr, sizeof(RobustMutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (block == MAP_FAILED)
        return 92;
    block->magic = RobustMutexBlock::expectedMagic;
    block->mutex.__data.__lock = 1;  // "held" by the first process
    return 0;
}

// The lock of the name can not be opened, with the error of the lock.
void expectRefused(const std::string& name)
{
    try {
        InterProcessLock lock(name, true);
        ADD_FAILURE() << "opened";
    } catch (const std::system_error& e) {
        ADD_FAILURE() << "refused as in use elsewhere: " << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "can not open the requested lock");
    }
}

struct RuntimeFolder {
    std::string saved = std::getenv("QUON_RUNTIME_DIR");
    explicit RuntimeFolder(const fs::path& dir) { ::setenv("QUON_RUNTIME_DIR", dir.c_str(), 1); }
    ~RuntimeFolder() { ::setenv("QUON_RUNTIME_DIR", saved.c_str(), 1); }
};

}  // namespace

TEST(InterProcessLockOwnership, ObjectsOfAnotherUserOrOpenToOthersAreRefused)
{
    if (!quon::testing::canActAsOtherUsers())
        GTEST_SKIP() << "the other user's side runs as uid 65534, which needs root to switch to";
    std::string whyNot;
    const auto dir = quon::testing::tempDirOtherUserReaches(whyNot);  // the other user makes its folder here
    if (!dir)
        GTEST_SKIP() << "no temporary folder the other user can reach: " << whyNot;
    {
        SCOPED_TRACE("a block created first by another user, mode 0666");
        const std::string shmName = sharedMemoryName("quon_test_foreign_block.mutex");
        ASSERT_EQ(quon::testing::runAsOtherUser([&] { return plantBlock(shmName); }), 0);
        expectRefused("quon_test_foreign_block");
        struct stat st {};
        EXPECT_EQ(::stat(("/dev/shm" + shmName).c_str(), &st), 0) << "another user's block was removed";
        ::shm_unlink(shmName.c_str());
    }
    {
        SCOPED_TRACE("a runtime folder of another user");
        const fs::path folder = dir->path() / "foreign";
        ASSERT_EQ(quon::testing::runAsOtherUser([&] { return ::mkdir(folder.c_str(), 0777) == 0 ? 0 : 93; }), 0);
        RuntimeFolder use(folder);
        expectRefused("quon_test_foreign_folder");
    }
}

// What counts is that nobody else can put an entry into the folder: a folder
// of a plain mkdir under the usual umask is the user's, one that group or
// others may write into is not.
TEST(InterProcessLockOwnership, RuntimeFolderModes)
{
    struct Case {
        mode_t mode;
        const char* writers;  // who else may write, as the refusal says; null when accepted
    };
    const Case cases[] = {{0700, nullptr},
                          {0750, nullptr},
                          {0755, nullptr},
                          {0555, nullptr},
                          {0770, "its group"},
                          {0775, "its group"},
                          {0777, "its group and by others"},
                          {01777, "its group and by others"},
                          {0702, "others"}};
    quon::testing::TempDir dir;
    for (const Case& c : cases) {
        char modeText[8];
        std::snprintf(modeText, sizeof modeText, "%04o", static_cast<unsigned>(c.mode));
        SCOPED_TRACE(modeText);
        const fs::path folder = dir.path() / modeText;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        RuntimeFolder use(folder);
        if (!c.writers) {
            if (c.mode & S_IWUSR)
                EXPECT_NO_THROW(InterProcessLock("quon_test_folder_mode", true));
            else
                EXPECT_NO_THROW(privateRuntimeDir());
        } else {
            expectRefused("quon_test_folder_mode");
            try {
                privateRuntimeDir();
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(folder.string() + " is writable by " + c.writers + " (mode " +
                                                     modeText + "): let only you write to it (chmod go-w " +
                                                     fs::canonical(folder).string() + "), or unset QUON_RUNTIME_DIR"),
                          std::string::npos)
                    << e.what();
            }
        }
        ::chmod(folder.c_str(), 0700);
    }
}

// args: name, folder. Keeps the name open until <folder>/release appears.
QUON_TEST_CHILD(keepNameOpen)
{
    InterProcessLock lock(args[0], true);
    std::ofstream(args[1] + "/open") << "x";
    quon::testing::waitForFile(args[1] + "/release", 60s);
    return 0;
}

namespace {

// The shared block of a lock name, mapped for tampering.
struct TamperedBlock {
    int fd;
    RobustMutexBlock* block = nullptr;
    explicit TamperedBlock(const std::string& name)
        : fd(::shm_open(sharedMemoryName(name + ".mutex").c_str(), O_RDWR, 0))
    {
        if (fd >= 0)
            block = static_cast<RobustMutexBlock*>(
                ::mmap(nullptr, sizeof(RobustMutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    }
    ~TamperedBlock()
    {
        if (block && block != MAP_FAILED)
            ::munmap(block, sizeof(RobustMutexBlock));
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

// Content the lock never writes is refused when the name is opened, or put
// right by a waiter; never waited on for ever.
TEST(InterProcessLockContent, ImpossibleContentIsRefusedOrRepaired)
{
    enum class Outcome { Refused, InUseElsewhere, Taken };
    struct Case {
        const char* what;
        std::function<void(RobustMutexBlock&)> tamper;
        Outcome outcome;
    };
    const Case cases[] = {
        {"content that is not a named lock", [](RobustMutexBlock& b) { b.magic = 0x1234; }, Outcome::Refused},
        {"a mutex of another kind", [](RobustMutexBlock& b) { b.mutex.__data.__kind = 0; }, Outcome::Refused},
        {"a block of another PID namespace", [](RobustMutexBlock& b) { b.pidNamespace += 1; },
         Outcome::InUseElsewhere},
        {"waiters announced without a holder", [](RobustMutexBlock& b) { b.mutex.__data.__lock = INT_MIN; },
         Outcome::Taken},
        {"a holder id that no kernel hands out", [](RobustMutexBlock& b) { b.mutex.__data.__lock = 0x3fffffff; },
         Outcome::Taken},
        {"a mutex marked not recoverable", [](RobustMutexBlock& b) { b.mutex.__data.__owner = INT_MAX - 1; },
         Outcome::Taken},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "quon_test_content_" + std::to_string(row++);
        quon::testing::TempDir dir;
        const pid_t keeper = quon::testing::spawnChild("keepNameOpen", {name, dir.str()});
        ASSERT_TRUE(quon::testing::waitForFile(dir.str() + "/open"));
        std::optional<InterProcessLock> lock;
        if (c.outcome == Outcome::Taken)
            lock.emplace(name, true);
        {
            TamperedBlock block(name);
            ASSERT_NE(block.block, MAP_FAILED);
            ASSERT_NE(block.block, nullptr);
            c.tamper(*block.block);
        }
        if (c.outcome == Outcome::Refused) {
            expectRefused(name);
        } else if (c.outcome == Outcome::InUseElsewhere) {
            // Told apart from a refused block: its users are elsewhere.
            try {
                InterProcessLock other(name, true);
                ADD_FAILURE() << "opened";
            } catch (const std::system_error& e) {
                EXPECT_EQ(e.code().value(), EUSERS);
                EXPECT_NE(std::string(e.what()).find("another PID namespace (pid:["), std::string::npos) << e.what();
            }
        } else {
            EXPECT_TRUE(lock->tryLock(20000)) << "waited on content that no holder writes";
            lock->unlock();
            std::thread([&] {
                lock->lock();
                lock->unlock();
            }).join();
        }
        std::ofstream(dir.str() + "/release") << "x";
        EXPECT_EQ(quon::testing::waitChild(keeper), 0);
    }
}
