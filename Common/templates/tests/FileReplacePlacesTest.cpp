// The shared save against the names users give it: what every name holds
// afterwards (contents, owner, mode, link count). A rename keeps the whole-file
// guarantee where it changes nothing else; where it would part links, change
// an owner, lose a program's output or is refused by the folder, the file is
// written in place. And a save past `ulimit -f` under the default SIGXFSZ
// disposition answers EFBIG instead of ending the program.
#include "FileReplace.h"
#include "FileSetReplace.h"
#include "ChildProcess.h"
#include "OtherUser.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace quon::templates::platform;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = quon::testing::otherUserId;
const std::string oldText = "the old contents, longer than the new ones\n";
const std::string newText = "new\n";
const GatheredText newFile = GatheredText::fromWholeText(newText);  // a constant: whole as it stands

std::string textOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What one name holds after the save.
struct Held {
    const char* name;
    std::string contents;
    uid_t owner;
    mode_t mode;
    nlink_t links;
    bool symlink = false;
};

struct Place {
    const char* what;
    bool rootOnly;  // needs a file of another owner
    // Puts the names in `folder` and answers the name to save.
    std::function<std::string(const fs::path& folder)> prepare;
    // Saves (in this process, or in a child for what changes the process).
    std::function<FileWriteResult(const fs::path& folder, const std::string& name)> save;
    std::function<std::vector<Held>()> expected;
};

fs::path writeOld(const fs::path& file, mode_t mode)
{
    std::ofstream(file, std::ios::binary) << oldText;
    ::chmod(file.c_str(), mode);
    return file;
}

FileWriteResult saveHere(const fs::path&, const std::string& name) { return replaceFile(name, newFile); }

// The child's answer goes to a file the parent made, which any user may write.
fs::path answerFile(const fs::path& folder) { return folder.parent_path() / "answer"; }

// A child that could not reach the folder as an ordinary user.
struct Unreachable {};

FileWriteResult saveInChild(const std::string& routine, const fs::path& folder, const std::string& name)
{
    const fs::path answered = answerFile(folder);
    std::ofstream{answered};
    ::chmod(answered.c_str(), 0666);
    const int status = quon::testing::waitChild(quon::testing::spawnChild(routine, {folder.string(), name}));
    if (status == quon::testing::skippedExitCode)
        throw Unreachable{};
    std::istringstream answer(textOf(answered));
    int stage = -1, error = 0;
    if (status != 0 || !(answer >> stage >> error))
        return {FileWriteStage::Create, ECHILD};
    return {static_cast<FileWriteStage>(stage), error};
}

int answer(const std::vector<std::string>& args, const FileWriteResult& result)
{
    std::ofstream out(answerFile(args.at(0)), std::ios::in | std::ios::out);
    out << static_cast<int>(result.stage) << ' ' << result.error;
    return out.flush() ? 0 : 2;
}

}  // namespace

// Saves to /dev/stdout while stdout goes to a file that already holds output.
QUON_TEST_CHILD(save_to_stdout)
{
    const fs::path out = fs::path(args.at(0)) / "out.txt";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
        return 2;
    ::close(fd);
    if (::write(STDOUT_FILENO, "before\n", 7) != 7)
        return 2;
    const FileWriteResult result = replaceFile(args.at(1), newFile);
    if (::write(STDOUT_FILENO, "after\n", 6) != 6)
        return 2;
    return answer(args, result);
}

// Saves as an ordinary user: as root it gives up its rights first.
QUON_TEST_CHILD(save_as_user)
{
    if (quon::testing::canActAsOtherUsers() && !quon::testing::becomeOtherUser())
        return 2;
    const quon::testing::WithoutCapabilities ordinary;  // the uid 0 of a user namespace
    if (::access(args.at(0).c_str(), X_OK) != 0)
        return quon::testing::skippedExitCode;
    return answer(args, replaceFile(args.at(1), newFile));
}

// Under `ulimit -f` with SIGXFSZ at its default, as a user's shell leaves it.
QUON_TEST_CHILD(save_past_size_limit)
{
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    const std::string big(4096, 'b');
    if (args.at(1) == "pieces") {
        FileReplacement file;
        file.open(args.at(0));
        for (size_t at = 0; at < big.size(); at += 100)
            file.write(GatheredText::fromWholeText(big.substr(at, 100)));
        const FileWriteResult result = file.finish();
        return result.stage == FileWriteStage::Write && result.error == EFBIG ? 0 : 1;
    }
    const FileWriteResult result = replaceFile(args.at(0), GatheredText::fromWholeText(big));
    return result.stage == FileWriteStage::Write && result.error == EFBIG ? 0 : 1;
}

