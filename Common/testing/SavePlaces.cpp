/*
 * Tries saves against a grid of places and strains, and checks the answer, the bytes and what is
 * left on disk. expectEveryCellHolds starts one child per cell and passes the cell as text;
 * runSaveCell turns it back into a kind, a place and a strain. It first saves to a fresh file to
 * learn the new bytes, has build lay out the scene, repeats the save under the strain and then
 * inspects the result. A child is needed because a cell changes its working folder, environment,
 * mounts and identity.
 */
#include "OtherUser.h"
#include "SavePlaces.h"

#include "ChildProcess.h"
#include "DiskFailures.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quon::testing {

const char* describe(SavePlace place)
{
    switch (place) {
    case SavePlace::OwnFolder: return "own folder";
    case SavePlace::ForeignGroup: return "own file of a foreign group";
    case SavePlace::HardLink: return "hard link";
    case SavePlace::SymbolicLink: return "symbolic link";
    case SavePlace::FolderNotWritable: return "folder not writable";
    case SavePlace::StickyOthersFile: return "another user's file in a sticky folder";
    case SavePlace::Stdout: return "/dev/stdout to a file";
    case SavePlace::Pipe: return "a pipe without a reader";
    case SavePlace::OthersReadOnlyFile: return "another user's read-only file in the user's folder";
    case SavePlace::OthersReadOnlyShared: return "another user's read-only file in a folder not writable";
    case SavePlace::CompanionNotThere: return "a set: no companion, in a folder not writable";
    case SavePlace::OthersCompanion: return "a set: another user's companion, in a folder not writable";
    case SavePlace::ReadOnlyOwnCompanion: return "a set: the user's read-only companion, in a folder not writable";
    }
    // Reached only by a number outside the enum, which the cast from an argument could produce.
    return "?";
}

const char* describe(SaveStrain strain)
{
    switch (strain) {
    case SaveStrain::None: return "no failure";
    case SaveStrain::SizeLimit: return "a size limit between the old and the new length";
    case SaveStrain::FullDisk: return "a full disk";
    }
    return "?";
}

namespace {

constexpr uid_t kUser = 65534;
// Eight lines of 23 bytes, 184 in all; the size limit of a cell is worked out from this length.
const std::string oldBytes = [] {
    std::string text;
    for (int line = 0; line < 8; ++line)
        text += "the old contents, kept\n";
    return text;
}();
const std::string oldOutput = "the program's output before the save\n";

bool writeFile(const fs::path& file, const std::string& bytes, uid_t owner, gid_t group, mode_t mode)
{
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush())
            return false;
    }
    // The mode comes after the write, so that a file meant to be 0444 can still be filled by an
    // ordinary user, and chmod is not cut down by the umask.
    return ::chown(file.c_str(), owner, group) == 0 && ::chmod(file.c_str(), mode) == 0;
}

