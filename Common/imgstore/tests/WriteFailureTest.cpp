// Every writer of the image library against the failures the kernel gives a
// writer: no space (the file's name a link to /dev/full), the process's
// file-size limit (RLIMIT_FSIZE with SIGXFSZ at its default, as a user's
// `ulimit -f` leaves it: a write the library lets through ends the process)
// and a folder that disappears. Each row runs in a child process of its own, so that the limit
// stays there. Every row: the call, or the close that ends it, answers its
// code with an error record that names the cause; what stays on disk is what
// the README says, and a file holding frames reported written opens again
// with exactly those frames.
#include "ChildProcess.h"
#include "ErrorRecords.h"
#include "TempDir.h"
#include "TestImages.h"
#include "imgstore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace imgtest;
using quon::testing::TempDir;

namespace {

enum class Failure { NoSpace, SizeLimit, FolderGone };

const char* nameOf(Failure f)
{
    return f == Failure::NoSpace ? "no space" : f == Failure::SizeLimit ? "file-size limit" : "folder gone";
}

struct Outcome {
    int code = 0;              // of the call, or of the close that ends it
    int accepted = 0;          // frames answered 0 before the first refused one
    bool refusedAfter = true;  // every frame after a refused one was refused too
    std::vector<std::string> errors;
};

// A frame of a recording: the same bytes for the same index.
std::vector<uint8_t> frame(size_t bytes, int index) { return patternBytes(bytes, uint32_t(1000 + index)); }

// Rows turned bottom-up, as an AVI file stores and hands them back.
std::vector<uint8_t> flipped(const std::vector<uint8_t>& image, size_t rowBytes)
{
    std::vector<uint8_t> out(image.size());
    const size_t rows = image.size() / rowBytes;
    for (size_t r = 0; r < rows; ++r)
        std::memcpy(&out[r * rowBytes], &image[(rows - 1 - r) * rowBytes], rowBytes);
    return out;
}

// Handle writers lose their folder after the first two frames.
void loseFolderAfter(int index, Failure failure, const fs::path& target)
{
    if (failure == Failure::FolderGone && index == 1)
        fs::remove_all(target.parent_path());
}

Outcome sequence(const fs::path& target, Failure failure, int width, int height, int frames)
{
    Outcome o;
    SeqRef seq = nullptr;
    if ((o.code = IoCreateSeq(&seq, target.c_str(), width, height, 8, 1)) != 0)
        return o;
    bool refused = false;
    for (int i = 0; i < frames; ++i) {
        const bool ok = IoWriteSeqPicture(seq, 100 + i, frame(size_t(width) * size_t(height), i).data()) == 0;
        if (ok && !refused)
            ++o.accepted;
        o.refusedAfter = o.refusedAfter && !(refused && ok);
        refused = refused || !ok;
        loseFolderAfter(i, failure, target);
    }
    o.code = IoCloseSeq(seq);
    return o;
}

// Frames of the sequence that read back as written, the header counting
// exactly those; 0 when it does not open.
int sequenceFramesBack(const fs::path& path, int width, int height)
{
    SeqRef seq = nullptr;
    int w, h, b, count, lost;
    if (IoOpenSeq(&seq, path.c_str(), &w, &h, &b) != 0)
        return 0;
    int same = 0;
    std::vector<uint8_t> got(size_t(width) * size_t(height));
    IoGetSeqInfo(seq, &count, &lost);
    for (int i = 0; i < count; ++i) {
        int picNr = 0;
        if (IoReadNextSeqPicture(seq, &picNr, got.data()) != int(got.size()) || picNr != 100 + i ||
            got != frame(got.size(), i))
            break;
        ++same;
    }
    const bool lostAsCounted = count == 0 || lost == 100;  // numbered from 100 without a gap
    IoCloseSeq(seq);
    return same == count && lostAsCounted ? count : -1;
}

Outcome avi(const fs::path& target, Failure failure, bool colour, int frames)
{
    Outcome o;
    AviRef ref = nullptr;
    const int width = colour ? 128 : 256, height = colour ? 128 : 256;
    o.code = colour ? IoCreateAVIColor(&ref, target.c_str(), width, height, 25.0)
                    : IoCreateAVIGray(&ref, target.c_str(), width, height, 25.0);
    if (o.code != 0)
        return o;
    const size_t bytes = size_t(width) * size_t(height) * (colour ? 3 : 1);
    bool refused = false;
    for (int i = 0; i < frames; ++i) {
        const bool ok = IoWriteAVIPicture(ref, i, frame(bytes, i).data()) == 0;
        if (ok && !refused)
            ++o.accepted;
        refused = refused || !ok;
        loseFolderAfter(i, failure, target);
    }
    o.code = IoCloseAVI(ref);
    return o;
}

// Frames of the AVI file that read back as `expected(i)` (stored bottom-up);
// -1 when one differs or more frames are there than read back.
int aviFramesBack(const fs::path& path, const std::function<std::vector<uint8_t>(int)>& expected, size_t rowBytes)
{
    AviRef ref = nullptr;
    int w, h, bits;
    if (IoOpenAVI(&ref, path.c_str(), &w, &h, &bits) != 0)
        return 0;
    int same = 0;
    for (;; ++same) {
        std::vector<uint8_t> want = expected(same);
        std::vector<uint8_t> got(want.size());
        if (IoReadAVIPicture(ref, same, got.data()) != 0)
            break;
        if (got != flipped(want, rowBytes)) {
            same = -1;
            break;
        }
    }
    IoCloseAVI(ref);
    return same;
}

// What stays under the file-size limit.
enum class Kept {
    Nothing,  // the writer removed its file
    CutFile,  // the file as far as it was written, which its reader refuses
    Frames,   // the frames before the failure, which read back as written
};

struct Writer {
    const char* name;
    int noSpaceCode;
    int limitCode;
    int folderCode;
    const char* folderCause;  // in a record when the folder disappears
    bool handle;              // writes into an open file, which loses its folder meanwhile
    Kept limitKeeps;
    uint64_t limit;           // the file-size limit of its row
    std::function<Outcome(const fs::path& target, Failure failure)> write;
    // Frames (images) that read back as written; 0 when the file is refused,
    // -1 when one differs.
    std::function<int(const fs::path& path)> readBack;
    const char* suffix = "";  // of the file's name
};

const uint64_t kImageLimit = 16384;        // single images: the header fits, the pixels do not
const uint64_t kAviLimit = 300000;         // AVI files: a few frames fit
const uint64_t kSequenceLimit = 1 << 20;   // sequences: a few frames fit

// One image, written whole or refused: 1 when it reads back as written.
template <typename Read>
int imageBack(Read read)
{
    return read() ? 1 : 0;
}

const std::vector<uint8_t>& greyImage()
{
    static const std::vector<uint8_t> image = patternBytes(256 * 256, 7);
    return image;
}
const std::vector<uint8_t>& colourImage()
{
    static const std::vector<uint8_t> image = patternBytes(128 * 128 * 3, 8);
    return image;
}

bool rawBack(const fs::path& path)
{
    void* data = nullptr;
    int w, h, b;
    if (IoReadRaw(path.c_str(), &data, &w, &h, &b) != 0)
        return false;
    const bool same = w == 256 && h == 256 && std::memcmp(data, greyImage().data(), greyImage().size()) == 0;
    IoFreeRaw(data);
    return same;
}

bool bmpBack(const fs::path& path, const std::vector<uint8_t>& image, int bits)
{
    unsigned char* data = nullptr;
    int w, h, b;
    BmpRef ref = IoReadBmp(path.c_str(), &data, &w, &h, &b);
    if (!ref)
        return false;
    const bool same = b == bits && std::memcmp(data, image.data(), image.size()) == 0;
    IoCloseBmp(ref);
    return same;
}

bool tiffBack(const fs::path& path)
{
    void* data = nullptr;
    int w, h, b, s;
    if (!IoReadTiff(path.c_str(), &data, &w, &h, &b, &s))
        return false;
    const bool same = w == 256 && h == 256 && std::memcmp(data, greyImage().data(), greyImage().size()) == 0;
    IoFreeTiff(data);
    return same;
}

Outcome single(int code)
{
    Outcome o;
    o.code = code;
    return o;
}

std::wstring wide(const fs::path& p) { return p.wstring(); }

const char* kNoFolder = "the folder is not there";
const char* kRemoved = "while it was written";

const Writer& recordingRow();
const Writer& greyAviRow();

// The source of the conversion rows: 8 frames of 256 x 256, 8 bits.
fs::path conversionSource;

std::vector<Writer> writers()
{
    const auto tiffWith = [](int compression) {
        return [compression](const fs::path& t, Failure) {
            return single(IoWriteTiffCompression(t.c_str(), greyImage().data(), 256, 256, 8, 1, compression));
        };
    };
    const auto tiffRead = [](const fs::path& p) { return imageBack([&] { return tiffBack(p); }); };
    const std::vector<uint8_t> oneBit = patternBytes(1024 / 8 * 256, 9);
    return {
        {"IoWriteRaw", -1000003, -1000003, -ENOENT, kNoFolder, false, Kept::CutFile, kImageLimit,
         [](const fs::path& t, Failure) { return single(IoWriteRaw(t.c_str(), greyImage().data(), 256, 256, 8)); },
         [](const fs::path& p) { return imageBack([&] { return rawBack(p); }); }},
        {"IoWriteRawW", -1000003, -1000003, -ENOENT, kNoFolder, false, Kept::CutFile, kImageLimit,
         [](const fs::path& t, Failure) { return single(IoWriteRawW(wide(t).c_str(), greyImage().data(), 256, 256, 8)); },
         [](const fs::path& p) { return imageBack([&] { return rawBack(p); }); }},
        {"IoWriteBmp 8 bits", -1000003, -1000003, -1000002, kNoFolder, false, Kept::Nothing, kImageLimit,
         [](const fs::path& t, Failure) { return single(IoWriteBmp(t.c_str(), greyImage().data(), 256, 256, 8)); },
         [](const fs::path& p) { return imageBack([&] { return bmpBack(p, greyImage(), 8); }); }},
        {"IoWriteBmp 24 bits", -1000003, -1000003, -1000002, kNoFolder, false, Kept::Nothing, kImageLimit,
         [](const fs::path& t, Failure) { return single(IoWriteBmp(t.c_str(), colourImage().data(), 128, 128, 24)); },
         [](const fs::path& p) { return imageBack([&] { return bmpBack(p, colourImage(), 24); }); }},
        {"IoWriteBmp 1 bit", -1, -1, -1000002, kNoFolder, false, Kept::Nothing, kImageLimit,
         [oneBit](const fs::path& t, Failure) { return single(IoWriteBmp(t.c_str(), oneBit.data(), 1024, 256, 1)); },
         [oneBit](const fs::path& p) { return imageBack([&] { return bmpBack(p, oneBit, 1); }); }},
        {"IoSaveImageExt .bmp", -1000003, -1000003, -1000002, kNoFolder, false, Kept::Nothing, kImageLimit,
         [](const fs::path& t, Failure) { return single(IoSaveImageExt(t.c_str(), greyImage().data(), 256, 256, 8)); },
         [](const fs::path& p) { return imageBack([&] { return bmpBack(p, greyImage(), 8); }); }, ".bmp"},
        {"IoWriteBmpW", -1000003, -1000003, -1000002, kNoFolder, false, Kept::CutFile, kImageLimit,
         [](const fs::path& t, Failure) { return single(IoWriteBmpW(wide(t).c_str(), greyImage().data(), 256, 256, 8)); },
         [](const fs::path& p) { return imageBack([&] { return bmpBack(p, greyImage(), 8); }); }},
        {"IoWriteTiff", -1000002, -10000009, -1000002, kNoFolder, false, Kept::CutFile, kImageLimit,
         [](const fs::path& t, Failure) { return single(IoWriteTiff(t.c_str(), greyImage().data(), 256, 256, 8, 1)); },
         tiffRead},
        {"IoWriteTiffW", -1000002, -10000009, -1000002, kNoFolder, false, Kept::CutFile, kImageLimit,
         [](const fs::path& t, Failure) { return single(IoWriteTiffW(wide(t).c_str(), greyImage().data(), 256, 256, 8, 1)); },
         tiffRead},
        {"IoWriteTiffCompression LZW", -1000002, -10000009, -1000002, kNoFolder, false, Kept::CutFile, kImageLimit,
         tiffWith(COMPRESSION_LZW), tiffRead},
        {"IoWriteTiffCompression PackBits", -1000002, -10000009, -1000002, kNoFolder, false, Kept::CutFile, kImageLimit,
         tiffWith(COMPRESSION_PACKBITS), tiffRead},
        {"IoWriteTiffCompression Deflate", -1000002, -10000009, -1000002, kNoFolder, false, Kept::CutFile, kImageLimit,
         tiffWith(COMPRESSION_ADOBE_DEFLATE), tiffRead},
        {"IoSaveImageExt .tif", -1000002, -10000009, -1000002, kNoFolder, false, Kept::CutFile, kImageLimit,
         [](const fs::path& t, Failure) { return single(IoSaveImageExt(t.c_str(), greyImage().data(), 256, 256, 8)); },
         tiffRead, ".tif"},
        {"IoCreateAVIGray", -1, -1, -1, kRemoved, true, Kept::Frames, kAviLimit,
         [](const fs::path& t, Failure f) { return avi(t, f, false, 8); },
         [](const fs::path& p) { return aviFramesBack(p, [](int i) { return frame(256 * 256, i); }, 256); }},
        {"IoCreateAVIColor", -1, -1, -1, kRemoved, true, Kept::Frames, kAviLimit,
         [](const fs::path& t, Failure f) { return avi(t, f, true, 8); },
         [](const fs::path& p) { return aviFramesBack(p, [](int i) { return frame(128 * 128 * 3, i); }, 128 * 3); }},
        // All frames in the first of the writer's buffers: the failure shows at the close.
        {"IoCreateSeq, 2 MB", -1, -1, -1, kRemoved, true, Kept::Frames, kSequenceLimit,
         [](const fs::path& t, Failure f) { return sequence(t, f, 512, 512, 8); },
         [](const fs::path& p) { return sequenceFramesBack(p, 512, 512); }},
        // 24 MB: the failure behind the caller reaches a frame write.
        {"IoCreateSeq, 24 MB", -1, -1, -1, kRemoved, true, Kept::Frames, kSequenceLimit,
         [](const fs::path& t, Failure f) { return sequence(t, f, 1000, 1000, 24); },
         [](const fs::path& p) { return sequenceFramesBack(p, 1000, 1000); }},
        {"IoSeqCreateAvi", -1, -1, -1, kNoFolder, false, Kept::Frames, kAviLimit,
         [](const fs::path& t, Failure) {
             SeqRef seq = nullptr;
             int w, h, b;
             if (IoOpenSeq(&seq, conversionSource.c_str(), &w, &h, &b) != 0)
                 return single(1);
             std::fflush(stdout);
             const Outcome o = single(IoSeqCreateAvi(seq, t.c_str(), 0, 8));
             IoCloseSeq(seq);
             return o;
         },
         [](const fs::path& p) { return aviFramesBack(p, [](int i) { return frame(256 * 256, i); }, 256); }},
    };
}

// args: row, failure, target, limit, answer file. Runs the row's writer
// under the failure (a fresh process: the parent's writer threads are not
// there after a fork) and writes what came: code, frames accepted, whether
// later frames were refused, then the error records, one a line.
QUON_TEST_CHILD(writeRow)
{
    const int row = std::stoi(args[0]);
    const auto failure = Failure(std::stoi(args[1]));
    const fs::path target = args[2];
    conversionSource = args[5];
    listenToErrors();
    if (failure == Failure::SizeLimit) {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit fsize{rlim_t(std::stoull(args[3])), RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &fsize);
    }
    const Writer writer = row == -1 ? recordingRow() : row == -2 ? greyAviRow() : writers().at(size_t(row));
    const Outcome o = writer.write(target, failure);
    // The answer is not subject to the limit of the writer.
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &none);
    std::ofstream out(args[4]);
    out << o.code << '\n' << o.accepted << '\n' << o.refusedAfter << '\n';
    for (const auto& e : takeErrors())
        out << e << '\n';
    return 0;
}

