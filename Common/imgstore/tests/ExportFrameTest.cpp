// The installed libimgstore.so: its exported names and the trace and
// failure records of its export frame, seen through the logging dispatcher.
#include "TempDir.h"
#include "TestImages.h"
#include "imgstore.h"
#include "outside/logging_dispatcher.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>
#include <mutex>
#include <set>
#include <sstream>

using namespace imgtest;
using quon::testing::TempDir;

namespace {

struct Record {
    int level;
    std::string text;
};

std::mutex recordsLock;
std::vector<Record> records;

// Keeps the whole text, fields and message, at whatever level the dispatcher passes on. Other
// loggers are dropped, so a count of records is this library's count.
void listen(void*, int64_t, const char* logger, int32_t level, const char* text)
{
    if (std::string(logger) != "quon.imgstore.lib")
        return;
    std::lock_guard lock(recordsLock);
    records.push_back({level, text});
}

// Opens the logger from level 1 and installs listen for each test. The list is cleared after the
// listener is in place, so a record that arrives during set-up is dropped too. TearDown removes
// the listener, because records outlives the fixture.
class ExportFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, LoggingDispatcher_SetLevels("quon.imgstore.lib=1"));
        LoggingDispatcher_SetListener(&listen, nullptr);
        std::lock_guard lock(recordsLock);
        records.clear();
    }
    void TearDown() override { LoggingDispatcher_SetListener(nullptr, nullptr); }

    // Copies and clears under one lock, so no record is lost in between. Tests also call it just
    // to discard the records of their preparations.
    static std::vector<Record> taken()
    {
        std::lock_guard lock(recordsLock);
        auto copy = records;
        records.clear();
        return copy;
    }
};

// A null handle is a short failing call: one entering record, one error, and one leaving record
// that carries the returned code.
TEST_F(ExportFrame, EnteringFailureAndLeavingRecords)
{
    EXPECT_EQ(-1000010, IoGetWidth(nullptr));
    const auto r = taken();
    ASSERT_EQ(r.size(), 3u);
    const std::string tid = std::to_string(gettid());
    // "source-file=<bare name>,source-line=<n>,thread-id=<id>" + fields + "|" + event
    const auto matches = [&](const std::string& text, const std::string& tail) {
        // The source line must be present, but its number is not compared. The tail is compared
        // exactly from behind the thread id: ",thread-id=" has 11 characters, so with id 4321 it
        // starts 15 further on. The npos checks come before substr because npos plus 15 would wrap
        // to a small offset.
        const size_t line = text.find(",source-line=");
        const size_t thread = text.find(",thread-id=" + tid);
        return text.rfind("source-file=ImageEngineExports.cpp,", 0) == 0 && line != std::string::npos &&
               thread != std::string::npos && line < thread && text.substr(thread + 11 + tid.size()) == tail;
    };
    EXPECT_EQ(r[0].level, 1);
    EXPECT_TRUE(matches(r[0].text, "|Entering IoGetWidth")) << r[0].text;
    EXPECT_EQ(r[1].level, 5);
    // This error record has the thread id as its only field, with no source file or line, so the
    // whole text is compared.
    EXPECT_EQ(r[1].text, "thread-id=" + tid + "|Invalid io image engine handle, it is null");
    EXPECT_EQ(r[2].level, 1);
    EXPECT_TRUE(matches(r[2].text, ",return=-1000010|Leaving IoGetWidth")) << r[2].text;
}

