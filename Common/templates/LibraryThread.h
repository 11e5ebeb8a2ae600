#pragma once
// The one way a library starts a thread. An exception that leaves a thread's
// body ends the whole process (std::terminate), and a library thread runs
// beside an application that did nothing wrong; so the body runs inside a
// catch that records what escaped, once, naming the thread, and the thread
// ends as if the body had returned. No other source of an in-process library
// may start a thread: the check of what each object references
// (Common/templates/tests/object_references) allows the thread creators
// only in LibraryThread.cpp.
//
// Used like std::thread, with a name first; a thread still joinable when its
// object goes (or is assigned over) is joined, never terminates the process.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace quon::templates::platform {

class LibraryThread {
public:
    LibraryThread() noexcept = default;
    // Starts body on a new thread named name (the kernel keeps 15
    // characters). Throws std::system_error when no thread can be made.
    LibraryThread(std::string name, std::function<void()> body);
    ~LibraryThread();
    LibraryThread(LibraryThread&& other) noexcept = default;
    LibraryThread& operator=(LibraryThread&& other) noexcept;
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;

    bool joinable() const noexcept { return thread_.joinable(); }
    std::thread::id get_id() const noexcept { return thread_.get_id(); }
    std::thread::native_handle_type native_handle() { return thread_.native_handle(); }
    // Joins; on the thread itself lets it go instead (ThreadJoin.h). True when
    // the thread has ended.
    bool join();
    void detach() { thread_.detach(); }

    // Starts a thread that nobody joins.
    static void startDetached(std::string name, std::function<void()> body);

private:
    std::thread thread_;
};

// For a thread that repeats a step (a tick, a round): a step that throws, a
// named lock refused because its holder is stopped say, is recorded once
// (level 4, naming the thread), and again only after a step got through;
// the thread goes on with its next step. One object per thread.
class RepeatedStep {
public:
    explicit RepeatedStep(std::string threadName) : name_(std::move(threadName)) {}
    // Runs step; false when it threw.
    bool run(const std::function<void()>& step) noexcept;
    // Runs step; when it threw, pauses before the caller's next try, so that
    // a step that keeps failing does not spin. False when it threw.
    bool runOrPause(const std::function<void()>& step, std::chrono::milliseconds pause) noexcept;
    // Records a step that did not get through for a reason the caller knows
    // (no exception), once until a step gets through again.
    void refused(const std::string& why) noexcept;
    void succeeded() noexcept { failing_ = false; }

private:
    std::string name_;
    bool failing_ = false;
    // refused() during the step run() runs: the step did not get through,
    // although it returned.
    bool refusedInRun_ = false;
};

// Joins the thread; on the thread itself lets it go (see ThreadJoin.h).
inline bool joinUnlessSelf(LibraryThread& thread) { return thread.join(); }

// Runs body as a library thread runs it: what escapes is recorded once
// (level 5, "quon.platform", naming the thread) and goes no further.
// Returns false when something escaped.
bool runLibraryThreadBody(const std::string& name, const std::function<void()>& body) noexcept;

}  // namespace quon::templates::platform
