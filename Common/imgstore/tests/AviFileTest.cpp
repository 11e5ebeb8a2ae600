// AVI files: what ffprobe and ffmpeg see in the files we write, files that
// ffmpeg writes read back, the OpenDML segments of long files, the sequence
// conversion and damaged files.
#include "AviVideoFile.h"
#include "ChildProcess.h"
#include "FileIo.h"
#include "OutputAtLimit.h"
#include "PixelOps.h"
#include "TempDir.h"
#include "TestImages.h"
#include "imgstore.h"

#include <cstring>
#include <gtest/gtest.h>
#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace imgtest;
using quon::testing::TempDir;

namespace {

::testing::AssertionResult haveFfmpeg()
{
    // A missing ffprobe is reported as such; ffmpeg is looked for only when ffprobe is there.
    auto probe = toolPresent("ffprobe");
    return probe ? toolPresent("ffmpeg") : probe;
}

// "key=value" lines of ffprobe's stream 0.
std::map<std::string, std::string> probe(const std::filesystem::path& file, const std::string& extra = "")
{
    std::string out;
    // Error output is dropped and the exit status is not looked at. A failed run leaves the map
    // empty, so a lookup gives an empty string and the caller's comparison fails. Counts such as
    // nb_read_frames need the matching option in extra.
    run("ffprobe -v error -select_streams v:0 " + extra + " -show_entries stream " + quote(file) + " 2>/dev/null", &out);
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    // Section marks such as [STREAM] have no equals sign and are skipped. Only the first one
    // splits a line, so a value may contain more.
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// The MD5 of each frame as ffmpeg decodes it, in the given pixel format.
std::vector<std::string> frameHashes(const std::filesystem::path& file, const std::string& pixelFormat)
{
    std::string out;
    run("ffmpeg -v error -i " + quote(file) + " -pix_fmt " + pixelFormat + " -f framemd5 - 2>/dev/null", &out);
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    // framemd5 starts its header lines with '#', and a frame's line ends in the hash, after the
    // last comma.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            hashes.push_back(line.substr(line.rfind(',') + 1));
    // The columns are padded with spaces after the comma, which would spoil a comparison with
    // hashlib's bare digits.
    for (auto& h : hashes)
        h.erase(0, h.find_first_not_of(' '));
    return hashes;
}

// MD5 of the given frames (one per line) by Python's hashlib. ffmpeg decodes
// grey files to palette indexes and hashes its palette (B, G, R, 255 per
// entry) with each frame.
std::vector<std::string> sourceHashes(const TempDir& dir, const std::vector<std::vector<uint8_t>>& frames,
                                      bool withGreyPalette = false)
{
    // Stays empty unless the grey palette is asked for, because the loop below tests the flag too.
    // Appending it is then harmless for colour frames.
    std::vector<uint8_t> palette;
    for (int i = 0; withGreyPalette && i < 256; ++i)
        palette.insert(palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 255});
    std::vector<uint8_t> all;
    // The palette follows every frame, so that frame and palette together form one block of equal
    // length for the script to hash.
    for (const auto& f : frames) {
        all.insert(all.end(), f.begin(), f.end());
        all.insert(all.end(), palette.begin(), palette.end());
    }
    const auto path = dir.path() / "frames.bin";
    writeFile(path, all);
    std::string out;
    // The block length comes from the first frame, so all frames must have the same size and there
    // must be at least one. A grey 64 x 48 frame with its palette makes blocks of 3072 + 1024 =
    // 4096 bytes.
    run("/usr/bin/python3 -c \"import hashlib,sys; d=open(sys.argv[1],'rb').read(); n=int(sys.argv[2]); "
        "[print(hashlib.md5(d[i:i+n]).hexdigest()) for i in range(0,len(d),n)]\" " +
            quote(path) + " " + std::to_string(frames.at(0).size() + palette.size()),
        &out);
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        hashes.push_back(line);
    return hashes;
}

// One case for AviWritten. rate is the reduced fraction for fps, so 12.5 is "25/2".
struct Clip {
    bool colour;
    int width, height, frames;
    double fps;
    const char* rate;  // as ffprobe writes it
};

class AviWritten : public ::testing::TestWithParam<Clip> {};

// Frames go in top-down; players show them the same way round.
TEST_P(AviWritten, FfmpegSeesTheFramesWeWrote)
{
    const Clip c = GetParam();
    TempDir dir;
    const auto path = dir.path() / "clip.avi";
    AviRef avi = nullptr;
    ASSERT_EQ(0, c.colour ? IoCreateAVIColor(&avi, path.c_str(), c.width, c.height, c.fps)
                          : IoCreateAVIGray(&avi, path.c_str(), c.width, c.height, c.fps));
    // The size the caller sees, with no row padding: the interface takes and returns tight rows
    // even where the file pads them.
    const size_t frameBytes = size_t(c.width) * c.height * (c.colour ? 3 : 1);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < c.frames; ++i) {
        // The seed changes with the frame, so that frames stored in the wrong order or twice do
        // not pass for one another.
        frames.push_back(patternBytes(frameBytes, uint32_t(i + 1)));
        ASSERT_EQ(0, IoWriteAVIPicture(avi, i, frames.back().data()));
    }
    EXPECT_EQ(0, IoCloseAVI(avi));

