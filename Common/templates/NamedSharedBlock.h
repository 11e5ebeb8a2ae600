#pragma once
// A named block of shared memory with the lifetime of a page-file mapping:
// it lives as long as some process has it open, and the first opener of a new
// group finds it zeroed, even when the group before ended by a crash.
#include <cstddef>
#include <string>

namespace quon::templates::platform {

class NamedSharedBlock {
public:
    // Throws std::runtime_error "failed to open shared memory" or "failed to map shared memory".
    NamedSharedBlock(const std::string& name, size_t size);
    ~NamedSharedBlock();
    NamedSharedBlock(const NamedSharedBlock&) = delete;
    NamedSharedBlock& operator=(const NamedSharedBlock&) = delete;

    void* data() const { return view_; }
    size_t size() const { return size_; }

private:
    std::string shmName_;
    std::string base_;     // path stem of the companion lock files
    int lifetimeFd_ = -1;  // held LOCK_SH while open; LOCK_EX tells the last one out
    void* view_ = nullptr;
    size_t size_;
};

}  // namespace quon::templates::platform
