// The README's table of the image library's errors, row by row: each code of
// a row is provoked as the row says, in a process of its own (some rows need
// a file-size limit or a full disk), and every text the row quotes is in the
// error records its cases write, each failing call writing exactly one. A
// row without a case, a case whose code no row names, or a quoted text that
// no case writes, fails: the table cannot promise what nothing shows.
#include "ChildProcess.h"
#include "ErrorRecords.h"
#include "ReadmeTable.h"
#include "TempDir.h"
#include "TestImages.h"
#include "imgstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using namespace imgtest;

namespace {

// The folder each case works in (a fresh one per process).
fs::path folder;
fs::path at(const char* name) { return folder / name; }

const std::vector<uint8_t>& pixels()
{
    static const std::vector<uint8_t> p = patternBytes(512 * 512, 3);  // the largest picture of a case
    return p;
}

// The call under the process's file-size limit, SIGXFSZ at its default as a
// user's `ulimit -f` leaves it.
int underLimit(uint64_t bytes, const std::function<int()>& call)
{
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{rlim_t(bytes), RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int code = call();
    limit.rlim_cur = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return code;
}

// A name on a full disk.
fs::path onFullDisk(const char* name)
{
    fs::create_symlink("/dev/full", at(name));
    return at(name);
}

fs::path missingFolder(const char* name) { return folder / "not-there" / name; }

// The calls that failed in a case that makes more than one failing call
// (0: the case makes one): each writes one error record.
int failingCalls = 0;

// A sequence of 8 frames of 512 x 512 that the limit cuts after 3.
int sequenceUnderLimit()
{
    SeqRef seq = nullptr;
    if (IoCreateSeq(&seq, at("cut.seq").c_str(), 512, 512, 8, 1) != 0)
        return 1;
    return underLimit(1 << 20, [&] {
        for (int i = 0; i < 8; ++i)
            IoWriteSeqPicture(seq, i, pixels().data());
        return IoCloseSeq(seq);
    });
}

// A frame of a recording after a write of the sequence failed.
int frameAfterAFailedWrite()
{
    SeqRef seq = nullptr;
    if (IoCreateSeq(&seq, onFullDisk("full.seq").c_str(), 1000, 1000, 8, 1) != 0)
        return 1;
    const std::vector<uint8_t> frame(1000 * 1000);
    int code = 0;
    for (int i = 0; i < 24 && code == 0; ++i)
        code = IoWriteSeqPicture(seq, i, frame.data());
    failingCalls = (code != 0) + (IoCloseSeq(seq) != 0);
    return code;
}

int sequenceLosingItsFolder()
{
    fs::create_directories(at("going"));
    SeqRef seq = nullptr;
    if (IoCreateSeq(&seq, (at("going") / "s.seq").c_str(), 64, 64, 8, 1) != 0)
        return 1;
    IoWriteSeqPicture(seq, 0, pixels().data());
    fs::remove_all(at("going"));
    return IoCloseSeq(seq);
}

int aviUnderLimit(bool closing)
{
    AviRef avi = nullptr;
    if (IoCreateAVIGray(&avi, at("cut.avi").c_str(), 256, 256, 25.0) != 0)
        return 1;
    return underLimit(300000, [&] {
        int frame = 0;
        for (int i = 0; i < 8; ++i)
            if (const int r = IoWriteAVIPicture(avi, i, pixels().data()); r != 0) {
                ++failingCalls;
                if (frame == 0)
                    frame = r;
            }
        const int close = IoCloseAVI(avi);
        failingCalls += close != 0;
        return closing ? close : frame;
    });
}

int convertSequenceOf(int bits)
{
    SeqRef seq = nullptr;
    const fs::path path = at("convert.seq");
    if (IoCreateSeq(&seq, path.c_str(), 16, 16, bits, 1) != 0 || IoWriteSeqPicture(seq, 0, pixels().data()) != 0 ||
        IoCloseSeq(seq) != 0)
        return 1;
    int w, h, b;
    if (IoOpenSeq(&seq, path.c_str(), &w, &h, &b) != 0)
        return 2;
    const int code = IoSeqCreateAvi(seq, at("convert.avi").c_str(), 0, 1);
    IoCloseSeq(seq);
    return code;
}

int readRaw(const std::vector<uint8_t>& file)
{
    writeFile(at("r.raw"), file);
    void* data = nullptr;
    int w, h, b;
    const int code = IoReadRaw(at("r.raw").c_str(), &data, &w, &h, &b);
    IoFreeRaw(data);
    return code;
}

std::vector<uint8_t> rawHeader(uint32_t width, uint32_t height, uint32_t bits, size_t pixelBytes)
{
    std::vector<uint8_t> file;
    for (uint32_t v : {width, height, bits, (bits + 7) / 8})
        for (int i = 0; i < 4; ++i)
            file.push_back(uint8_t(v >> (8 * i)));
    file.resize(file.size() + pixelBytes);
    return file;
}

// A BMP file that the loader refuses for one reason.
int openBmp(uint16_t bits, int32_t width, uint32_t compression, bool colourPalette)
{
    std::vector<uint8_t> f(54 + 8 + 4096);
    const auto put32 = [&](size_t i, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            f[i + size_t(k)] = uint8_t(v >> (8 * k));
    };
    f[0] = 'B', f[1] = 'M';
    put32(2, uint32_t(f.size()));
    put32(10, 62);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, 2);
    f[26] = 1, f[28] = uint8_t(bits), f[29] = uint8_t(bits >> 8);
    put32(30, compression);
    if (colourPalette) {
        put32(46, 2);
        f[54 + 4 + 2] = 255;  // entry 1: red
    }
    writeFile(at("r.bmp"), f);
    IoImageRef ref = nullptr;
    const int code = IoImageOpenEx(at("r.bmp").c_str(), &ref, 0);
    IoFreeImage(ref);
    return code;
}

const std::multimap<int32_t, std::function<int()>>& cases()
{
    const auto* p = pixels().data();
    static const std::multimap<int32_t, std::function<int()>> table = {
        {-1000001, [p] { return IoWriteRaw(at("a.raw").c_str(), p, 0, 4, 8); }},
        {-1000001, [p] { return IoWriteBmp("", p, 4, 4, 8); }},
        {-1000001, [p] { return IoWriteTiff(at("z.tif").c_str(), p, 0, 4, 8, 1); }},
        {-1000018, [p] { return IoWriteRaw("", p, 4, 4, 8); }},
        {-1000002, [p] { return IoWriteBmp(missingFolder("a.bmp").c_str(), p, 4, 4, 8); }},
        {-1000002, [p] { return IoWriteTiff(onFullDisk("a.tif").c_str(), p, 4, 4, 8, 1); }},
        {-1000002, [] {
             void* data = nullptr;
             int w, h, b;
             return IoReadRaw(at("nothere.raw").c_str(), &data, &w, &h, &b);
         }},
        {-2, [p] { return IoWriteRaw(missingFolder("a.raw").c_str(), p, 4, 4, 8); }},
        {-2, [] { return aviUnderLimit(false); }},
        {-1000003, [p] { return underLimit(16384, [p] { return IoWriteRaw(at("b.raw").c_str(), p, 256, 256, 8); }); }},
        {-1000003, [p] { return IoWriteBmp(onFullDisk("b.bmp").c_str(), p, 256, 256, 8); }},
        {-1, [p] {
             SeqRef seq = nullptr;
             return IoCreateSeq(&seq, missingFolder("a.seq").c_str(), 4, 4, 8, 1);
         }},
        {-1, [] {
             AviRef avi = nullptr;
             return IoCreateAVIGray(&avi, onFullDisk("a.avi").c_str(), 4, 4, 25.0);
         }},
        {-1, [] {
             SeqRef first = nullptr, second = nullptr;
             if (IoCreateSeq(&first, at("open.seq").c_str(), 4, 4, 8, 1) != 0)
                 return 1;
             const int code = IoCreateSeq(&second, at("open.seq").c_str(), 4, 4, 8, 1);
             IoCloseSeq(first);
             return code;
         }},
        {-1, [] {
             SeqRef seq = nullptr;
             int w, h, b;
             return IoOpenSeq(&seq, at("nothere.seq").c_str(), &w, &h, &b);
         }},
        {-1, frameAfterAFailedWrite},
        {-1, sequenceUnderLimit},
        {-1, [] { return aviUnderLimit(true); }},
        {-1, sequenceLosingItsFolder},
        {-1, [p] { return IoWriteBmp(onFullDisk("c.bmp").c_str(), p, 256, 256, 1); }},
        {-1, [] { return readRaw(rawHeader(0, 4, 8, 0)); }},
        {-1000006, [] { return readRaw(rawHeader(4, 4, 8, 3)); }},
        {-100000002, [] { return readRaw(rawHeader(20000000, 1, 8, 0)); }},
        {-1000000003, [p] { return IoWriteBmp(at("d.bmp").c_str(), p, 4, 4, 16); }},
        {-1000000003, [] { return convertSequenceOf(16); }},
        {-1000000002, [] { return openBmp(16, 4, 0, false); }},
        {-1000000004, [] { return openBmp(8, 131073, 0, false); }},
        {-1000000005, [] { return openBmp(4, 8, 0, false); }},
        {-1000000006, [] { return openBmp(8, 4, 0, true); }},
        {-1000000007, [] { return openBmp(32, 4, 0, false); }},
        {-1000000008, [] { return openBmp(8, 4, 1, false); }},
        {-1000000009, [] { return openBmp(1, 12, 0, false); }},
        {-10000009,
         [p] { return underLimit(16384, [p] { return IoWriteTiff(at("e.tif").c_str(), p, 256, 256, 8, 1); }); }},
        {-10000090, [p] { return IoWriteTiffEx(at("f.tif").c_str(), p, 4, 4, 8, 3, 7); }},
        {-10000090, [p] { return IoWriteTiffCompression(at("g.tif").c_str(), p, 4, 4, 8, 1, -1); }},
    };
    return table;
}

struct Row {
    std::vector<int32_t> codes;
    std::vector<std::string> texts;  // quoted in the row
};

// The rows of the README's table of image errors (the one with the row of a
// missing file name): the codes of the first cell, the quoted texts of the second.
std::vector<Row> readmeRows()
{
    std::vector<Row> rows;
    const std::regex quoted(R"re("([^"]+)")re");
    for (const quon::testing::ReadmeErrorRow& row : quon::testing::readmeErrorTable(std::getenv("QUON_README"), -1000018)) {
        Row r;
        r.codes = row.codes;
        for (std::sregex_iterator i(row.happened.begin(), row.happened.end(), quoted), end; i != end; ++i)
            r.texts.push_back((*i)[1]);
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

// args: code, case index among the code's cases, folder, answer file. Runs
// the case; writes its code, the number of its failing calls, then its error
// records, one a line.
QUON_TEST_CHILD(provokeImageRow)
{
    folder = args[2];
    fs::create_directories(folder);
    listenToErrors();
    auto [first, last] = cases().equal_range(std::stoi(args[0]));
    std::advance(first, std::stoi(args[1]));
    std::fflush(stdout);
    const int code = first->second();
    std::ofstream out(args[3]);
    out << code << '\n' << std::max(failingCalls, 1) << '\n';
    for (const auto& e : takeErrors())
        out << e << '\n';
    return 0;
}

TEST(ImageReadmeErrorTable, EveryRowsCodeComesAsItsRowSaysWithItsTexts)
{
    const std::vector<Row> rows = readmeRows();
    ASSERT_GE(rows.size(), 12u) << "the README's table of image errors was not found";
    quon::testing::TempDir dir;
    std::map<int32_t, bool> named;
    int run = 0;
    for (const Row& row : rows) {
        std::string records;
        for (int32_t code : row.codes) {
            named[code] = true;
            SCOPED_TRACE("code " + std::to_string(code));
            const size_t count = cases().count(code);
            EXPECT_GT(count, 0u) << "no case provokes this row's code";
            for (size_t i = 0; i < count; ++i) {
                const fs::path answer = dir.path() / ("answer" + std::to_string(run));
                const fs::path work = dir.path() / ("case" + std::to_string(run++));
                const pid_t child = quon::testing::spawnChild(
                    "provokeImageRow", {std::to_string(code), std::to_string(i), work.string(), answer.string()});
                ASSERT_EQ(quon::testing::waitChild(child, std::chrono::seconds(60)), 0);
                std::ifstream in(answer);
                int32_t came = 0;
                size_t failing = 0;
                in >> came >> failing;
                EXPECT_EQ(came, code) << "case " << i;
                in.ignore();
                std::string own;
                size_t count = 0;
                for (std::string line; std::getline(in, line); ++count)
                    own += line + "\n";
                // One failing call, one error record.
                EXPECT_EQ(count, failing) << "case " << i << " wrote:\n" << own;
                records += own;
            }
        }
        for (const std::string& text : row.texts)
            EXPECT_NE(records.find(text), std::string::npos)
                << "no case of the row of " << row.codes.front() << " writes \"" << text << "\"; they wrote:\n"
                << records;
    }
    for (const auto& [code, provoke] : cases())
        EXPECT_TRUE(named.count(code)) << "a case for " << code << ", which the README's table no longer names";
}
