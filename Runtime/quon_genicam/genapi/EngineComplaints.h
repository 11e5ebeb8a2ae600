#pragma once
// The engine checks its own arguments with GLib criticals and goes on with a
// made-up result; a description that is well-formed but wrong in ways the
// engine does not check for itself reaches them. While a thread is inside an
// engine call, what GLib complains of on that thread is collected here, for
// the call to fail with it, instead of going to the process's standard
// error. Outside engine calls GLib's messages go where they went before.
#include <string>

namespace GenApi::engine {

class EngineComplaints {
public:
    EngineComplaints();
    ~EngineComplaints();
    EngineComplaints(const EngineComplaints&) = delete;
    EngineComplaints& operator=(const EngineComplaints&) = delete;

    // The first complaint (a critical or a warning), or empty.
    const std::string& First() const { return first_; }
    void Collect(const char* message);
    // Whether the calling thread's innermost collector has nothing yet
    // (true outside engine calls).
    static bool Quiet();

private:
    std::string first_;
    EngineComplaints* outer_;
};

}  // namespace GenApi::engine
