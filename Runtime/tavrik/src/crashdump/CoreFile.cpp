/*
 * Turns a CoreDumpInput into an x86-64 ELF core file of the process it runs in, writing by offset
 * to a descriptor the caller keeps open. The two registersFrom functions produce the thread
 * records beforehand; writeCoreFile then builds the notes in memory first, because their size
 * decides where the data after them starts. Memory contents come through /proc/self/mem instead of
 * pointers, so a range that has gone gives a failed read, not a second fault. Pages of zeros are
 * skipped and a final truncate sets the length. Write errors travel up as errno values, with 0 for
 * success.
 */
#include "crashdump/CoreFile.h"
#include "FileOpen.h"

#include "FileSizeLimit.h"

#include <algorithm>
#include <asm/prctl.h>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <sys/procfs.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quon::runtime::crashdump {
namespace {

constexpr uint64_t pageSize = 4096;
// Must stay a multiple of pageSize: copyPiece and readOwnMemory walk the buffer in whole pages.
constexpr size_t copyChunk = 1 << 20;

// The alignment must be a power of two, since the mask clears the low bits. alignUp(13, 4) is 16 &
// ~3 = 16, and a value already aligned stays as it is.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Selector values when the context carries none (user code and stack segment).
constexpr uint64_t userCodeSelector = 0x33;
constexpr uint64_t userStackSelector = 0x2b;

void appendNote(std::vector<uint8_t>& notes, uint32_t type, const void* data, size_t size)
{
    // The array includes the terminating zero, so n_namesz is 5 and the name takes 8 bytes once
    // padded. The sizes in the header are the unpadded ones; a reader rounds them up itself.
    static const char name[] = "CORE";
    Elf64_Nhdr header{};
    header.n_namesz = sizeof name;
    header.n_descsz = static_cast<Elf64_Word>(size);
    header.n_type = type;
    auto append = [&](const void* bytes, size_t count) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        notes.insert(notes.end(), p, p + count);
        // Padding follows the total size of the vector, not of this item. That works because each
        // earlier append also ended on a multiple of 4.
        notes.resize(alignUp(notes.size(), 4), 0);
    };
    append(&header, sizeof header);
    append(name, sizeof name);
    append(data, size);
}

// A null signal leaves the signal fields zero. pr_pid carries the thread's id, while the parent,
// group and session ids are those of the process and repeat in each thread's note.
void appendThreadStatus(std::vector<uint8_t>& notes, const ThreadRegisters& thread, const siginfo_t* signal)
{
    elf_prstatus status{};
    if (signal) {
        status.pr_info.si_signo = signal->si_signo;
        status.pr_info.si_code = signal->si_code;
        status.pr_info.si_errno = signal->si_errno;
        status.pr_cursig = static_cast<short>(signal->si_signo);
    }
    status.pr_pid = thread.tid;
    status.pr_ppid = getppid();
    status.pr_pgrp = getpgrp();
    status.pr_sid = getsid(0);
    // The two register types are different declarations of the same block, so the bytes are copied
    // whole; a size mismatch must stop the build.
    static_assert(sizeof status.pr_reg == sizeof thread.regs);
    std::memcpy(&status.pr_reg, &thread.regs, sizeof thread.regs);
    status.pr_fpvalid = thread.hasFloatingPoint ? 1 : 0;
    appendNote(notes, NT_PRSTATUS, &status, sizeof status);
}

