/*
 * Runs thread bodies and repeated steps so that an exception ends in a log record instead of
 * std::terminate. A LibraryThread names its new thread and passes the body to
 * runLibraryThreadBody, which turns whatever escapes into text and records it. RepeatedStep does
 * the same for one step at a time and remembers whether the last trouble was already recorded. The
 * recording helpers are noexcept and swallow their own failures.
 */
#include "LibraryThread.h"

#include "FileSizeLimit.h"
#include "Logging.h"
#include "ThreadJoin.h"
#include "ThreadName.h"

#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace quon::templates::platform {

namespace {

// Rethrows the exception being handled to learn its type, so it must be called from within a catch
// block; elsewhere the bare throw would end the process.
std::string describeEscape()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string("an exception (") + e.what() + ")";
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return std::string("an exception of type ") + (type ? type->name() : "unknown");
    }
}

void record(int level, const std::string& name, const std::string& text) noexcept
{
    try {
        using namespace tools::logging;
        Logger& logger = Logging::getLogger("quon.platform");
        // With its level disabled, a warning is dropped, while an error still goes to standard
        // error.
        if (logger.isEnabled(level))
            logger.log(level, threadRecord(",thread=" + name, text));
        else if (level >= LevelError)
            (void)limitedFprintf(stderr, "quon: %s\n", text.c_str());
    } catch (...) {
        // Nothing more can be said without memory; the thread goes on quietly.
    }
}

std::string describeCurrentEscape() noexcept
{
    // Building the text can itself run out of memory, and a throw leaving a noexcept function
    // would terminate.
    try {
        return describeEscape();
    } catch (...) {
        return "an exception";
    }
}

void recordEscape(const std::string& name, const std::string& what) noexcept
{
    // The message is built before record is entered, so record's own catch does not cover it.
    try {
        record(tools::logging::LevelError, name,
               "The library thread \"" + name + "\" ended by " + what + "; the process goes on without it");
    } catch (...) {
    }
}

}  // namespace

bool runLibraryThreadBody(const std::string& name, const std::function<void()>& body) noexcept
{
    try {
        body();
        return true;
    } catch (...) {
        recordEscape(name, describeCurrentEscape());
        return false;
    }
}

bool RepeatedStep::run(const std::function<void()>& step) noexcept
{
    // Cleared for each run: a step that calls refused() and then returns gives true here, yet
    // failing_ stays set, so the same refusal next time writes nothing.
    refusedInRun_ = false;
    try {
        step();
        // A step that said it was refused stays failing: its record is not
        // written again at the next refusal.
        if (!refusedInRun_)
            failing_ = false;
        return true;
    } catch (...) {
        refused(describeCurrentEscape());
        return false;
    }
}

bool RepeatedStep::runOrPause(const std::function<void()>& step, std::chrono::milliseconds pause) noexcept
{
    if (run(step))
        return true;
    // Reached only after a throw; a step that called refused() and returned is not paused.
    std::this_thread::sleep_for(pause);
    return false;
}

void RepeatedStep::refused(const std::string& why) noexcept
{
    refusedInRun_ = true;
    if (failing_)
        return;
    // Set before recording, so a record that fails is not tried again at the next refusal.
    failing_ = true;
    try {
        record(tools::logging::LevelWarning, name_,
               "A step of the library thread \"" + name_ + "\" did not get through (" + why +
                   "); it tries again at its next step");
    } catch (...) {
    }
}

LibraryThread::LibraryThread(std::string name, std::function<void()> body)
    : thread_([name = std::move(name), body = std::move(body)] {
          setCurrentThreadName(name);
          (void)runLibraryThreadBody(name, body);
      })
{
}

LibraryThread::~LibraryThread()
{
    (void)join();
}

LibraryThread& LibraryThread::operator=(LibraryThread&& other) noexcept
{
    // The old thread is joined first because assigning over a joinable std::thread terminates the
    // process; self-assignment must not wait for its own thread.
    if (this != &other) {
        (void)join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

bool LibraryThread::join()
{
    return joinUnlessSelf(thread_);
}

void LibraryThread::startDetached(std::string name, std::function<void()> body)
{
    // Detaching leaves the temporary without a thread, so its destructor has none to wait for.
    LibraryThread(std::move(name), std::move(body)).detach();
}

}  // namespace quon::templates::platform
