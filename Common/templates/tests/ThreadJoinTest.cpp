// A thread that its owner waits for, when the owner goes on that very thread
// (a callback freeing what runs it): joinUnlessSelf lets it go instead of
// throwing "Resource deadlock avoided", and every library joins through it.
#include "LibrarySources.h"
#include "ThreadJoin.h"
#include "LibraryThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using quon::templates::platform::joinUnlessSelf;
namespace fs = std::filesystem;

namespace {

TEST(ThreadJoin, WaitsForAnotherThreadAndLetsItsOwnGo)
{
    std::atomic<bool> ended{false};
    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        ended = true;
    });
    EXPECT_TRUE(joinUnlessSelf(other));
    EXPECT_TRUE(ended.load()) << "returned before the thread ended";
    EXPECT_FALSE(other.joinable());
    EXPECT_TRUE(joinUnlessSelf(other)) << "nothing left to join";

    // An owner freed on its own thread: the thread goes on and ends by itself.
    struct Owner {
        std::thread thread;
    };
    auto owner = std::make_shared<Owner>();
    std::atomic<int> result{-1};
    std::atomic<bool> done{false};
    std::atomic<bool> started{false};
    owner->thread = std::thread([&, owner]() mutable {
        while (!started.load())
            std::this_thread::yield();
        result = joinUnlessSelf(owner->thread) ? 1 : 0;
        owner.reset();  // the last reference: destroys a std::thread that must not be joinable
        done = true;
    });
    std::weak_ptr<Owner> watch = owner;
    owner.reset();
    started = true;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(done.load());
    EXPECT_EQ(result.load(), 0) << "on its own thread the join must let the thread go";
    EXPECT_TRUE(watch.expired());
}

// A library's threads are LibraryThreads (the object-reference check refuses
// any other), whose join is joinUnlessSelf: on its own thread it lets go.
TEST(ThreadJoin, ALibraryThreadJoinedFromItsOwnBodyIsLetGo)
{
    std::atomic<int> result{-1};
    std::atomic<bool> done{false};
    auto owner = std::make_shared<quon::templates::platform::LibraryThread>();
    std::atomic<bool> started{false};
    *owner = quon::templates::platform::LibraryThread("quon-t-self", [&, owner] {
        while (!started.load())
            std::this_thread::sleep_for(1ms);
        result = owner->join() ? 1 : 0;
        done = true;
    });
    started = true;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(done.load());
    EXPECT_EQ(result.load(), 0) << "on its own thread the join must let the thread go";
}

}  // namespace
