#pragma once
// A refusal of the hardware library met where no result can be returned (a
// constructor, a link poll): it carries the library's code up to the export,
// which answers it, or to the thread's step, which records it once.
#include "HalCalls.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quon::genicam {

class HalRefusal : public std::runtime_error {
public:
    HalRefusal(int32_t code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int32_t code() const { return code_; }

private:
    int32_t code_;
};

// The hardware library's answer where a refusal ends the work (a register
// access, a queue's clearing): a negative code is thrown as a HalRefusal
// naming what was asked; the text is made only then.
inline void throwIfRefused(int32_t code, const char* what, int64_t address)
{
    if (code < 0)
        throw HalRefusal(code, std::string(what) + " " + std::to_string(address) + " was refused ("
                                   + std::to_string(code) + ")");
}

// An entry's value; a refusal thrown with its entry and code named (an
// answer without a code of its own, a null or 0 with errno, as -1).
template <class T>
T valueOrThrow(const templates::platform::HalResult<T>& read, const char* what)
{
    if (!read.ok())
        throw HalRefusal(read.refusal().code < 0 ? read.refusal().code : -1,
                         std::string(what) + " could not be read (" + read.refusal().text() + ")");
    return read.value();
}

// The board's number for a key as a text shows it (`form`: its digits); a
// refused read is named in its place.
template <class Form>
std::string boardInfoText(QHalDevice* device, const char* key, Form form)
{
    const templates::platform::HalResult<int32_t> read = templates::hal::boardInfoInt(device, key);
    return read.ok() ? form(read.value()) : "(" + read.refusal().text() + ")";
}

// A count where the caller tells a refusal by its sign: the count, or the
// refusal's negative code (a queue's answer carried on as the status).
inline int countOrCode(const templates::platform::HalResult<int>& read)
{
    return read.ok() ? read.value() : read.refusal().code;
}

// The board's index, which names the board's locks shared with other
// processes: a refusal thrown, never a lock named by a code.
inline int32_t boardIndexOrThrow(QHalDevice* device)
{
    return valueOrThrow(templates::hal::checked::QHalGetBoardIndex(device, 0), "the board's index");
}

// The board's index as a text shows it; a refused read is named in its place.
inline std::string boardIndexText(QHalDevice* device)
{
    const templates::platform::HalResult<int> index = templates::hal::checked::QHalGetBoardIndex(device, 0);
    return index.ok() ? std::to_string(static_cast<uint32_t>(index.value())) : "(" + index.refusal().text() + ")";
}

// The board's number for a key (-1: the board has none); a refusal thrown.
inline int32_t boardInfoOrThrow(QHalDevice* device, const char* key)
{
    return valueOrThrow(templates::hal::boardInfoInt(device, key), key);
}

}  // namespace quon::genicam