Outcome runChild(int row, const fs::path& target, Failure failure, uint64_t limit, const fs::path& answer)
{
    const pid_t child = quon::testing::spawnChild(
        "writeRow", {std::to_string(row), std::to_string(int(failure)), target.string(), std::to_string(limit),
                     answer.string(), conversionSource.string()});
    if (const int status = quon::testing::waitChild(child, std::chrono::seconds(60)); status != 0) {
        Outcome o = single(2);
        o.errors.push_back("the writer's process ended with " + std::to_string(status) +
                           (status == 128 + SIGXFSZ ? " (SIGXFSZ)" : ""));
        return o;
    }
    Outcome o;
    std::ifstream in(answer);
    if (!(in >> o.code >> o.accepted >> o.refusedAfter))
        return single(3);
    in.ignore();
    for (std::string line; std::getline(in, line);)
        o.errors.push_back(line);
    return o;
}

bool someRecordSays(const Outcome& o, const std::string& cause)
{
    for (const auto& e : o.errors)
        if (e.find(cause) != std::string::npos)
            return true;
    return false;
}

std::string recordsOf(const Outcome& o)
{
    std::string all;
    for (const auto& e : o.errors)
        all += "\n  " + e;
    return all;
}

void writeConversionSource(const fs::path& path)
{
    SeqRef seq = nullptr;
    ASSERT_EQ(0, IoCreateSeq(&seq, path.c_str(), 256, 256, 8, 1));
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(0, IoWriteSeqPicture(seq, 100 + i, frame(256 * 256, i).data()));
    ASSERT_EQ(0, IoCloseSeq(seq));
}

