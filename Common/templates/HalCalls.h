#pragma once
// The entries of the hardware-abstraction library whose answer mixes a value
// with a refusal (a count or a number that may be a negative code, a pointer
// that may be null for a refusal or for "none"), as results that keep the
// two apart. Code that needs such an answer calls these, never the entry.
#include "HalResult.h"
#include "QuonHalBinding.h"
#include "outside/quon_hal.h"

#include <cerrno>

#include <cstdint>
#include <string>

namespace quon::templates::hal {

using platform::HalRefusal;
using platform::HalResult;
using platform::HalStatus;

// The board's number for a key: -1 when the board has none (a value), any
// other negative answer a refusal.
HalResult<int32_t> boardInfoInt(QHalDevice* device, const char* key);
// The board's text for a key: null when the board has none; null with errno
// set a refusal.
HalResult<const char*> boardInfoString(QHalDevice* device, const char* key);
// The board's device: null when there is no such board; null with errno set
// a refusal (EBUSY: a process stopped while it holds the board).
HalResult<QHalDevice*> getDevice(int boardIndex);
HalStatus putDevice(QHalDevice* device);

// true when a queue of *mask holds data, false after the time-out.
HalResult<bool> dataQueuePoll(QHalDevice* device, uint64_t* mask, int timeoutMs);
HalResult<int> dataQueueWords(QHalDevice* device, int queue);
// Bytes read (0: nothing came).
HalResult<int> dataQueueReadLong(QHalDevice* device, int queue, void* buffer, uint32_t byteCount, int timeoutMs);
HalStatus dataQueueAcquire(QHalDevice* device, int queue);
HalStatus dataQueueRelease(QHalDevice* device, int queue);
HalStatus registerWrite(QHalDevice* device, int address, uint64_t value);

// An answer that the caller tells by its sign (a picture number, or a code
// such as a time-out that is an answer of its own): the value, or the code.
inline int valueOrCode(const HalResult<int>& answer) { return answer.ok() ? answer.value() : answer.refusal().code; }

// The reads of a board's information that make one answer: a refused read
// gives 0 (or "") and the first refusal is kept, which the caller answers
// instead of a value made of refusals.
class BoardInfoReads {
public:
    explicit BoardInfoReads(QHalDevice* device) : device_(device) {}
    int32_t integer(const char* key);   // -1: the board has none
    std::string text(const char* key);  // "": the board has none
    bool refused() const { return refused_; }
    const HalRefusal& refusal() const { return refusal_; }

private:
    void keep(const HalRefusal& refusal);

    QHalDevice* device_;
    HalRefusal refusal_{};
    bool refused_ = false;
};

namespace detail {

// An entry's answer as a result: a negative code refused; a null pointer or a
// 0 of an unsigned answer with errno set refused (errno 0: a value).
inline HalResult<int> check(const char* entry, int answer)
{
    if (answer < 0)
        return HalRefusal{entry, answer, 0};
    return answer;
}

template <class T>
HalResult<T> check(const char* entry, T answer)
{
    if (answer == T{} && errno != 0)
        return HalRefusal{entry, 0, errno};
    return answer;
}

}  // namespace detail

// Every entry of the library in a checked form of the same name and
// parameters. The entries above whose answer mixes a refusal with a value of
// its own (-1 "none", a time-out) are asked through their own forms.
// The one place besides HalCalls.cpp that calls the raw entries.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
namespace checked {
#define QUON_ENTRY(group, result, name, parameters, arguments)  \
    inline HalResult<result> name parameters                    \
    {                                                           \
        errno = 0;                                              \
        return detail::check(#name, ::name arguments);          \
    }
#include "QuonHalEntries.def"
#undef QUON_ENTRY
}  // namespace checked
#pragma GCC diagnostic pop

}  // namespace quon::templates::hal
