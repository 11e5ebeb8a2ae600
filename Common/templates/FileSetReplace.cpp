#include "FileSetReplace.h"

#include "FileOpen.h"
#include "FileSetJournal.h"
#include "FileSizeLimit.h"
#include "StagingNames.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::templates::platform {

// The set's own access to the halves of a save.
class FileSetReplacement {
public:
    static FileWriteResult open(FileReplacement& file, const std::string& path)
    {
        file.holdUntilCommit();
        return file.open(path);
    }
    static FileWriteResult prepare(FileReplacement& file) { return file.prepare(true); }
    static FileWriteResult commit(FileReplacement& file) { return file.commit(); }
    static void putBack(FileReplacement& file) { file.putBack(); }
    static void settle(FileReplacement& file) { file.settle(); }
    // Renames first, then writes in place.
    static int order(const FileReplacement& file) { return file.replacesInPlace() ? 1 : 0; }
    // A plain file of its own name: a pipe, a device or a descriptor's name takes bytes that cannot be
    // taken back nor written again after an end.
    static bool isFile(const FileReplacement& file)
    {
        return file.way_ == FileReplacement::Way::Beside || file.way_ == FileReplacement::Way::WholeFile;
    }
    static const std::string& destination(const FileReplacement& file) { return file.destination_; }
    // What the record says of the file; 0 or the errno of a file made for it.
    static int describe(FileReplacement& file, SetRecordFile& entry, std::vector<std::string>& made);
};

