// The simulated board's process-wide registries start empty in a fork child:
// the child opens its boards afresh (the parent's blocks are the parent's),
// and finds none of its parent's devices.
#include "Board.h"
#include "PerProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

int statusOf(pid_t child)
{
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PerProcess, AForkChildStartsWithAnEmptyRegistryAndTheParentKeepsItsOwn)
{
    static quon::sim::PerProcess<int> registry;
    int* parents = &registry.get();
    *parents = 7;
    EXPECT_EQ(&registry.get(), parents) << "one registry per process";
    const pid_t child = ::fork();
    if (child == 0) {
        const int* own = &registry.get();
        ::_exit(own != parents && *own == 0 && &registry.get() == own ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(statusOf(child), 0);
    EXPECT_EQ(&registry.get(), parents);
    EXPECT_EQ(*parents, 7);
}

TEST(PerProcess, AForkChildOpensTheBoardAfresh)
{
    quon::sim::Board* parents = quon::sim::Board::open(0);
    ASSERT_NE(parents, nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        quon::sim::Board* own = quon::sim::Board::open(0);
        // The same board (one shared state), through a block of the child's own.
        ::_exit(own && own != parents && own->state().magic == parents->state().magic &&
                        quon::sim::Board::open(0) == own
                    ? 0
                    : 1);
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(statusOf(child), 0);
    EXPECT_EQ(quon::sim::Board::open(0), parents);
}

}  // namespace