// Five frames of 256 x 256: the fifth meets the limit (and no later frame
// leaves an empty place for it).
const Writer& greyAviRow()
{
    static const Writer row{"IoCreateAVIGray, 5 frames", -1, -1, -1, kRemoved, true, Kept::Frames, kAviLimit,
                            [](const fs::path& t, Failure f) { return avi(t, f, false, 5); }, nullptr};
    return row;
}

const Writer& recordingRow()
{
    static const Writer row{"sequence, 24 MB", -1, -1, -1, kRemoved, true, Kept::Frames, 6000000,
                            [](const fs::path& t, Failure f) { return sequence(t, f, 1000, 1000, 24); }, nullptr};
    return row;
}

}  // namespace

TEST(WriteFailure, EveryWriterTellsItsCallerAndLeavesWhatItSays)
{
    TempDir dir;
    conversionSource = dir.path() / "source.seq";
    writeConversionSource(conversionSource);
    int case_ = 0;
    const std::vector<Writer> rows = writers();
    for (size_t row = 0; row < rows.size(); ++row) {
        const Writer& w = rows[row];
        for (Failure failure : {Failure::NoSpace, Failure::SizeLimit, Failure::FolderGone}) {
            SCOPED_TRACE(std::string(w.name) + ", " + nameOf(failure));
            const fs::path folder = dir.path() / ("case" + std::to_string(case_++));
            fs::create_directories(folder);
            const fs::path target = folder / (std::string("image") + w.suffix);
            if (failure == Failure::NoSpace)
                fs::create_symlink("/dev/full", target);
            // Writers that take a name meet a folder already gone; writers
            // of an open file lose theirs while they write.
            if (failure == Failure::FolderGone && !w.handle)
                fs::remove_all(folder);
            const Outcome o = runChild(int(row), target, failure, w.limit, dir.path() / "answer");

            const int expected = failure == Failure::NoSpace     ? w.noSpaceCode
                                 : failure == Failure::SizeLimit ? w.limitCode
                                                                 : w.folderCode;
            EXPECT_EQ(o.code, expected) << recordsOf(o);
            const std::string cause = failure == Failure::NoSpace     ? "the disk is full (No space left on device)"
                                      : failure == Failure::SizeLimit ? "file-size limit (File too large)"
                                                                      : w.folderCause;
            EXPECT_TRUE(someRecordSays(o, cause)) << "no record says \"" << cause << "\":" << recordsOf(o);
            EXPECT_TRUE(o.refusedAfter) << "a frame was taken after one was refused";

            // What stays: the link to the device; nothing where the folder
            // went; under the limit a file as the README says.
            if (failure == Failure::NoSpace) {
                EXPECT_TRUE(fs::is_symlink(target)) << "the link to /dev/full was removed";
            } else if (failure == Failure::FolderGone) {
                EXPECT_FALSE(fs::exists(folder));
            } else if (w.limitKeeps == Kept::Nothing) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "a file was left behind";
            } else if (w.limitKeeps == Kept::CutFile) {
                EXPECT_TRUE(fs::is_regular_file(target));
                EXPECT_EQ(w.readBack(target), 0) << "a file cut short reads as an image";
            } else {
                // The frames before the failure are there, exactly as written,
                // and no frame that was refused.
                const int back = w.readBack(target);
                EXPECT_GE(back, 1);
                if (w.handle) {
                    EXPECT_LE(back, o.accepted);
                }
            }
        }
    }
}

