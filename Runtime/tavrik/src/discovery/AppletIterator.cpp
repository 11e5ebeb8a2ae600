// GCC 12 with the sanitizers calls std::function members inside <regex>
// "maybe uninitialized" (a false positive of its flow analysis); the whole
// file, since the warning points into headers included before <regex>.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "discovery/AppletIterator.h"

#include "discovery/AppletReaders.h"
#include "discovery/AppletRecordCache.h"
#include "core/ApiThreadState.h"

#include <tavrik5_errors.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace quon::runtime {

namespace fs = std::filesystem;

namespace {

// The pointer goes straight into a std::string, so the caller must have ruled out null; findItem
// and addItem both do so first. "dll\a\libX.so" comes back as "dll/a/libX.so", the form in which
// both compare it with item paths.
std::string withForwardSlashes(const char* path)
{
    std::string copy = path;
    std::replace(copy.begin(), copy.end(), '\\', '/');
    return copy;
}

// A path with a folder whose last part has no extension names a folder.
bool namesFolderWithoutExtension(const std::string& path)
{
    // Only a dot after the last slash counts as an extension: "v1.2/libX" has its dot before the
    // slash and names a folder, while "v1/libX.so" does not.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos || dot < slash;
}

// Appends matches in sorted order, with the files of a sub-folder placed where that sub-folder
// sorts among its siblings. A folder that cannot be opened adds nothing, and an error part way
// through the listing keeps the entries read so far.
void scanFolder(std::vector<std::string>& paths, const fs::path& folder, const std::regex& pattern, bool recursive)
{
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        // A separate error code per entry, so that one entry whose kind cannot be found out is
        // passed over without ending the scan.
        std::error_code kindError;
        if (entry.is_regular_file(kindError)) {
            if (std::regex_match(entry.path().filename().string(), pattern))
                paths.push_back(entry.path().string());
        } else if (recursive && entry.is_directory(kindError) && !entry.is_symlink(kindError)) {
            // Linked folders are not entered, so a link back to a parent folder cannot make the
            // recursion endless. Linked files are still taken, because is_regular_file follows
            // links.
            scanFolder(paths, entry.path(), pattern, recursive);
        }
    }
}

}  // namespace

const AppletRecord* AppletIterator::getItem(uint32_t index) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The pointer is used after the lock is gone. That works because items_ holds unique_ptrs:
    // growth of the vector moves the pointers, not the records.
    return index < items_.size() ? items_[index].get() : nullptr;
}

const AppletRecord* AppletIterator::findItem(const char* path) const
{
    if (!path || !*path) {
        recordLastError(nullptr, ZU_ERR_INVALID_HANDLE);
        return nullptr;
    }
    const std::string wanted = withForwardSlashes(path);
    if (namesFolderWithoutExtension(wanted)) {
        recordLastError(nullptr, ZU_ERR_INVALID_FILENAME);
        return nullptr;
    }
    // The form of the request picks the field to compare: "dll/b/libX.so" is matched with the
    // path, "libX.so" with the file name and "libX" with the base name. When several items match,
    // the first one in list order wins.
    const bool hasFolder = wanted.find('/') != std::string::npos;
    const bool hasExtension = wanted.find('.') != std::string::npos;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& item : items_) {
        const std::string& candidate = hasFolder ? item->path : hasExtension ? fileNamePart(item->path) : item->baseName;
        if (candidate == wanted)
            return item.get();
    }
    recordLastError(nullptr, ZU_ERR_NOT_AVAILABLE);
    return nullptr;
}

