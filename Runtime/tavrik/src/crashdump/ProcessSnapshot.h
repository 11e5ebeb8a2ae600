#pragma once
// What a dump of the own process needs to know about it: its memory map, which
// pieces of it go into the dump, and its threads.
//
// Thread guarantees: reads /proc of the calling process; other threads may map
// and unmap memory meanwhile (the snapshot is then a little stale, never wrong
// enough to fault: memory is read through /proc/self/mem).
#include <cstdint>
#include <string>
#include <vector>

namespace quon::runtime::crashdump {

struct MemoryMapping {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t fileOffset = 0;
    uint64_t inode = 0;
    bool readable = false;
    bool writable = false;
    bool executable = false;
    bool shared = false;
    bool dontDump = false;  // MADV_DONTDUMP, device and PFN mappings
    bool untouched = false; // no resident or swapped page at all
    std::string path;       // file name, "[stack]", "[vdso]", ... or empty
};

// The process's mappings from /proc/self/smaps (empty when it cannot be read).
std::vector<MemoryMapping> readMemoryMap();
// Parses the text of an smaps file.
std::vector<MemoryMapping> parseSmaps(const std::string& text);

// A piece of the address space as it goes into the dump: every mapping is
// listed; only pieces with withContents carry their memory.
struct DumpPiece {
    uint64_t start = 0;
    uint64_t end = 0;
    bool readable = false;
    bool writable = false;
    bool executable = false;
    bool withContents = false;
    bool untouched = false;  // never touched: reads as zeros, written as a hole
};

struct AddressRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

// The data segments (writable load segments, .bss included) of the loaded
// modules, and the places a debugger needs to find the modules again.
struct ModuleLayout {
    std::vector<AddressRange> keptDataSegments;     // modules whose data goes into the dump
    std::vector<AddressRange> droppedDataSegments;  // every other module's
    std::vector<AddressRange> loaderList;           // the program's dynamic section
    std::vector<AddressRange> moduleHeaders;        // first page of each module: ELF header, build id
};

// True for the modules whose data segments go into the dump: the system's
// base libraries (the C library and the dynamic loader, which also holds the
// list of loaded modules) and "mididump", by file name without folder and
// extension, ignoring case.
bool isDataSegmentModule(const char* path);

ModuleLayout readModuleLayout();

// The dump's selection: private writable memory, minus the data segments of
// modules that are not selected, plus the selected modules' data segments,
// the loader list, the modules' header pages and the vDSO. Never memory marked not to be dumped.
std::vector<DumpPiece> selectDumpPieces(const std::vector<MemoryMapping>& mappings, const ModuleLayout& modules);

// Thread ids of the process (the calling thread included).
std::vector<int> listThreads();

// Registers of another thread of this process that can be had without a
// debugger: the stack and instruction pointers (and the system-call number and
// arguments) of a thread that sleeps in the kernel, from
// /proc/self/task/<tid>/syscall. False for a running thread.
struct BlockedThreadState {
    int64_t syscallNumber = -1;  // -1: not inside a system call
    uint64_t arguments[6] = {};
    uint64_t stackPointer = 0;
    uint64_t instructionPointer = 0;
};
bool readBlockedThreadState(int tid, BlockedThreadState& state);
bool parseSyscallLine(const std::string& line, BlockedThreadState& state);

// Whole contents of a small /proc file (empty on failure).
std::string readProcFile(const char* path);

}  // namespace quon::runtime::crashdump
