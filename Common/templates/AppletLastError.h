#pragma once
// An applet's last error, kept for its handle and for the calling thread.
// The runtime asks the applet for it right after an entry failed on the same
// thread; another thread's call on the handle may have stored its own in
// between (a success: 0), so the answer is the thread's own code when the
// thread stored one on this handle, else the handle's.
#include <atomic>
#include <cstdint>

namespace quon::templates::patterns {

class AppletLastError {
public:
    AppletLastError() = default;
    AppletLastError(const AppletLastError&) = delete;
    AppletLastError& operator=(const AppletLastError&) = delete;

    int32_t store(int32_t code) noexcept
    {
        shared_.store(code, std::memory_order_relaxed);
        threadRecord() = {serial_, code};
        return code;
    }
    int32_t load() const noexcept
    {
        const ThreadRecord& own = threadRecord();
        return own.serial == serial_ ? own.code : shared_.load(std::memory_order_relaxed);
    }

private:
    struct ThreadRecord {
        uint64_t serial;  // of the AppletLastError that stored it: never reused, unlike an address
        int32_t code;
    };
    // A few bytes of static TLS: the applets are loaded with dlopen.
    static ThreadRecord& threadRecord() noexcept
    {
        static __thread ThreadRecord record __attribute__((tls_model("initial-exec"))) = {0, 0};
        return record;
    }
    static uint64_t nextSerial() noexcept
    {
        static std::atomic<uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    const uint64_t serial_ = nextSerial();
    std::atomic<int32_t> shared_{0};
};

}  // namespace quon::templates::patterns
