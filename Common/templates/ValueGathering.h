#pragma once
// The text of a file of values (a configuration, a parameter dump, a set of
// field parameters) gathered value by value: each value comes as its text
// or as the code of its failed read. The text is given out only when every
// value came, as a GatheredText, the one form the file writers take
// (replaceFile, replaceFiles, FileReplacement): a save that builds its text
// itself does not compile, and a value that could not be read cannot leave a
// written file without its line. The first failure names the value and its
// cause for the save's answer; after it the gathering takes nothing more, and
// the caller may stop asking.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quon::templates::platform {

struct GatherFailure {
    int32_t code = 0;
    std::string value;  // the name of the value that could not be read
    std::string cause;  // why, in words; may be empty
    // "<value> could not be read (<code>): <cause>"
    std::string text() const
    {
        return value + " could not be read (" + std::to_string(code) + ")" + (cause.empty() ? "" : ": " + cause);
    }
};

// The text of a gathering whose every value came; only a ValueGathering makes
// one, or its named door fromWholeText; no string converts to one.
class GatheredText {
public:
    // The one door for a text that holds no value read here, so is whole as
    // it stands: a constant, an empty file, the bytes of a file read back
    // whole, values held in memory. Each use says at its call why.
    static GatheredText fromWholeText(std::string text) { return GatheredText(std::move(text)); }

    const std::string& text() const { return text_; }

private:
    friend class ValueGathering;
    explicit GatheredText(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

class ValueGathering {
public:
    // The file's own text (a header, a section line) or a value's text.
    void append(std::string_view text)
    {
        if (!failure_)
            text_.append(text);
    }
    // A value that could not be read: its text and all after it are dropped;
    // the first failure is kept. A code of 0 is no answer for a failure: -1.
    void fail(int32_t code, std::string value, std::string cause = {})
    {
        if (failure_)
            return;
        failure_ = GatherFailure{code != 0 ? code : -1, std::move(value), std::move(cause)};
        text_.clear();
    }
    bool failed() const { return failure_.has_value(); }
    const GatherFailure* failure() const { return failure_ ? &*failure_ : nullptr; }
    // The whole text when every value came, else nothing; the gathering is spent.
    std::optional<GatheredText> take()
    {
        if (failure_)
            return std::nullopt;
        return GatheredText(std::exchange(text_, {}));
    }

private:
    std::string text_;
    std::optional<GatherFailure> failure_;
};

}  // namespace quon::templates::platform
