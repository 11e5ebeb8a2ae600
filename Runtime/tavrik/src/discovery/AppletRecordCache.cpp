/*
 * Keeps one record per path and checks it against the file's current time and size before handing
 * out a copy. Callers own what they get, so they may set board flags on it without touching the
 * entry.
 */
#include "discovery/AppletRecordCache.h"

#include "NeverDestroyed.h"

#include <sys/stat.h>

namespace quon::runtime {

// On failure time and size stay as they were.
bool fileStamp(const std::string& path, int64_t& time, uint32_t& size)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    time = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // Sizes wrap at 4 GiB, so a file of 4 GiB + 10 bytes counts as 10.
    size = static_cast<uint32_t>(info.st_size);
    return true;
}

std::unique_ptr<AppletRecord> AppletRecordCache::read(const std::string& path)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const auto entry = entries_.find(path);
    if (entry == entries_.end())
        return nullptr;
    int64_t time = 0;
    uint32_t size = 0;
    if (!fileStamp(path, time, size) || time != entry->second.fileTime || size != entry->second.fileSize) {
        entries_.erase(entry);
        return nullptr;
    }
    return std::make_unique<AppletRecord>(entry->second);
}

void AppletRecordCache::store(const std::string& path, const AppletRecord& record)
{
    AppletRecord copy = record;
    // Flags found for one board must not show up when another board's scan reuses the entry.
    copy.flags &= ~appletflags::BoardDependent;
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.insert_or_assign(path, std::move(copy));
}

void AppletRecordCache::clear()
{
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.clear();
}

std::size_t AppletRecordCache::size() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_.size();
}

AppletRecordCache& appletRecordCache()
{
    static quon::templates::NeverDestroyed<AppletRecordCache> cache;
    return *cache;
}

}  // namespace quon::runtime
