// The runtime folder is the folder, not its spelling: every way of writing
// one folder names the same objects, two folders never share names, and a
// link of the user's own stands for the folder it names. What is wrong with a
// folder that is refused is said as it is (its group, others, a link).
#include "OtherUser.h"
#include "RuntimeDir.h"
#include "TempDir.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using quon::templates::platform::privateRuntimeDir;
using quon::templates::platform::sharedMemoryName;
using quon::templates::platform::sharedMemoryPrefix;
namespace fs = std::filesystem;

namespace {

// The runtime folder's variables and the working folder, put back afterwards.
class FolderSetting : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"QUON_RUNTIME_DIR", "XDG_RUNTIME_DIR"})
            if (const char* v = std::getenv(name))
                saved_[name] = v;
        cwd_ = fs::current_path();
        root_ = fs::canonical(dir_.path());
    }
    void TearDown() override
    {
        fs::current_path(cwd_);
        for (const char* name : {"QUON_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
            if (saved_.count(name))
                ::setenv(name, saved_[name].c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // Names the folder by QUON_RUNTIME_DIR, or by XDG_RUNTIME_DIR (the folder
    // is then "<xdg>/quon") when quonRuntimeDir is empty.
    static void useFolder(const std::string& quonRuntimeDir, const std::string& xdgRuntimeDir = "")
    {
        if (quonRuntimeDir.empty())
            ::unsetenv("QUON_RUNTIME_DIR");
        else
            ::setenv("QUON_RUNTIME_DIR", quonRuntimeDir.c_str(), 1);
        if (xdgRuntimeDir.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", xdgRuntimeDir.c_str(), 1);
    }
    // The reason privateRuntimeDir() refuses the folder with; empty when accepted.
    static std::string refusal()
    {
        try {
            privateRuntimeDir();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    quon::testing::TempDir dir_;
    fs::path root_;  // dir_, canonical
    fs::path cwd_;
    std::map<std::string, std::string> saved_;
};

}  // namespace

TEST_F(FolderSetting, EverySpellingOfOneFolderNamesTheSameObjects)
{
    const fs::path folder = root_ / "run" / "quon";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);  // whatever the umask
    fs::create_symlink(folder, root_ / "link");
    fs::create_symlink("link", root_ / "link-to-link");
    struct Case {
        const char* name;
        std::string quonRuntimeDir;
        std::string xdgRuntimeDir;
    };
    const std::string r = root_.string();
    const Case cases[] = {
        {"absolute", r + "/run/quon", ""},
        {"relative", "run/quon", ""},
        {"trailing /", r + "/run/quon/", ""},
        {"trailing //", "run/quon//", ""},
        {"a//b", r + "/run//quon", ""},
        {"a/./b", r + "/run/./quon", ""},
        {"a/../a/b", r + "/run/../run/quon", ""},
        {"./a/b", "./run/quon", ""},
        {"through XDG_RUNTIME_DIR", "", r + "/run"},
        {"through XDG_RUNTIME_DIR with a trailing /", "", r + "/run/"},
        {"through a relative XDG_RUNTIME_DIR", "", "run"},
        {"a link of one's own", r + "/link", ""},
        {"a link to a link", "link-to-link", ""},
    };
    fs::current_path(root_);
    const std::string names = sharedMemoryPrefix(folder.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useFolder(c.quonRuntimeDir, c.xdgRuntimeDir);
        EXPECT_EQ(privateRuntimeDir(), folder.string());
        EXPECT_EQ(sharedMemoryName("x"), names + "x");
        EXPECT_EQ(sharedMemoryPrefix(c.quonRuntimeDir.empty() ? c.xdgRuntimeDir + "/quon" : c.quonRuntimeDir), names);
    }
}

TEST_F(FolderSetting, TwoFoldersSpelledAlikeFromTwoWorkingFoldersStayApart)
{
    std::string names[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path work = root_ / ("work" + std::to_string(i));
        fs::create_directories(work);
        fs::current_path(work);
        useFolder("rt");
        EXPECT_EQ(privateRuntimeDir(), (work / "rt").string());
        names[i] = sharedMemoryName("x");
    }
    EXPECT_NE(names[0], names[1]);
}

// The blocks of a crashed group are removed by the next group, which finds
// them under the same names: names must not change when the folder is
// removed and made again (as the folder's inode would).
TEST_F(FolderSetting, AFolderMadeAgainKeepsItsNames)
{
    const fs::path folder = root_ / "rt";
    useFolder(folder.string());
    const std::string before = sharedMemoryName("x");
    fs::remove(folder);
    EXPECT_EQ(sharedMemoryPrefix(folder.string()) + "x", before) << "named while it is gone";
    fs::create_directory(folder);
    fs::create_directory(root_ / "taking-the-inode");
    EXPECT_EQ(sharedMemoryName("x"), before);
}

TEST_F(FolderSetting, ARefusalSaysWhatIsWrongWithTheFolderOrItsLink)
{
    const std::string r = root_.string();
    struct Case {
        const char* name;
        std::function<void()> make;  // makes r/rt, and what it names
        std::string expected;        // refusal reason; empty when accepted
    };
    auto folderWithMode = [&](const std::string& name, mode_t mode) {
        fs::create_directory(root_ / name);
        ::chmod((root_ / name).c_str(), mode);
    };
    const Case cases[] = {
        {"writable by its group", [&] { folderWithMode("rt", 0775); },
         "runtime folder " + r + "/rt is writable by its group (mode 0775): let only you write to it (chmod go-w " +
             r + "/rt), or unset QUON_RUNTIME_DIR"},
        {"writable by others", [&] { folderWithMode("rt", 0757); },
         "runtime folder " + r + "/rt is writable by others (mode 0757): let only you write to it (chmod go-w " + r +
             "/rt), or unset QUON_RUNTIME_DIR"},
        {"writable by both", [&] { folderWithMode("rt", 0777); },
         "runtime folder " + r + "/rt is writable by its group and by others (mode 0777)"},
        {"a link to a private folder", [&] {
             folderWithMode("target", 0755);
             fs::create_symlink(root_ / "target", root_ / "rt");
         },
         ""},
        {"a relative link to a private folder", [&] {
             folderWithMode("target", 0700);
             fs::create_symlink("target", root_ / "rt");
         },
         ""},
        {"a link to a folder its group can write to", [&] {
             folderWithMode("target", 0775);
             fs::create_symlink(root_ / "target", root_ / "rt");
         },
         "runtime folder " + r + "/rt (a link to " + r +
             "/target) is writable by its group (mode 0775): let only you write to it (chmod go-w " + r +
             "/target), or unset QUON_RUNTIME_DIR"},
        {"a link to a file", [&] {
             fs::path file = root_ / "file";
             ::close(::creat(file.c_str(), 0600));
             fs::create_symlink(file, root_ / "rt");
         },
         "runtime folder " + r + "/rt (a link to " + r +
             "/file) is not a folder: use a folder of your own, or unset QUON_RUNTIME_DIR"},
        {"a link to nothing", [&] { fs::create_symlink(root_ / "gone", root_ / "rt"); },
         "runtime folder " + r + "/rt is a link to " + r + "/gone, which does not exist"},
        {"a link to itself", [&] { fs::create_symlink("rt", root_ / "rt"); },
         "runtime folder " + r + "/rt is a link that can not be followed"},
        {"a file", [&] { ::close(::creat((root_ / "rt").c_str(), 0600)); },
         "runtime folder " + r + "/rt is not a folder: use a folder of your own, or unset QUON_RUNTIME_DIR"},
    };
    useFolder(r + "/rt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::string reason = refusal();
        if (c.expected.empty())
            EXPECT_EQ(reason, "");
        else
            EXPECT_EQ(reason.substr(0, c.expected.size()), c.expected);
        for (const char* name : {"rt", "target", "file"})
            fs::remove(root_ / name);
    }
}

// Without QUON_RUNTIME_DIR the mend is a folder in it.
TEST_F(FolderSetting, TheMendOfAFolderInXdgRuntimeDirSetsQuonRuntimeDir)
{
    fs::create_directory(root_ / "quon");
    ::chmod((root_ / "quon").c_str(), 0770);
    useFolder("", root_.string());
    EXPECT_EQ(refusal(), "runtime folder " + root_.string() + "/quon is writable by its group (mode 0770): let only "
                         "you write to it (chmod go-w " + root_.string() + "/quon), or set QUON_RUNTIME_DIR to a "
                         "folder only you can write to");
}

// Only a link's owner can point it elsewhere: another user's link anywhere
// on the folder's path is refused, even when it leads to a private folder of
// one's own, and the refusal names the link; nothing is made through it.
TEST_F(FolderSetting, ALinkOfAnotherUserOnThePathIsRefused)
{
    if (!quon::testing::canActAsOtherUsers())
        GTEST_SKIP() << "making a link of another user needs root over other users";
    const std::string r = root_.string();
    fs::create_directory(root_ / "target");
    fs::create_symlink(root_ / "target", root_ / "fl");
    ASSERT_EQ(::lchown((root_ / "fl").c_str(), 65534, 65534), 0);
    fs::create_symlink(root_ / "fl", root_ / "own");  // one's own link to it
    const std::string remedy = ", not yours (uid 0) nor root's: use a folder of your own, or unset QUON_RUNTIME_DIR";
    const std::string onTheWay = ", not yours (uid 0) nor root's: use a folder whose every folder on the way is yours "
                                 "or root's, or unset QUON_RUNTIME_DIR";
    struct Case {
        std::string quonRuntimeDir;
        std::string expected;
    };
    const Case cases[] = {
        {r + "/fl", "runtime folder " + r + "/fl is a link of uid 65534" + remedy},
        {r + "/fl/", "runtime folder " + r + "/fl is a link of uid 65534" + remedy},
        {r + "/fl/.", "runtime folder " + r + "/fl/. goes through " + r + "/fl, a link of uid 65534" + onTheWay},
        {r + "/fl/sub", "runtime folder " + r + "/fl/sub goes through " + r + "/fl, a link of uid 65534" + onTheWay},
        {r + "/fl/sub/..", "runtime folder " + r + "/fl/sub/.. goes through " + r + "/fl, a link of uid 65534" + onTheWay},
        {r + "/own", "runtime folder " + r + "/own goes through " + r + "/fl, a link of uid 65534" + onTheWay},
        {r + "/own/sub", "runtime folder " + r + "/own/sub goes through " + r + "/fl, a link of uid 65534" + onTheWay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quonRuntimeDir);
        useFolder(c.quonRuntimeDir);
        EXPECT_EQ(refusal(), c.expected);
        EXPECT_FALSE(fs::exists(root_ / "target" / "sub")) << "made through another user's link";
    }
    // Root's links are as good as one's own: only root can repoint them.
    ASSERT_EQ(::lchown((root_ / "fl").c_str(), 0, 0), 0);
    useFolder(r + "/fl/sub");
    EXPECT_EQ(refusal(), "");
}

// The names of a folder's objects are what other processes of its group,
// other builds and the tests' sweep look for: the same in every build and
// process, and wide enough that folders do not meet by chance.
TEST(SharedMemoryNames, ThePrefixIsAStable64BitHashOfTheFolder)
{
    const std::string uid = std::to_string(::getuid());
    EXPECT_EQ(sharedMemoryPrefix("/quon-nowhere/rt"), "/quon-" + uid + "-2ec5f23e68e6d8b9-");
    EXPECT_EQ(quon::templates::platform::stableNameHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(quon::templates::platform::stableNameHash("a"), 0xaf63dc4c8601ec8cull);

    // Two sibling folders whose 32-bit names met.
    std::map<uint32_t, std::string> seen;
    for (int i = 0; i < 1000000; ++i) {
        const std::string folder = "/quon-nowhere/rt-" + std::to_string(i);
        const auto [it, isNew] = seen.emplace(static_cast<uint32_t>(std::hash<std::string>{}(folder)), folder);
        if (isNew)
            continue;
        SCOPED_TRACE(it->second + " and " + folder);
        EXPECT_NE(sharedMemoryPrefix(it->second), sharedMemoryPrefix(folder));
        return;
    }
    GTEST_SKIP() << "no two folders met in 32 bits";
}

// Whoever may rename an entry in a folder on the way may move the runtime
// folder away: every folder on the path is root's or the user's, and nobody
// else may write into it unless it is sticky. Nothing is made under a
// refused path.
TEST_F(FolderSetting, EveryFolderOnThePathIsRootsOrOneselfsAndNotOpenToOthersUnlessSticky)
{
    const std::string r = root_.string();
    const std::string uid = std::to_string(::geteuid());
    struct Folder {
        std::string path;  // below root_
        mode_t mode;
        uid_t owner;
    };
    struct Case {
        const char* name;
        std::vector<Folder> folders;  // made in order
        std::vector<std::pair<std::string, std::string>> links;  // link below root_ -> target
        std::string runtimeFolder;    // below root_
        std::string expected;         // refusal; empty when accepted
    };
    const uid_t me = ::geteuid();
    // Another user than the one running the suite, also when that is nobody.
    const uid_t other = me == 65534 ? 65533 : 65534;
    const std::string foreign = ", not yours (uid " + uid + ") nor root's: use a folder whose every folder on the way "
                                "is yours or root's, or unset QUON_RUNTIME_DIR";
    auto writable = [&](const std::string& folder, const std::string& by, const char* mode) {
        return "goes through " + r + "/" + folder + ", writable by " + by + " without the sticky bit (mode " + mode +
               "): let only its owner write to it (chmod go-w " + r + "/" + folder + "), or unset QUON_RUNTIME_DIR";
    };
    const Case cases[] = {
        {"in a folder of one's own", {{"p", 0755, me}, {"p/rt", 0700, me}}, {}, "p/rt", ""},
        {"in a sticky folder anyone may write (/tmp)", {{"p", 01777, me}, {"p/rt", 0700, me}}, {}, "p/rt", ""},
        {"in a folder anyone may write", {{"p", 0777, me}, {"p/rt", 0700, me}}, {}, "p/rt",
         "runtime folder " + r + "/p/rt " + writable("p", "its group and by others", "0777")},
        {"in a folder its group may write", {{"p", 0775, me}, {"p/rt", 0700, me}}, {}, "p/rt",
         "runtime folder " + r + "/p/rt " + writable("p", "its group", "0775")},
        {"two folders below one anyone may write", {{"p", 0757, me}, {"p/q", 0755, me}, {"p/q/rt", 0700, me}}, {},
         "p/q/rt", "runtime folder " + r + "/p/q/rt " + writable("p", "others", "0757")},
        {"missing, in a folder anyone may write", {{"p", 0777, me}}, {}, "p/rt",
         "runtime folder " + r + "/p/rt " + writable("p", "its group and by others", "0777")},
        {"through a link of one's own in a folder anyone may write",
         {{"p", 0777, me}, {"rt", 0700, me}}, {{"p/l", r + "/rt"}}, "p/l",
         "runtime folder " + r + "/p/l " + writable("p", "its group and by others", "0777")},
        {"a link of one's own to a folder in a folder anyone may write",
         {{"p", 0777, me}, {"p/rt", 0700, me}}, {{"l", r + "/p/rt"}}, "l",
         "runtime folder " + r + "/l " + writable("p", "its group and by others", "0777")},
        {"in a folder of another user", {{"p", 0755, other}, {"p/rt", 0700, me}}, {}, "p/rt",
         "runtime folder " + r + "/p/rt goes through " + r + "/p, a folder of uid " + std::to_string(other) + foreign},
        {"in a sticky folder of another user", {{"p", 01777, other}, {"p/rt", 0700, me}}, {}, "p/rt",
         "runtime folder " + r + "/p/rt goes through " + r + "/p, a folder of uid " + std::to_string(other) + foreign},
        {"in a folder of root's", {{"p", 0755, 0}, {"p/rt", 0700, me}}, {}, "p/rt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!quon::testing::canActAsOtherUsers() && std::any_of(c.folders.begin(), c.folders.end(),
                                            [&](const Folder& f) { return f.owner != me; }))
            continue;  // giving a folder away needs root
        for (const Folder& f : c.folders) {
            ASSERT_TRUE(fs::create_directory(root_ / f.path));
            ASSERT_EQ(::chmod((root_ / f.path).c_str(), f.mode), 0);
            ASSERT_EQ(::chown((root_ / f.path).c_str(), f.owner, static_cast<gid_t>(-1)), 0);
        }
        for (const auto& [link, target] : c.links)
            fs::create_symlink(target, root_ / link);
        useFolder(r + "/" + c.runtimeFolder);
        const std::string reason = refusal();
        EXPECT_EQ(reason, c.expected);
        const bool given = fs::is_symlink(root_ / c.runtimeFolder) ||
                           std::any_of(c.folders.begin(), c.folders.end(),
                                       [&](const Folder& f) { return f.path == c.runtimeFolder; });
        if (!c.expected.empty() && !given) {
            EXPECT_FALSE(fs::exists(root_ / c.runtimeFolder)) << "made under a refused path";
        }
        for (const char* top : {"p", "rt", "l"})
            fs::remove_all(root_ / top);
    }
}