    // Our reader returns the rows as stored: bottom-up.
    int w, h, bits;
    ASSERT_EQ(0, IoOpenAVI(&avi, path.c_str(), &w, &h, &bits));
    EXPECT_EQ(std::make_tuple(w, h, bits), std::make_tuple(c.width, c.height, c.colour ? 24 : 8));
    std::vector<uint8_t> frame(frameBytes);
    for (int i = 0; i < c.frames; ++i) {
        ASSERT_EQ(0, IoReadAVIPicture(avi, i, frame.data()));
        // The reader's rows are turned over to compare them with the top-down source. The row
        // length is the frame divided by its height, for example 64 * 3 = 192 bytes in colour.
        quon::imgstore::flipRows(frame.data(), frameBytes / size_t(c.height), size_t(c.height));
        EXPECT_TRUE(frame == frames[size_t(i)]) << "frame " << i;
    }
    // Frames count from 0, so the index equal to the number of frames is the first one past the
    // end.
    EXPECT_NE(0, IoReadAVIPicture(avi, c.frames, frame.data()));
    IoCloseAVI(avi);

    // The tools are asked for only now, so the checks with the library's own reader run even where
    // ffmpeg is missing.
    ASSERT_TRUE(haveFfmpeg());
    ASSERT_TRUE(pillowPresent());
    auto info = probe(path, "-count_frames");
    EXPECT_EQ(info["width"], std::to_string(c.width));
    EXPECT_EQ(info["height"], std::to_string(c.height));
    EXPECT_EQ(info["nb_read_frames"], std::to_string(c.frames));
    EXPECT_EQ(info["r_frame_rate"], c.rate);
    // Grey frames are decoded to pal8, whose hashes take in the palette; colour is decoded to
    // bgr24, the byte order the frames were written in, and has none.
    EXPECT_EQ(frameHashes(path, c.colour ? "bgr24" : "pal8"), sourceHashes(dir, frames, !c.colour));
}

// Widths 30 and 62 exercise row padding: 30 grey bytes are stored as 32, and 62 colour pixels take
// 186 bytes stored as 188. The other two clips have rows that need no padding.
INSTANTIATE_TEST_SUITE_P(Clips, AviWritten,
                         ::testing::Values(Clip{false, 64, 48, 5, 25.0, "25/1"}, Clip{false, 30, 7, 3, 12.5, "25/2"},
                                           Clip{true, 64, 48, 4, 25.0, "25/1"}, Clip{true, 62, 5, 3, 10.0, "10/1"}));

