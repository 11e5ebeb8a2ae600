/*
 * Turns what the kernel and the dynamic loader report about the running process into the input of
 * a core dump. The text of /proc/self/smaps is parsed into mappings, and dl_iterate_phdr sorts the
 * modules' segments into kept, dropped, loader-list and header ranges. selectDumpPieces lays these
 * ranges over the mappings, cuts each mapping at their page edges and decides per piece whether
 * its memory is carried. Thread ids and the registers of sleeping threads come separately from
 * /proc/self/task. The parsers and the selection work on their arguments alone, so they can be run
 * on made-up input.
 */
#include "crashdump/ProcessSnapshot.h"
#include "FileOpen.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <sstream>
#include <unistd.h>

namespace quon::runtime::crashdump {
namespace {

constexpr uint64_t pageSize = 4096;

// The masks need a page size that is a power of two. 0x12800 goes down to 0x12000 and up to
// 0x13000; an aligned address stays as it is.
uint64_t pageDown(uint64_t address) { return address & ~(pageSize - 1); }
uint64_t pageUp(uint64_t address) { return (address + pageSize - 1) & ~(pageSize - 1); }

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "start-end perms offset dev inode [path]"
bool parseMappingHeader(const std::string& line, MemoryMapping& mapping)
{
    char* end = nullptr;
    const char* text = line.c_str();
    mapping.start = std::strtoull(text, &end, 16);
    if (*end != '-')
        return false;
    mapping.end = std::strtoull(end + 1, &end, 16);
    if (*end != ' ' || mapping.end < mapping.start)
        return false;
    const char* perms = end + 1;
    // Four permission letters and the blank after them must be there, or perms + 5 below would
    // point past the end of the text.
    if (std::strlen(perms) < 5)
        return false;
    mapping.readable = perms[0] == 'r';
    mapping.writable = perms[1] == 'w';
    mapping.executable = perms[2] == 'x';
    mapping.shared = perms[3] == 's';
    std::istringstream rest(perms + 5);
    std::string offset, device;
    rest >> offset >> device >> mapping.inode;
    if (!rest)
        return false;
    mapping.fileOffset = std::strtoull(offset.c_str(), nullptr, 16);
    std::string path;
    // The rest of the line is taken whole, so a path may hold blanks; only the padding before it
    // is cut.
    std::getline(rest, path);
    const size_t first = path.find_first_not_of(' ');
    mapping.path = first == std::string::npos ? std::string() : path.substr(first);
    return true;
}

uint64_t kilobytesField(const std::string& line)
{
    return std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
}

struct PhdrScan {
    ModuleLayout layout;
    bool first = true;
    std::string programPath;
};

int collectModule(struct dl_phdr_info* info, size_t, void* data)
{
    auto& scan = *static_cast<PhdrScan*>(data);
    // dl_iterate_phdr reports the program itself first, with an empty name under glibc, so its
    // path comes from the /proc/self/exe link read beforehand.
    const bool program = scan.first;
    scan.first = false;
    const char* path = program ? scan.programPath.c_str() : info->dlpi_name;
    const bool keep = isDataSegmentModule(path);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        const AddressRange range{info->dlpi_addr + header.p_vaddr, info->dlpi_addr + header.p_vaddr + header.p_memsz};
        if (range.end <= range.start)
            continue;
        // The load segment at file offset 0 starts with the ELF header. A one-byte range is
        // enough, as inside and addBoundaries widen it to its page. The check stands apart from
        // the chain below, so a writable segment at offset 0 lands in both lists.
        if (header.p_type == PT_LOAD && header.p_offset == 0)
            scan.layout.moduleHeaders.push_back({range.start, range.start + 1});
        if (header.p_type == PT_LOAD && (header.p_flags & PF_W))
            (keep ? scan.layout.keptDataSegments : scan.layout.droppedDataSegments).push_back(range);
        else if (header.p_type == PT_DYNAMIC && program)
            scan.layout.loaderList.push_back(range);
    }
    return 0;
}

// The pieces are cut at these same widened edges, so a piece lies either wholly in a widened range
// or wholly outside it, and testing for containment is enough.
bool inside(const std::vector<AddressRange>& ranges, uint64_t start, uint64_t end)
{
    for (const AddressRange& r : ranges)
        if (pageDown(r.start) <= start && end <= pageUp(r.end))
            return true;
    return false;
}

void addBoundaries(const std::vector<AddressRange>& ranges, uint64_t start, uint64_t end,
                   std::vector<uint64_t>& cuts)
{
    for (const AddressRange& r : ranges)
        for (uint64_t cut : {pageDown(r.start), pageUp(r.end)})
            if (cut > start && cut < end)
                cuts.push_back(cut);
}

}  // namespace

std::string readProcFile(const char* path)
{
    std::string text;
    const int fd = quon::templates::platform::openKernelFile(path);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

std::vector<MemoryMapping> parseSmaps(const std::string& text)
{
    std::vector<MemoryMapping> mappings;
    std::istringstream lines(text);
    std::string line;
    uint64_t presentKb = 0;
    // The Rss and Swap lines follow their mapping's header, so its untouched flag can be set only
    // at the next header or the end of the text. 8 kB resident and 0 kB swapped add up to 8:
    // touched.
    auto closeMapping = [&] {
        if (!mappings.empty())
            mappings.back().untouched = presentKb == 0;
        presentKb = 0;
    };
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        if (!key.empty() && key.back() == ':') {
            if (mappings.empty())
                continue;
            if (key == "Rss:" || key == "Swap:")
                presentKb += kilobytesField(line);
            else if (key == "VmFlags:") {
                // substr throws when asked to start past the end, so a VmFlags line without a
                // blank starts at line.size() and yields no flags.
                std::istringstream flags(line.substr(space == std::string::npos ? line.size() : space));
                std::string flag;
                while (flags >> flag)
                    if (flag == "dd" || flag == "io" || flag == "pf")
                        mappings.back().dontDump = true;
            }
            continue;
        }
        MemoryMapping mapping;
        if (!parseMappingHeader(line, mapping))
            continue;
        closeMapping();
        mappings.push_back(std::move(mapping));
    }
    closeMapping();
    return mappings;
}

