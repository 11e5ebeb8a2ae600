#pragma once
// A refusal of the hardware library met where no result can be returned (a
// constructor, a link poll): it carries the library's code up to the export,
// which answers it, or to the thread's step, which records it once.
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

}  // namespace quon::genicam
