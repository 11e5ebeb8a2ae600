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
// removes them (see ForkSafety.h). The block is reached only as a typed
// SharedBlock<T> of a type safe between processes (ProcessShared.h): no
// std::mutex, std::string or pointer gets into it.
#include "LibraryEnd.h"
#include "ProcessShared.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quon::templates::platform {

template <typename T>
class SharedBlock;

// The untyped block underneath SharedBlock<T>, which alone makes one.
class NamedSharedBlock : private GivenBackAtLibraryEnd {
    template <typename T>
    friend class SharedBlock;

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
    ~NamedSharedBlock();
    NamedSharedBlock(const NamedSharedBlock&) = delete;
    NamedSharedBlock& operator=(const NamedSharedBlock&) = delete;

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
    NamedSharedBlock(const std::string& name, size_t size, const Prepare& prepare);
    void* data() const { return view_; }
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

// The block holding one T (all zeroes when fresh), for a T that declares
// itself safe between processes and is: anything else does not compile.
template <typename T>
class SharedBlock {
    static_assert(checkSafeBetweenProcesses<T>());

public:
    // As NamedSharedBlock::Prepare, on the object.
    using Prepare = std::function<bool(T& object, bool fresh, std::string& reason)>;

    // Throws as NamedSharedBlock does.
    explicit SharedBlock(const std::string& name, const Prepare& prepare = {})
        : block_(name, sizeof(T), typeless(prepare))
    {
    }

    T& object() const { return *static_cast<T*>(block_.data()); }
    uint64_t generation() const { return block_.generation(); }
    void exclusive(const std::function<void()>& fn) const { block_.exclusive(fn); }
    void retainMapping() { block_.retainMapping(); }

private:
    static NamedSharedBlock::Prepare typeless(const Prepare& prepare)
    {
        if (!prepare)
            return {};
        return [prepare](void* data, bool fresh, std::string& reason) {
            return prepare(*static_cast<T*>(data), fresh, reason);
        };
    }

    NamedSharedBlock block_;
};

}  // namespace quon::templates::platform