namespace {

TEST(FileReplacePlaces, EveryNameHoldsWhatTheUserExpects)
{
    const uid_t me = ::geteuid();
    const bool root = quon::testing::canActAsOtherUsers();
    // A folder the user may not write, with a file the user may: as root the
    // save runs as an ordinary user, else the folder is taken the write right.
    const uid_t user = root ? kNobody : me;
    const Place places[] = {
        {"plain file", false, [](const fs::path& f) { return writeOld(f / "a.cfg", 0644).string(); }, saveHere,
         [&] { return std::vector<Held>{{"a.cfg", newText, me, 0644, 1}}; }},
        {"mode 0600", false, [](const fs::path& f) { return writeOld(f / "a.cfg", 0600).string(); }, saveHere,
         [&] { return std::vector<Held>{{"a.cfg", newText, me, 0600, 1}}; }},
        {"symbolic link", false,
         [](const fs::path& f) {
             writeOld(f / "a.cfg", 0640);
             fs::create_symlink("a.cfg", f / "link.cfg");
             return (f / "link.cfg").string();
         },
         saveHere,
         [&] {
             return std::vector<Held>{{"a.cfg", newText, me, 0640, 1}, {"link.cfg", newText, me, 0777, 1, true}};
         }},
        {"hard link", false,
         [](const fs::path& f) {
             writeOld(f / "a.cfg", 0644);
             fs::create_hard_link(f / "a.cfg", f / "b.cfg");
             return (f / "a.cfg").string();
         },
         saveHere,
         [&] { return std::vector<Held>{{"a.cfg", newText, me, 0644, 2}, {"b.cfg", newText, me, 0644, 2}}; }},
        {"FIFO", false,
         [](const fs::path& f) {
             ::mkfifo((f / "pipe").c_str(), 0600);
             ::chmod((f / "pipe").c_str(), 0600);
             return (f / "pipe").string();
         },
         [](const fs::path& f, const std::string& name) {
             // The reader is there before the save, as `cat pipe` would be.
             const int reader = ::open((f / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             const FileWriteResult result = replaceFile(name, newFile);
             char buffer[64] = {};
             const ssize_t got = reader < 0 ? -1 : ::read(reader, buffer, sizeof buffer);
             if (reader >= 0)
                 ::close(reader);
             std::ofstream(f / "read.txt") << std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0);
             return result;
         },
         [&] {
             return std::vector<Held>{{"pipe", "", me, S_IFIFO | 0600, 1}, {"read.txt", newText, me, 0, 1}};
         }},
        {"stdout to a file", false, [](const fs::path&) { return std::string("/dev/stdout"); },
         [](const fs::path& f, const std::string& name) { return saveInChild("save_to_stdout", f, name); },
         [&] { return std::vector<Held>{{"out.txt", "before\n" + newText + "after\n", me, 0, 1}}; }},
        {"folder not writable by the user", false,
         [&](const fs::path& f) {
             const fs::path file = writeOld(f / "a.cfg", 0644);
             if (root) {
                 ::chown(file.c_str(), kNobody, kNobody);
                 ::chmod(f.parent_path().c_str(), 0755);  // the user reaches the folder
                 ::chmod(f.c_str(), 0755);
             } else {
                 ::chmod(f.c_str(), 0555);
             }
             return file.string();
         },
         [](const fs::path& f, const std::string& name) { return saveInChild("save_as_user", f, name); },
         [&] { return std::vector<Held>{{"a.cfg", newText, user, 0644, 1}}; }},
        {"file of another owner saved by root", true,
         [](const fs::path& f) {
             const fs::path file = writeOld(f / "a.cfg", 0640);
             ::chown(file.c_str(), kNobody, kNobody);
             return file.string();
         },
         saveHere, [&] { return std::vector<Held>{{"a.cfg", newText, kNobody, 0640, 1}}; }},
        {"file of another owner the user may write, in the user's folder", true,
         [](const fs::path& f) {
             const fs::path file = writeOld(f / "a.cfg", 0666);
             ::chown(f.c_str(), kNobody, kNobody);
             ::chmod(f.parent_path().c_str(), 0755);
             return file.string();
         },
         [](const fs::path& f, const std::string& name) { return saveInChild("save_as_user", f, name); },
         [&] { return std::vector<Held>{{"a.cfg", newText, 0, 0666, 1}}; }},
        {"file of another owner the user may not write, in the user's folder", true,
         [](const fs::path& f) {
             const fs::path file = writeOld(f / "a.cfg", 0644);
             ::chown(f.c_str(), kNobody, kNobody);
             ::chmod(f.parent_path().c_str(), 0755);
             return file.string();
         },
         [](const fs::path& f, const std::string& name) { return saveInChild("save_as_user", f, name); },
         [&] { return std::vector<Held>{{"a.cfg", newText, kNobody, 0644, 1}}; }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        if (place.rootOnly && !root) {
            std::printf("[ SKIPPED  ] %s: a file of another owner needs root to make\n", place.what);
            continue;
        }
        // Where the user's side runs as another user, below TMPDIR only
        // when that user can pass there.
        std::string whyNot;
        const auto dir = root ? quon::testing::tempDirOtherUserReaches(whyNot)
                              : std::make_unique<quon::testing::TempDir>();
        if (!dir) {
            std::printf("[ SKIPPED  ] %s: no temporary folder within the ordinary user's reach: %s\n", place.what,
                        whyNot.c_str());
            continue;
        }
        const fs::path folder = dir->path() / "names";
        fs::create_directory(folder);
        const std::string name = place.prepare(folder);
        FileWriteResult result;
        try {
            result = place.save(folder, name);
        } catch (const Unreachable&) {
            std::printf("[ SKIPPED  ] %s: the temporary folder is out of the ordinary user's reach\n", place.what);
            ::chmod(folder.c_str(), 0755);
            continue;
        }
        EXPECT_TRUE(result.ok()) << result.text();
        for (const Held& held : place.expected()) {
            SCOPED_TRACE(held.name);
            const fs::path file = folder / held.name;
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            EXPECT_EQ(S_ISLNK(st.st_mode), held.symlink);
            if (!held.symlink && held.mode != 0) {
                EXPECT_EQ(st.st_mode & (S_IFMT | 07777), (held.mode & S_IFMT ? 0 : S_IFREG) | held.mode);
            }
            if (!held.symlink) {
                EXPECT_EQ(st.st_uid, held.owner);
                EXPECT_EQ(st.st_nlink, held.links);
            }
            if (!S_ISFIFO(st.st_mode)) {
                EXPECT_EQ(textOf(file), held.contents);
            }
        }
        // Nothing is left beside the names.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names.size(), place.expected().size()) << ::testing::PrintToString(names);
        ::chmod(folder.c_str(), 0755);
    }
}

TEST(FileReplacePlaces, ASavePastTheSizeLimitAnswersInsteadOfEndingTheProgram)
{
    for (const char* form : {"whole", "pieces"}) {
        SCOPED_TRACE(form);
        quon::testing::TempDir dir;
        const fs::path file = writeOld(dir.path() / "kept.cfg", 0644);
        EXPECT_EQ(quon::testing::waitChild(quon::testing::spawnChild("save_past_size_limit", {file.string(), form})),
                  0)
            << "153 is the signal's end";
        EXPECT_EQ(textOf(file), oldText);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

}  // namespace

// An old file written in place (it has a second name) that is past what a
// saved file may hold, a sparse file of a terabyte: its bytes are never read
// into memory. A save alone writes it (a failure would keep its length only,
// as for a file the user cannot read); a set, which must be able to put every
// old byte back, refuses it before a file changes.
TEST(FileReplacePlaces, AnOldFilePastTheBoundIsNeverHeldInMemory)
{
    for (const bool inSet : {false, true}) {
        SCOPED_TRACE(inSet ? "in a set" : "alone");
        quon::testing::TempDir dir;
        const uint64_t huge = uint64_t{1} << 40;
        const fs::path file = dir.sized("a.cfg", huge);
        fs::create_hard_link(file, dir.path() / "b.cfg");
        const fs::path second = writeOld(dir.path() / "a.set", 0644);
        FileWriteResult result;
        try {
            result = inSet ? replaceFiles({{file.string(), newFile}, {second.string(), newFile}}).result
                           : replaceFile(file.string(), newFile);
        } catch (const std::exception& e) {
            FAIL() << "the save threw " << e.what();
        }
        if (inSet) {
            EXPECT_EQ(result.error, EFBIG);
            EXPECT_EQ(fs::file_size(file), huge);
            EXPECT_EQ(textOf(second), oldText);
        } else {
            EXPECT_TRUE(result.ok()) << result.text();
            EXPECT_EQ(textOf(dir.path() / "b.cfg"), newText);
        }
        EXPECT_EQ(fs::hard_link_count(file), 2u);
    }
}