void appendProcessInfo(std::vector<uint8_t>& notes)
{
    elf_prpsinfo info{};
    info.pr_sname = 'R';
    // -1 is a valid nice value as well as the error result, so errno is cleared first and decides
    // which one it was.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    info.pr_nice = static_cast<char>(errno == 0 ? nice : 0);
    info.pr_uid = getuid();
    info.pr_gid = getgid();
    info.pr_pid = getpid();
    info.pr_ppid = getppid();
    info.pr_pgrp = getpgrp();
    info.pr_sid = getsid(0);
    std::string name = readProcFile("/proc/self/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    // One byte less than the field: info starts zeroed, so a name cut short still ends in a zero.
    // The argument string below relies on the same.
    std::strncpy(info.pr_fname, name.c_str(), sizeof info.pr_fname - 1);
    std::string arguments = readProcFile("/proc/self/cmdline");
    // The arguments are separated and ended by zero bytes. Those at the end go first, or they
    // would become trailing blanks: "a\0b\0" turns into "a b".
    while (!arguments.empty() && arguments.back() == '\0')
        arguments.pop_back();
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    std::strncpy(info.pr_psargs, arguments.c_str(), sizeof info.pr_psargs - 1);
    appendNote(notes, NT_PRPSINFO, &info, sizeof info);
}

// The mapped files: count, page size, (start, end, offset in pages) per
// mapping, then their names.
void appendMappedFiles(std::vector<uint8_t>& notes, const std::vector<MemoryMapping>& mappings)
{
    // words[0] is the mapping count, raised as entries are accepted, so it counts the kept
    // mappings and not the size of the input.
    std::vector<uint64_t> words{0, pageSize};
    std::string names;
    for (const MemoryMapping& m : mappings) {
        // Leaves out anonymous memory and entries without an absolute path, such as the heap or
        // stack. Skipping happens before either list grows, because names match their address
        // triples by position alone.
        if (m.inode == 0 || m.path.empty() || m.path[0] != '/')
            continue;
        words.insert(words.end(), {m.start, m.end, m.fileOffset / pageSize});
        names.append(m.path).push_back('\0');
        ++words[0];
    }
    std::vector<uint8_t> data(words.size() * sizeof(uint64_t) + names.size());
    std::memcpy(data.data(), words.data(), words.size() * sizeof(uint64_t));
    std::memcpy(data.data() + words.size() * sizeof(uint64_t), names.data(), names.size());
    appendNote(notes, NT_FILE, data.data(), data.size());
}

// Without threads the result is empty; writeCoreFile then still emits the note header, with a file
// size of 0.
std::vector<uint8_t> buildNotes(const CoreDumpInput& input)
{
    std::vector<uint8_t> notes;
    if (input.threads.empty())
        return notes;
    // The order a debugger expects: the faulting thread's status, the process,
    // then that thread's floating-point state, then the other threads.
    const ThreadRegisters& faulting = input.threads.front();
    appendThreadStatus(notes, faulting, &input.signal);
    appendProcessInfo(notes);
    appendNote(notes, NT_SIGINFO, &input.signal, sizeof input.signal);
    const std::string auxv = readProcFile("/proc/self/auxv");
    if (!auxv.empty())
        appendNote(notes, NT_AUXV, auxv.data(), auxv.size());
    appendMappedFiles(notes, input.mappings);
    if (faulting.hasFloatingPoint)
        appendNote(notes, NT_FPREGSET, &faulting.floatingPoint, sizeof faulting.floatingPoint);
    for (size_t i = 1; i < input.threads.size(); ++i) {
        // Every thread names the signal of the dump, as in the kernel's dumps
        // (a debugger takes the signal of the last thread it reads).
        appendThreadStatus(notes, input.threads[i], &input.signal);
        // A floating-point note carries no thread id. It belongs to the status note before it, so
        // it must be added before the next thread's status.
        if (input.threads[i].hasFloatingPoint)
            appendNote(notes, NT_FPREGSET, &input.threads[i].floatingPoint, sizeof input.threads[i].floatingPoint);
    }
    return notes;
}

// Returns 0 or the errno value. A short write continues from where it stopped, an interrupted one
// is repeated, and a size of 0 succeeds without a system call.
int writeAll(int fd, const void* data, size_t size, uint64_t offset)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Past the file-size limit: EFBIG, not the signal that would end the
        // process while its dump is written.
        const ssize_t done = quon::templates::platform::limitedPwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += done;
        size -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return 0;
}

// Reads a full page, so the caller must have that many bytes left.
bool isZeroPage(const uint8_t* page)
{
    static const uint8_t zeros[pageSize] = {};
    return std::memcmp(page, zeros, pageSize) == 0;
}

// Reads [address, address + size) of the own process; unreadable pages (unmapped
// meanwhile, guard pages) read as zeros.
void readOwnMemory(int memory, uint64_t address, uint8_t* buffer, size_t size)
{
    // The whole chunk is tried with one call. If it comes back short, the pages are read one by
    // one, so an unreadable page costs only its own contents. The size must be a multiple of
    // pageSize, because both the retry and the zero fill handle whole pages.
    const ssize_t got = pread(memory, buffer, size, static_cast<off_t>(address));
    if (got == static_cast<ssize_t>(size))
        return;
    for (size_t done = 0; done < size; done += pageSize) {
        const ssize_t page = pread(memory, buffer + done, pageSize, static_cast<off_t>(address + done));
        if (page != static_cast<ssize_t>(pageSize))
            std::memset(buffer + done, 0, pageSize);
    }
}

