#pragma once
// The record of a set's save (FileSetJournal.h) as text: a header line, the
// way (forward, or back: the files are put back), the record's own names,
// then per file its way (R: renamed into place, I: written in place), the
// new file's device and inode, and the names, each as "<length>:<bytes>\n"
// so that any name reads back as written; "end" closes it. A record that
// does not read whole is none.
//
// Thread guarantees: reentrant.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quon::templates::platform {

// Longer records are none (a set has few files).
inline constexpr size_t setRecordLimit = size_t{1} << 20;

// One file of a set as its record names it.
struct SetRecordFile {
    enum class Way : char { Renamed = 'R', InPlace = 'I' };
    Way way = Way::Renamed;
    std::string destination;
    // Renamed: the new file beside the destination; InPlace: a file that holds the new bytes.
    std::string fresh;
    // Renamed: a second name of the old file (empty: there was none); InPlace: a file of the old bytes.
    std::string old;
    // Renamed: the new file, so that a recovery tells whether it took its
    // place, and putting back (without an old file) removes only it.
    uint64_t device = 0, inode = 0;
};

struct SetRecord {
    bool forward = true;  // false: the files are put back
    std::vector<std::string> copies;  // the record's own names, one per folder
    std::vector<SetRecordFile> files;
};

std::string encodeSetRecord(const SetRecord& record);
// nullopt for anything but a whole record.
std::optional<SetRecord> decodeSetRecord(std::string_view text);

// True for the name of a record (not a staging file of StagingNames.h).
bool isSetRecordName(std::string_view entryName);

}  // namespace quon::templates::platform
