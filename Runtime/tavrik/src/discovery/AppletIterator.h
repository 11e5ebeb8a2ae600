#pragma once
// The list of applets found for one board, and the scan that fills it.
//
// Sources of a scan: the applet libraries (lib*.so) under
// <install>/dll/<board folder>/ and the hardware-applet files (*.hap) under
// <install>/Hardware Applets/<board folder>/, with their sub-folders; source 2
// adds the bootstrap designs under <install>/firmware/<board folder>/bootstrap/;
// source 0 lists the board's flash partitions instead. Reading an applet
// library loads it and runs its initialisation and its Info export: only
// libraries whose real path lies inside the installation's applet folder are
// read, so that a link placed there cannot make a scan run code from
// elsewhere.
//
// Thread guarantees: an iterator has its own lock, so calls on one iterator
// from several threads are ordered; records are only ever appended, and a
// record handed out stays valid (and unchanged) until release().
#include "discovery/AppletRecord.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quon::runtime {

class AppletIterator {
public:
    AppletIterator() = default;
    AppletIterator(const AppletIterator&) = delete;
    AppletIterator& operator=(const AppletIterator&) = delete;

    // The record at index, or null when index is not below the item count.
    const AppletRecord* getItem(uint32_t index) const;
    // The first record that a bare file name with extension, a bare name
    // without extension or a full path names ('\' read as '/'); null with the
    // thread's last error -6 (no path), -2076 (a folder path without
    // extension) or -12 (no match).
    const AppletRecord* findItem(const char* path) const;
    // Adds the file at path (from the record cache, else read as a
    // hardware-applet file) or finds it among the items; null with -2070 as
    // the thread's last error for a bad path, or the reader's code.
    const AppletRecord* addItem(const char* path);
    // Destroys every record.
    void release();

    std::size_t count() const;
    int32_t boardIndex() const;
    int32_t boardType() const;

    // Filled by the scan.
    void assign(std::vector<std::unique_ptr<AppletRecord>> items, int32_t boardIndex, int32_t boardType);

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<AppletRecord>> items_;
    int32_t boardIndex_ = 0;
    int32_t boardType_ = 0;
};

// Scans the applets of a board into the (empty) iterator: the number of
// items, or -2070 (bad board index, source or mask), -21 (no board), -5 (no
// installation directory, recorded). installDir null: the installation
// directory of the library. Never throws.
int32_t scanBoardApplets(AppletIterator& iterator, int32_t boardIndex, int32_t source, int32_t mask,
                         const char* installDir = nullptr);

// Appends the full path of every regular file under folder (a folder, or a
// single file) whose name matches the whole regular expression (ECMAScript,
// case-sensitive), sub-folders included when recursive; names of a folder in
// byte order. A folder that does not exist adds nothing.
void scanAppletFolder(std::vector<std::string>& paths, const std::string& folder, const std::string& pattern,
                      bool recursive);

// Order of items: installed files (sources 1 and 2) and partitions (source 0).
bool sortFileRecords(const AppletRecord& a, const AppletRecord& b);
bool sortPartitionRecords(const AppletRecord& a, const AppletRecord& b);

}  // namespace quon::runtime
