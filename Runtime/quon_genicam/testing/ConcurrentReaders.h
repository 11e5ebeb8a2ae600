#pragma once
// Two readers of one port at once: each runs its read a number of times and
// counts the answers that were not its own (a failure counts as one).
#include <array>
#include <functional>
#include <thread>

namespace quon::genicam::testing {

// read: true when the call succeeded with the answer its request asked for.
inline std::array<int, 2> wrongAnswersOfTwoReaders(const std::function<bool()>& first,
                                                   const std::function<bool()>& second, int rounds)
{
    std::array<int, 2> wrong{};
    auto run = [&](const std::function<bool()>& read, int& count) {
        for (int i = 0; i < rounds; ++i)
            if (!read())
                ++count;
    };
    std::thread a(run, std::cref(first), std::ref(wrong[0]));
    std::thread b(run, std::cref(second), std::ref(wrong[1]));
    a.join();
    b.join();
    return wrong;
}

}  // namespace quon::genicam::testing
