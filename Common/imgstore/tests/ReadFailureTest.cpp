// Every reader of the image library given a file it cannot read: a file that
// is not there, one that is empty, and one of another kind. Each refuses, and
// its error record names what the user must change: a missing file says the
// file is not there, and the others name the file.
#include "ErrorRecords.h"
#include "TempDir.h"
#include "imgstore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace imgtest;

namespace {

// A reader's call on a path: true when it refused.
struct Reader {
    const char* name;
    const char* extension;  // what the file's name ends with
    // The two tests share this one signature, so each lambda turns its reader's own way of failing
    // (a null handle, a zero or a nonzero code) into the same answer.
    std::function<bool(const std::string&)> refuses;
};

// Widens char by char without decoding, so the result names the same file only while the path is
// plain ASCII.
std::wstring wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// The TIFF readers answer the other way round from IoReadRaw or IoImageOpenEx: 0 is the refusal
// and any other value a success.
bool tiffRefused(int read, void* data)
{
    if (read != 0)
        IoFreeTiff(data);
    return read == 0;
}

// One table for both tests, built on the first call. The names are more than labels: the second
// test picks its rows by searching in them.
const std::vector<Reader>& readers()
{
    static const std::vector<Reader> all = {
        {"IoReadBmp", ".bmp",
         [](const std::string& path) {
             unsigned char* data = nullptr;
             int w, h, b;
             // The handle is the verdict here, null for a refusal. The sizes are passed because
             // the call takes them, and nothing reads them.
             BmpRef ref = IoReadBmp(path.c_str(), &data, &w, &h, &b);
             IoCloseBmp(ref);
             return ref == nullptr;
         }},
        {"IoReadTiff", ".tif",
         [](const std::string& path) {
             void* data = nullptr;
             int w, h, b, s;
             return tiffRefused(IoReadTiff(path.c_str(), &data, &w, &h, &b, &s), data);
         }},
        {"IoReadTiffW", ".tif",
         [](const std::string& path) {
             void* data = nullptr;
             int w, h, b, s;
             return tiffRefused(IoReadTiffW(wide(path).c_str(), &data, &w, &h, &b, &s), data);
         }},
        {"IoReadTiffEx", ".tiff",
         [](const std::string& path) {
             void* data = nullptr;
             int w, h, b, s;
             return tiffRefused(IoReadTiffEx(path.c_str(), &data, &w, &h, &b, &s, 0), data);
         }},
        {"IoReadTiffExW", ".tif",
         [](const std::string& path) {
             void* data = nullptr;
             int w, h, b, s;
             return tiffRefused(IoReadTiffExW(wide(path).c_str(), &data, &w, &h, &b, &s, 1), data);
         }},
        {"IoImageOpenEx of a BMP file", ".bmp",
         [](const std::string& path) {
             IoImageRef ref = nullptr;
             // The code decides, not the handle. IoFreeImage runs on both outcomes, so ref has to
             // start as null for the case where the call leaves it alone.
             const int code = IoImageOpenEx(path.c_str(), &ref, 0);
             IoFreeImage(ref);
             return code != 0;
         }},
        {"IoImageOpenEx of a TIFF file", ".tif",
         [](const std::string& path) {
             IoImageRef ref = nullptr;
             // The same call as in the row before; only the extension of the file differs.
             const int code = IoImageOpenEx(path.c_str(), &ref, 0);
             IoFreeImage(ref);
             return code != 0;
         }},
        {"IoOpenImageExt", ".tiff",
         [](const std::string& path) {
             void* data = nullptr;
             int w, h, b;
             IoImageRef ref = IoOpenImageExt(path.c_str(), &data, &w, &h, &b);
             IoFreeImage(ref);
             return ref == nullptr;
         }},
        {"AIoOpenImage", ".bmp",
         [](const std::string& path) {
             AIoImageRef ref = AIoOpenImage(path.c_str(), 8, 1, 0);
             AIoFreeImage(ref);
             return ref == nullptr;
         }},
        {"IoReadRaw", ".raw",
         [](const std::string& path) {
             void* data = nullptr;
             int w, h, b;
             // 0 is success here, and only then is there a buffer to free.
             const int code = IoReadRaw(path.c_str(), &data, &w, &h, &b);
             if (code == 0)
                 IoFreeRaw(data);
             return code != 0;
         }},
        {"IoOpenAVI", ".avi",
         [](const std::string& path) {
             AviRef ref = nullptr;
             int w, h, b;
             // The handle is closed only after a success, unlike the image rows, which release
             // theirs on either outcome.
             const int code = IoOpenAVI(&ref, path.c_str(), &w, &h, &b);
             if (code == 0)
                 IoCloseAVI(ref);
             return code != 0;
         }},
        {"IoOpenSeq", ".seq",
         [](const std::string& path) {
             SeqRef ref = nullptr;
             int w, h, b;
             const int code = IoOpenSeq(&ref, path.c_str(), &w, &h, &b);
             if (code == 0)
                 IoCloseSeq(ref);
             return code != 0;
         }},
    };
    return all;
}

// Ends each record with a newline, so a searched text cannot match across two records. No records
// give an empty string, so a reader that refuses silently fails the search.
std::string joined(const std::vector<std::string>& records)
{
    std::string all;
    for (const std::string& r : records)
        all += r + "\n";
    return all;
}

}  // namespace

TEST(ReadFailure, AMissingFileIsSaidToBeMissingByEveryReader)
{
    quon::testing::TempDir dir;
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        // Nothing creates this file, and the folder is the test's own, so the name is sure to be
        // missing.
        const std::string path = (dir.path() / (std::string("missing") + reader.extension)).string();
        listenToErrors();
        // EXPECT rather than ASSERT, so one failing reader does not keep the rest of the table
        // from being tried.
        EXPECT_TRUE(reader.refuses(path));
        const std::string records = joined(takeErrors());
        EXPECT_NE(records.find("the file is not there"), std::string::npos) << records;
    }
}

// The image readers (BMP, TIFF and the image objects over them) name the
// file they refused, whatever the reason.
TEST(ReadFailure, AnImageFileThatIsEmptyOrOfAnotherKindIsNamedInTheRecord)
{
    quon::testing::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } contents[] = {{"empty", ""}, {"text", "not an image, a line of text\n"}, {"short header", "BM\x10\0II*\0"}};
    for (const auto& content : contents) {
        for (const Reader& reader : readers()) {
            const std::string name = reader.name;
            // Leaves out IoReadRaw, IoOpenAVI and IoOpenSeq by a case-sensitive search, so 9 of
            // the 12 rows run with each content. A new row with one of these words in its name is
            // skipped too.
            if (name.find("Raw") != std::string::npos || name.find("AVI") != std::string::npos ||
                name.find("Seq") != std::string::npos)
                continue;
            SCOPED_TRACE(name + ", " + content.name);
            // Readers with the same extension share a name, such as empty.bmp, and each pass
            // writes the file anew.
            const std::string path = (dir.path() / (std::string(content.name) + reader.extension)).string();
            // The temporary stream closes at the end of this statement, so the bytes are on file
            // before the reader opens it. Opening alone creates the file, which is how the empty
            // one comes about.
            std::ofstream(path, std::ios::binary) << content.bytes;
            listenToErrors();
            EXPECT_TRUE(reader.refuses(path));
            const std::string records = joined(takeErrors());
            // Looks for the whole path as it was passed, folder included; the wide-character
            // readers must give it back as the same narrow text.
            EXPECT_NE(records.find(path), std::string::npos) << records;
        }
    }
}
