// The crash dump on request: an ELF core file of the running test process that
// holds the calling thread's registers at the provoked fault, its stack, the
// private memory and the selected modules' data, and that gdb opens at this
// test's function. The file is created safely; the process carries on.
#include "ChildProcess.h"
#include "CommandOutput.h"
#include "DiskFailures.h"
#include "OutputAtLimit.h"
#include "OutsideProgram.h"
#include "TempDir.h"
#include "crashdump/CrashDump.h"
#include "crashdump/ProcessSnapshot.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <sys/procfs.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quon::runtime;
namespace fs = std::filesystem;

namespace {

// ---- Reading a core file back ------------------------------------------------

struct Note {
    uint32_t type;
    std::string name;
    std::vector<uint8_t> data;
};

struct CoreFile {
    std::vector<uint8_t> bytes;
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> segments;
    std::vector<Note> notes;

    explicit CoreFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        bytes.resize(fs::file_size(path));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (bytes.size() < sizeof header)
            return;
        std::memcpy(&header, bytes.data(), sizeof header);
        for (int i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr h;
            std::memcpy(&h, bytes.data() + header.e_phoff + i * sizeof h, sizeof h);
            segments.push_back(h);
        }
        for (const Elf64_Phdr& h : segments)
            if (h.p_type == PT_NOTE)
                readNotes(h.p_offset, h.p_filesz);
    }

    void readNotes(uint64_t offset, uint64_t size)
    {
        uint64_t at = offset;
        while (at + sizeof(Elf64_Nhdr) <= offset + size) {
            Elf64_Nhdr n;
            std::memcpy(&n, bytes.data() + at, sizeof n);
            at += sizeof n;
            Note note{n.n_type, std::string(reinterpret_cast<const char*>(bytes.data() + at), n.n_namesz ? n.n_namesz - 1 : 0), {}};
            at += (n.n_namesz + 3) & ~3u;
            note.data.assign(bytes.data() + at, bytes.data() + at + n.n_descsz);
            at += (n.n_descsz + 3) & ~3u;
            notes.push_back(std::move(note));
        }
    }

    std::vector<const Note*> notesOf(uint32_t type) const
    {
        std::vector<const Note*> found;
        for (const Note& n : notes)
            if (n.type == type)
                found.push_back(&n);
        return found;
    }

    // The load segment covering an address.
    const Elf64_Phdr* segmentAt(uint64_t address) const
    {
        for (const Elf64_Phdr& h : segments)
            if (h.p_type == PT_LOAD && h.p_vaddr <= address && address < h.p_vaddr + h.p_memsz)
                return &h;
        return nullptr;
    }

    // The bytes the dump holds at an address, if it holds them.
    std::optional<std::vector<uint8_t>> memoryAt(uint64_t address, size_t size) const
    {
        const Elf64_Phdr* h = segmentAt(address);
        if (!h || address + size > h->p_vaddr + h->p_filesz)
            return std::nullopt;
        const uint8_t* p = bytes.data() + h->p_offset + (address - h->p_vaddr);
        return std::vector<uint8_t>(p, p + size);
    }
};

// ---- Helpers -------------------------------------------------------------------

// Standard output of a call (the status lines).
template <typename F>
std::string stdoutOf(F&& f)
{
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

// The function gdb must find in the calling thread's backtrace.
__attribute__((noinline)) int32_t requestDumpFromTestFunction(const char* path)
{
    const int32_t result = writeCrashDumpOnRequest(path, ZU_PARAM_TYPE_CHAR_PTR);
    asm volatile("" ::: "memory");  // no tail call: the frame must stay
    return result;
}

struct DataSegment {
    const char* match;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
};

// Writable load segments of the module whose path contains match ("" is this
// program).
std::vector<std::pair<uint64_t, uint64_t>> writableSegmentsOf(const char* match)
{
    DataSegment scan{match, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<DataSegment*>(data);
            const std::string name = info->dlpi_name;
            const bool wanted = *s.match ? name.find(s.match) != std::string::npos : name.empty();
            if (!wanted || !s.ranges.empty())
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD && (info->dlpi_phdr[i].p_flags & PF_W))
                    s.ranges.push_back({info->dlpi_addr + info->dlpi_phdr[i].p_vaddr,
                                        info->dlpi_addr + info->dlpi_phdr[i].p_vaddr + info->dlpi_phdr[i].p_memsz});
            return 0;
        },
        &scan);
    return scan.ranges;
}