std::vector<MemoryMapping> readMemoryMap() { return parseSmaps(readProcFile("/proc/self/smaps")); }

bool isDataSegmentModule(const char* path)
{
    if (!path || !*path)
        return false;
    std::string name = path;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // "libc.so.6" → "libc"; otherwise the last extension goes. Case does not matter.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // A ".so" counts only at the end or before a dot. "libcrypt.so.1" becomes "libcrypt", which
    // the exact comparison below refuses; "mididump.exe" loses its extension in the other branch.
    const size_t so = name.find(".so");
    if (so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.'))
        name.erase(so);
    else if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    for (const char* selected : {"mididump", "libc", "ld-linux-x86-64"})
        if (name == selected)
            return true;
    return false;
}

ModuleLayout readModuleLayout()
{
    PhdrScan scan;
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    // readlink writes no terminator, so its length bounds the copy. On failure the path stays
    // empty and the program's data segments count as dropped.
    if (length > 0)
        scan.programPath.assign(program, static_cast<size_t>(length));
    dl_iterate_phdr(collectModule, &scan);
    return scan.layout;
}

std::vector<DumpPiece> selectDumpPieces(const std::vector<MemoryMapping>& mappings, const ModuleLayout& modules)
{
    std::vector<DumpPiece> pieces;
    for (const MemoryMapping& m : mappings) {
        if (m.path == "[vsyscall]")
            continue;  // the kernel's page above user space; not part of the process
        const bool privateData = m.readable && m.writable && !m.shared;
        const bool eligible = !m.dontDump && m.readable && (privateData || m.path == "[vdso]");
        std::vector<uint64_t> cuts{m.start, m.end};
        addBoundaries(modules.keptDataSegments, m.start, m.end, cuts);
        addBoundaries(modules.loaderList, m.start, m.end, cuts);
        addBoundaries(modules.moduleHeaders, m.start, m.end, cuts);
        addBoundaries(modules.droppedDataSegments, m.start, m.end, cuts);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            const uint64_t start = cuts[i], end = cuts[i + 1];
            const bool forced = inside(modules.keptDataSegments, start, end) ||
                                inside(modules.loaderList, start, end) || inside(modules.moduleHeaders, start, end);
            const bool dropped = inside(modules.droppedDataSegments, start, end);
            DumpPiece piece{start, end, m.readable, m.writable, m.executable, false, m.untouched};
            // Unreadable or dontDump memory is left out first; then a forced range wins over a
            // dropped one. With a dropped range 0x12800-0x15800 and a loader list at
            // 0x12900-0x12A00, the readable page at 0x12000 lies in both and keeps its contents,
            // while 0x13000-0x15000 loses them.
            piece.withContents = !m.dontDump && m.readable && (forced || (eligible && !dropped));
            // i > 0 limits joining to pieces of one mapping, so the untouched flag holds for the
            // whole joined piece.
            if (!pieces.empty() && pieces.back().end == start && pieces.back().readable == piece.readable &&
                pieces.back().writable == piece.writable && pieces.back().executable == piece.executable &&
                pieces.back().withContents == piece.withContents && i > 0)
                pieces.back().end = end;
            else
                pieces.push_back(piece);
        }
    }
    return pieces;
}

std::vector<int> listThreads()
{
    std::vector<int> threads;
    DIR* directory = opendir("/proc/self/task");
    if (!directory)
        return threads;
    while (const dirent* entry = readdir(directory)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && tid > 0)
            threads.push_back(static_cast<int>(tid));
    }
    closedir(directory);
    std::sort(threads.begin(), threads.end());
    return threads;
}

bool parseSyscallLine(const std::string& line, BlockedThreadState& state)
{
    std::istringstream words(line);
    std::vector<std::string> fields;
    std::string word;
    while (words >> word)
        fields.push_back(word);
    if (fields.empty() || fields[0] == "running")
        return false;
    char* end = nullptr;
    const long long number = std::strtoll(fields[0].c_str(), &end, 10);
    if (*end != '\0')
        return false;
    // "12" is refused for its missing prefix, "0x" alone because strtoull stops at the x, and a
    // value over 64 bits through errno, which is cleared first because strtoull does not reset it
    // on success.
    auto hex = [](const std::string& text, uint64_t& value) {
        char* stop = nullptr;
        errno = 0;
        value = std::strtoull(text.c_str(), &stop, 16);
        return startsWith(text, "0x") && *stop == '\0' && errno == 0;
    };
    state = BlockedThreadState{};
    state.syscallNumber = number;
    size_t next = 1;
    // Inside a system call the line has 9 fields: number, six arguments, stack and instruction
    // pointer. Outside one it has 3, so next ends at 7 or stays at 1, the stack pointer's index
    // either way.
    if (number >= 0) {
        if (fields.size() != 9)
            return false;
        for (uint64_t& argument : state.arguments)
            if (!hex(fields[next++], argument))
                return false;
    } else if (fields.size() != 3) {
        return false;
    }
    return hex(fields[next], state.stackPointer) && hex(fields[next + 1], state.instructionPointer);
}

bool readBlockedThreadState(int tid, BlockedThreadState& state)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    return parseSyscallLine(readProcFile(path.c_str()), state);
}

}  // namespace quon::runtime::crashdump
