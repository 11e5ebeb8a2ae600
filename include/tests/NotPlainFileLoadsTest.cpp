// Every load and reader export of the three libraries, handed a name that
// holds no plain file (a pipe without a writer or with a silent one, a
// device, a folder, a socket, a /proc file) or no file at all: it answers at
// once, with its library's one code for a name that holds no file, and writes
// one error record that names the kind. The exports that take a file's name
// are read from the public headers, so that a new one meets this table.
#include "SimulatedBoards.h"
#include "TempDir.h"

#include <genicam.h>
#include <imgstore.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <atomic>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using quon::testing::Link;

enum class Kind { pipe, pipeWithSilentWriter, device, folder, socket, procFile, missing };

struct KindCase {
    Kind kind;
    const char* name;
    const char* words;  // what the record says the name holds
};

constexpr KindCase kKinds[] = {
    {Kind::pipe, "pipe", "is a pipe"},
    {Kind::pipeWithSilentWriter, "pipe_with_silent_writer", "is a pipe"},
    {Kind::device, "dev_zero", "is a device"},
    {Kind::folder, "folder", "is a folder"},
    {Kind::socket, "socket", "is a socket"},
    {Kind::procFile, "proc_self_status", "is a /proc file"},
    {Kind::missing, "missing", nullptr},
};

