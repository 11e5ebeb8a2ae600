#pragma once
// A lock file that says that a process is there (a slave in its slot): each
// such process holds it shared while it is there, the kernel drops the hold
// of a process that dies, and whoever finds the file held by nobody, or
// leaves last, removes it. It lives beside the blocks in /dev/shm (see
// lockFilePath), so a runtime folder removed meanwhile changes nothing of
// it. One still held when the library copy ends is given back then
// (LibraryEnd.h). A fork child neither holds nor removes its parent's.
#include "LibraryEnd.h"

#include <cstdint>
#include <string>

namespace quon::templates::platform {

class PresenceFile final : private GivenBackAtLibraryEnd {
public:
    // Throws std::runtime_error when the file cannot be opened or is refused,
    // or the library copy has ended.
    explicit PresenceFile(const std::string& name);
    ~PresenceFile();
    PresenceFile(const PresenceFile&) = delete;
    PresenceFile& operator=(const PresenceFile&) = delete;

    void releaseName() override;

private:
    std::string path_;
    int fd_ = -1;
    uint64_t generation_;
};

// Whether some process holds the presence file of the name; a file that
// nobody holds is removed. False also when the folder is refused.
bool presenceHeld(const std::string& name);

}  // namespace quon::templates::platform
