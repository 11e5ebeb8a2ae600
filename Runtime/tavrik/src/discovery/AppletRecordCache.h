#pragma once
// The process-wide cache of applet descriptions. Reading an applet library or
// a hardware-applet file is slow (the library is loaded and initialised, the
// design parsed), so each file's description is kept under its path and
// reused while the file keeps its modification time and size.
//
// Thread-safe: every operation takes the cache's own lock.
#include "discovery/AppletRecord.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quon::runtime {

// Modification time (nanoseconds since the epoch) and size of a file; false
// when the file cannot be examined.
bool fileStamp(const std::string& path, int64_t& time, uint32_t& size);

class AppletRecordCache {
public:
    // A copy of the cached record when the file still has the cached time and
    // size. An entry whose file changed or can no longer be examined is
    // dropped; null then and without an entry.
    std::unique_ptr<AppletRecord> read(const std::string& path);
    // Keeps a copy of the record, without its board-dependent flags, under
    // the path (replacing an older entry).
    void store(const std::string& path, const AppletRecord& record);
    void clear();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, AppletRecord> entries_;
};

// The cache of this process; lives as long as the library.
AppletRecordCache& appletRecordCache();

}  // namespace quon::runtime