// A name with the extension its reader asks for.
class NonFile {
public:
    NonFile(const quon::testing::TempDir& dir, Kind kind, const std::string& extension)
        : path_(dir.str() + "/" + std::to_string(static_cast<int>(kind)) + "_" + std::to_string(++made_) + extension)
    {
        switch (kind) {
        case Kind::pipe:
        case Kind::pipeWithSilentWriter:
            EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
            // A writer that sends nothing: this process holds the pipe open for writing.
            if (kind == Kind::pipeWithSilentWriter)
                held_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            break;
        case Kind::device:
            EXPECT_EQ(::symlink("/dev/zero", path_.c_str()), 0);
            break;
        case Kind::folder:
            EXPECT_EQ(::mkdir(path_.c_str(), 0700), 0);
            break;
        case Kind::socket: {
            held_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            EXPECT_LT(path_.size(), sizeof address.sun_path);
            path_.copy(address.sun_path, sizeof address.sun_path - 1);
            EXPECT_EQ(::bind(held_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            break;
        }
        case Kind::procFile:
            EXPECT_EQ(::symlink("/proc/self/status", path_.c_str()), 0);
            break;
        case Kind::missing:
            break;
        }
    }
    ~NonFile()
    {
        if (held_ >= 0)
            ::close(held_);
    }
    const std::string& path() const { return path_; }

private:
    static inline int made_ = 0;
    std::string path_;
    int held_ = -1;
};

// One export: the extension of its files, its answer for a name that holds
// no file, and its call (its answer; 0 for a null handle or a false result).
struct Reader {
    const char* name;
    const char* extension;
    int64_t notPlain;
    int64_t missing;
    std::function<int64_t(const char*)> call;
};

constexpr int64_t kRuntime = -2076;   // the runtime: "Invalid filename"
constexpr int64_t kCamera = -1003;    // the camera library: "Invalid filename"
constexpr int64_t kImages = -1000002; // the image-file library: the file cannot be opened
constexpr int64_t kNone = 0;          // a null handle or a false result

int64_t nullOr(const void* handle) { return handle ? 1 : 0; }

std::vector<Reader> readers()
{
    auto grabber = [] { return quon::testing::zarnexGrabber(); };
    auto camera = [] {
        const quon::testing::LinkCamera* c = quon::testing::linkCamera(Link::CoaXPress);
        return c ? c->camera : nullptr;
    };
    auto board = [] {
        const quon::testing::LinkCamera* c = quon::testing::linkCamera(Link::CoaXPress);
        return c ? c->board : nullptr;
    };
    auto image = [](IoImageRef ref) {
        if (ref)
            IoFreeImage(ref);
        return nullOr(ref);
    };
    return {
        {"Zu_loadConfig", ".mcf", kRuntime, kRuntime, [=](const char* p) { return Zu_loadConfig(grabber(), p); }},
        {"Zu_InitConfig", ".mcf", kRuntime, kRuntime,
         [](const char* p) {
             Zu_Struct_s* opened = Zu_InitConfig(p, 0);
             EXPECT_EQ(opened, nullptr);
             return int64_t{Zu_getLastErrorNumber(nullptr)};
         }},
        {"Zu_InitConfigEx", ".mcf", kRuntime, kRuntime,
         [](const char* p) {
             Zu_Struct_s* opened = Zu_InitConfigEx(p, 0, 0);
             EXPECT_EQ(opened, nullptr);
             return int64_t{Zu_getLastErrorNumber(nullptr)};
         }},
        {"Zu_loadFieldParameterFromFile", ".mfs", kRuntime, -101,
         [=](const char* p) {
             return Zu_loadFieldParameterFromFile(grabber(), quon::testing::zarnexParameter("ZU_FORMAT"), 0, p);
         }},
        {"Qgc_LoadBoardConfiguration", ".xml", kCamera, kCamera,
         [=](const char* p) { return Qgc_LoadBoardConfiguration(board(), p); }},
        {"Qgc_LoadCameraParameters", ".txt", kCamera, kCamera,
         [=](const char* p) { return Qgc_LoadCameraParameters(camera(), p, 0); }},
        {"Qgc_RestoreLowLevelLinkProfile", ".txt", kCamera, -1006,
         [=](const char* p) { return Qgc_RestoreLowLevelLinkProfile(board(), p); }},
        {"Qgc_connectCameraWithExternalXml", ".xml", kCamera, -1002,
         [=](const char* p) { return Qgc_connectCameraWithExternalXml(camera(), p); }},
        {"Qgc_LoadConnectionProfile", ".xml", kCamera, kCamera,
         [=](const char* p) {
             QgcConnectionProfile* profile = nullptr;
             const int32_t code = Qgc_LoadConnectionProfile(grabber(), p, &profile);
             EXPECT_EQ(profile, nullptr);
             return int64_t{code};
         }},
        {"IoReadRaw", ".raw", kImages, kImages,
         [](const char* p) {
             void* data = nullptr;
             int w = 0, h = 0, b = 0;
             return int64_t{IoReadRaw(p, &data, &w, &h, &b)};
         }},
        {"IoReadBmp", ".bmp", kNone, kNone,
         [](const char* p) {
             unsigned char* data = nullptr;
             int w = 0, h = 0, b = 0;
             return nullOr(IoReadBmp(p, &data, &w, &h, &b));
         }},
        {"IoReadTiff", ".tif", kNone, kNone,
         [](const char* p) {
             void* data = nullptr;
             int w = 0, h = 0, b = 0, s = 0;
             return int64_t{IoReadTiff(p, &data, &w, &h, &b, &s)};
         }},
        {"IoReadTiffEx", ".tif", kNone, kNone,
         [](const char* p) {
             void* data = nullptr;
             int w = 0, h = 0, b = 0, s = 0;
             return int64_t{IoReadTiffEx(p, &data, &w, &h, &b, &s, 0)};
         }},
        {"IoReadTiffW", ".tif", kNone, kNone,
         [](const char* p) {
             void* data = nullptr;
             int w = 0, h = 0, b = 0, s = 0;
             const std::string narrow(p);
             return int64_t{IoReadTiffW(std::wstring(narrow.begin(), narrow.end()).c_str(), &data, &w, &h, &b, &s)};
         }},
        {"IoReadTiffExW", ".tif", kNone, kNone,
         [](const char* p) {
             void* data = nullptr;
             int w = 0, h = 0, b = 0, s = 0;
             const std::string narrow(p);
             return int64_t{IoReadTiffExW(std::wstring(narrow.begin(), narrow.end()).c_str(), &data, &w, &h, &b, &s, 0)};
         }},
        {"IoOpenSeq", ".seq", kImages, -1,
         [](const char* p) {
             SeqRef ref = nullptr;
             int w = 0, h = 0, b = 0;
             return int64_t{IoOpenSeq(&ref, p, &w, &h, &b)};
         }},
        {"IoOpenAVI", ".avi", kImages, -1,
         [](const char* p) {
             AviRef ref = nullptr;
             int w = 0, h = 0, b = 0;
             return int64_t{IoOpenAVI(&ref, p, &w, &h, &b)};
         }},
        {"IoImageOpen", ".tif", kImages, kImages,
         [](const char* p) {
             IoImageRef ref = nullptr;
             return int64_t{IoImageOpen(p, &ref)};
         }},
        {"IoImageOpenEx", ".bmp", kImages, kImages,
         [](const char* p) {
             IoImageRef ref = nullptr;
             return int64_t{IoImageOpenEx(p, &ref, 0)};
         }},
        {"IoOpenImage", ".raw", kNone, kNone, [=](const char* p) { return image(IoOpenImage(p)); }},
        {"IoOpenImageExt", ".bmp", kNone, kNone,
         [=](const char* p) {
             void* data = nullptr;
             int w = 0, h = 0, b = 0;
             return image(IoOpenImageExt(p, &data, &w, &h, &b));
         }},
        {"AIoOpenImage", ".tif", kNone, kNone,
         [](const char* p) {
             AIoImageRef ref = AIoOpenImage(p, 8, 1, 0);
             if (ref)
                 AIoFreeImage(ref);
             return nullOr(ref);
         }},
    };
}

// The exports that take a file's or an applet's name and are no loads of a
// file the caller names, each with its reason.
const std::map<std::string, std::string>& notReaders()
{
    static const std::map<std::string, std::string> list = {
        {"Zu_saveConfig", "writes"},
        {"Zu_saveFieldParameterToFile", "writes"},
        {"Qgc_SaveBoardConfiguration", "writes"},
        {"Qgc_SaveCameraParameters", "writes"},
        {"Qgc_StoreLowLevelLinkProfile", "writes"},
        {"IoCreateSeq", "writes"},
        {"IoSeqCreateAvi", "writes"},
        {"IoWriteRaw", "writes"},
        {"IoWriteRawW", "writes"},
        {"IoWriteBmp", "writes"},
        {"IoWriteBmpW", "writes"},
        {"IoWriteTiff", "writes"},
        {"IoWriteTiffW", "writes"},
        {"IoWriteTiffEx", "writes"},
        {"IoWriteTiffExW", "writes"},
        {"IoWriteTiffCompression", "writes"},
        {"IoWriteTiffCompressionW", "writes"},
        {"IoCreateAVIColor", "writes"},
        {"IoCreateAVIColorW", "writes"},
        {"IoCreateAVIGray", "writes"},
        {"IoCreateAVIGrayW", "writes"},
        {"IoSaveImageExt", "writes"},
        {"Zu_Init", "opens an applet or a design by name or path (the designs' reader refuses what is no file)"},
        {"Zu_InitEx", "as Zu_Init"},
        {"Zu_InitHandle", "a design already loaded; the name is only kept"},
        {"Zu_InitHandleSlaveAware", "as Zu_InitHandle"},
        {"Zu_findAppletIteratorItem", "compares names with the list's"},
        {"Zu_addAppletIteratorItem", "adds an applet library found by name"},
    };
    return list;
}

// The exports of a public header whose parameters include a file's, a
// path's, an applet's, a design's or a configuration's name.
std::set<std::string> exportsTakingAName(const std::string& header, const std::string& macro)
{
    std::ifstream in(std::string(QUON_PUBLIC_HEADERS) + "/" + header);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::set<std::string> found;
    const std::regex declaration(macro + R"(\s+[\w\s\*]+?\b(\w+)\s*\(([^;]*)\)\s*;)");
    const std::regex named(R"(const\s+(char|wchar_t)\s*\*\s*\w*(file|File|path|Path|applet|Applet|hap|Hap|config|Config)\w*)");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), declaration); it != std::sregex_iterator(); ++it)
        if (std::regex_search((*it)[2].str(), named))
            found.insert((*it)[1].str());
    EXPECT_FALSE(found.empty()) << header;
    return found;
}