const AppletRecord* AppletIterator::addItem(const char* rawPath)
{
    if (!rawPath || !*rawPath) {
        recordLastError(nullptr, ZU_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string path = withForwardSlashes(rawPath);
    if (namesFolderWithoutExtension(path)) {
        recordLastError(nullptr, ZU_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    // Reads items_ without locking, so it may be called only once the guard below is held. Path,
    // time and size must all agree: a file that changed on disk gets a new record, and the old one
    // stays for those who hold it.
    auto sameFile = [&](int64_t time, uint32_t size) -> const AppletRecord* {
        for (const auto& item : items_)
            if (item->path == path && item->fileTime == time && item->fileSize == size)
                return item.get();
        return nullptr;
    };
    std::lock_guard<std::mutex> guard(mutex_);
    // If the list already has this record, the copy from the cache is dropped and the existing
    // pointer returned, so repeated calls do not add duplicates.
    if (std::unique_ptr<AppletRecord> cached = appletRecordCache().read(path)) {
        if (const AppletRecord* present = sameFile(cached->fileTime, cached->fileSize))
            return present;
        items_.push_back(std::move(cached));
        return items_.back().get();
    }
    // A file missing from the cache may still be in the list, and the stamp finds it without
    // loading the design. If no stamp can be had, the reader decides what happens.
    int64_t time = 0;
    uint32_t size = 0;
    if (fileStamp(path, time, size))
        if (const AppletRecord* present = sameFile(time, size))
            return present;
    // readHapAppletInfo records the last error itself when the design does not load, but only
    // hands back the code for a wrong board type.
    int32_t failure = 0;
    std::unique_ptr<AppletRecord> record = readHapAppletInfo(boardIndex_, path, boardType_, &failure);
    if (!record) {
        // A design turned down for the board type fails with a code too, not
        // with whatever error the thread had before.
        if (failure == ZU_ERR_INCOMPATIBLE_BOARD_TYPE)
            recordLastError(nullptr, failure);
        return nullptr;
    }
    // The store has to come before the move, which leaves record null.
    appletRecordCache().store(record->path, *record);
    items_.push_back(std::move(record));
    return items_.back().get();
}

// Every pointer handed out earlier dangles after this; the board index and type are kept.
void AppletIterator::release()
{
    std::lock_guard<std::mutex> guard(mutex_);
    items_.clear();
}

std::size_t AppletIterator::count() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return items_.size();
}

int32_t AppletIterator::boardIndex() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return boardIndex_;
}

int32_t AppletIterator::boardType() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return boardType_;
}

// Replaces the whole list, so records of an earlier scan are destroyed like in release(). One lock
// covers all three fields, so addItem cannot pair the new list with the old board type.
void AppletIterator::assign(std::vector<std::unique_ptr<AppletRecord>> items, int32_t boardIndex, int32_t boardType)
{
    std::lock_guard<std::mutex> guard(mutex_);
    items_ = std::move(items);
    boardIndex_ = boardIndex;
    boardType_ = boardType;
}

void scanAppletFolder(std::vector<std::string>& paths, const std::string& folder, const std::string& pattern,
                      bool recursive)
{
    // Built before the folder is looked at, so a malformed pattern throws std::regex_error even
    // when the folder does not exist.
    const std::regex expression(pattern, std::regex::ECMAScript);
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (error)
        return;
    if (fs::is_regular_file(status)) {
        if (std::regex_match(folder, expression))
            paths.push_back(folder);
    } else if (fs::is_directory(status)) {
        scanFolder(paths, folder, expression, recursive);
    }
}

namespace {

// Rule 2 of both orders: records of a partition by index, then the others.
int comparePartitions(const AppletRecord& a, const AppletRecord& b)
{
    // Partition -1 means none. Partition 0 against 2 gives -1, and -1 against 2 gives 1; plain
    // number order would put -1 first.
    const bool inA = a.partition != -1, inB = b.partition != -1;
    if (inA != inB)
        return inA ? -1 : 1;
    if (a.partition != b.partition)
        return a.partition < b.partition ? -1 : 1;
    return 0;
}

// Records with the flag first.
int compareFlag(const AppletRecord& a, const AppletRecord& b, uint64_t flag)
{
    // Gives 0 when both records have the flag or both lack it, so the caller goes on to its next
    // rule.
    const bool inA = (a.flags & flag) != 0, inB = (b.flags & flag) != 0;
    return inA == inB ? 0 : inA ? -1 : 1;
}

}  // namespace

// Each rule decides only when the ones before it tie, and two equal records give false, as
// std::sort requires of its comparison.
bool sortFileRecords(const AppletRecord& a, const AppletRecord& b)
{
    if (a.isHardwareAppletFile() != b.isHardwareAppletFile())
        return !a.isHardwareAppletFile();
    if (int c = comparePartitions(a, b))
        return c < 0;
    // The order of the list is the weight of the flags: an active "z.so" goes before an inactive
    // "a.so", whatever their other flags are.
    for (uint64_t flag : {appletflags::Active, appletflags::Usable, appletflags::InPartition})
        if (int c = compareFlag(a, b, flag))
            return c < 0;
    return a.path < b.path;
}

// Unlike in sortFileRecords, the partition outweighs the kind of file, so a hardware-applet file
// in partition 0 precedes a library in partition 1.
bool sortPartitionRecords(const AppletRecord& a, const AppletRecord& b)
{
    if (int c = comparePartitions(a, b))
        return c < 0;
    if (int c = compareFlag(a, b, appletflags::InPartition))
        return c < 0;
    if (a.isHardwareAppletFile() != b.isHardwareAppletFile())
        return !a.isHardwareAppletFile();
    if (int c = compareFlag(a, b, appletflags::Usable))
        return c < 0;
    if (a.path == b.path)
        return false;
    // Plain string order would put an empty path first; here records without a path go last.
    if (a.path.empty() != b.path.empty())
        return !a.path.empty();
    return a.path < b.path;
}

}  // namespace quon::runtime