// The user of the save: uid 65534 (no groups) where the test runs as root,
// kept as the saved identity so that the cell takes root back to look.
class AsUser {
public:
    explicit AsUser(bool switchUser) : switched_(switchUser)
    {
        if (!switched_)
            return;
        // Groups and gid go first, because once the uid has changed the process may no longer set
        // them freely. The third argument keeps 0 as the saved id, which the destructor needs to
        // come back.
        ok_ = ::setgroups(0, nullptr) == 0 && ::setresgid(kUser, kUser, 0) == 0 && ::setresuid(kUser, kUser, 0) == 0;
        // Its own /proc/self stays its own, as for any user's program.
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    ~AsUser()
    {
        if (switched_) {
            ::setresuid(0, 0, 0);
            ::setresgid(0, 0, 0);
        }
    }
    // Also true when no switch was asked for, so callers need not tell the two cases apart.
    bool ok() const { return !switched_ || ok_; }

private:
    bool switched_;
    bool ok_ = false;
};

// `ulimit -f` with SIGXFSZ at its default, as a user's shell leaves it.
class SizeLimit {
public:
    explicit SizeLimit(rlim_t bytes, bool active) : active_(active)
    {
        if (!active_)
            return;
        ::getrlimit(RLIMIT_FSIZE, &before_);
        // With the default action, a write past the limit ends the process, so a save that does
        // not guard itself shows up as a signal in the child's status.
        std::signal(SIGXFSZ, SIG_DFL);
        // The hard limit stays as it was: the destructor runs while the process is still an
        // ordinary user, who may raise the soft limit only up to the hard one.
        const rlimit limit{bytes, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~SizeLimit()
    {
        if (active_)
            ::setrlimit(RLIMIT_FSIZE, &before_);
    }

private:
    bool active_;
    rlimit before_{};
};

// Standard output goes to `file` at its end while the object lives.
class OutputTo {
public:
    explicit OutputTo(const fs::path& file)
    {
        // Earlier buffered text must go to the old output, or it would appear among the bytes that
        // the cell compares.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        // The descriptor is not in append mode, so the offset is moved to the end here; dup2
        // shares that offset with standard output. /dev/null accepts the seek as well.
        ok_ = saved_ >= 0 && fd >= 0 && ::lseek(fd, 0, SEEK_END) >= 0 && ::dup2(fd, STDOUT_FILENO) >= 0;
        if (fd >= 0)
            ::close(fd);
    }
    ~OutputTo()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

// Fills the file system of `folder` to its last byte.
void fill(const fs::path& folder)
{
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    static const char block[65536] = {};
    // The piece is halved at each failed write, from 65536 down to 1 and then 0, so the last gaps
    // are filled too. A file that could not be opened skips the loop.
    for (size_t piece = sizeof block; fd >= 0 && piece > 0;) {
        if (::write(fd, block, piece) < 0)
            piece /= 2;
    }
    if (fd >= 0)
        ::close(fd);
}

// A fresh folder of the given mode, whatever the umask: the saving user must
// enter the cells' folders also when the suite runs under umask 077.
bool makeFolder(const fs::path& folder, mode_t mode)
{
    // create_directory answers false for a folder that already exists, so a leftover is never
    // taken for a fresh one.
    return fs::create_directory(folder) && ::chmod(folder.c_str(), mode) == 0;
}

// Gives back the exit code that expectEveryCellHolds accepts without a check.
int skip(const char* why)
{
    std::printf("[ SKIPPED  ] %s\n", why);
    std::fflush(stdout);
    return skippedExitCode;
}

// Filled by build and read by runSaveCell before and after the save. name and target part ways in
// two places: for a symbolic link, name is the link and target the file behind it; for standard
// output, target is the file the output is directed to.
struct Scene {
    fs::path folder;      // the place's folder: the save's working folder
    std::string name;     // the name the save is given
    fs::path target;      // the file whose bytes count
    std::string old;      // its bytes before
    std::vector<std::string> names;  // what the folder holds afterwards
    bool companionThere = false;     // a set's first companion, before the save
};

const std::string oldCompanionBytes = "the companion's old contents\n";

// Lays out the folder and its files before the save, with the owners and modes that make up the
// place. The order matters: the folder is created and given its owner first, and where it must
// refuse the user, its write right is taken away only after the files are in it.
bool build(const SaveKind& kind, SavePlace place, const fs::path& base, bool root, Scene& scene)
{
    const uid_t user = root ? kUser : ::geteuid();
    const gid_t group = root ? kUser : ::getegid();
    scene.folder = base / "place";
    if (!makeFolder(scene.folder, 0755))
        return false;
    // In these places the folder is root's, so the user cannot put a new file over the old name.
    // OthersReadOnlyFile is not among them: there the folder is the user's, and only the file is
    // root's.
    const bool rootFolder = root && (place == SavePlace::FolderNotWritable || place == SavePlace::StickyOthersFile ||
                                     place == SavePlace::OthersReadOnlyShared || isSetPlace(place));
    if (::chown(scene.folder.c_str(), rootFolder ? 0 : user, rootFolder ? 0 : group) != 0)
        return false;
    scene.name = kind.fileName;
    scene.target = scene.folder / kind.fileName;
    scene.old = oldBytes;
    scene.names = {kind.fileName};
    switch (place) {
    case SavePlace::OwnFolder: return writeFile(scene.target, oldBytes, user, group, 0644);
    // The saving user is not in group 0, so a save that replaces the file instead of writing into
    // it would lose the group, which runSaveCell checks.
    case SavePlace::ForeignGroup: return writeFile(scene.target, oldBytes, user, 0, 0664);
    case SavePlace::HardLink:
        scene.names.push_back("second-name");
        return writeFile(scene.target, oldBytes, user, group, 0644) &&
               ::link(scene.target.c_str(), (scene.folder / "second-name").c_str()) == 0;
    case SavePlace::SymbolicLink:
        // The link holds only the bare file name, so it resolves inside the folder. Both names are
        // listed as expected afterwards.
        scene.target = scene.folder / ("real-" + kind.fileName);
        scene.names.push_back(scene.target.filename());
        return writeFile(scene.target, oldBytes, user, group, 0644) &&
               ::symlink(scene.target.filename().c_str(), (scene.folder / kind.fileName).c_str()) == 0 &&
               ::lchown((scene.folder / kind.fileName).c_str(), user, group) == 0;
    case SavePlace::FolderNotWritable:
        // A shared folder holds the user's files that a save writes, companions too.
        for (const std::string& companion : kind.companions)
            if (!writeFile(scene.folder / companion, "", user, group, 0644))
                return false;
        // Root's folder; where the test is no root, its own folder made read-only.
        return writeFile(scene.target, oldBytes, user, group, 0644) &&
               (root || ::chmod(scene.folder.c_str(), 0555) == 0);
    case SavePlace::StickyOthersFile:
        // Anyone may write into the file itself, but the sticky bit lets only the owner of the
        // file or folder rename or remove it.
        return writeFile(scene.target, oldBytes, 0, 0, 0666) && ::chmod(scene.folder.c_str(), 01777) == 0;
    case SavePlace::Stdout:
        // The save is given the kind's name for standard output, while the checks read output.txt,
        // whose earlier text must stay in front of the new bytes.
        scene.name = kind.stdoutName;
        scene.target = scene.folder / "output.txt";
        scene.old = oldOutput;
        scene.names = {"output.txt"};
        return writeFile(scene.target, oldOutput, user, group, 0644);
    case SavePlace::Pipe:
        // Opening a pipe for writing blocks while it has no reader, so a save that waits for one
        // runs into the parent's time limit.
        return ::mkfifo(scene.target.c_str(), 0600) == 0 && ::chown(scene.target.c_str(), user, group) == 0;
    case SavePlace::OthersReadOnlyFile:
    // The two places share this file and differ in the folder's owner, which was set above.
    case SavePlace::OthersReadOnlyShared: return writeFile(scene.target, oldBytes, 0, 0, 0444);
    case SavePlace::CompanionNotThere:
    case SavePlace::OthersCompanion:
    case SavePlace::ReadOnlyOwnCompanion: {
        // front() needs at least one companion; runSaveCell skips the set places for kinds that
        // have none.
        const fs::path companion = scene.folder / kind.companions.front();
        scene.companionThere = place != SavePlace::CompanionNotThere;
        const bool made = place == SavePlace::CompanionNotThere ||
                          (place == SavePlace::OthersCompanion ? writeFile(companion, oldCompanionBytes, 0, 0, 0644)
                                                               : writeFile(companion, oldCompanionBytes, user, group, 0444));
        return made && writeFile(scene.target, oldBytes, user, group, 0644) &&
               (root || ::chmod(scene.folder.c_str(), 0555) == 0);
    }
    }
    return false;
}

// The names in `folder` that are none of `expected` nor a companion.
std::vector<std::string> strayNames(const fs::path& folder, const std::vector<std::string>& expected,
                                    const std::vector<std::string>& companions)
{
    std::vector<std::string> stray;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename();
        bool known = false;
        for (const auto& list : {expected, companions})
            for (const std::string& allowed : list)
                known = known || allowed == name;
        // Companions are allowed in every place; what they hold is compared only in the set
        // places.
        if (!known)
            stray.push_back(name);
    }
    return stray;
}

}  // namespace

// Answers 0 when the cell holds, 1 when a check or the reference save fails, 2 when the cell could
// not be set up, and skippedExitCode when the machine cannot provide it. The reference save, the
// scene, the strain and the checks must keep this order, as each uses what the one before left.
int runSaveCell(const SaveKind& kind, SavePlace place, SaveStrain strain, const std::string& work)
{
    const bool root = canActAsOtherUsers();
    if (!root && (place == SavePlace::ForeignGroup || place == SavePlace::StickyOthersFile ||
                  place == SavePlace::OthersCompanion || place == SavePlace::OthersReadOnlyFile ||
                  place == SavePlace::OthersReadOnlyShared))
        return skip("a file of another owner or group needs root to make");
    if (isSetPlace(place) && kind.companions.empty())
        return skip("a save of one file has no set");
    // A small tmpfs of its own, in a mount namespace of its own (gone with the
    // cell), on /mnt, which every user reaches, as the saves' TMPDIR must be.
    const fs::path disk = "/mnt";
    // The copied mounts are made private before the tmpfs is mounted; otherwise the mount could
    // spread to the machine's own /mnt. The small size also keeps filling the disk quick.
    const bool mounted = root && fs::is_directory(disk) && ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         ::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755") == 0;
    if (strain == SaveStrain::FullDisk && !mounted)
        return skip("no small tmpfs can be mounted here (that needs root, a mount namespace and /mnt)");
    if (root && !mounted)
        return skip("the user's saves need a folder every user reaches: a tmpfs on /mnt could not be mounted");
    // Without root the cell works in the test's own folder, which that user can reach anyway.
    const fs::path base = mounted ? disk : fs::path(work);
    // The saves' own staging folder: where the user's TMPDIR would be.
    const fs::path staging = base / "staging";
    // Made by the starting user but open to all, because the save under test runs with another uid
    // when the cell starts as root.
    makeFolder(staging, 01777);
    ::setenv("TMPDIR", staging.c_str(), 1);
    if (kind.setUp && !kind.setUp())
        return 2;

    // The new bytes: the same save, made first to a fresh file.
    const fs::path reference = base / "reference";
    makeFolder(reference, 0755);
    std::string newBytes;
    if (::chdir(base.c_str()) != 0)
        return 2;
    // Runs before the identity and the limits change, so it should succeed. Its bytes are the
    // measure for the second save, which therefore has to produce the same bytes from the same
    // input.
    const int32_t referenceCode = kind.save("reference/" + kind.fileName);
    newBytes = textOf(reference / kind.fileName);
    const std::string newCompanion = kind.companions.empty() ? std::string() : textOf(reference / kind.companions.front());
    // Empty output is refused too: old text followed by nothing equals the old text, and the
    // checks could not tell success from failure.
    if (referenceCode != 0 || newBytes.empty()) {
        std::fprintf(stderr, "the reference save answered %d\n", referenceCode);
        return 1;
    }
    fs::remove_all(reference);

    Scene scene;
    if (!build(kind, place, base, root, scene)) {
        std::fprintf(stderr, "the place could not be made: %s\n", std::strerror(errno));
        return 2;
    }
    // Standard output is written at its end, so the old text comes first; a kind that keeps other
    // text has its new bytes in front of the old ones. Elsewhere the new bytes replace the old.
    const std::string expectedNew = place == SavePlace::Stdout ? scene.old + newBytes
                                    : kind.keepsOtherText  ? newBytes + scene.old
                                                           : newBytes;
    // Only now, since building the scene needs space itself. The filler lies in base, outside the
    // two folders searched for stray files.
    if (strain == SaveStrain::FullDisk)
        fill(base);
    if (::chdir(scene.folder.c_str()) != 0)
        return 2;
    int32_t code = 0;
    {
        // The output file is opened before the user changes, so its permissions do not matter
        // here. The objects end in reverse order: the size limit is lifted first, root comes back
        // after that, and standard output is restored last.
        OutputTo output(place == SavePlace::Stdout ? scene.target : fs::path("/dev/null"));
        AsUser user(root);
        WithoutCapabilities ordinary;  // the uid 0 of a user namespace, which stays
        if (!output.ok() || !user.ok())
            return 2;
        // With 184 old bytes and 1000 expected ones the limit is 592: the old file fits, the new
        // one does not.
        SizeLimit limit((scene.old.size() + expectedNew.size()) / 2, strain == SaveStrain::SizeLimit);
        code = kind.save(scene.name);
    }
    if (::chdir(base.c_str()) != 0)
        return 2;
    if (kind.tearDown)
        kind.tearDown();

    bool holds = true;
    // Notes a difference and carries on, so one run reports all that is wrong with a cell.
    const auto differs = [&](const std::string& what) {
        std::fprintf(stderr, "%s, %s, %s: %s\n", kind.name, describe(place), describe(strain), what.c_str());
        holds = false;
    };
    const SaveExpectation expected = kind.expect(place, strain);
    struct stat after {};
    // A pipe has no stored bytes to compare, and opening it to read would block without a writer.
    // So only the answer and the file type are checked.
    if (place == SavePlace::Pipe) {
        if (code != expected.code)
            differs("answered " + std::to_string(code) + ", not " + std::to_string(expected.code));
        if (::lstat(scene.target.c_str(), &after) != 0 || !S_ISFIFO(after.st_mode))
            differs("the pipe is gone");
    } else {
        const std::string bytes = textOf(scene.target);
        const bool isOld = bytes == scene.old;
        const bool isNew = bytes == expectedNew;
        // The new bytes may fit into the space the old file already takes up. On a full disk a
        // complete save that answers 0 is therefore accepted, whatever the table expects.
        const bool fitted = strain == SaveStrain::FullDisk && code == 0 && isNew;
        if (code != expected.code && !fitted)
            differs("answered " + std::to_string(code) + ", not " + std::to_string(expected.code));
        // Any third content means a save that stopped halfway; the message shows up to the last 40
        // bytes, where the cut is.
        if (!isOld && !isNew)
            differs("the file holds neither the old bytes nor the new ones (" + std::to_string(bytes.size()) +
                    " bytes: " + bytes.substr(bytes.size() > 40 ? bytes.size() - 40 : 0) + ")");
        else if (!fitted && (expected.kept == Kept::New) != isNew)
            differs(isNew ? "the file holds the new bytes after a failure" : "the file holds the old bytes");
        if (::stat(scene.target.c_str(), &after) == 0) {
            if (place == SavePlace::ForeignGroup && after.st_gid != 0)
                differs("the file lost its group");
            if (place == SavePlace::StickyOthersFile && after.st_uid != 0)
                differs("another user's file changed its owner");
            // Replacing one name would leave a link count of 1 and the old bytes under the second
            // name.
            if (place == SavePlace::HardLink && (after.st_nlink != 2 || textOf(scene.folder / "second-name") != bytes))
                differs("the second name sees other bytes");
        }
        if (place == SavePlace::SymbolicLink && !fs::is_symlink(scene.folder / kind.fileName))
            differs("the link was replaced");
        // A set: every file old, or every file new.
        if (isSetPlace(place) && (isOld || isNew)) {
            // The main file decides which state the set must be in. With old bytes, the companion
            // must be there or missing as before, and unchanged if there; with new bytes, it must
            // equal the companion of the reference save.
            const fs::path companion = scene.folder / kind.companions.front();
            const bool there = fs::exists(fs::symlink_status(companion));
            if (isOld && there != scene.companionThere)
                differs(there ? "the companion was made for a save that failed" : "the companion is gone");
            else if (isOld && there && textOf(companion) != oldCompanionBytes)
                differs("the file holds its old bytes, its companion new ones");
            else if (isNew && textOf(companion) != newCompanion)
                differs("the file holds its new bytes, its companion not");
        }
    }
    if (const auto stray = strayNames(scene.folder, scene.names, kind.companions); !stray.empty())
        differs("left beside the file: " + stray.front());
    // Nothing is expected here, so a temporary file that survives the save fails the cell, also
    // after a success.
    if (const auto stray = strayNames(staging, {}, {}); !stray.empty())
        differs("left in the staging folder: " + stray.front());
    ::chmod(scene.folder.c_str(), 0755);  // the work folder goes again with the test's folder
    return holds ? 0 : 1;
}

int runSaveCell(const SaveKind* kinds, size_t count, const std::vector<std::string>& args)
{
    // The arguments are kind, place, strain and work folder, in the order expectEveryCellHolds
    // passes them; at() throws when one is missing.
    const size_t kind = std::stoul(args.at(0));
    if (kind >= count)
        return 2;
    return runSaveCell(kinds[kind], static_cast<SavePlace>(std::stoi(args.at(1))),
                       static_cast<SaveStrain>(std::stoi(args.at(2))), args.at(3));
}

void expectEveryCellHolds(const std::string& routine, const SaveKind* kinds, size_t count)
{
    // A table run as several tests (QUON_TEST_SHARD=<i>/<n>) takes every
    // n-th cell from the i-th.
    size_t shard = 0, shards = 1;
    // Shards count from 0: "1/4" takes cells 1, 5, 9 and so on. A value without a slash, such as
    // "3", is read as 3 of 3 and fails the expectation below.
    if (const char* s = std::getenv("QUON_TEST_SHARD"); s && *s) {
        std::string text(s);
        shard = std::stoul(text.substr(0, text.find('/')));
        shards = std::stoul(text.substr(text.find('/') + 1));
        EXPECT_LT(shard, shards) << "QUON_TEST_SHARD=" << text;
    }
    size_t cell = 0;
    for (size_t kind = 0; kind < count; ++kind) {
        for (const SavePlace place : allSavePlaces) {
            for (const SaveStrain strain : allSaveStrains) {
                // The counter advances for skipped cells too, so the numbering is the same in each
                // shard and n shards together cover every cell once.
                if (cell++ % shards != shard)
                    continue;
                SCOPED_TRACE(std::string(kinds[kind].name) + ", " + describe(place) + ", " + describe(strain));
                TempDir work;
                const pid_t child =
                    spawnChild(routine, {std::to_string(kind), std::to_string(static_cast<int>(place)),
                                         std::to_string(static_cast<int>(strain)), work.str()});
                const int status = waitChild(child, std::chrono::seconds(60));
                // A skipped cell passes without a mark on the test; its reason stands only in the
                // child's output.
                if (status != skippedExitCode) {
                    EXPECT_EQ(status, 0) << "-1: the save blocked; 128 + n: the signal n ended the process";
                }
            }
        }
    }
}

}  // namespace quon::testing
