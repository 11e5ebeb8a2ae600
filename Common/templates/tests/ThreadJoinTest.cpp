// A thread that its owner waits for, when the owner goes on that very thread
// (a callback freeing what runs it): joinUnlessSelf lets it go instead of
// throwing "Resource deadlock avoided", and every library joins through it.
#include "LibrarySources.h"
#include "ThreadJoin.h"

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

// Every std::thread of a library is joined through joinUnlessSelf: a plain
// join() may be the thread waiting for itself.
TEST(ThreadJoin, NoLibraryJoinsAThreadDirectly)
{
    const std::vector<fs::path> files = quon::testing::librarySources(QUON_SOURCE_DIR, "ThreadJoin.h");
    ASSERT_GT(files.size(), 100u) << QUON_SOURCE_DIR;
    std::set<std::string> names;
    const std::regex declaration(R"(std::(?:unique_ptr<std::)?thread>?\s+(\w+)\s*[;{=(])");
    std::vector<std::string> texts;
    for (const auto& file : files) {
        texts.push_back(quon::testing::contentsOf(file));
        std::istringstream lines(texts.back());
        std::string line;
        while (std::getline(lines, line))
            if (line.find("std::thread") != std::string::npos)
                for (std::sregex_iterator m(line.begin(), line.end(), declaration), e; m != e; ++m)
                    names.insert((*m)[1]);
    }
    ASSERT_TRUE(names.count("apcThread")) << "the scan no longer finds the threads";
    std::string alternatives;
    for (const auto& name : names)
        alternatives += (alternatives.empty() ? "" : "|") + name;
    const std::regex plainJoin("\\b(" + alternatives + R"()(\.|->)join\(\))");
    std::vector<std::string> found;
    for (size_t i = 0; i < files.size(); ++i) {
        if (texts[i].find("join()") == std::string::npos)
            continue;
        std::istringstream lines(texts[i]);
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number)
            if (std::regex_search(line, plainJoin))
                found.push_back(files[i].string() + ":" + std::to_string(number) + ": " + line);
    }
    std::string report;
    for (const auto& f : found)
        report += f + "\n";
    EXPECT_TRUE(found.empty()) << "join through quon::templates::platform::joinUnlessSelf:\n" << report;
}

}  // namespace
