// Inside a user namespace (`unshare -r`, a rootless container) the host's
// root is not mapped: /, /tmp and every folder of root's show as the overflow
// uid. Only someone outside the namespace can own such a folder, so on the
// runtime folder's path it counts as root's; what group or others may change
// is refused there as anywhere. Each row is judged by a child, once as it is
// and once in a user namespace of its own that maps only its uid (to 0).
#include "OtherUser.h"
#include "RuntimeDir.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sched.h>
#include <sys/prctl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Makes this (single-threaded) process a user namespace of its own that maps
// its uid and gid to insideId (0 as `unshare -r` does); false when not allowed.
bool enterOwnUserNamespace(uid_t insideId = 0)
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // A process that gave up root is not dumpable, and its /proc files stay
    // root's: it could not write its own maps.
    (void)::prctl(PR_SET_DUMPABLE, 1);
    return ::unshare(CLONE_NEWUSER) == 0 && writeProcFile("/proc/self/setgroups", "deny") &&
           writeProcFile("/proc/self/uid_map", std::to_string(insideId) + " " + std::to_string(uid) + " 1") &&
           writeProcFile("/proc/self/gid_map", std::to_string(insideId) + " " + std::to_string(gid) + " 1");
}

constexpr const char* kNoNamespace = "<no user namespace>";

// What privateRuntimeDir() says of the folder: "" when accepted, else the refusal.
std::string refusalOf(const fs::path& folder)
{
    ::setenv("QUON_RUNTIME_DIR", folder.c_str(), 1);
    try {
        quon::templates::platform::privateRuntimeDir();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// All a child writes into the pipe, and the child reaped.
std::string readAllAndReap(int fd, pid_t pid)
{
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    int status = 0;
    (void)::waitpid(pid, &status, 0);
    return text;
}

// What privateRuntimeDir() says of the folder in a child, as the other user
// when asOther, in a user namespace of its own when inNamespace: "" when
// accepted, else the refusal (kNoNamespace when none could be made).
// What answer() says in a child, as the other user when asOther, in a user
// namespace of its own (the user mapped to insideId) when inNamespace; kNoNamespace
// when none could be made.
std::string answeredInChild(const std::function<std::string()>& answer, bool asOther, bool inNamespace,
                            uid_t insideId = 0)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "<no pipe>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        std::string said;
        if (asOther && !quon::testing::becomeOtherUser())
            said = "<could not become the other user>";
        else if (inNamespace && !enterOwnUserNamespace(insideId))
            said = kNoNamespace + std::string(": ") + std::strerror(errno);
        else
            said = answer();
        (void)!::write(pipeEnds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    const std::string said = readAllAndReap(pipeEnds[0], pid);
    return pid < 0 ? "<no child>" : said;
}

// What privateRuntimeDir() says of the folder in such a child: "" when
// accepted, else the refusal.
std::string judgedInChild(const fs::path& folder, bool asOther, bool inNamespace, uid_t insideId = 0)
{
    return answeredInChild([&] { return refusalOf(folder); }, asOther, inNamespace, insideId);
}

}  // namespace

TEST(RuntimeFolderInAUserNamespace, FoldersOnThePathByOwnerInAndOutOfTheNamespace)
{
    // As root the rows give folders away, and the child judges them as the
    // other user (root's folders then show as unmapped in its namespace). In
    // a namespace already, or as another user, only one's own folders can be
    // made: the path through /tmp (root's) is then the row of root's.
    std::optional<quon::testing::TempDir> ownDir;
    std::unique_ptr<quon::testing::TempDir> sharedDir;
    bool giveAway = false;
    if (quon::testing::canActAsOtherUsers()) {
        std::string whyNot;
        sharedDir = quon::testing::tempDirOtherUserReaches(whyNot);
        giveAway = sharedDir && ::chown(sharedDir->path().c_str(), quon::testing::otherUserId,
                                        quon::testing::otherUserId) == 0 &&
                   ::chmod(sharedDir->path().c_str(), 0755) == 0;
    }
    if (!giveAway)
        ownDir.emplace();
    const fs::path root = fs::canonical(giveAway ? sharedDir->path() : ownDir->path());
    const uid_t self = giveAway ? quon::testing::otherUserId : ::geteuid();
    const uid_t another = self == 65533 ? 65532 : 65533;  // a third user, mapped outside the namespace

    enum Owner { Self, Root, Another };
    struct Row {
        const char* name;
        Owner owner;          // of the folder p the runtime folder p/rt lies in
        mode_t mode;          // of p
        Owner runtimeOwner;   // of p/rt (mode 0700)
        const char* outside;  // what the refusal says outside a namespace; "" accepted
        const char* inside;   // and in a namespace of the user's own
    };
    const Row rows[] = {
        {"a folder of one's own", Self, 0755, Self, "", ""},
        {"a folder of root's", Root, 0755, Self, "", ""},
        {"a sticky folder of root's anyone may write (/tmp)", Root, 01777, Self, "", ""},
        // Whoever owns it is outside the namespace, as the host's root is:
        // inside, nothing tells the two apart, and nobody inside can change it.
        {"a folder of another user", Another, 0755, Self, "a folder of uid", ""},
        {"a folder of root's anyone may write", Root, 0777, Self, "writable by its group and by others", "writable by"},
        {"a folder of one's own its group may write", Self, 0775, Self, "writable by its group", "writable by its group"},
        {"the runtime folder itself root's", Self, 0755, Root, "belongs to uid 0", "belongs to uid 65534"},
    };
    auto uidOf = [&](Owner o) { return o == Self ? self : o == Root ? 0 : another; };
    bool someInside = false;
    std::string whyNoNamespace;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!giveAway && (row.owner != Self || row.runtimeOwner != Self))
            continue;  // giving a folder away needs root outside a namespace
        const fs::path p = root / "p";
        fs::remove_all(p);
        ASSERT_TRUE(fs::create_directories(p / "rt"));
        ASSERT_EQ(::chmod((p / "rt").c_str(), 0700), 0);
        ASSERT_EQ(::chown((p / "rt").c_str(), uidOf(row.runtimeOwner), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(p.c_str(), row.mode), 0);
        ASSERT_EQ(::chown(p.c_str(), uidOf(row.owner), static_cast<gid_t>(-1)), 0);
        for (const bool inNamespace : {false, true}) {
            SCOPED_TRACE(inNamespace ? "in a user namespace" : "outside");
            const std::string said = judgedInChild(p / "rt", giveAway, inNamespace);
            if (said.rfind(kNoNamespace, 0) == 0) {
                whyNoNamespace = said;
                continue;  // said below
            }
            someInside = someInside || inNamespace;
            const std::string expected = inNamespace ? row.inside : row.outside;
            if (expected.empty())
                EXPECT_EQ(said, "");
            else
                EXPECT_NE(said.find(expected), std::string::npos) << said;
        }
    }
    fs::remove_all(root / "p");
    if (!someInside)
        GTEST_SKIP() << "user namespaces are not allowed here: " << whyNoNamespace;
}

