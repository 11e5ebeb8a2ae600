// One cause, the code of each function: the table of image-library codes
// that the README gives users. Each function keeps the code it has always
// given, so a missing folder is -ENOENT, -1000002 or -1 by the file type.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include "TempDir.h"
#include "imgstore.h"

#include <gtest/gtest.h>

using quon::testing::TempDir;

namespace {

struct CodeCase {
    const char* name;
    std::function<int(const std::string& path)> call;
    int expected;
};

void expectCodes(const std::string& path, const std::vector<CodeCase>& cases)
{
    for (const auto& c : cases)
        EXPECT_EQ(c.call(path), c.expected) << c.name;
}

const unsigned char kPixels[64] = {};

}  // namespace

TEST(ImageCodes, WritersIntoAMissingFolder)
{
    TempDir dir;
    const std::string path = (dir.path() / "missing" / "image").string();
    const std::wstring wide(path.begin(), path.end());
    expectCodes(path, {
        {"IoWriteRaw", [](const std::string& p) { return IoWriteRaw(p.c_str(), kPixels, 4, 4, 8); }, -ENOENT},
        {"IoWriteRawW", [&](const std::string&) { return IoWriteRawW(wide.c_str(), kPixels, 4, 4, 8); }, -ENOENT},
        {"IoWriteBmp", [](const std::string& p) { return IoWriteBmp(p.c_str(), kPixels, 4, 4, 8); }, -1000002},
        {"IoWriteBmpW", [&](const std::string&) { return IoWriteBmpW(wide.c_str(), kPixels, 4, 4, 8); }, -1000002},
        {"IoWriteTiff", [](const std::string& p) { return IoWriteTiff(p.c_str(), kPixels, 4, 4, 8, 1); }, -1000002},
        {"IoCreateSeq",
         [](const std::string& p) {
             SeqRef seq = nullptr;
             return IoCreateSeq(&seq, p.c_str(), 4, 4, 8, 1);
         },
         -1},
        {"IoCreateAVIGray",
         [](const std::string& p) {
             AviRef avi = nullptr;
             return IoCreateAVIGray(&avi, p.c_str(), 4, 4, 25.0);
         },
         -1},
    });
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(ImageCodes, ReadersOfAMissingFile)
{
    TempDir dir;
    const std::string path = (dir.path() / "missing.bmp").string();
    int width = 0, height = 0, bits = 0, samples = 0;
    void* data = nullptr;
    expectCodes(path, {
        {"IoReadRaw", [&](const std::string& p) { return IoReadRaw(p.c_str(), &data, &width, &height, &bits); },
         -1000002},
        {"IoImageOpenEx",
         [](const std::string& p) {
             IoImageRef image = nullptr;
             return IoImageOpenEx(p.c_str(), &image, 0);
         },
         -1000002},
        {"IoOpenSeq",
         [&](const std::string& p) {
             SeqRef seq = nullptr;
             return IoOpenSeq(&seq, p.c_str(), &width, &height, &bits);
         },
         -1},
        {"IoOpenAVI",
         [&](const std::string& p) {
             AviRef avi = nullptr;
             return IoOpenAVI(&avi, p.c_str(), &width, &height, &bits);
         },
         -1},
        // The TIFF readers answer 1 or 0, not a code.
        {"IoReadTiff",
         [&](const std::string& p) { return IoReadTiff(p.c_str(), &data, &width, &height, &bits, &samples); }, 0},
    });
    EXPECT_FALSE(std::filesystem::exists(path));  // a reader makes no file
}

// IoCreateSeq's last argument is a format number that must be 1 or more; it
// is not stored, so every such number writes the same file.
TEST(ImageCodes, SequenceFormatIsCheckedAndNotStored)
{
    TempDir dir;
    std::string contents[2];
    const int formats[2] = {1, 77};
    for (int i = 0; i < 2; ++i) {
        const auto path = dir.path() / ("f" + std::to_string(formats[i]) + ".seq");
        SeqRef seq = nullptr;
        ASSERT_EQ(0, IoCreateSeq(&seq, path.c_str(), 4, 4, 8, formats[i]));
        ASSERT_EQ(0, IoWriteSeqPicture(seq, 1, kPixels));
        IoCloseSeq(seq);
        std::ifstream in(path, std::ios::binary);
        contents[i].assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_FALSE(contents[0].empty());
    EXPECT_EQ(contents[0], contents[1]);
    SeqRef seq = nullptr;
    EXPECT_EQ(-1000001, IoCreateSeq(&seq, (dir.path() / "f0.seq").c_str(), 4, 4, 8, 0));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "f0.seq"));
}