// Markers the dump must (or must not) hold.
char programData[64] = "data segment of the test program";

class CrashDumpTest : public ::testing::Test {
protected:
    quon::testing::TempDir dir;
    fs::path dumpPath() const { return dir.path() / "process.core"; }
};

// A thread that sleeps in the kernel until told to end.
class SleepingThread {
public:
    SleepingThread()
        : thread_([this] {
              tid_ = static_cast<int>(gettid());
              std::unique_lock lock(mutex_);
              wake_.wait(lock, [this] { return stop_; });
          })
    {
        while (tid_ == 0)
            std::this_thread::yield();
        // Until it really sleeps in the kernel.
        for (int i = 0; i < 2000; ++i) {
            crashdump::BlockedThreadState state;
            if (crashdump::readBlockedThreadState(tid_, state) && state.syscallNumber >= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~SleepingThread()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    int tid() const { return tid_; }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<int> tid_{0};
    std::thread thread_;
};

TEST_F(CrashDumpTest, DumpHoldsTheCallingThreadAtTheFaultAndTheSelectedMemory)
{
    SleepingThread sleeper;
    const std::string heapMarker = std::string(5000, 'h') + "heap marker of the dump test";
    int32_t result = -1;
    const std::string out = stdoutOf([&] { result = requestDumpFromTestFunction(dumpPath().c_str()); });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(out, "QuonRtDump created.\n");

    struct stat st {};
    ASSERT_EQ(stat(dumpPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const CoreFile core(dumpPath());
    ASSERT_EQ(std::memcmp(core.header.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(core.header.e_ident[EI_CLASS], ELFCLASS64);
    EXPECT_EQ(core.header.e_type, ET_CORE);
    EXPECT_EQ(core.header.e_machine, EM_X86_64);

    // The calling thread comes first, stopped by the provoked division.
    const auto status = core.notesOf(NT_PRSTATUS);
    ASSERT_GE(status.size(), 2u);
    elf_prstatus first{};
    ASSERT_EQ(status[0]->data.size(), sizeof first);
    std::memcpy(&first, status[0]->data.data(), sizeof first);
    EXPECT_EQ(first.pr_pid, gettid());
    EXPECT_EQ(first.pr_cursig, SIGFPE);
    user_regs_struct regs;
    std::memcpy(&regs, &first.pr_reg, sizeof regs);
    ASSERT_NE(core.memoryAt(regs.rsp, 64), std::nullopt) << "the calling thread's stack is in the dump";
    const Elf64_Phdr* code = core.segmentAt(regs.rip);
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->p_flags & PF_X);
    ASSERT_EQ(core.notesOf(NT_SIGINFO).size(), 1u);
    siginfo_t signal;
    std::memcpy(&signal, core.notesOf(NT_SIGINFO)[0]->data.data(), sizeof signal);
    EXPECT_EQ(signal.si_signo, SIGFPE);
    EXPECT_EQ(signal.si_code, FPE_INTDIV);
    EXPECT_EQ(core.notesOf(NT_FPREGSET).size(), 1u);

    // The sleeping thread is there with the stack pointer the kernel knows.
    bool sleeperFound = false;
    for (const Note* n : status) {
        elf_prstatus s{};
        std::memcpy(&s, n->data.data(), sizeof s);
        if (s.pr_pid != sleeper.tid())
            continue;
        sleeperFound = true;
        user_regs_struct r;
        std::memcpy(&r, &s.pr_reg, sizeof r);
        EXPECT_NE(core.memoryAt(r.rsp, 8), std::nullopt);
    }
    EXPECT_TRUE(sleeperFound);

    // Process, auxiliary vector and the mapped files (this program among them).
    EXPECT_EQ(core.notesOf(NT_PRPSINFO).size(), 1u);
    ASSERT_EQ(core.notesOf(NT_AUXV).size(), 1u);
    ASSERT_EQ(core.notesOf(NT_FILE).size(), 1u);
    const auto& files = core.notesOf(NT_FILE)[0]->data;
    const std::string program = fs::read_symlink("/proc/self/exe");
    EXPECT_NE(std::string(files.begin(), files.end()).find(program), std::string::npos);

    // Private heap memory is in it, byte for byte.
    const auto heap = core.memoryAt(reinterpret_cast<uint64_t>(heapMarker.data()), heapMarker.size());
    ASSERT_NE(heap, std::nullopt);
    EXPECT_EQ(std::string(heap->begin(), heap->end()), heapMarker);

    // The C library's data segment is kept; this program's is not.
    const auto libc = writableSegmentsOf("libc.so");
    ASSERT_FALSE(libc.empty());
    EXPECT_NE(core.memoryAt(libc.back().first, 8), std::nullopt);
    EXPECT_EQ(core.memoryAt(reinterpret_cast<uint64_t>(programData), sizeof programData), std::nullopt);
    EXPECT_NE(core.segmentAt(reinterpret_cast<uint64_t>(programData)), nullptr) << "listed, without contents";
}

TEST_F(CrashDumpTest, GdbOpensTheDumpAtThisTestsFunction)
{
    QUON_SKIP_WITHOUT_PROGRAM("gdb");
    SleepingThread sleeper;
    ASSERT_EQ(stdoutOf([&] { EXPECT_EQ(requestDumpFromTestFunction(dumpPath().c_str()), 0); }),
              "QuonRtDump created.\n");
    const std::string program = fs::read_symlink("/proc/self/exe");
    const std::string output = quon::testing::commandOutput("gdb -batch -nx -ex 'set debuginfod enabled off' -ex bt -ex 'info sharedlibrary' "
                                   "-ex 'info threads' '" +
                                   program + "' '" + dumpPath().string() + "' 2>&1");
    EXPECT_NE(output.find("SIGFPE"), std::string::npos) << output;
    EXPECT_EQ(output.find("may not match"), std::string::npos) << "build ids in the dump\n" << output;
    EXPECT_NE(output.find("divideByZero"), std::string::npos) << output;
    EXPECT_NE(output.find("requestDumpFromTestFunction"), std::string::npos) << output;
    EXPECT_NE(output.find("libc.so"), std::string::npos) << "shared libraries found again:\n" << output;
    EXPECT_NE(output.find("LWP " + std::to_string(sleeper.tid())), std::string::npos) << output;
    if (std::getenv("CRASHDUMP_TEST_SHOW_GDB"))
        std::fprintf(stderr, "%s\n", output.c_str());
}

TEST_F(CrashDumpTest, ExistingFileIsReplacedNotWrittenThrough)
{
    {
        std::ofstream(dumpPath()) << "old contents";
    }
    chmod(dumpPath().c_str(), 0644);
    const fs::path other = dir.path() / "other-name";
    fs::create_hard_link(dumpPath(), other);

    ASSERT_EQ(stdoutOf([&] { EXPECT_EQ(requestDumpFromTestFunction(dumpPath().c_str()), 0); }),
              "QuonRtDump created.\n");
    Elf64_Ehdr header{};
    std::ifstream(dumpPath(), std::ios::binary).read(reinterpret_cast<char*>(&header), sizeof header);
    EXPECT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(header.e_type, ET_CORE);
    struct stat st {};
    ASSERT_EQ(stat(dumpPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(other);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old contents");
}

struct RefusedCase {
    const char* name;
    const char* expectedLine;
    int32_t expectedCode;
};

TEST_F(CrashDumpTest, RefusedNamesPrintTheCreateLineAndWriteNothing)
{
    const fs::path victim = dir.path() / "victim";
    {
        std::ofstream(victim) << "must stay";
    }
    const fs::path link = dir.path() / "link.core";
    fs::create_symlink(victim, link);
    const fs::path dangling = dir.path() / "dangling.core";
    fs::create_symlink(dir.path() / "nowhere", dangling);
    const fs::path folder = dir.path() / "folder.core";
    fs::create_directory(folder);
    const fs::path missing = dir.path() / "no-such-folder" / "dump.core";

    struct Case {
        fs::path path;
        std::string line;
    };
    const Case cases[] = {
        {link, "CreateFile failed. Error: 40 \n"},      // a symbolic link is never followed
        {dangling, "CreateFile failed. Error: 40 \n"},  // nor one that points nowhere yet
        {folder, "CreateFile failed. Error: 17 \n"},    // a folder is not replaced
        {missing, "CreateFile failed. Error: 2 \n"},
        {"", "CreateFile failed. Error: 2 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int32_t result = 0;
        EXPECT_EQ(stdoutOf([&] { result = requestDumpFromTestFunction(c.path.c_str()); }), c.line);
        EXPECT_EQ(result, -2076);
    }
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "must stay");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace

// args: the dump's path, the file-size limit. A dump under the limit with
// SIGXFSZ at its default, as a user's `ulimit -f` leaves it: the dump that
// would pass the limit fails with EFBIG (27) and goes again; the process
// goes on. Exits with 0 when so.
QUON_TEST_CHILD(dumpUnderSizeLimit)
{
    const std::string path = args.at(0);
    int32_t result = 0;
    std::string out;
    {
        quon::testing::FileSizeLimit limit(std::stoull(args.at(1)), quon::testing::OverLimitSignal::Default);
        out = stdoutOf([&] { result = requestDumpFromTestFunction(path.c_str()); });
    }
    if (result != ZU_ERR_INTERNAL || out != "QuonRtDump failed. Error: 27 \n" || fs::exists(path)) {
        std::fprintf(stderr, "answered %d, printed \"%s\", the file %s\n", result, out.c_str(),
                     fs::exists(path) ? "stays" : "is gone");
        return 1;
    }
    return 0;
}

// args: the dump's path, standard output's file, the bytes it holds, whether
// it is appended to, the file-size limit, the code the dump must answer.
// Exits with 0 when it did.
QUON_TEST_CHILD(dumpWithOutputAtLimit)
{
    if (!quon::testing::standardOutputAtLimit(args.at(1), std::stoul(args.at(2)), args.at(3) == "1",
                                              rlim_t(std::stoull(args.at(4)))))
        return 2;
    return requestDumpFromTestFunction(args.at(0).c_str()) == std::stoi(args.at(5)) ? 0 : 1;
}

namespace {

TEST_F(CrashDumpTest, ADumpPastTheFileSizeLimitFailsAndTheProcessGoesOn)
{
    // The ELF header alone fits; then the headers, the notes, the memory.
    for (const char* limit : {"64", "65536"}) {
        SCOPED_TRACE(limit);
        const pid_t child = quon::testing::spawnChild("dumpUnderSizeLimit", {dumpPath().string(), limit});
        EXPECT_EQ(quon::testing::waitChild(child, std::chrono::seconds(120)), 0);
    }
}

// The dump's line with standard output a file at the user's `ulimit -f`
// (SIGXFSZ at its default): printed whole where it fits, not at all where it
// does not, and the process goes on. The dump itself meets the same limit.
TEST_F(CrashDumpTest, TheLineAtTheOutputsLimitLeavesTheProcessRunning)
{
    const fs::path missing = dir.path() / "no-such-folder" / "dump.core";
    const std::string created = "CreateFile failed. Error: 2 \n", failed = "QuonRtDump failed. Error: 27 \n";
    const size_t limit = 64;  // the ELF header fits, the dump does not
    struct Row {
        fs::path dump;
        size_t held;
        bool append;
        int32_t code;
        std::string line;
    };
    const Row rows[] = {
        {missing, limit, false, -2076, created},      {missing, limit, true, -2076, created},
        {missing, limit - 20, true, -2076, created},  // room for part of the line
        {missing, 10, false, -2076, created},         // room for it
        {dumpPath(), limit, false, ZU_ERR_INTERNAL, failed}, {dumpPath(), limit - 40, true, ZU_ERR_INTERNAL, failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.dump << " " << row.held << (row.append ? " appended" : ""));
        const fs::path out = dir.path() / "out.txt";
        const pid_t child = quon::testing::spawnChild(
            "dumpWithOutputAtLimit", {row.dump.string(), out.string(), std::to_string(row.held), row.append ? "1" : "0",
                                      std::to_string(limit), std::to_string(row.code)});
        EXPECT_EQ(quon::testing::waitChild(child, std::chrono::seconds(120)), 0);
        EXPECT_EQ(quon::testing::printedAfter(out, row.held), quon::testing::wholeLinesWithin(row.line, limit - row.held));
        EXPECT_FALSE(fs::exists(row.dump));
    }
}

TEST_F(CrashDumpTest, OtherValueTypesFailWithoutWriting)
{
    const std::string path = dumpPath();
    for (int32_t type : {int32_t(ZU_PARAM_TYPE_INT32_T), int32_t(ZU_PARAM_TYPE_UINT32_T), int32_t(ZU_PARAM_TYPE_CHAR_PTR_PTR), -1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(writeCrashDumpOnRequest(path.c_str(), type), -2078); }), "");
    }
    EXPECT_EQ(writeCrashDumpOnRequest(nullptr, ZU_PARAM_TYPE_CHAR_PTR), -2070);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(CrashDumpTest, ProcessCarriesOnAfterDumps)
{
    // Twice in a row from one thread and once from another: the guard is left
    // in order each time, and the threads go on.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(stdoutOf([&] { EXPECT_EQ(requestDumpFromTestFunction(dumpPath().c_str()), 0); }),
                  "QuonRtDump created.\n");
    int32_t fromThread = -1;
    std::string out = stdoutOf([&] {
        std::thread([&] { fromThread = requestDumpFromTestFunction((dir.path() / "thread.core").c_str()); }).join();
    });
    EXPECT_EQ(fromThread, 0);
    EXPECT_EQ(out, "QuonRtDump created.\n");
    // A real division by zero outside any guard would still end the process;
    // here the process simply carries on.
    std::vector<int> work(1000, 1);
    EXPECT_EQ(std::accumulate(work.begin(), work.end(), 0), 1000);
}

TEST_F(CrashDumpTest, ThreadWithASmallSignalStackOfItsOwnKeepsIt)
{
    // The writer needs more room than a minimal signal stack gives; the
    // thread's own stack is back in place afterwards.
    int32_t result = -1;
    bool restored = false;
    const std::string out = stdoutOf([&] {
        std::thread([&] {
            static char small[16384];
            stack_t own{};
            own.ss_sp = small;
            own.ss_size = sizeof small;
            ASSERT_EQ(sigaltstack(&own, nullptr), 0);
            result = requestDumpFromTestFunction(dumpPath().c_str());
            stack_t now{};
            sigaltstack(nullptr, &now);
            restored = now.ss_sp == small && now.ss_size == sizeof small && !(now.ss_flags & SS_DISABLE);
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }).join();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "QuonRtDump created.\n");
    EXPECT_TRUE(restored);
}

// ---- The selection and the parsers -------------------------------------------

TEST(CrashDumpSelection, DataSegmentModulesByNameWithoutFolderAndExtension)
{
    const std::pair<const char*, bool> cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", true},
        {"/lib64/ld-linux-x86-64.so.2", true},
        {"/LIB/LIBC.SO.6", true},
        {"C:/somewhere/MIDIDUMP.exe", true},
        {"mididump", true},
        {"/opt/quon/lib/libtavrik5.so", false},
        {"/usr/lib/libcrypt.so.1", false},
        {"/usr/lib/libc.so.6.old/other.so", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(crashdump::isDataSegmentModule(path), expected) << (path ? path : "(null)");
}

TEST(CrashDumpSelection, PiecesKeepPrivateMemoryAndSelectedModulesOnly)
{
    using crashdump::MemoryMapping;
    auto mapping = [](uint64_t start, uint64_t end, const char* perms, const char* path, bool dontDump = false) {
        MemoryMapping m;
        m.start = start;
        m.end = end;
        m.readable = perms[0] == 'r';
        m.writable = perms[1] == 'w';
        m.executable = perms[2] == 'x';
        m.shared = perms[3] == 's';
        m.path = path;
        m.dontDump = dontDump;
        return m;
    };
    const std::vector<MemoryMapping> mappings = {
        mapping(0x10000, 0x12000, "r-xp", "/bin/program"),
        mapping(0x12000, 0x13000, "r--p", "/bin/program"),  // holds the dynamic section
        mapping(0x13000, 0x15000, "rw-p", "/bin/program"),  // program data: dropped
        mapping(0x15000, 0x16000, "rw-p", ""),              // program .bss tail: dropped too
        mapping(0x20000, 0x30000, "rw-p", "[heap]"),
        mapping(0x40000, 0x41000, "rw-s", "/dev/shm/x"),    // shared: not private
        mapping(0x50000, 0x52000, "r--p", "/lib/libc.so.6"),  // libc relro: kept
        mapping(0x52000, 0x53000, "rw-p", "/lib/libc.so.6"),
        mapping(0x60000, 0x70000, "rw-p", "", true),        // marked not to be dumped
        mapping(0x80000, 0x81000, "---p", ""),              // guard page
        mapping(0x90000, 0x92000, "r-xp", "[vdso]"),
        mapping(0xA0000, 0xA1000, "r--p", "[vvar]"),
    };
    crashdump::ModuleLayout modules;
    modules.droppedDataSegments = {{0x12800, 0x15800}};
    modules.keptDataSegments = {{0x50000, 0x52800}};
    modules.loaderList = {{0x12900, 0x12A00}};
    modules.moduleHeaders = {{0x10000, 0x10001}};
    const auto pieces = crashdump::selectDumpPieces(mappings, modules);

    auto contentsAt = [&](uint64_t address) -> int {
        for (const auto& p : pieces)
            if (p.start <= address && address < p.end)
                return p.withContents ? 1 : 0;
        return -1;  // not listed
    };
    EXPECT_EQ(contentsAt(0x10000), 1) << "the program's header page";
    EXPECT_EQ(contentsAt(0x11000), 0);
    EXPECT_EQ(contentsAt(0x12900), 1) << "the dynamic section's page";
    EXPECT_EQ(contentsAt(0x13000), 0);
    EXPECT_EQ(contentsAt(0x15000), 0);
    EXPECT_EQ(contentsAt(0x15FFF), 0);
    EXPECT_EQ(contentsAt(0x25000), 1);
    EXPECT_EQ(contentsAt(0x40000), 0);
    EXPECT_EQ(contentsAt(0x50000), 1);
    EXPECT_EQ(contentsAt(0x52000), 1);
    EXPECT_EQ(contentsAt(0x60000), 0);
    EXPECT_EQ(contentsAt(0x80000), 0);
    EXPECT_EQ(contentsAt(0x90000), 1);
    EXPECT_EQ(contentsAt(0xA0000), 0);
    // Pieces follow each other and never overlap.
    for (size_t i = 1; i < pieces.size(); ++i)
        EXPECT_LE(pieces[i - 1].end, pieces[i].start);
}

TEST(CrashDumpParsers, SmapsFlagsAndPresence)
{
    const std::string text =
        "7f0000000000-7f0000002000 rw-p 00000000 00:00 0 \n"
        "Rss:                   8 kB\n"
        "Swap:                  0 kB\n"
        "VmFlags: rd wr mr mw me ac sd \n"
        "7f0000002000-7f0000004000 rw-p 00001000 08:01 1234       /usr/lib/lib with space.so\n"
        "Rss:                   0 kB\n"
        "Swap:                  0 kB\n"
        "VmFlags: rd wr mr mw me dd \n"
        "garbage line\n"
        "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]\n";
    const auto maps = crashdump::parseSmaps(text);
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(maps[0].start, 0x7f0000000000u);
    EXPECT_TRUE(maps[0].writable && !maps[0].shared && !maps[0].dontDump && !maps[0].untouched);
    EXPECT_EQ(maps[1].path, "/usr/lib/lib with space.so");
    EXPECT_EQ(maps[1].inode, 1234u);
    EXPECT_EQ(maps[1].fileOffset, 0x1000u);
    EXPECT_TRUE(maps[1].dontDump);
    EXPECT_TRUE(maps[1].untouched);
    EXPECT_EQ(maps[2].path, "[vsyscall]");
}

TEST(CrashDumpParsers, SyscallLines)
{
    crashdump::BlockedThreadState s;
    ASSERT_TRUE(crashdump::parseSyscallLine("202 0x1 0x2 0x3 0x4 0x5 0x6 0x7ffd1000 0x7f0012345\n", s));
    EXPECT_EQ(s.syscallNumber, 202);
    EXPECT_EQ(s.arguments[5], 6u);
    EXPECT_EQ(s.stackPointer, 0x7ffd1000u);
    EXPECT_EQ(s.instructionPointer, 0x7f0012345u);
    ASSERT_TRUE(crashdump::parseSyscallLine("-1 0x7ffd2000 0x401000", s));
    EXPECT_EQ(s.syscallNumber, -1);
    EXPECT_EQ(s.stackPointer, 0x7ffd2000u);
    for (const char* bad : {"running", "", "202 0x1", "-1 0x1", "x 0x1 0x2", "-1 12 0x2", "-1 0x1 0x2 0x3"})
        EXPECT_FALSE(crashdump::parseSyscallLine(bad, s)) << bad;
}

}  // namespace