// Outside a user namespace every uid is mapped: none is taken for an
// unmapped owner, also not the overflow uid itself (a real user, nobody).
TEST(RuntimeFolderInAUserNamespace, OutsideOneNoOwnerIsUnmapped)
{
    std::ifstream map("/proc/self/uid_map");
    unsigned long long inside = 0, outside = 0, count = 0;
    ASSERT_TRUE(map >> inside >> outside >> count);
    if (inside != 0 || count != 4294967295ull)
        GTEST_SKIP() << "the suite runs in a user namespace";
    for (const uid_t uid : {0u, 1000u, 65533u, 65534u, 65535u})
        EXPECT_FALSE(quon::templates::platform::unmappedOwner(uid)) << uid;
}

// As the overflow uid inside a namespace (mapped to the user), a folder of any
// unmapped user shows as one's own: a squatter's runtime folder made before
// the user's (the fallback /tmp/quon-<uid>, 0755) must not be taken as it.
TEST(RuntimeFolderInAUserNamespace, AsTheOverflowUidAnotherUsersFolderIsNotOnesOwn)
{
    if (!quon::testing::canActAsOtherUsers())
        GTEST_SKIP() << "giving a folder to another user needs root outside a user namespace";
    std::string whyNot;
    const std::unique_ptr<quon::testing::TempDir> shared = quon::testing::tempDirOtherUserReaches(whyNot);
    if (!shared)
        GTEST_SKIP() << whyNot;
    ASSERT_EQ(::chmod(shared->path().c_str(), 0755), 0);
    const uid_t overflow = quon::testing::otherUserId;  // the user of the child, 65534 inside too
    const uid_t squatter = 65533;
    struct Row {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool accepted;
    } const rows[] = {
        {"one's own folder", overflow, 0700, true},
        {"a squatter's folder open to read", squatter, 0755, false},
        {"a squatter's closed folder", squatter, 0700, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path rt = shared->path() / "rt";
        fs::remove_all(rt);
        ASSERT_TRUE(fs::create_directory(rt));
        ASSERT_EQ(::chmod(rt.c_str(), row.mode), 0);
        ASSERT_EQ(::chown(rt.c_str(), row.owner, row.owner), 0);
        const std::string said = judgedInChild(rt, true, true, overflow);
        if (said.rfind(kNoNamespace, 0) == 0)
            GTEST_SKIP() << said;
        if (row.accepted)
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find("not yours"), std::string::npos) << said;
    }
}