// Uses a picture of 3 x 2 pixels, small enough to compare the stored chunk byte by byte, and
// checks fixed offsets in the headers that a player reads.
TEST(AviWrite, HeaderValuesAndBottomUpRows)
{
    TempDir dir;
    const auto path = dir.path() / "g.avi";
    AviRef avi = nullptr;
    ASSERT_EQ(0, IoCreateAVIGray(&avi, path.c_str(), 3, 2, 23.976));
    const uint8_t frame[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(0, IoWriteAVIPicture(avi, 0, frame));
    EXPECT_NE(0, IoWriteAVIPicture(avi, 0, frame));  // no rewrite
    ASSERT_EQ(0, IoWriteAVIPicture(avi, 3, frame));  // samples 1 and 2 stay empty
    EXPECT_EQ(-1000000004, IoWriteAVIPicture(avi, 4, nullptr));
    EXPECT_EQ(-1000001, IoWriteAVIPicture(nullptr, 4, frame));
    IoCloseAVI(avi);
    const auto bytes = readFile(path);
    // Gives the offset of the first place a four-character tag occurs, or the file's size when it
    // is not there.
    const auto find = [&](const char* tag) {
        return size_t(std::search(bytes.begin(), bytes.end(), tag, tag + 4) - bytes.begin());
    };
    // Skips the tag and the chunk size, 4 bytes each, so the offsets below count from the start of
    // the stream header.
    const size_t strh = find("strh") + 8;
    EXPECT_EQ(quon::imgstore::readLe32(&bytes[strh + 20]), 100u);   // scale
    // The rate is stored in hundredths: 23.976 * 100 is 2397.6, cut to 2397, which over the scale
    // of 100 plays at 23.97 frames a second.
    EXPECT_EQ(quon::imgstore::readLe32(&bytes[strh + 24]), 2397u);  // rate, truncated
    // The length counts samples up to the highest one written, 0 to 3, with the two empty ones
    // included.
    EXPECT_EQ(quon::imgstore::readLe32(&bytes[strh + 32]), 4u);     // length
    const size_t strf = find("strf");
    // A grey format chunk is the 40-byte bitmap header and 256 palette entries of 4 bytes: 40 +
    // 1024 = 1064.
    EXPECT_EQ(quon::imgstore::readLe32(&bytes[strf + 4]), 1064u);
    // Entry 200 of the palette must be grey level 200, with its reserved fourth byte 0. The 8
    // skips the chunk's tag and size and the 40 its bitmap header.
    EXPECT_EQ(bytes[strf + 8 + 40 + 4 * 200], 200);
    EXPECT_EQ(bytes[strf + 8 + 40 + 4 * 200 + 3], 0);
    // Rows padded to 4 bytes, the second row first.
    const size_t movi = find("movi");
    // The first frame chunk right after the list's tag: its name "00db", the size 8 for two rows
    // of 4 bytes, then the rows themselves.
    const uint8_t stored[16] = {'0', '0', 'd', 'b', 8, 0, 0, 0, 4, 5, 6, 0, 1, 2, 3, 0};
    EXPECT_EQ(0, std::memcmp(&bytes[movi + 4], stored, 16));

    int w, h, bits;
    ASSERT_EQ(0, IoOpenAVI(&avi, path.c_str(), &w, &h, &bits));
    uint8_t back[6];
    ASSERT_EQ(0, IoReadAVIPicture(avi, 0, back));
    // The reader leaves out the padding byte of each row but keeps the stored order, so the second
    // row comes first.
    const uint8_t bottomUp[6] = {4, 5, 6, 1, 2, 3};
    EXPECT_EQ(0, std::memcmp(back, bottomUp, 6));
    EXPECT_NE(0, IoReadAVIPicture(avi, 1, back));  // an empty sample
    ASSERT_EQ(0, IoReadAVIPicture(avi, 3, back));
    EXPECT_NE(0, IoWriteAVIPicture(avi, 4, frame));  // opened for reading
    IoCloseAVI(avi);

    // Colour format sizes: rows rounded up to 4 bytes.
    ASSERT_EQ(0, IoCreateAVIColor(&avi, path.c_str(), 5, 3, 25));
    IoCloseAVI(avi);
    const auto colour = readFile(path);
    const size_t cstrf = size_t(std::search(colour.begin(), colour.end(), "strf", "strf" + 4) - colour.begin());
    // Only the bitmap header: a colour file carries no palette.
    EXPECT_EQ(quon::imgstore::readLe32(&colour[cstrf + 4]), 40u);
    // The image size field lies 20 bytes into the bitmap header. Five pixels take 15 bytes, padded
    // to 16, and there are 3 rows.
    EXPECT_EQ(quon::imgstore::readLe32(&colour[cstrf + 8 + 20]), 16u * 3);
}

// Bad arguments have codes of their own, -1000018 for an empty name and -1000001 for the rest,
// while a file that cannot be made or opened answers -1.
TEST(AviWrite, ArgumentChecks)
{
    TempDir dir;
    const auto path = (dir.path() / "a.avi").string();
    AviRef avi = nullptr;
    EXPECT_EQ(-1000001, IoCreateAVIGray(&avi, path.c_str(), 8, 8, 0.0));
    EXPECT_EQ(-1000001, IoCreateAVIColor(&avi, path.c_str(), 0, 8, 25.0));
    EXPECT_EQ(-1000001, IoCreateAVIColor(nullptr, path.c_str(), 8, 8, 25.0));
    EXPECT_EQ(-1000018, IoCreateAVIGray(&avi, "", 8, 8, 25.0));
    EXPECT_EQ(-1000018, IoCreateAVIGrayW(&avi, L"", 8, 8, 25.0));
    EXPECT_EQ(-1, IoCreateAVIColor(&avi, "/nonexistent/a.avi", 8, 8, 25.0));
    // 60000 * 60000 * 3 is 10.8 billion bytes a frame, far more than an int can count.
    EXPECT_EQ(-1, IoCreateAVIColor(&avi, path.c_str(), 60000, 60000, 25.0));  // frames past 2 GiB
    // None of the refused calls above may leave a handle behind.
    EXPECT_EQ(nullptr, avi);
    // A name outside ASCII shows the conversion of wide names: the file must turn up under the
    // UTF-8 bytes C3 A9, which the exists check below looks for.
    const std::wstring wide = dir.path().wstring() + L"/\u00e9.avi";
    ASSERT_EQ(0, IoCreateAVIColorW(&avi, wide.c_str(), 4, 4, 5.0));
    IoCloseAVI(avi);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "\xc3\xa9.avi"));
    int w, h, b;
    EXPECT_EQ(-1000001, IoOpenAVI(nullptr, path.c_str(), &w, &h, &b));
    EXPECT_EQ(-1000018, IoOpenAVI(&avi, "", &w, &h, &b));
    // A null pointer for one of the results is refused before the name matters; the file has not
    // been created at this point.
    EXPECT_EQ(-1000001, IoOpenAVI(&avi, path.c_str(), &w, nullptr, &b));
    EXPECT_EQ(-1, IoOpenAVI(&avi, (dir.path() / "missing.avi").c_str(), &w, &h, &b));
    // Closing a null handle is no error.
    EXPECT_EQ(0, IoCloseAVI(nullptr));
}

