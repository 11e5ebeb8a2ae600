#pragma once
// A named block of shared memory with the lifetime of a page-file mapping:
// it lives as long as some process has it open, and the first opener of a
// new group creates it afresh (mode 0600), even when the group before ended
// by a crash. Every opener holds the block's own file in /dev/shm locked
// shared while it has it open, so a block is taken for a leftover only when
// no live process holds it, whatever happened to the runtime folder. A
// process that ends normally gives back what it still holds at the end of
// the library copy that opened it (LibraryEnd.h); the last user removes the
// block. A block of another user, or open to others, is refused. A fork
// child owns none of the blocks it inherited: it neither keeps them open nor
// removes them (see ForkSafety.h).
#include "LibraryEnd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quon::templates::platform {

class NamedSharedBlock : private GivenBackAtLibraryEnd {
public:
    // Called for a block just created (all zeroes; fresh true) before any
    // other opener gets it, to be set up (seldom, another opener then takes
    // it for a leftover and it is made again); otherwise, while no other
    // opener checks the block nor runs exclusive on it, to check it: false
    // refuses it with the reason given.
    using Prepare = std::function<bool(void* data, bool fresh, std::string& reason)>;

    // Throws std::runtime_error "failed to open shared memory" (also once the
    // library copy has ended) or "failed to map shared memory"; a refused block (another user's, a wider mode,
    // content that prepare refuses) or runtime folder first writes an error
    // record with the reason. A block larger than the process's file-size
    // limit (`ulimit -f`) writes its record and throws std::system_error with
    // EFBIG instead: the kernel's signal would end the process.
    NamedSharedBlock(const std::string& name, size_t size, const Prepare& prepare = {});
    ~NamedSharedBlock();
    NamedSharedBlock(const NamedSharedBlock&) = delete;
    NamedSharedBlock& operator=(const NamedSharedBlock&) = delete;

    void* data() const { return view_; }
    size_t size() const { return size_; }
    // The fork generation the block was opened in (ForkSafety.h).
    uint64_t generation() const { return generation_; }
    // Runs fn while no other opener checks the block, nor runs fn.
    void exclusive(const std::function<void()>& fn) const;
    // Leaves the mapping in place when the block closes (a thread may still
    // list an address in it); its owner unmaps it later.
    void retainMapping() { retain_ = true; }
    // Gives the name back as the last closer would (removes the block when no
    // other opener holds it), keeping the mapping; the object then only
    // unmaps. Done for every block still open when its library copy ends.
    // Call under namedObjectsMutex.
    void releaseName() override;

private:
    void open(const std::string& name, const Prepare& prepare);
    bool createFresh(const Prepare& prepare);
    void join(int fd, const Prepare& prepare);
    void* map(int fd);

    std::string shmName_;
    std::string path_;  // the block's file in /dev/shm
    int fd_ = -1;       // held LOCK_SH while open; LOCK_EX tells the last one out
    void* view_ = nullptr;
    size_t size_;
    uint64_t generation_;
    bool retain_ = false;
};

}  // namespace quon::templates::platform