class NotPlainFileLoads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { quon::testing::useSimulatedInstallation(); }

    static std::filesystem::path recordFile() { return quon::testing::scratchFolder() / "records.log"; }

    // The error records (level 5) written so far.
    static std::vector<std::string> errorRecords()
    {
        std::ifstream in(recordFile());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string time, logger;
            int level = -1;
            if (fields >> time >> logger >> level && level >= 5)
                lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(NotPlainFileLoads, EveryExportThatTakesAFileNameIsInTheTable)
{
    std::set<std::string> listed;
    for (const Reader& r : readers())
        listed.insert(r.name);
    std::set<std::string> found;
    for (const auto& [header, macro] : std::vector<std::pair<std::string, std::string>>{
             {"tavrik5.h", "TAVRIK5_API"}, {"genicam.h", "QGC_API"}, {"imgstore.h", "IMGSTORE_API"}}) {
        for (const std::string& name : exportsTakingAName(header, macro)) {
            found.insert(name);
            EXPECT_TRUE(listed.count(name) || notReaders().count(name))
                << name << " (" << header << ") takes a file's name: a row of readers() or of notReaders()";
        }
    }
    // The reading of the headers sees every row (declarations over several lines too).
    for (const std::string& name : listed) {
        EXPECT_TRUE(found.count(name)) << name;
        EXPECT_FALSE(notReaders().count(name)) << name;
    }
    for (const auto& [name, why] : notReaders())
        EXPECT_TRUE(found.count(name)) << name << " is no export that takes a name";
}

TEST_F(NotPlainFileLoads, EachAnswersAtOnceWithItsLibrarysCodeAndOneRecordNamingTheKind)
{
    quon::testing::TempDir dir;
    // Opened first, so that the calls below time only the refusal.
    ASSERT_NE(quon::testing::zarnexGrabber(), nullptr);
    ASSERT_NE(quon::testing::linkCamera(Link::CoaXPress), nullptr);
    for (const Reader& reader : readers()) {
        for (const KindCase& kind : kKinds) {
            SCOPED_TRACE(std::string(reader.name) + " of " + kind.name);
            const NonFile name(dir, kind.kind, reader.extension);
            const size_t before = errorRecords().size();
            auto start = std::chrono::steady_clock::now();
            const int64_t answer = reader.call(name.path().c_str());
            auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(answer, kind.kind == Kind::missing ? reader.missing : reader.notPlain);
            const std::vector<std::string> records = errorRecords();
            // A wait for a pipe's writer or a read of /dev/zero never ends; one
            // that ends (a board opened first) takes seconds every time, a
            // moment of load only once: the quickest of three.
            for (int round = 0; round < 2 && took >= std::chrono::seconds(1); ++round) {
                start = std::chrono::steady_clock::now();
                (void)reader.call(name.path().c_str());
                took = std::min(took, std::chrono::steady_clock::now() - start);
            }
            EXPECT_LT(took, std::chrono::seconds(1));
            EXPECT_EQ(records.size(), before + 1) << "records:\n"
                                                  << (records.size() > before ? records.back() : std::string());
            if (kind.words && records.size() > before) {
                EXPECT_NE(records.back().find(kind.words), std::string::npos) << records.back();
            }
        }
    }
}

std::string sizedFile(const quon::testing::TempDir& dir, const std::string& name, uint64_t size)
{
    return dir.sized(name, size).string();
}

// The bound a refusal's record names ("... more than the 67108864 a ... may hold"), or 0.
uint64_t boundNamedIn(const std::string& record)
{
    std::smatch found;
    return std::regex_search(record, found, std::regex(R"(more than the (\d+) )")) ? std::stoull(found[1]) : 0;
}

// A file another thread makes longer, a page at a time, until the object ends.
class GrowingFile {
public:
    GrowingFile(const std::string& path, uint64_t size) : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC))
    {
        EXPECT_GE(fd_, 0);
        grower_ = std::thread([this, size] {
            for (uint64_t at = size; !stop_ && ::ftruncate(fd_, static_cast<off_t>(at)) == 0; at += 4096) {
            }
        });
    }
    ~GrowingFile()
    {
        stop_ = true;
        grower_.join();
        ::close(fd_);
    }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread grower_;
};

