#pragma once
// A named block of shared memory with the lifetime of a page-file mapping:
// it lives as long as some process has it open, and the first opener of a
// new group creates it afresh (exclusively, mode 0600), even when the group
// before ended by a crash. A process that ends normally gives back what it
// still holds at the end of the library copy that opened it, after the
// application's atexit handlers and static destructors; the last user also
// removes the name's files from the runtime folder. A block or companion
// file of another user, or open to others, is refused. A fork child owns
// none of the blocks it inherited: it neither keeps them open nor removes
// them (see ForkSafety.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quon::templates::platform {

class NamedSharedBlock {
public:
    // Called while no other process opens or closes the name: fresh is true
    // for a block just created (all zeroes), to be set up; otherwise the block
    // is checked, and false refuses it with the reason given.
    using Prepare = std::function<bool(void* data, bool fresh, std::string& reason)>;

    // Throws std::runtime_error "failed to open shared memory" or "failed to
    // map shared memory"; a refused block (another user's, a wider mode,
    // content that prepare refuses) first writes an error record with the
    // reason.
    NamedSharedBlock(const std::string& name, size_t size, const Prepare& prepare = {});
    ~NamedSharedBlock();
    NamedSharedBlock(const NamedSharedBlock&) = delete;
    NamedSharedBlock& operator=(const NamedSharedBlock&) = delete;

    void* data() const { return view_; }
    size_t size() const { return size_; }
    // The fork generation the block was opened in (ForkSafety.h).
    uint64_t generation() const { return generation_; }
    // Runs fn while no other process opens or closes the name, nor runs fn.
    void exclusive(const std::function<void()>& fn) const;
    // Leaves the mapping in place when the block closes (a thread may still
    // list an address in it); its owner unmaps it later.
    void retainMapping() { retain_ = true; }
    // Gives the name back as the last closer would (unlinks the block when no
    // other opener holds it), keeping the mapping; the object then only
    // unmaps. Done for every block still open when its library copy ends (a
    // normal end of the process, or unloading). Call under namedObjectsMutex.
    void releaseName();

private:
    void open(const std::string& name, const Prepare& prepare);

    std::string shmName_;
    std::string base_;     // path stem of the companion lock files
    int lifetimeFd_ = -1;  // held LOCK_SH while open; LOCK_EX tells the last one out
    void* view_ = nullptr;
    size_t size_;
    uint64_t generation_;
    bool retain_ = false;
};

}  // namespace quon::templates::platform