// Small RIFF segments make the writer start "AVIX" segments with their own
// indexes, as a file past 1 GiB does.
TEST(AviWrite, OpenDmlSegments)
{
    TempDir dir;
    const auto path = dir.path() / "segments.avi";
    const int width = 128, height = 96, count = 40;
    // The class is used directly, because the segment limit is set through one of its methods.
    quon::imgstore::AviVideoFile avi;
    ASSERT_EQ(0, avi.createGray(path.string(), width, height, 25.0));
    // A frame takes 128 * 96 = 12288 bytes, so 40 frames come to 491520 and cannot fit in one
    // segment of about 100000.
    avi.setSegmentLimitForTest(100000);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(patternBytes(size_t(width) * height, uint32_t(i)));
        ASSERT_EQ(0, avi.writeFrame(i, frames.back().data()));
    }
    avi.release();
    const auto bytes = readFile(path);
    EXPECT_GE(std::count(bytes.begin(), bytes.end(), 'X'), 4);
    quon::imgstore::AviVideoFile reader;
    int w, h, bits;
    ASSERT_EQ(0, reader.open(path.string(), &w, &h, &bits));
    std::vector<uint8_t> frame(size_t(width) * height);
    // The last frame lies beyond the first segment, so reading it shows that the reader follows
    // the later ones too.
    ASSERT_EQ(0, reader.readFrame(count - 1, frame.data()));
    quon::imgstore::flipRows(frame.data(), size_t(width), size_t(height));
    EXPECT_TRUE(frame == frames.back());
    ASSERT_TRUE(haveFfmpeg());
    ASSERT_TRUE(pillowPresent());
    // ffmpeg has to find the frames of all segments, not just those of the first, and then decode
    // them to the same bytes.
    EXPECT_EQ(probe(path, "-count_frames")["nb_read_frames"], std::to_string(count));
    EXPECT_EQ(frameHashes(path, "pal8"), sourceHashes(dir, frames, true));
}

// ffmpeg makes an AVI file and then decodes that same file to raw frames, which serve as the
// reference for what our reader returns.
TEST(AviRead, FilesThatFfmpegWrites)
{
    ASSERT_TRUE(haveFfmpeg());
    TempDir dir;
    struct Source {
        const char* pixelFormat;
        int width, height, bits;
    };
    // Width 62 makes rows that need padding in both formats, 62 to 64 bytes and 186 to 188, so the
    // reader has to leave out padding another program wrote.
    for (const Source s : {Source{"gray", 62, 48, 8}, Source{"bgr24", 62, 48, 24}}) {
        SCOPED_TRACE(std::string(s.pixelFormat) + " " + std::to_string(s.width));
        const auto avi = dir.path() / "ff.avi";
        const auto raw = dir.path() / "ff.raw";
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        ASSERT_EQ(0, run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + ":rate=5 -frames:v 3 -pix_fmt " +
                         s.pixelFormat + " -c:v rawvideo " + quote(avi)));
        // Raw video has tight rows with the top one first, hence the flip of our reader's frames
        // before comparing.
        ASSERT_EQ(0, run("ffmpeg -v error -y -i " + quote(avi) + " -f rawvideo -pix_fmt " + s.pixelFormat + " " + quote(raw)));
        const auto decoded = readFile(raw);
        const size_t frameBytes = size_t(s.width) * s.height * s.bits / 8;
        // Must hold before the loop, which compares at offsets up to the third frame's end.
        ASSERT_EQ(decoded.size(), 3 * frameBytes);
        AviRef ref = nullptr;
        int w, h, bits;
        ASSERT_EQ(0, IoOpenAVI(&ref, avi.c_str(), &w, &h, &bits));
        EXPECT_EQ(std::make_tuple(w, h, bits), std::make_tuple(s.width, s.height, s.bits));
        std::vector<uint8_t> frame(frameBytes);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(0, IoReadAVIPicture(ref, i, frame.data()));
            quon::imgstore::flipRows(frame.data(), frameBytes / size_t(s.height), size_t(s.height));
            EXPECT_EQ(0, std::memcmp(frame.data(), decoded.data() + size_t(i) * frameBytes, frameBytes)) << "frame " << i;
        }
        IoCloseAVI(ref);
    }
}

