// A library thread's body that throws ends that thread only, and what
// escaped is recorded once, naming the thread (without a dispatcher the
// record goes to standard error).
#include "LibraryThread.h"
#include "ThreadName.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

using quon::templates::platform::LibraryThread;
using quon::templates::platform::RepeatedStep;

namespace {

// The search goes on one character after each hit, so overlapping occurrences count too.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Not derived from std::exception, so a handler for that type alone would miss it.
struct NotAnException {
    int code;
};

}  // namespace

TEST(LibraryThread, WhatEscapesTheBodyIsRecordedOnceAndEndsTheThreadOnly)
{
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* said;
    };
    const Case cases[] = {
        {"quon-t-runtime", [] { throw std::runtime_error("the holder is stopped"); }, "the holder is stopped"},
        {"quon-t-other", [] { throw NotAnException{5}; }, "an exception of type"},
        {"quon-t-int", [] { throw 42; }, "an exception of type"},
    };
    for (const Case& c : cases) {
        // Capturing starts before the thread does, as the record may be written at any moment
        // after that.
        testing::internal::CaptureStderr();
        std::atomic<bool> ran{false};
        {
            // The thread is joined before the captured text is read, so the record is complete by
            // then.
            LibraryThread thread(c.name, [&] {
                ran = true;
                c.body();
            });
            EXPECT_TRUE(thread.join());
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ran) << c.name;
        // The name is searched with its quotes, and a count of exactly one also catches a record
        // written twice.
        EXPECT_EQ(1u, occurrences(said, std::string("\"") + c.name + "\"")) << said;
        EXPECT_NE(std::string::npos, said.find(c.said)) << said;
    }
}

TEST(LibraryThread, ABodyThatReturnsSaysNothingAndRunsUnderItsName)
{
    testing::internal::CaptureStderr();
    std::string name;
    LibraryThread thread("quon-t-named", [&] { name = quon::templates::platform::currentThreadName(); });
    // The join orders the thread's write to `name` before the read below.
    thread.join();
    EXPECT_EQ("quon-t-named", name);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(LibraryThread, AJoinableThreadAssignedOverOrDestroyedIsJoinedNotTerminated)
{
    // Declared outside the block, so the counter outlives both threads.
    std::atomic<int> ended{0};
    {
        LibraryThread thread("quon-t-a", [&] { ++ended; });
        // Assigning over a joinable std::thread calls std::terminate. Here the first thread must
        // be joined by the assignment and the second by the destructor at the block's end, which
        // makes the count 2.
        thread = LibraryThread("quon-t-b", [&] { ++ended; });
    }
    EXPECT_EQ(2, ended.load());
}

TEST(LibraryThread, ARepeatedStepThatThrowsGoesOnWithTheNextStep)
{
    // One object runs all the steps: run() answers false for a step that threw and true for one
    // that returned, and a throw does not stop later steps.
    RepeatedStep step("quon-t-steps");
    int tried = 0;
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(step.run([&] {
            ++tried;
            throw std::runtime_error("refused");
        }));
    EXPECT_TRUE(step.run([&] { ++tried; }));
    // Five throwing steps and one that returns: each was really called.
    EXPECT_EQ(6, tried);
}