namespace {

// Writes `bytes` to the new file `fd`, flushes and closes it. 0 or the errno.
int writeFlushed(int fd, std::string_view bytes)
{
    int error = writeAllAt(fd, bytes, 0) ? 0 : errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// A staging file beside `beside` holding `bytes`, flushed (mode 0600: it may
// hold what the user's file keeps from others). 0 or the errno.
int stagedBytes(const std::string& beside, std::string_view bytes, std::string& made)
{
    const int fd = createStagingFile(beside, std::string(), made);
    if (fd < 0) {
        made.clear();
        return errno;
    }
    int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    if (const int written = writeFlushed(fd, error == 0 ? bytes : std::string_view()); error == 0)
        error = written;
    if (error != 0) {
        ::unlink(made.c_str());
        made.clear();
    }
    return error;
}

void syncFolders(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders)
        if (const int fd = openFolder(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view recordWriting = ".quon-set-new";

// The record of a set in each of its folders: written under a staging name,
// flushed, then put under its own name (over the one before). `record.copies`
// is named the first time. 0, or the errno (nothing of it left then).
int putRecord(SetRecord& record, const std::vector<std::string>& folders, const std::string& first)
{
    const bool firstTime = record.copies.empty();
    std::vector<std::string> staged;
    std::vector<int> open;
    const auto failed = [&](int error) {
        for (const int fd : open)
            ::close(fd);
        for (const std::string& name : staged)
            ::unlink(name.c_str());
        if (firstTime)
            record.copies.clear();
        return error;
    };
    for (const std::string& folder : folders) {
        std::string made;
        const int fd = createStagingFile(folder + "/" + baseName(first), std::string(recordWriting), made);
        if (fd < 0)
            return failed(errno);
        staged.push_back(made);
        open.push_back(fd);
        if (firstTime)
            record.copies.push_back(made.substr(0, made.size() - recordWriting.size()) + ".quon-set~");
    }
    const std::string text = encodeSetRecord(record);
    while (!open.empty()) {
        const int fd = open.back();
        open.pop_back();
        if (const int error = writeFlushed(fd, text); error != 0)
            return failed(error);
    }
    for (size_t index = 0; index < staged.size(); ++index) {
        setCommitStep();
        if (::rename(staged[index].c_str(), record.copies[index].c_str()) != 0) {
            const int error = errno;
            if (firstTime)
                for (size_t put = 0; put < index; ++put)
                    ::unlink(record.copies[put].c_str());
            return failed(error);
        }
    }
    syncFolders(folders);
    return 0;
}

void removeRecord(const SetRecord& record, const std::vector<std::string>& folders)
{
    syncFolders(folders);
    for (const std::string& copy : record.copies) {
        setCommitStep();
        ::unlink(copy.c_str());
    }
}

}  // namespace

int FileSetReplacement::describe(FileReplacement& file, SetRecordFile& entry, std::vector<std::string>& made)
{
    entry.destination = file.destination_;
    if (file.way_ == FileReplacement::Way::Beside) {
        entry.way = SetRecordFile::Way::Renamed;
        entry.fresh = file.temporary_;
        entry.old = file.oldCopy_;
        struct stat fresh {};
        if (::lstat(file.temporary_.c_str(), &fresh) == 0) {
            entry.device = fresh.st_dev;
            entry.inode = fresh.st_ino;
        }
        return 0;
    }
    entry.way = SetRecordFile::Way::InPlace;
    file.inPlace_.countSteps();
    for (auto [bytes, name] : {std::pair<std::string_view, std::string*>{file.pending_, &entry.fresh},
                               std::pair<std::string_view, std::string*>{file.inPlace_.oldBytes(), &entry.old}}) {
        if (const int error = stagedBytes(file.destination_, bytes, *name); error != 0)
            return error;
        made.push_back(*name);
    }
    return 0;
}

FileSetResult replaceFiles(const std::vector<FileInSet>& files)
{
    using Access = FileSetReplacement;
    std::vector<std::string> paths;
    for (const FileInSet& file : files)
        paths.push_back(file.path);
    // The set's folders stay locked until its record is gone; what an ended save left there is finished first.
    SetFolders folders(paths);
    if (const SetRecovery left = folders.lockAndRecover(); !left.ok())
        return {0, {FileWriteStage::Create, left.error}, left.text};
    // The record is found by a listing of its folder: in a folder the user
    // may pass through but not list (mode 0311, 0733) a record left by an
    // ended save would never be finished, and the set would stay mixed.
    if (const std::string unlisted = folders.unlistable(); !unlisted.empty())
        return {0, {FileWriteStage::Create, EACCES},
                "the folder " + unlisted + " cannot be listed, so the record of files saved as one would not be "
                                           "found there again: nothing was changed"};
    std::vector<std::unique_ptr<FileReplacement>> set;
    set.reserve(files.size());
    for (size_t index = 0; index < files.size(); ++index) {
        set.push_back(std::make_unique<FileReplacement>());
        FileReplacement& file = *set.back();
        if (const FileWriteResult opened = Access::open(file, files[index].path); !opened.ok())
            return {index, opened, {}};
        if (!Access::isFile(file))
            return {index, {FileWriteStage::Create, EINVAL},
                    files[index].path + " is no plain file: files saved as one are saved only to files"};
        file.write(files[index].contents);
        if (const FileWriteResult prepared = Access::prepare(file); !prepared.ok())
            return {index, prepared, {}};
    }
    std::vector<size_t> order;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t index = 0; index < set.size(); ++index)
            if (Access::order(*set[index]) == pass)
                order.push_back(index);

    // The record: from here on the set is finished from it, whatever ends this process.
    SetRecord record;
    std::vector<std::string> made;
    const auto dropMade = [&] {
        for (const std::string& name : made)
            ::unlink(name.c_str());
    };
    int recorded = 0;
    for (const auto& file : set) {
        record.files.emplace_back();
        if ((recorded = Access::describe(*file, record.files.back(), made)) != 0)
            break;
    }
    if (recorded == 0) {
        setCommitStep();
        recorded = putRecord(record, folders.folders(), Access::destination(*set.front()));
    }
    // A folder that cannot hold the record (one that refuses new files while
    // its files may be written, a file system without the record's rename):
    // without it an end between two files would leave the set mixed, so the
    // set is refused before any file changes.
    if (recorded != 0) {
        dropMade();
        return {0, {FileWriteStage::Create, recorded},
                "the folder of " + Access::destination(*set.front()) +
                    " cannot hold the record through which files saved as one change whole (" +
                    std::strerror(recorded) + "): nothing was changed"};
    }
    for (size_t done = 0; done < order.size(); ++done) {
        setCommitStep();
        const FileWriteResult committed = Access::commit(*set[order[done]]);
        if (committed.ok())
            continue;
        // Put back: the record first says so, so that an end while the files go back finishes that.
        record.forward = false;
        (void)putRecord(record, folders.folders(), Access::destination(*set.front()));
        const size_t failed = order[done];
        while (done-- > 0)
            Access::putBack(*set[order[done]]);
        removeRecord(record, folders.folders());
        dropMade();
        return {failed, committed, {}};
    }
    removeRecord(record, folders.folders());
    setCommitStep();
    dropMade();
    for (const auto& file : set)
        Access::settle(*file);
    return {};
}

}  // namespace quon::templates::platform