TEST_F(ExportFrame, ArgumentTextAndNestedExports)
{
    TempDir dir;
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    const std::string bmp = (dir.path() / "n.bmp").string();
    ASSERT_EQ(0, IoSaveImageExt(bmp.c_str(), px, 2, 1, 24));
    const auto r = taken();
    // IoSaveImageExt reaches the BMP writer through the traced IoWriteBmp, so the pairs nest:
    // enter save, enter write, leave write, leave save.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_NE(r[0].text.find(",filename=" + bmp + ",width=2,height=1,bits=24|Entering IoSaveImageExt"), std::string::npos);
    EXPECT_NE(r[1].text.find("|Entering IoWriteBmp"), std::string::npos);
    EXPECT_NE(r[2].text.find(",return=0,filename=" + bmp + ",width=2,height=1,bits=24|Leaving IoWriteBmp"), std::string::npos);
    EXPECT_NE(r[3].text.find("|Leaving IoSaveImageExt"), std::string::npos);

    // A null name, a failure reported by a null result (status 0), wide names.
    EXPECT_EQ(nullptr, AIoOpenImage(nullptr, 8, 1, 1));
    EXPECT_EQ(-1000018, IoWriteRawW(L"", px, 1, 1, 8));
    const std::wstring wide = dir.path().wstring() + L"/\u00fc.raw";
    EXPECT_EQ(0, IoWriteRawW(wide.c_str(), px, 1, 1, 8));
    const auto s = taken();
    ASSERT_GE(s.size(), 6u);
    EXPECT_NE(s[0].text.find(",filename=NULL,bits=8,compression=1,trans1Bit8BitData=1|Entering AIoOpenImage"), std::string::npos);
    EXPECT_NE(s[1].text.find("|Invalid file name"), std::string::npos);
    EXPECT_NE(s[2].text.find(",return=0,filename=NULL"), std::string::npos);
    EXPECT_NE(s[4].text.find(",filename=,width=1"), std::string::npos);
    EXPECT_NE(s[5].text.find(",return=-1000018,filename=,width=1"), std::string::npos);
    EXPECT_NE(s[6].text.find(",filename=" + dir.str() + "/\xc3\xbc.raw,"), std::string::npos);
}

// Standard error of this process, read back after the calls in between.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, not just the stderr stream, so what C libraries write there
    // directly is caught too. The old target is kept as a duplicate for restore.
    explicit StderrCapture(const std::filesystem::path& file)
        : file_(file), saved_(::dup(2))
    {
        std::fflush(stderr);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture: restore flushes the last buffered text into the file and puts standard
    // error back, and only then is the file read.
    std::string text()
    {
        restore();
        const auto bytes = readFile(file_);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    // Called by text() and again by the destructor. Setting saved_ to -1 makes the second call
    // return at once, so a closed descriptor number is not used again.
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_;
};

// libtiff's complaints about a broken file are the library's log records;
// nothing reaches the application's standard error.
TEST_F(ExportFrame, LibtiffMessagesGoToTheLoggerNotToStandardError)
{
    TempDir dir;
    // With its own output left on, the dispatcher's log lines could land in the capture and be
    // taken for libtiff's. The listener still gets the records, as the count at the end requires.
    ASSERT_EQ(0, LoggingDispatcher_SetOutput(LOGGING_OUTPUT_OFF, nullptr));
    const auto broken = dir.path() / "broken.tif";
    // A little-endian TIFF header: "II", 42, then the directory offset f0 ff ff 0f, which is
    // 0x0ffffff0 or 268435440 in a file of 64 bytes.
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 0xf0, 0xff, 0xff, 0x0f};  // first directory far past the end
    bytes.resize(64, 0);
    writeFile(broken, bytes);
    StderrCapture capture(dir.path() / "stderr.txt");
    EXPECT_EQ(nullptr, IoOpenImage(broken.c_str()));
    void* data = nullptr;
    int w, h, b, s;
    EXPECT_EQ(0, IoReadTiff(broken.c_str(), &data, &w, &h, &b, &s));
    const std::string errors = capture.text();
    LoggingDispatcher_SetOutput(LOGGING_OUTPUT_STDERR, nullptr);
    EXPECT_EQ(errors, "");
    size_t fromLibtiff = 0;
    for (const auto& r : taken())
        if (r.text.find("|libtiff ") != std::string::npos) {
            ++fromLibtiff;
            EXPECT_EQ(r.level, 3) << r.text;
        }
    EXPECT_GE(fromLibtiff, 2u);  // one per opening at least
}

// The message of a record: the text after the fields.
std::string messageOf(const std::string& text) { return text.substr(text.find('|') + 1); }

// A TIFF of one 64 x 64 strip whose offset points past the end of the file.
void writeTiffWithStripPastTheEnd(const std::filesystem::path& path)
{
    // A readable file is written first and one field changed afterwards, so the directory still
    // opens and the failure comes from reading the pixels.
    const std::vector<uint8_t> pixels(64 * 64, 7);
    ASSERT_EQ(0, IoWriteTiff(path.c_str(), pixels.data(), 64, 64, 8, 1));
    std::vector<uint8_t> bytes = readFile(path);
    ASSERT_EQ(bytes[0], 'I') << "little-endian file expected";
    const auto word = [&](size_t at) { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8; };
    // The four-byte offset at byte 4 is put together from two 16-bit halves: 08 10 00 00 gives
    // 0x1008.
    const size_t directory = word(4) | size_t(word(6)) << 16;
    bool found = false;
    // A directory is a two-byte count followed by 12-byte entries: at offset 8 with 10 entries,
    // they run from 10 up to 130. The check against bytes.size() comes first, so no entry is read
    // beyond the file.
    for (size_t entry = directory + 2; entry + 12 <= bytes.size() && entry < directory + 2 + 12 * word(directory);
         entry += 12)
        if (word(entry) == 273) {  // StripOffsets, one LONG value
            // The value sits in the last four bytes of the entry. 00 00 ff 7f, low byte first, is
            // 0x7fff0000 or 2147418112, while the pixels take just 4096 bytes.
            bytes[entry + 8] = 0;
            bytes[entry + 9] = 0;
            bytes[entry + 10] = 0xff;
            bytes[entry + 11] = 0x7f;
            found = true;
        }
    ASSERT_TRUE(found);
    writeFile(path, bytes);
}