// Every load, handed a sparse file past the most its kind of file may hold,
// refuses it at once with its library's code and one record that names the
// size and the bound (read from here for the next cases); a file at the bound
// is not refused for its size; one that grows while it is read is refused
// (at the opening, at the bound, or by what its bytes are), never read
// without end. Each answers within a second of the thread's CPU time (a
// loaded machine does not reach it); the refusal at the opening within a
// second of the clock.
TEST_F(NotPlainFileLoads, EachRefusesAFilePastItsBoundAtOnceAndOneThatGrowsWhileRead)
{
    quon::testing::TempDir dir;
    ASSERT_NE(quon::testing::zarnexGrabber(), nullptr);
    ASSERT_NE(quon::testing::linkCamera(Link::CoaXPress), nullptr);
    int made = 0;
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        // The CPU time of this thread, where the loads read: a read without
        // end shows there; a loaded machine does not make it longer.
        const auto threadTime = [] {
            timespec t{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
        };
        const auto answerOf = [&](const std::string& path, std::vector<std::string>& added) {
            SCOPED_TRACE(path);
            const size_t before = errorRecords().size();
            const auto start = threadTime();
            const int64_t answer = reader.call(path.c_str());
            EXPECT_LT(threadTime() - start, std::chrono::seconds(1));
            const std::vector<std::string> records = errorRecords();
            added.assign(records.begin() + static_cast<std::ptrdiff_t>(std::min(before, records.size())), records.end());
            return answer;
        };
        std::vector<std::string> added;
        // Past every bound: 2 TiB, which no disk holds here.
        const std::string past = sizedFile(dir, "past_" + std::to_string(++made) + reader.extension, uint64_t{2} << 40);
        EXPECT_EQ(answerOf(past, added), reader.notPlain);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_NE(added[0].find("holds 2199023255552 bytes, more than the "), std::string::npos) << added[0];
        // Refused at the opening: no reading at all, so within a second of the clock too (the quickest of three).
        auto quickest = std::chrono::steady_clock::duration::max();
        for (int round = 0; round < 3 && quickest >= std::chrono::seconds(1); ++round) {
            const auto start = std::chrono::steady_clock::now();
            (void)reader.call(past.c_str());
            quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
        }
        EXPECT_LT(quickest, std::chrono::seconds(1));
        const uint64_t bound = boundNamedIn(added[0]);
        ASSERT_GT(bound, 0u) << added[0];

        const std::string at = sizedFile(dir, "at_" + std::to_string(++made) + reader.extension, bound);
        (void)answerOf(at, added);
        for (const std::string& record : added)
            EXPECT_EQ(record.find("more than the"), std::string::npos) << record;

        const std::string growing = sizedFile(dir, "growing_" + std::to_string(++made) + reader.extension, bound);
        {
            const GrowingFile grows(growing, bound);
            const int64_t whole = reader.notPlain == kNone ? 1 : 0;  // what a load that took it answers
            EXPECT_NE(answerOf(growing, added), whole);
            std::string all;
            for (const std::string& record : added)
                all += record + "\n";
            EXPECT_EQ(added.size(), 1u) << all;
        }
    }
}

// The connection profile looks at its file before it opens the board, scans
// it and connects its cameras (seconds on a loaded machine).
TEST_F(NotPlainFileLoads, AConnectionProfileOfNoFileIsRefusedBeforeTheBoardIsOpened)
{
    quon::testing::TempDir dir;
    Zu_Struct_s* grabber = quon::testing::zarnexGrabber();
    ASSERT_NE(grabber, nullptr);
    for (const KindCase& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const NonFile name(dir, kind.kind, ".xml");
        // The quickest of three: a moment of load does not reach all three.
        auto quickest = std::chrono::steady_clock::duration::max();
        for (int round = 0; round < 3; ++round) {
            QgcConnectionProfile* profile = nullptr;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(Qgc_LoadConnectionProfile(grabber, name.path().c_str(), &profile), kCamera);
            quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
            EXPECT_EQ(profile, nullptr);
        }
        EXPECT_LT(quickest, std::chrono::milliseconds(100));
    }
}

}  // namespace