// The second sequence row under the limit: the failure of a write behind
// the caller reaches the next frame, and the file keeps the frames whole
// before it (5 records of 1,000,016 bytes lie below 6,000,000 bytes).
TEST(WriteFailure, ASequenceFailingWhileRecordingRefusesEveryLaterFrame)
{
    TempDir dir;
    const fs::path target = dir.path() / "rec.seq";
    const Outcome o = runChild(-1, target, Failure::SizeLimit, 6000000, dir.path() / "answer");
    EXPECT_EQ(o.code, -1) << recordsOf(o);
    EXPECT_LT(o.accepted, 24) << "no frame write answered the failure";
    EXPECT_GE(o.accepted, 5);
    EXPECT_TRUE(o.refusedAfter);
    EXPECT_TRUE(someRecordSays(o, "Failed to add data: the file would pass the process's file-size limit"))
        << recordsOf(o);
    EXPECT_TRUE(someRecordSays(o, "it holds 5 of the")) << recordsOf(o);
    EXPECT_EQ(sequenceFramesBack(target, 1000, 1000), 5);
    EXPECT_EQ(fs::file_size(target), 40u + 5u * 1000016u);
}

// A conversion whose first frame meets the limit answers as one whose later
// frame does (-1), and its own record names the cause.
TEST(WriteFailure, AConversionWhoseFirstFrameMeetsTheLimitAnswersItsCode)
{
    TempDir dir;
    conversionSource = dir.path() / "source.seq";
    writeConversionSource(conversionSource);
    const std::vector<Writer> rows = writers();
    size_t row = 0;
    while (row < rows.size() && std::string(rows[row].name) != "IoSeqCreateAvi")
        ++row;
    ASSERT_LT(row, rows.size());
    const Outcome o = runChild(int(row), dir.path() / "first.avi", Failure::SizeLimit, 20000, dir.path() / "answer");
    EXPECT_EQ(o.code, -1) << recordsOf(o);
    EXPECT_TRUE(someRecordSays(o, "IoSeqCreateAvi failed at writing avi picture: the file would pass the process's "
                                  "file-size limit"))
        << recordsOf(o);
    // The frame's write and the conversion each say it once, as every failed
    // traced call does; the close that cleans up after them says nothing.
    EXPECT_EQ(o.errors.size(), 2u) << recordsOf(o);
}

