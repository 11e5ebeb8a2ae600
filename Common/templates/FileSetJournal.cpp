#include "FileSetJournal.h"

#include "FileOpen.h"
#include "FileReplace.h"
#include "FileSizeLimit.h"
#include "LockWait.h"
#include "ReadBounds.h"
#include "StagingNames.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::templates::platform {
namespace {

// A save holds the folders while it writes and flushes its files: a holder
// that works is waited for that long; a stopped one is seen within moments.
constexpr auto folderLockWait = std::chrono::seconds(10);

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The bytes a file of the set is to hold, put where they stand (idempotent).
int writeInPlace(const std::string& destination, const std::string& bytesFile)
{
    std::string bytes;
    if (!readWholeFile(bytesFile, kSavedFile, bytes))
        return errno != 0 ? errno : EIO;
    const int fd = openForWriting(destination.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    int error = writeAllAt(fd, bytes, 0) ? 0 : errno;
    if (error == 0 && limitedFtruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    return error;
}

int removeName(const std::string& path)
{
    return path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

// One file made as the record says; 0 or the errno of the step that failed.
// `removable`: the file's folder holds a copy of the record, so that the
// record's save made the file it names there (putting back removes it).
int finishFile(const SetRecordFile& file, bool forward, bool removable)
{
    struct stat at {}, fresh {}, old {};
    if (file.way == SetRecordFile::Way::InPlace) {
        // The bytes' file goes only once they are in place: without it, they are.
        const std::string& bytes = forward ? file.fresh : file.old;
        if (::lstat(bytes.c_str(), &at) == 0)
            if (const int error = writeInPlace(file.destination, bytes); error != 0)
                return error;
        if (const int error = removeName(file.fresh); error != 0)
            return error;
        return removeName(file.old);
    }
    if (forward) {
        if (::lstat(file.fresh.c_str(), &fresh) == 0 && ::rename(file.fresh.c_str(), file.destination.c_str()) != 0)
            return errno;
        return removeName(file.old);
    }
    if (!file.old.empty() && ::lstat(file.old.c_str(), &old) == 0) {
        // Still the file at the destination (the new one never took its place): the second name goes.
        if (::lstat(file.destination.c_str(), &at) == 0 && sameFile(at, old)) {
            if (const int error = removeName(file.old); error != 0)
                return error;
        } else if (::rename(file.old.c_str(), file.destination.c_str()) != 0) {
            return errno;
        }
    } else if (file.old.empty() && removable && ::lstat(file.destination.c_str(), &at) == 0 &&
               at.st_dev == file.device && at.st_ino == file.inode) {
        if (const int error = removeName(file.destination); error != 0)
            return error;
    }
    return removeName(file.fresh);
}

// A renamed file's new file is beside it, or is it.
bool newFileThere(const SetRecordFile& file)
{
    struct stat st {};
    if (file.way != SetRecordFile::Way::Renamed || ::lstat(file.fresh.c_str(), &st) == 0)
        return true;
    return ::lstat(file.destination.c_str(), &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode;
}

void syncFolder(const std::string& folder)
{
    const int fd = openFolder(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

std::vector<std::string> recordNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing))
        if (isSetRecordName(entry->d_name))
            names.push_back(folder + "/" + entry->d_name);
    ::closedir(listing);
    return names;
}

// A record is trusted only as far as a save of this user could have written
// it: one that came with the files (an archive, a copy) or that another user
// put in a shared folder must not rename, write or remove anything.
enum class RecordStanding { Ours, Foreign, Unreadable, Damaged };

std::optional<std::pair<dev_t, ino_t>> folderKey(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A staging file a save makes beside `destination` (FileReplace.cpp's
// createUnique: "." + the name's tail + "." + the mark), in its folder.
bool stagedBeside(const std::string& name, const std::string& destination)
{
    if (folderOf(name) != folderOf(destination))
        return false;
    const std::string entry = baseName(name), beside = baseName(destination);
    constexpr std::string_view mark = ".quon~";
    for (size_t kept = 1; kept <= beside.size() && 1 + kept + mark.size() <= entry.size(); ++kept)
        if (entry[0] == '.' && entry.compare(1, kept, beside, beside.size() - kept, kept) == 0 &&
            entry.compare(1 + kept, mark.size(), mark) == 0)
            return true;
    return false;
}

// Every name a record holds is one its save makes: its copies are records,
// one of them itself; each file's staging files stand beside it; each file is
// in a folder of a copy.
bool namesOnlyItsOwn(const SetRecord& record, const std::string& path)
{
    const auto here = folderKey(folderOf(path));
    bool itself = false;
    std::vector<std::pair<dev_t, ino_t>> folders;
    for (const std::string& copy : record.copies) {
        const auto key = folderKey(folderOf(copy));
        if (!isSetRecordName(baseName(copy)))
            return false;
        if (key) {
            folders.push_back(*key);
            itself = itself || (key == here && baseName(copy) == baseName(path));
        }
    }
    return itself && std::all_of(record.files.begin(), record.files.end(), [&](const SetRecordFile& file) {
               const auto key = folderKey(folderOf(file.destination));
               return !isSetRecordName(baseName(file.destination)) && key &&
                      std::find(folders.begin(), folders.end(), *key) != folders.end() &&
                      (file.fresh.empty() || stagedBeside(file.fresh, file.destination)) &&
                      (file.old.empty() || stagedBeside(file.old, file.destination));
           });
}

RecordStanding readRecord(const std::string& path, std::optional<SetRecord>& record)
{
    struct stat st {}, after {};
    std::string text;
    errno = 0;
    if (::lstat(path.c_str(), &st) != 0)
        return RecordStanding::Unreadable;
    // Only this user's saves (or root's, which no other user can write as) leave records it finishes;
    // another user's is read only for the names it spares.
    const bool foreign = st.st_uid != ::geteuid() && st.st_uid != 0;
    if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > setRecordLimit)
        return foreign ? RecordStanding::Foreign : RecordStanding::Damaged;
    if (!readWholeFile(path, ReadBound{setRecordLimit, "a save's record"}, text) || ::lstat(path.c_str(), &after) != 0 || !sameFile(st, after))
        return foreign ? RecordStanding::Foreign : RecordStanding::Unreadable;
    record = decodeSetRecord(text);
    if (foreign)
        return RecordStanding::Foreign;
    return record && namesOnlyItsOwn(*record, path) ? RecordStanding::Ours : RecordStanding::Damaged;
}

// The record at `path` when it is one of this user's saves, else nullopt.
std::optional<SetRecord> ownRecord(const std::string& path)
{
    std::optional<SetRecord> record;
    return readRecord(path, record) == RecordStanding::Ours ? record : std::nullopt;
}

std::string describe(int error) { return std::strerror(error); }

// Finishes the record at `path`, found under the lock of the folders `locked`.
SetRecovery finishRecord(const std::string& path, const std::vector<std::pair<dev_t, ino_t>>& locked,
                         const std::vector<std::string>& lockedFolders)
{
    std::optional<SetRecord> record;
    switch (readRecord(path, record)) {
    case RecordStanding::Ours:
        break;
    case RecordStanding::Foreign:
        return {};  // another user's: not this user's to finish, nor to be stopped by
    case RecordStanding::Unreadable:
        if (errno == ENOENT)
            return {};  // finished by a recovery from another of its folders
        return {errno != 0 ? errno : EIO, "the record of an unfinished save " + path + " cannot be read"};
    case RecordStanding::Damaged:
        return {EINVAL, "the record of an unfinished save " + path + " is damaged"};
    }
    // A record whose other folders are not locked here is finished by a reader of its own files.
    for (const std::string& copy : record->copies)
        if (const auto key = folderKey(folderOf(copy)); !key || std::find(locked.begin(), locked.end(), *key) == locked.end())
            return {};
    // Forward only where every new file is still there to take its place
    // (or has taken it); one that is gone turns the set back.
    const bool forward = record->forward && std::all_of(record->files.begin(), record->files.end(), newFileThere);
    // A folder whose copy is gone was finished before its copy went (or the record never was whole there).
    const auto holdsCopy = [&](const std::string& destination) {
        const auto key = folderKey(folderOf(destination));
        struct stat st {};
        return std::any_of(record->copies.begin(), record->copies.end(), [&](const std::string& copy) {
            return folderKey(folderOf(copy)) == key && ::lstat(copy.c_str(), &st) == 0;
        });
    };
    for (const SetRecordFile& file : record->files)
        if (const int error = finishFile(file, forward, holdsCopy(file.destination)); error != 0)
            return {error, "the unfinished save of " + file.destination + " cannot be " +
                               (forward ? "finished" : "undone") + " (" + describe(error) + ")"};
    for (const std::string& folder : lockedFolders)
        syncFolder(folder);
    for (const std::string& copy : record->copies)
        if (const int error = removeName(copy); error != 0)
            return {error, "the record " + copy + " of a finished save cannot be removed (" + describe(error) + ")"};
    return {};
}

}  // namespace

std::vector<std::string> namesKeptByRecords(const std::string& folder)
{
    std::vector<std::string> kept;
    for (const std::string& path : recordNamesIn(folder)) {
        // Sparing a file is always safe: also what another user's record names stays for that user to finish.
        std::optional<SetRecord> record;
        (void)readRecord(path, record);
        if (!record)
            continue;
        for (const SetRecordFile& file : record->files)
            for (const std::string* name : {&file.fresh, &file.old})
                if (!name->empty())
                    kept.push_back(baseName(*name));
    }
    return kept;
}

namespace {

// A name among the devices or the kernel's files, which is never part of a
// set. /dev itself holds devices, but a file system mounted below it
// (/dev/shm) holds plain files like any other folder.
bool amongDevices(const std::string& file)
{
    if (file.rfind("/proc/", 0) == 0 || file.rfind("/sys/", 0) == 0)
        return true;
    if (file.rfind("/dev/", 0) != 0)
        return false;
    struct stat devices {}, folder {};
    return ::stat("/dev", &devices) != 0 || ::stat(folderOf(file).c_str(), &folder) != 0 ||
           folder.st_dev == devices.st_dev;
}

}  // namespace

SetFolders::SetFolders(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        // A device's, a pipe's or a descriptor's name is never part of a set: nothing to look at there.
        const std::string file = replacedFileOf(path);
        struct stat st {};
        if (!amongDevices(file) && (::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)))
            add(folderOf(file));
    }
}

void SetFolders::add(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return;  // a folder that is not there holds no record
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    if (std::find(keys_.begin(), keys_.end(), key) != keys_.end())
        return;
    // One order for every taker: two sets that share folders never wait for each other in a ring.
    const size_t at = static_cast<size_t>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
    keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(at), key);
    folders_.insert(folders_.begin() + static_cast<std::ptrdiff_t>(at), folder);
}

SetFolders::~SetFolders()
{
    for (const int fd : locks_)
        ::close(fd);  // the flock goes with it
}

std::string SetFolders::unlistable() const
{
    for (const std::string& folder : folders_) {
        DIR* listing = ::opendir(folder.c_str());
        if (!listing)
            return folder;
        ::closedir(listing);
    }
    return {};
}

SetRecovery SetFolders::lockAndRecover()
{
    // A record left here may name other folders of its set (a link led there): they are locked too.
    for (const std::string& folder : std::vector<std::string>(folders_))
        for (const std::string& path : recordNamesIn(folder)) {
            if (const auto record = ownRecord(path))
                for (const std::string& copy : record->copies)
                    add(folderOf(copy));
        }
    for (const std::string& folder : folders_) {
        // A folder that cannot be read cannot be listed either: no record is seen there.
        const int fd = openFolder(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        locks_.push_back(fd);
        const LockWaitResult taken = lockSharedFile(fd, LOCK_EX, LockWaitLimits::within(folderLockWait));
        if (!taken.acquired()) {
            const std::string holder = describeHolder(taken);
            return {EAGAIN, "the folder " + folder + " is held by a save of another process" +
                                (holder.empty() ? std::string(" that does not end") : " (" + holder + ")")};
        }
    }
    for (const std::string& folder : folders_)
        for (const std::string& record : recordNamesIn(folder))
            if (const SetRecovery finished = finishRecord(record, keys_, folders_); !finished.ok())
                return finished;
    return {};
}

SetRecovery finishLeftSets(const std::vector<std::string>& paths)
{
    SetFolders folders(paths);
    if (std::any_of(folders.folders().begin(), folders.folders().end(),
                    [](const std::string& folder) { return !recordNamesIn(folder).empty(); }))
        if (const SetRecovery finished = folders.lockAndRecover(); !finished.ok())
            return finished;
    for (const std::string& folder : folders.folders())
        removeStaleStaging(folder);
    return {};
}

void setCommitStep()
{
    const char* const wanted = std::getenv("QUON_TEST_STOP_AT_SET_STEP");
    if (!wanted) [[likely]]
        return;
    static std::atomic<long> steps{0};
    const long step = steps.fetch_add(1) + 1;
    for (const char* at = wanted; *at;) {
        char* end = nullptr;
        if (std::strtol(at, &end, 10) == step)
            ::raise(SIGSTOP);
        if (end == at)
            break;
        at = *end == ',' ? end + 1 : end;
    }
}

}  // namespace quon::templates::platform
