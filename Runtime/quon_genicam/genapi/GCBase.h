#pragma once
// The GenICam base types that cross the boundary of the node-map layer: the
// string type and the exception family.
//
// The exceptions deliberately do not derive from std::exception: callers that
// turn failures into error codes tell GenICam failures from standard ones by
// catching both families separately.
#include <cstddef>
#include <cstdint>
#include <string>

namespace GenICam {

class gcstring {
public:
    gcstring() = default;
    gcstring(const char* text) : text_(text ? text : "") {}
    gcstring(const char* text, size_t length) : text_(text ? std::string(text, length) : std::string()) {}
    gcstring(const std::string& text) : text_(text) {}

    const char* c_str() const { return text_.c_str(); }
    operator const char*() const { return text_.c_str(); }
    size_t length() const { return text_.size(); }
    size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    const std::string& str() const { return text_; }

    gcstring& operator+=(const gcstring& other)
    {
        text_ += other.text_;
        return *this;
    }
    friend gcstring operator+(gcstring left, const gcstring& right) { return left += right; }
    friend bool operator==(const gcstring& a, const gcstring& b) { return a.text_ == b.text_; }
    friend bool operator==(const gcstring& a, const char* b) { return a.text_ == (b ? b : ""); }
    friend bool operator<(const gcstring& a, const gcstring& b) { return a.text_ < b.text_; }

private:
    std::string text_;
};

// The root of every failure the node-map layer reports.
class GenericException {
public:
    explicit GenericException(const char* description) : description_(description ? description : "") {}
    explicit GenericException(const std::string& description) : description_(description) {}
    GenericException(const GenericException&) = default;
    GenericException& operator=(const GenericException&) = default;
    virtual ~GenericException() = default;

    const char* GetDescription() const noexcept { return description_.c_str(); }
    virtual const char* what() const noexcept { return description_.c_str(); }

private:
    std::string description_;
};

#define QUON_GENICAM_EXCEPTION(Name)                                   \
    class Name : public GenericException {                             \
    public:                                                            \
        using GenericException::GenericException;                      \
    }

// A feature that is not present, not readable or not writable right now.
QUON_GENICAM_EXCEPTION(AccessException);
// A failure of the engine or of the camera while a value moved.
QUON_GENICAM_EXCEPTION(RuntimeException);
// Use of an invalid pointer or an operation the node does not offer.
QUON_GENICAM_EXCEPTION(LogicalErrorException);
// A value outside the feature's range.
QUON_GENICAM_EXCEPTION(OutOfRangeException);
// A name, length or entry that the node map does not accept.
QUON_GENICAM_EXCEPTION(InvalidArgumentException);
// A node property that the description lacks or gets wrong.
QUON_GENICAM_EXCEPTION(PropertyException);
// The camera did not answer in time.
QUON_GENICAM_EXCEPTION(TimeoutException);

#undef QUON_GENICAM_EXCEPTION

}  // namespace GenICam

#define GENICAM_NAMESPACE GenICam