// Copies a piece of memory into the file; pages of zeros stay holes.
int copyPiece(int fd, int memory, const DumpPiece& piece, uint64_t fileOffset, std::vector<uint8_t>& buffer)
{
    for (uint64_t address = piece.start; address < piece.end; address += copyChunk) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(copyChunk, piece.end - address));
        readOwnMemory(memory, address, buffer.data(), size);
        // runStart marks the first page not yet written. With pages data, data, zero, data, the
        // zero page at 8192 writes bytes 0 to 8192 and moves runStart to 12288; the end at 16384
        // writes the rest.
        size_t runStart = 0;
        // The extra pass at page == size writes out a run that reaches the end of the chunk. `end`
        // is tested before isZeroPage, which would otherwise read beyond the data.
        for (size_t page = 0; page <= size; page += pageSize) {
            const bool end = page == size;
            if (!end && !isZeroPage(buffer.data() + page))
                continue;
            if (page > runStart)
                if (int error = writeAll(fd, buffer.data() + runStart, page - runStart,
                                         fileOffset + (address - piece.start) + runStart))
                    return error;
            runStart = page + pageSize;
        }
    }
    return 0;
}

}  // namespace

ThreadRegisters registersFromSignalContext(int tid, const ucontext_t& context)
{
    ThreadRegisters thread;
    thread.tid = tid;
    // Copied one by one because the signal context orders its registers differently from
    // user_regs_struct.
    const greg_t* g = context.uc_mcontext.gregs;
    user_regs_struct& r = thread.regs;
    r.r15 = g[REG_R15];
    r.r14 = g[REG_R14];
    r.r13 = g[REG_R13];
    r.r12 = g[REG_R12];
    r.rbp = g[REG_RBP];
    r.rbx = g[REG_RBX];
    r.r11 = g[REG_R11];
    r.r10 = g[REG_R10];
    r.r9 = g[REG_R9];
    r.r8 = g[REG_R8];
    r.rax = g[REG_RAX];
    r.rcx = g[REG_RCX];
    r.rdx = g[REG_RDX];
    r.rsi = g[REG_RSI];
    r.rdi = g[REG_RDI];
    r.orig_rax = ~0ull;  // not inside a system call
    r.rip = g[REG_RIP];
    r.eflags = g[REG_EFL];
    r.rsp = g[REG_RSP];
    // cs, gs, fs and (on newer kernels) ss, 16 bits each.
    const uint64_t selectors = static_cast<uint64_t>(g[REG_CSGSFS]);
    // For 0x002b000000000033 this gives cs 0x33, gs 0, fs 0 and ss 0x2b. A zero cs or ss counts as
    // not supplied and takes the default; a zero gs or fs is kept as it is.
    r.cs = (selectors & 0xFFFF) ? (selectors & 0xFFFF) : userCodeSelector;
    r.gs = (selectors >> 16) & 0xFFFF;
    r.fs = (selectors >> 32) & 0xFFFF;
    r.ss = (selectors >> 48) ? (selectors >> 48) : userStackSelector;
    // The signal context has no fs base, so the kernel is asked for the calling thread's. If that
    // fails, the field stays 0.
    unsigned long fsBase = 0;
    if (syscall(SYS_arch_prctl, ARCH_GET_FS, &fsBase) == 0)
        r.fs_base = fsBase;
    // Without saved floating-point state the flag stays false, and buildNotes leaves out the note
    // instead of writing zeros as if they were real values.
    if (context.uc_mcontext.fpregs) {
        static_assert(sizeof thread.floatingPoint == sizeof *context.uc_mcontext.fpregs);
        std::memcpy(&thread.floatingPoint, context.uc_mcontext.fpregs, sizeof thread.floatingPoint);
        thread.hasFloatingPoint = true;
    }
    return thread;
}

ThreadRegisters registersFromBlockedThread(int tid, const BlockedThreadState& state)
{
    // Registers not set below stay zero, among them rbx, rbp and r12 to r15, so a debugger must
    // unwind this thread from rsp and rip. hasFloatingPoint stays false too.
    ThreadRegisters thread;
    thread.tid = tid;
    user_regs_struct& r = thread.regs;
    r.rsp = state.stackPointer;
    r.rip = state.instructionPointer;
    r.cs = userCodeSelector;
    r.ss = userStackSelector;
    // A negative number such as -1 becomes all ones here, the same mark for "not in a system call"
    // that the signal-context version sets.
    r.orig_rax = static_cast<uint64_t>(state.syscallNumber);
    if (state.syscallNumber >= 0) {
        // The system-call registers as the kernel saw them at entry.
        r.rax = static_cast<uint64_t>(-ENOSYS);
        r.rdi = state.arguments[0];
        r.rsi = state.arguments[1];
        r.rdx = state.arguments[2];
        // The fourth argument is in r10, not rcx as in an ordinary function call, because the
        // syscall instruction overwrites rcx.
        r.r10 = state.arguments[3];
        r.r8 = state.arguments[4];
        r.r9 = state.arguments[5];
    }
    return thread;
}

