// quon_test_runtime_sweep <root>...: removes the tests' runtime folders below
// each root, with the shared-memory blocks named after them.
#include "RuntimeSweep.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        quon::testing::sweepTestRuntimeRoot(argv[i]);
    return 0;
}
