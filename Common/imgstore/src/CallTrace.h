#pragma once
// The frame every exported function shares: "Entering"/"Leaving" records at
// level 1 with the call's arguments and status, and level-5 failure records.
// The argument text is built only when a record is written.
#include "LibraryLogger.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quon::imgstore {

// Argument text: a run of ",key=value" fields.
class ArgText {
public:
    ArgText& field(std::string_view key, std::string_view value);
    ArgText& field(std::string_view key, const char* name);      // "NULL" for null
    ArgText& field(std::string_view key, const wchar_t* name);   // UTF-8 of the name, "NULL" for null
    ArgText& field(std::string_view key, int64_t value);
    ArgText& field(std::string_view key, int value) { return field(key, static_cast<int64_t>(value)); }
    ArgText& field(std::string_view key, double value);          // as a stream writes it: 25, 12.5
    ArgText& address(std::string_view key, const void* value);   // 16 upper-case hex digits
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// Writes "thread-id=<id><args>|<message>" at the level when enabled.
void writeRecord(int level, const std::string& args, std::string_view message);
inline void writeFailure(const std::string& args, std::string_view message) { writeRecord(5, args, message); }

// ArgsFn: a callable returning the argument text (std::string).
template <typename ArgsFn>
class CallTrace {
public:
    CallTrace(const char* name, const char* file, int line, ArgsFn args)
        : name_(name), file_(file), line_(line), args_(std::move(args))
    {
        Logger& logger = libraryLogger();
        if (logger.isEnabled(1)) {
            logger_ = &logger;
            logger.log(1, header() + args_() + "|Entering " + name_);
        }
    }
    ~CallTrace()
    {
        if (logger_)
            logger_->log(1, header() + ",return=" + std::to_string(status_) + args_() + "|Leaving " + name_);
    }
    CallTrace(const CallTrace&) = delete;
    CallTrace& operator=(const CallTrace&) = delete;

    // A failure that the export reports by an error code: the status shows it.
    int32_t fail(int32_t code, std::string_view message)
    {
        record(message);
        status_ = code;
        return code;
    }
    // A failure reported by a null result or 0: the status stays 0.
    void record(std::string_view message) { writeFailure(args_(), message); }
    std::string args() const { return args_(); }

private:
    std::string header() const;

    const char* name_;
    const char* file_;
    int line_;
    ArgsFn args_;
    Logger* logger_ = nullptr;
    int32_t status_ = 0;
};

std::string traceHeader(const char* file, int line);

template <typename ArgsFn>
std::string CallTrace<ArgsFn>::header() const
{
    return traceHeader(file_, line_);
}

inline auto noArgs()
{
    return [] { return std::string(); };
}

}  // namespace quon::imgstore

// Opens the frame of an export in the current scope as `trace`. Records name
// the bare source file, never the build machine's path.
#define IMGSTORE_TRACE(name, argsLambda) \
    ::quon::imgstore::CallTrace trace(name, __FILE_NAME__, __LINE__, argsLambda)