// Starts from one valid file and damages a copy in one place for each case, so a refusal can be
// put down to that change. Opening must fail cleanly, with no handle and no results set.
TEST(AviRead, DamagedFilesAreRefused)
{
    TempDir dir;
    const auto good = dir.path() / "good.avi";
    AviRef avi = nullptr;
    ASSERT_EQ(0, IoCreateAVIGray(&avi, good.c_str(), 16, 8, 25.0));
    const auto px = patternBytes(128, 3);
    for (int i = 0; i < 3; ++i)
        IoWriteAVIPicture(avi, i, px.data());
    IoCloseAVI(avi);
    const auto bytes = readFile(good);
    const auto at = [&](const char* tag) {
        return size_t(std::search(bytes.begin(), bytes.end(), tag, tag + 4) - bytes.begin());
    };
    // Returns a changed copy with four bytes overwritten in little-endian order; the valid bytes
    // stay as they are for the next case.
    const auto patched = [&](size_t offset, uint32_t value) {
        auto copy = bytes;
        quon::imgstore::writeLe32(&copy[offset], value);
        return copy;
    };
    auto truncated = bytes;
    truncated.resize(bytes.size() / 2);
    auto notRiff = bytes;
    notRiff[0] = 'X';
    auto audio = bytes;
    // Renaming the stream's type leaves a file whose only stream is not video.
    std::memcpy(&audio[at("vids")], "auds", 4);
    auto compressed = bytes;
    // The compression code lies 16 bytes into the bitmap header, after the 8 bytes of chunk tag
    // and size.
    std::memcpy(&compressed[at("strf") + 8 + 16], "MJPG", 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    // The patched offsets: 4 after "strf" is the chunk's size, 4 before "movi" its list's size. In
    // the bitmap header, 4 bytes in is the width and 14 the bit depth. The depth is a 16-bit
    // field, so that patch also sets the low half of the compression code after it to 0, the value
    // for uncompressed.
    const Case cases[] = {
        {"empty", {}},
        {"truncated", truncated},
        {"not RIFF", notRiff},
        {"no video stream", audio},
        {"compressed", compressed},
        {"chunk past the end", patched(at("strf") + 4, 0x7ffffff0)},
        {"movi past the end", patched(at("movi") - 4, 0x7ffffff0)},
        {"width 0", patched(at("strf") + 8 + 4, 0)},
        {"huge width", patched(at("strf") + 8 + 4, 1u << 30)},
        {"16 bits", patched(at("strf") + 8 + 14, 16)},
    };
    const auto path = dir.path() / "bad.avi";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.file);
        avi = nullptr;
        // The marker -7 shows that a refused open does not write to the caller's variables.
        int w = -7, h, b;
        EXPECT_EQ(-1, IoOpenAVI(&avi, path.c_str(), &w, &h, &b));
        EXPECT_EQ(nullptr, avi);
        EXPECT_EQ(-7, w);
    }
    // Frame chunks whose size does not match the format are refused on read.
    writeFile(path, patched(at("strf") + 8 + 4, 8));
    int w, h, b;
    ASSERT_EQ(0, IoOpenAVI(&avi, path.c_str(), &w, &h, &b));
    std::vector<uint8_t> frame(128);
    EXPECT_LT(IoReadAVIPicture(avi, 0, frame.data()), 0);
    // A missing buffer has its own code, different from that for a mismatched chunk.
    EXPECT_EQ(-1000000004, IoReadAVIPicture(avi, 0, nullptr));
    IoCloseAVI(avi);
}