int writeCoreFile(int fd, const CoreDumpInput& input)
{
    const std::vector<uint8_t> notes = buildNotes(input);
    const size_t loadCount = input.pieces.size();
    const size_t headerCount = loadCount + 1;
    // e_phnum has 16 bits and PN_XNUM (0xffff) is reserved as a marker, so a count equal to it
    // needs the extended form as well. The real count then goes into sh_info of a single section
    // header.
    const bool extendedCount = headerCount >= PN_XNUM;

    // With 3 pieces there are 4 headers, so the notes start at 64 + 4 * 56 = 288. If they take
    // 1000 bytes, they end at 1288 and the memory contents start at 4096.
    const uint64_t headersEnd = sizeof(Elf64_Ehdr) + headerCount * sizeof(Elf64_Phdr);
    const uint64_t notesOffset = headersEnd;
    const uint64_t sectionOffset = alignUp(notesOffset + notes.size(), 8);
    const uint64_t metadataEnd = sectionOffset + (extendedCount ? sizeof(Elf64_Shdr) : 0);
    const uint64_t dataOffset = alignUp(metadataEnd, pageSize);

    Elf64_Ehdr elf{};
    std::memcpy(elf.e_ident, ELFMAG, SELFMAG);
    elf.e_ident[EI_CLASS] = ELFCLASS64;
    elf.e_ident[EI_DATA] = ELFDATA2LSB;
    elf.e_ident[EI_VERSION] = EV_CURRENT;
    elf.e_ident[EI_OSABI] = ELFOSABI_NONE;
    elf.e_type = ET_CORE;
    elf.e_machine = EM_X86_64;
    elf.e_version = EV_CURRENT;
    elf.e_phoff = sizeof(Elf64_Ehdr);
    elf.e_ehsize = sizeof(Elf64_Ehdr);
    elf.e_phentsize = sizeof(Elf64_Phdr);
    elf.e_phnum = extendedCount ? PN_XNUM : static_cast<Elf64_Half>(headerCount);
    if (extendedCount) {
        elf.e_shoff = sectionOffset;
        elf.e_shentsize = sizeof(Elf64_Shdr);
        elf.e_shnum = 1;
    }

    std::vector<Elf64_Phdr> headers(headerCount);
    headers[0].p_type = PT_NOTE;
    headers[0].p_offset = notesOffset;
    headers[0].p_filesz = notes.size();
    headers[0].p_align = 4;
    // Grows by the file size of each piece and ends up as the full length of the file, which the
    // truncate at the end uses.
    uint64_t offset = dataOffset;
    for (size_t i = 0; i < loadCount; ++i) {
        const DumpPiece& piece = input.pieces[i];
        Elf64_Phdr& h = headers[i + 1];
        h.p_type = PT_LOAD;
        h.p_flags = (piece.readable ? PF_R : 0) | (piece.writable ? PF_W : 0) | (piece.executable ? PF_X : 0);
        h.p_offset = offset;
        h.p_vaddr = piece.start;
        h.p_memsz = piece.end - piece.start;
        // A piece without contents keeps its address range but takes no room in the file, so a
        // debugger can tell "not saved" from "not mapped".
        h.p_filesz = piece.withContents ? h.p_memsz : 0;
        h.p_align = pageSize;
        offset += h.p_filesz;
    }

    if (int error = writeAll(fd, &elf, sizeof elf, 0))
        return error;
    if (int error = writeAll(fd, headers.data(), headers.size() * sizeof(Elf64_Phdr), elf.e_phoff))
        return error;
    if (int error = writeAll(fd, notes.data(), notes.size(), notesOffset))
        return error;
    if (extendedCount) {
        Elf64_Shdr section{};
        section.sh_info = static_cast<Elf64_Word>(headerCount);
        if (int error = writeAll(fd, &section, sizeof section, sectionOffset))
            return error;
    }

    const int memory = quon::templates::platform::openKernelFile("/proc/self/mem");
    if (memory < 0)
        return errno;
    std::vector<uint8_t> buffer(copyChunk);
    int error = 0;
    for (size_t i = 0; i < loadCount && !error; ++i) {
        const DumpPiece& piece = input.pieces[i];
        // An untouched piece still has its full p_filesz in the header. Nothing is written for it,
        // and its range reads as zeros from the hole.
        if (piece.withContents && !piece.untouched)
            error = copyPiece(fd, memory, piece, headers[i + 1].p_offset, buffer);
    }
    close(memory);
    // Trailing zero pages were skipped: the file still has its full length.
    if (!error && quon::templates::platform::limitedFtruncate(fd, static_cast<off_t>(offset)) != 0)
        error = errno;
    return error;
}

}  // namespace quon::runtime::crashdump
