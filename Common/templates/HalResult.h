#pragma once
// A result of the hardware-abstraction library that cannot be read as a
// value by mistake: a value, or the refusal that took its place. The value
// is reached only through value(), after ok() said there is one; there is
// no conversion to it, and a result left unlooked at is a compiler warning
// (an error in the libraries). The refusal carries its cause (the entry,
// its code or errno) up to the export, whose library turns it into the
// code of its table with one record that names it.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace quon::templates::platform {

// Why an entry did not do its work: a negative code it answered, or (for an
// entry that answers a pointer or a count) the errno it left.
struct HalRefusal {
    const char* entry = "";
    int32_t code = 0;  // 0: the entry answers no code; errno tells
    int error = 0;
    int32_t holder = 0;  // the process that holds the board, where known

    // A process stopped while it holds the board (or one that cannot be
    // looked at): the library answers -27, or EBUSY where it has no code.
    bool boardHeld() const { return code == -27 || (code == 0 && error == EBUSY); }
    // "QHalDataQueuePoll answered -77", "QHalGetDevice answered null (errno 16: ...)".
    std::string text() const;
};

template <class T>
class [[nodiscard]] HalResult {
public:
    HalResult(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
    HalResult(HalRefusal refusal) : refusal_(refusal), refused_(true) {}

    bool ok() const { return !refused_; }
    // Only after ok(): a refused result has no value to give.
    const T& value() const
    {
        if (refused_)
            std::abort();
        return value_;
    }
    const HalRefusal& refusal() const { return refusal_; }

private:
    T value_{};
    HalRefusal refusal_{};
    bool refused_ = false;
};

// An entry whose answer is done or refused.
class [[nodiscard]] HalStatus {
public:
    HalStatus() = default;
    HalStatus(HalRefusal refusal) : refusal_(refusal), refused_(true) {}  // NOLINT
    bool ok() const { return !refused_; }
    const HalRefusal& refusal() const { return refusal_; }

private:
    HalRefusal refusal_{};
    bool refused_ = false;
};

}  // namespace quon::templates::platform