// args: the sequence, the AVI file, standard output's file, the bytes it
// holds, whether it is appended to, the file-size limit. Converts the
// sequence with standard output at the limit; exits with 0 when the
// conversion answered 0.
QUON_TEST_CHILD(convertWithOutputAtLimit)
{
    // Redirection and limit must be in place before the conversion prints. The exit codes tell the
    // steps apart: 2 for this setup, 3 for opening the sequence, 1 for the conversion.
    if (!quon::testing::standardOutputAtLimit(args.at(2), std::stoul(args.at(3)), args.at(4) == "1",
                                              rlim_t(std::stoull(args.at(5)))))
        return 2;
    SeqRef seq = nullptr;
    int w, h, bits;
    if (IoOpenSeq(&seq, args.at(0).c_str(), &w, &h, &bits) != 0)
        return 3;
    // The end position is not included: 0 to 4 converts the frames 0, 1, 2 and 3.
    const int result = IoSeqCreateAvi(seq, args.at(1).c_str(), 0, 4);
    IoCloseSeq(seq);
    return result == 0 ? 0 : 1;
}

// The progress lines with standard output a file at the user's `ulimit -f`
// (SIGXFSZ at its default): the lines that fit are printed whole, the rest
// not at all, and the conversion goes on to a whole AVI file.
TEST(SequenceToAvi, ProgressLinesAtTheOutputsLimitLeaveTheConversionRunning)
{
    TempDir dir;
    const auto seqPath = dir.path() / "s.seq";
    SeqRef seq = nullptr;
    ASSERT_EQ(0, IoCreateSeq(&seq, seqPath.c_str(), 16, 4, 8, 1));
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(0, IoWriteSeqPicture(seq, i, patternBytes(16 * 4, uint32_t(i)).data()));
    ASSERT_EQ(0, IoCloseSeq(seq));
    // The first converted frame gets no line, so four frames give three lines. Each line takes 8
    // bytes with its newline, which the rows below count with.
    const std::string allLines = "picnr 1\npicnr 2\npicnr 3\n";
    // The limit covers every file the child writes, so it must leave room for the AVI as well as
    // for standard output. Four frames of 64 bytes with headers and palette stay far below it.
    const size_t limit = 65536;  // room for the AVI file
    struct Row {
        size_t held;
        bool append;
    };
    // Bytes left for lines of 8: 0 and 0 hold none, 12 holds one, 16 exactly two, 5 none, and an
    // empty output takes all three.
    const Row rows[] = {
        {limit, false}, {limit, true},          // at the limit: no line
        {limit - 12, true}, {limit - 16, false},  // room for one, for exactly two
        {limit - 5, true},                       // room for part of a line only
        {0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.held << (row.append ? " appended" : ""));
        const auto out = dir.path() / "out.txt";
        const auto avi = dir.path() / "s.avi";
        // A child process does the conversion, because a file-size limit holds for a whole process
        // and would otherwise hit the test program too.
        const pid_t child = quon::testing::spawnChild(
            "convertWithOutputAtLimit", {seqPath.string(), avi.string(), out.string(), std::to_string(row.held),
                                         row.append ? "1" : "0", std::to_string(limit)});
        // Exit code 0 means the conversion succeeded even where its lines did not fit; a death by
        // SIGXFSZ would show here.
        ASSERT_EQ(0, quon::testing::waitChild(child, std::chrono::seconds(60)));
        EXPECT_EQ(quon::testing::printedAfter(out, row.held),
                  quon::testing::wholeLinesWithin(allLines, limit - row.held));
        AviRef written = nullptr;
        int w, h, bits;
        ASSERT_EQ(0, IoOpenAVI(&written, avi.c_str(), &w, &h, &bits));
        std::vector<uint8_t> frame(16 * 4);
        // Frame 3 is the last one converted, so it must be readable and frame 4 must not be there.
        EXPECT_EQ(0, IoReadAVIPicture(written, 3, frame.data()));
        EXPECT_NE(0, IoReadAVIPicture(written, 4, frame.data()));
        IoCloseAVI(written);
    }
}

