#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quon::runtime {

// An exception that carries an error code of the runtime's error table.
class GenericException : public std::runtime_error {
public:
    GenericException(int32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
    GenericException(const GenericException&) = default;
    ~GenericException() override = default;
    virtual int32_t code() const noexcept { return code_; }

private:
    int32_t code_;
};

}  // namespace quon::runtime