// A limit that leaves no room for the index behind the last whole frame: the
// AVI file ends with its frames, without an index, and readers find them.
TEST(WriteFailure, AnAviFileWithoutRoomForItsIndexKeepsItsFrames)
{
    TempDir dir;
    // An AVI file of no frames: the headers and an empty index (ix00 of 32
    // bytes, idx1 of 8).
    AviRef ref = nullptr;
    ASSERT_EQ(0, IoCreateAVIGray(&ref, (dir.path() / "empty.avi").c_str(), 256, 256, 25.0));
    ASSERT_EQ(0, IoCloseAVI(ref));
    const uint64_t headers = fs::file_size(dir.path() / "empty.avi") - 40;
    const uint64_t frameChunk = 8 + 256 * 256;
    const fs::path target = dir.path() / "cut.avi";
    const Outcome o = runChild(-2, target, Failure::SizeLimit, headers + 4 * frameChunk + 50, dir.path() / "answer");
    EXPECT_EQ(o.code, -1);
    EXPECT_EQ(o.accepted, 4);
    EXPECT_TRUE(someRecordSays(o, "it holds 4 frames, the last part without an index")) << recordsOf(o);
    EXPECT_EQ(fs::file_size(target), headers + 4 * frameChunk);
    EXPECT_EQ(aviFramesBack(target, [](int i) { return frame(256 * 256, i); }, 256), 4);
    ASSERT_TRUE(toolPresent("ffprobe"));
    std::string out;
    run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
            quote(target) + " 2>/dev/null",
        &out);
    EXPECT_EQ(out, "4\n");
}