// Converts positions 3 to 6 of a ten-frame sequence, the end position 7 being left out, and checks
// the lines printed, the frames stored and a range that runs past the end.
TEST(SequenceToAvi, FramesThreeToSeven)
{
    TempDir dir;
    const auto seqPath = dir.path() / "s.seq";
    const int width = 40, height = 30;
    SeqRef seq = nullptr;
    ASSERT_EQ(0, IoCreateSeq(&seq, seqPath.c_str(), width, height, 8, 1));
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 10; ++i) {
        frames.push_back(patternBytes(size_t(width) * height, uint32_t(i)));
        // Picture numbers start at 100 while positions start at 0, so the test can tell which of
        // the two the conversion takes and which it prints.
        ASSERT_EQ(0, IoWriteSeqPicture(seq, 100 + i, frames.back().data()));
    }
    IoCloseSeq(seq);
    int w, h, bits;
    ASSERT_EQ(0, IoOpenSeq(&seq, seqPath.c_str(), &w, &h, &bits));

    // The progress lines go to the standard output.
    const auto aviPath = dir.path() / "s.avi";
    const auto outPath = dir.path() / "stdout.txt";
    // Text still buffered must go out before descriptor 1 is redirected, or it would land in the
    // file and be taken for progress lines.
    std::fflush(stdout);
    // A duplicate of the real standard output, kept so that it can be put back after the
    // conversion.
    const int saved = ::dup(1);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    const int result = IoSeqCreateAvi(seq, aviPath.c_str(), 3, 7);
    // The lines may still sit in stdio's buffer, so they are flushed while descriptor 1 points to
    // the file.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(out);
    ::close(saved);
    // Checked only after standard output is restored, since a failed assertion leaves the test at
    // once.
    ASSERT_EQ(0, result);
    const auto printed = readFile(outPath);
    // The lines carry picture numbers, not positions. Position 3 is number 103, and being the
    // first frame it has no line.
    EXPECT_EQ(std::string(printed.begin(), printed.end()), "picnr 104\npicnr 105\npicnr 106\n");

    // Beyond the end: the frames up to it are written, then -1.
    EXPECT_EQ(-1, IoSeqCreateAvi(seq, (dir.path() / "t.avi").c_str(), 8, 20));
    EXPECT_EQ(-1000001, IoSeqCreateAvi(nullptr, aviPath.c_str(), 0, 1));
    EXPECT_EQ(-1000001, IoSeqCreateAvi(seq, "", 0, 1));
    IoCloseSeq(seq);

    AviRef avi = nullptr;
    ASSERT_EQ(0, IoOpenAVI(&avi, aviPath.c_str(), &w, &h, &bits));
    std::vector<uint8_t> frame(size_t(width) * height);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, IoReadAVIPicture(avi, i, frame.data()));
        quon::imgstore::flipRows(frame.data(), size_t(width), size_t(height));
        // Frame i of the AVI file is the sequence's frame at position 3 + i.
        EXPECT_TRUE(frame == frames[size_t(3 + i)]) << "frame " << i;
    }
    // Four frames were converted, so index 4 is past the end.
    EXPECT_NE(0, IoReadAVIPicture(avi, 4, frame.data()));
    IoCloseAVI(avi);
    ASSERT_EQ(0, IoOpenAVI(&avi, (dir.path() / "t.avi").c_str(), &w, &h, &bits));
    EXPECT_EQ(0, IoReadAVIPicture(avi, 1, frame.data()));  // records 8 and 9
    EXPECT_NE(0, IoReadAVIPicture(avi, 2, frame.data()));
    IoCloseAVI(avi);
    ASSERT_TRUE(haveFfmpeg());
    auto info = probe(aviPath, "-count_frames");
    EXPECT_EQ(info["nb_read_frames"], "4");
    // No rate is passed to the conversion, and the file it makes plays at 10 frames a second.
    EXPECT_EQ(info["r_frame_rate"], "10/1");
}

// A 24-bit sequence becomes a colour AVI whose frames ffmpeg decodes to the
// sequence's pixels (blue, green, red as stored); the picture of the issue
// (64 x 32, B 10, G 20, R 30) and a varied one.
TEST(SequenceToAvi, ColourSequenceGivesColourFrames)
{
    TempDir dir;
    const int width = 64, height = 32;
    const size_t bytes = size_t(width) * height * 3;
    std::vector<std::vector<uint8_t>> frames(2, std::vector<uint8_t>(bytes));
    // One pixel per step of three bytes. Its three values differ, so exchanged colours cannot pass
    // unnoticed.
    for (size_t i = 0; i < bytes; i += 3)
        frames[0][i] = 10, frames[0][i + 1] = 20, frames[0][i + 2] = 30;
    frames[1] = patternBytes(bytes, 5);
    const auto seqPath = dir.path() / "c.seq";
    SeqRef seq = nullptr;
    ASSERT_EQ(0, IoCreateSeq(&seq, seqPath.c_str(), width, height, 24, 1));
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(0, IoWriteSeqPicture(seq, int(i), frames[i].data()));
    ASSERT_EQ(0, IoCloseSeq(seq));
    int w, h, bits;
    ASSERT_EQ(0, IoOpenSeq(&seq, seqPath.c_str(), &w, &h, &bits));
    const auto aviPath = dir.path() / "c.avi";
    std::fflush(stdout);
    ASSERT_EQ(0, IoSeqCreateAvi(seq, aviPath.c_str(), 0, 2));
    IoCloseSeq(seq);

    ASSERT_TRUE(haveFfmpeg());
    auto info = probe(aviPath, "-count_frames");
    EXPECT_EQ(info["pix_fmt"], "bgr24");
    EXPECT_EQ(info["nb_read_frames"], "2");
    // bgr24 is the order in which the sequence holds its bytes, so the source frames are hashed as
    // they are and without a palette.
    EXPECT_EQ(frameHashes(aviPath, "bgr24"), sourceHashes(dir, frames));
    AviRef avi = nullptr;
    ASSERT_EQ(0, IoOpenAVI(&avi, aviPath.c_str(), &w, &h, &bits));
    EXPECT_EQ(bits, 24);
    IoCloseAVI(avi);
}

