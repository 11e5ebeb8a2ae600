// A NUMA library of a two-node machine, with the functions the runtime
// looks up by name. Memory comes from the C heap.
#include <cstddef>
#include <cstdlib>

extern "C" {
__attribute__((visibility("default"))) int numa_available() { return 0; }
__attribute__((visibility("default"))) int numa_max_node() { return 1; }
__attribute__((visibility("default"))) void* numa_alloc_onnode(size_t size, int) { return std::malloc(size); }
__attribute__((visibility("default"))) void numa_free(void* start, size_t) { std::free(start); }
}
