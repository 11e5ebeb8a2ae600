// quon_test_runtime_sweep <folder>...: removes each tree of runtime folders
// with the shared-memory blocks named after its folders.
#include "RuntimeSweep.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        quon::testing::removeRuntimeTree(argv[i]);
    return 0;
}