// Depths no AVI file of the library holds are refused before a file is made;
// 8 and 24 bits are the ones that convert.
TEST(SequenceToAvi, OtherDepthsAreRefused)
{
    TempDir dir;
    for (int depth : {1, 12, 16, 32, 48}) {
        SCOPED_TRACE(depth);
        const auto seqPath = dir.path() / "d.seq";
        SeqRef seq = nullptr;
        ASSERT_EQ(0, IoCreateSeq(&seq, seqPath.c_str(), 16, 4, depth, 1));
        // Six bytes a pixel is what the deepest case, 48 bits, needs; the shallower depths use
        // only the front of the buffer.
        const std::vector<uint8_t> pixels(size_t(16) * 4 * 6);
        ASSERT_EQ(0, IoWriteSeqPicture(seq, 0, pixels.data()));
        ASSERT_EQ(0, IoCloseSeq(seq));
        int w, h, bits;
        ASSERT_EQ(0, IoOpenSeq(&seq, seqPath.c_str(), &w, &h, &bits));
        const auto aviPath = dir.path() / "d.avi";
        EXPECT_EQ(-1000000003, IoSeqCreateAvi(seq, aviPath.c_str(), 0, 1));
        EXPECT_FALSE(std::filesystem::exists(aviPath));
        IoCloseSeq(seq);
    }
}

// A file past 1.5 GiB plays to its last frame (slow: it writes the bytes).
TEST(AviLong, PlaysToTheLastFrame)
{
    // Asked first, so that a missing tool fails the test before it writes more than 1.5 GiB.
    ASSERT_TRUE(haveFfmpeg());
    TempDir dir;
    const auto path = dir.path() / "long.avi";
    // 1536 frames of 1 MiB are exactly 1.5 GiB of pixels, so headers and indexes put the file over
    // the size checked below.
    const int width = 1024, height = 1024, count = 1536;
    AviRef avi = nullptr;
    ASSERT_EQ(0, IoCreateAVIGray(&avi, path.c_str(), width, height, 25.0));
    std::vector<uint8_t> frame(size_t(width) * height);
    for (int i = 0; i < count; ++i) {
        // The fill repeats after 256 frames, so the first byte holds the rest of the number. Frame
        // 300 is filled with 44 and starts with 1, where frame 44 starts with 0.
        std::memset(frame.data(), i & 0xff, frame.size());
        frame[0] = uint8_t(i >> 8);
        ASSERT_EQ(0, IoWriteAVIPicture(avi, i, frame.data()));
    }
    IoCloseAVI(avi);
    EXPECT_GT(std::filesystem::file_size(path), (uint64_t(3) << 29));
    // Counting packets reads the file through without decoding, which is enough to show that every
    // frame can be reached.
    auto info = probe(path, "-count_packets");
    EXPECT_EQ(info["nb_read_packets"], std::to_string(count));
    // The last frame decodes to the bytes written (its palette indexes; after a
    // seek ffmpeg hands out the palette empty, so only the pixels are compared).
    std::string out;
    // Seeks to 0.2 seconds before the end, about five frames at 25 a second. tail keeps the last
    // frame and the 1024 palette bytes after it, then head cuts the palette off.
    ASSERT_EQ(0, run("ffmpeg -v error -sseof -0.2 -i " + quote(path) + " -pix_fmt pal8 -f rawvideo - 2>/dev/null | tail -c " +
                         std::to_string(frame.size() + 1024) + " | head -c " + std::to_string(frame.size()) + " | md5sum",
                     &out));
    const auto expected = sourceHashes(dir, {frame});
    // md5sum prints a file name after the hash, so only its 32 digits are compared.
    EXPECT_EQ(out.substr(0, 32), expected.at(0));
}

}  // namespace