// A namespace that maps a user to the overflow uid shows the host's root (/)
// as that user: the refusal names the map as what to change.
TEST(RuntimeFolderInAUserNamespace, AMappedOverflowUidIsNamedInTheRefusal)
{
    if (!quon::testing::canActAsOtherUsers())
        GTEST_SKIP() << "writing a map of two users needs root outside a user namespace";
    std::string whyNot;
    const std::unique_ptr<quon::testing::TempDir> shared = quon::testing::tempDirOtherUserReaches(whyNot);
    if (!shared)
        GTEST_SKIP() << whyNot;
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const fs::path rt = shared->path() / "rt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string answer = "<no user namespace>";
        char go = 0;
        if (quon::testing::becomeOtherUser() && (::prctl(PR_SET_DUMPABLE, 1), ::unshare(CLONE_NEWUSER) == 0) &&
            ::write(toParent[1], "u", 1) == 1 && ::read(toChild[0], &go, 1) == 1 && go == 'm') {
            answer = refusalOf(rt);
        }
        (void)!::write(toParent[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    char ready = 0;
    const std::string proc = "/proc/" + std::to_string(pid) + "/";
    const bool mapped = ::read(toParent[0], &ready, 1) == 1 &&
                        writeProcFile((proc + "uid_map").c_str(), "0 65534 1\n65534 65532 1\n") &&
                        writeProcFile((proc + "setgroups").c_str(), "deny") &&
                        writeProcFile((proc + "gid_map").c_str(), "0 65534 1\n");
    (void)!::write(toChild[1], mapped ? "m" : "x", 1);
    ::close(toChild[1]);
    const std::string said = readAllAndReap(toParent[0], pid);
    if (!mapped || said.rfind(kNoNamespace, 0) == 0)
        GTEST_SKIP() << "no user namespace of two users here";
    EXPECT_NE(said.find("goes through /, a folder of uid 65534"), std::string::npos) << said;
    EXPECT_NE(said.find("map no user to it"), std::string::npos) << said;
}

// The same user in and out of `unshare -r` (uid 0 inside) on one runtime
// folder is one group: the names of its blocks and locks in /dev/shm, which
// every namespace shares, are the same, so that a board one of them acquires
// on is locked for the other.
TEST(RuntimeFolderInAUserNamespace, OneUserInAndOutOfANamespaceNamesTheSameObjects)
{
    const bool asOther = quon::testing::canActAsOtherUsers();  // root's uid is 0 in both
    std::string whyNot;
    std::unique_ptr<quon::testing::TempDir> dir =
        asOther ? quon::testing::tempDirOtherUserReaches(whyNot) : std::make_unique<quon::testing::TempDir>();
    if (!dir)
        GTEST_SKIP() << whyNot;
    const fs::path rt = dir->path() / "rt";
    ASSERT_TRUE(fs::create_directory(rt));
    ASSERT_EQ(::chmod(rt.c_str(), 0700), 0);
    if (asOther) {
        ASSERT_EQ(::chown(rt.c_str(), quon::testing::otherUserId, quon::testing::otherUserId), 0);
    }
    auto prefix = [&] { return quon::templates::platform::sharedMemoryPrefix(rt.string()); };
    const std::string outside = answeredInChild(prefix, asOther, false);
    const std::string inside = answeredInChild(prefix, asOther, true);
    if (inside.rfind(kNoNamespace, 0) == 0)
        GTEST_SKIP() << inside;
    EXPECT_EQ(inside, outside);
}