// A failed call writes the error records of its frame, one for each traced
// call that fails (an export that wraps another traced call adds its own);
// what libtiff says about the failure is a detail below level 4.
TEST_F(ExportFrame, OneErrorRecordPerFailedCall)
{
    TempDir dir;
    const std::string missing = (dir.path() / "nope.tif").string();
    const std::string notTiff = (dir.path() / "text.tif").string();
    writeFile(notTiff, {'n', 'o', 't', ' ', 'a', ' ', 'T', 'I', 'F', 'F', '\n'});
    const std::string farDirectory = (dir.path() / "far.tif").string();
    std::vector<uint8_t> far = {'I', 'I', 42, 0, 0xf0, 0xff, 0xff, 0x0f};
    far.resize(64, 0);
    writeFile(farDirectory, far);
    const std::string stripPastEnd = (dir.path() / "strip.tif").string();
    writeTiffWithStripPastTheEnd(stripPastEnd);
    const std::string noFolder = (dir.path() / "no-such-folder" / "out.tif").string();
    const uint8_t pixels[4] = {};
    // Building the files went through a traced export; its records are dropped so that the first
    // row sees just its own.
    taken();

    // This lambda and the next answer true for a failure, though the codes run opposite ways:
    // IoReadTiffEx gives 0 when it fails, IoImageOpenEx gives 0 when it succeeds.
    const auto readTiff = [](const std::string& path) {
        void* data = nullptr;
        int w, h, b, s;
        return IoReadTiffEx(path.c_str(), &data, &w, &h, &b, &s, 0) == 0;
    };
    const auto openImage = [](const std::string& path) {
        IoImageRef ref = nullptr;
        return IoImageOpenEx(path.c_str(), &ref, 0) != 0;
    };
    // A row passes when its call fails, its messages at level 4 and above equal the list in order,
    // and a libtiff detail is present or absent as stated. A strip past the end gives two errors,
    // one for the strip and one for the export around it.
    const struct {
        const char* call;
        std::function<bool()> fails;
        std::vector<std::string> errors;  // the messages at level 4 and above, in order
        bool libtiffSpeaks = true;        // libtiff adds a detail (it opened the file itself)
    } cases[] = {
        // A file that is not there is said to be missing; libtiff never sees it.
        {"AIoOpenImage of a missing file", [&] { return !AIoOpenImage(missing.c_str(), 8, 1, 0); },
         {"Failed to open tiff file for reading: the file is not there (No such file or directory)"}, false},
        {"AIoOpenImage of a file that is not TIFF", [&] { return !AIoOpenImage(notTiff.c_str(), 8, 1, 0); },
         {"Failed to open tiff file for reading: " + notTiff + " is not a TIFF file libtiff reads"}},
        {"IoImageOpenEx of a directory past the end", [&] { return openImage(farDirectory); },
         {"Failed to open tiff file for reading: " + farDirectory + " is not a TIFF file libtiff reads"}},
        {"IoImageOpenEx of a strip past the end", [&] { return openImage(stripPastEnd); },
         {"Failed to read tiff encoded strip", "Failed to open image file: " + stripPastEnd + " (-10000008)"}},
        {"IoOpenImage of a missing file", [&] { return !IoOpenImage(missing.c_str()); },
         {"IoOpenImage failed: Failed to open tiff file for reading: the file is not there (No such file or directory)"},
         false},
        {"IoReadTiffEx of a missing file", [&] { return readTiff(missing); },
         {"Failed to open tiff file for reading: the file is not there (No such file or directory)"}, false},
        {"IoReadTiffEx of a strip past the end", [&] { return readTiff(stripPastEnd); },
         {"Failed to read tiff encoded strip", "IoReadTiffEx failed"}},
        {"IoWriteTiff into a missing folder",
         [&] { return IoWriteTiff(noFolder.c_str(), pixels, 2, 2, 8, 1) == -1000002; },
         {"Failed to open tiff file: the folder is not there (No such file or directory)"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(c.fails());
        std::vector<std::string> errors;
        bool libtiffDetail = false;
        for (const auto& r : taken()) {
            if (r.level >= 4)
                errors.push_back(messageOf(r.text));
            libtiffDetail |= r.level == 3 && messageOf(r.text).rfind("libtiff ", 0) == 0;
        }
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(libtiffDetail, c.libtiffSpeaks) << "libtiff's own message is kept below the error";
    }
}

TEST_F(ExportFrame, FreeingNullWritesNothingAndTearDownLooksTheLoggerUpAgain)
{
    EXPECT_EQ(0, IoCloseBmp(nullptr));
    EXPECT_EQ(0, IoFreeImage(nullptr));
    EXPECT_EQ(0, AIoFreeImage(nullptr));
    EXPECT_EQ(0, IoFreeTiff(nullptr));
    EXPECT_EQ(0, IoGetPictureInfo());
    EXPECT_TRUE(taken().empty());

    // The last object freed tears the library's logging down; the next
    // call attaches again and still writes its records.
    TempDir dir;
    const uint8_t px[4] = {};
    const std::string raw = (dir.path() / "t.raw").string();
    ASSERT_EQ(0, IoWriteRaw(raw.c_str(), px, 2, 2, 8));
    IoImageRef image = IoOpenImage(raw.c_str());
    ASSERT_NE(image, nullptr);
    IoFreeImage(image);
    // Drops the records of the write, the open and the free, so the three counted below are
    // IoGetHeight's entering, failure and leaving.
    taken();
    EXPECT_EQ(-1000010, IoGetHeight(nullptr));
    EXPECT_EQ(taken().size(), 3u);
}

TEST(ExportedNames, ExactlyTheLibraryFunctions)
{
    ASSERT_TRUE(toolPresent("nm"));
    std::string out;
    ASSERT_EQ(0, run("nm -D --defined-only " + quote(quon::testing::sdkDir() / "lib/libimgstore.so"), &out));
    std::set<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string address, type, name;
        f >> address >> type >> name;
        // T is code, D initialised data and B zeroed data; other types, such as weak symbols, are
        // not compared. A line with fewer than three words leaves name empty.
        if (!name.empty() && (type == "T" || type == "D" || type == "B"))
            names.insert(name);
    }
    const std::set<std::string> expected = {
        "AIoFreeImage", "AIoGetBitsPerComponent", "AIoGetBitsPerPixel", "AIoGetHeight", "AIoGetImageData",
        "AIoGetNrOfComponents", "AIoGetWidth", "AIoOpenImage", "IoCalculateBufferSize", "IoCloseAVI", "IoCloseBmp",
        "IoCloseSeq", "IoCreateAVIColor", "IoCreateAVIColorW", "IoCreateAVIGray", "IoCreateAVIGrayW", "IoCreateSeq",
        "IoGetSeqInfo", "IoOpenAVI", "IoOpenSeq", "IoReadAVIPicture", "IoReadNextSeqPicture", "IoReadSeqPicture",
        "IoSeqCreateAvi", "IoWriteAVIPicture", "IoWriteSeqPicture",
        "IoConvert1BitTo8BitData",
        "IoFreeImage", "IoFreeRaw", "IoFreeTiff", "IoGetBitsPerComponent",
        "IoGetBitsPerPixel", "IoGetHeight", "IoGetNrOfComponents", "IoGetPictureInfo", "IoGetWidth",
        "IoImageGetData", "IoImageOpen", "IoImageOpenEx", "IoImageSwapRedBlue", "IoOpenImage",
        "IoOpenImageExt", "IoReadBmp", "IoReadRaw",
        "IoReadTiff", "IoReadTiffEx", "IoReadTiffExW", "IoReadTiffW", "IoSaveImageExt",
        "IoWriteBmp", "IoWriteBmpW", "IoWriteRaw", "IoWriteRawW",
        "IoWriteTiff", "IoWriteTiffCompression", "IoWriteTiffCompressionW", "IoWriteTiffEx",
        "IoWriteTiffExW", "IoWriteTiffW"};
    // The sets must match both ways: a lost name fails, and so does an extra one, so a new export
    // has to be added to the list as well.
    EXPECT_EQ(names, expected);
}

}  // namespace
