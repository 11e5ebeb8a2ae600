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

}  // namespace quon::genicam
