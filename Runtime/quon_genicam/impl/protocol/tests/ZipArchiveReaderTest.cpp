/*
 * Checks the ZIP reader on archives that the zip program writes during the test, on copies of them
 * with single header fields overwritten, and on one archive assembled by hand. The fixture runs
 * the shell command, reads the archive back as a string and hands it to ZipArchiveReader, which is
 * asked first whether there are entries and then for an entry by index. A refusal shows as an
 * empty ZipData. Replaced allocation functions record the largest request, so a test can bound the
 * memory an extraction takes. InflateRaw is tested by itself at the end.
 */
#include "protocol/zip/ZipArchiveReader.h"

#include "TempDir.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <zlib.h>

// The largest single allocation, to show that no size field of an archive
// sizes a buffer.
static std::atomic<size_t> largestAllocation{0};

// g++ cannot see that these replace the allocation functions as a whole.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Raises the recorded maximum without a lock, then allocates with malloc; the delete forms below
// must therefore all end in free. Memory that a library takes from malloc directly is not
// recorded.
void* operator new(size_t size)
{
    size_t seen = largestAllocation.load();
    // A failed exchange reloads seen, so the loop ends as soon as another thread has stored a size
    // at least as large.
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
    // malloc(0) may return null, which would look like a failed allocation, while operator new has
    // to return a pointer for size 0.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Forwards to the form above so that arrays are recorded too.
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

using namespace quon::genicam;

namespace {

// A refused entry and an empty one both give an empty string, so a test that must tell them apart
// has to look at bytes.
std::string text(const ZipData& d) { return d.bytes ? std::string(reinterpret_cast<const char*>(d.bytes.get()), d.length) : ""; }

// memcpy permits any offset, aligned or not, but takes the host's byte order, so these helpers
// match the archive's fields on a little-endian host. The caller keeps the offset inside the
// string.
uint32_t le32(const std::string& s, size_t at)
{
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
void putLe32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }
void putLe16(std::string& s, size_t at, uint16_t v) { std::memcpy(&s[at], &v, 2); }

// Offset of the first central-directory header.
size_t centralHeader(const std::string& archive)
{
    // The explicit length 4 makes the string hold exactly the signature bytes.
    const size_t at = archive.find(std::string("PK\x01\x02", 4));
    // An ASSERT would not compile here, since it needs a function that returns void.
    EXPECT_NE(at, std::string::npos);
    return at;
}

// Archives made by Info-ZIP from files of the test.
class ZipArchives : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) { return dir.write(name, content).string(); }

    // Runs a shell command in the folder and returns the archive it wrote.
    std::string run(const std::string& command, const std::string& archive)
    {
        const char* zip = std::getenv("QUON_ZIP_PROGRAM");
        // ZIP is set as a shell variable, not exported by this line, and the commands use it as
        // $ZIP. QUON_ZIP_PROGRAM selects another program.
        const std::string line = "cd '" + dir.str() + "' && ZIP='" + (zip ? zip : "zip") + "' && " + command;
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        std::ifstream in(dir.path() / archive, std::ios::binary);
        // If the command wrote no archive, the result is an empty string, so some callers check
        // the size before they index into it.
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static ZipData data(const std::string& archive) { return ZipData::Copy(archive.data(), static_cast<uint32_t>(archive.size())); }

    static std::string extract(const std::string& archive, uint32_t entry)
    {
        ZipArchiveReader reader(data(archive));
        const ZipData out = reader.ExtractEntry(entry);
        if (out.bytes) {
            // The buffer is one byte longer than length says, which lets text entries be used as C
            // strings.
            EXPECT_EQ(out.bytes[out.length], 0) << "entries end in a zero byte";
        }
        return text(out);
    }

    quon::testing::TempDir dir;
};

// Makes an XML text whose size grows with repeat and whose similar lines compress well.
std::string description(size_t repeat)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<RegisterDescription>\n";
    for (size_t i = 0; i < repeat; ++i)
        xml += "  <Integer Name=\"Feature" + std::to_string(i) + "\"><Value>" + std::to_string(i * 7) + "</Value></Integer>\n";
    return xml + "</RegisterDescription>\n";
}

TEST_F(ZipArchives, StoredAndDeflatedEntriesExtractToTheirSource)
{
    const std::string xml = description(200);
    write("camera.xml", xml);
    struct Case {
        const char* command;
        uint16_t method;
    };
    const Case cases[] = {
        {"$ZIP -q -0 stored.zip camera.xml", 0},
        {"$ZIP -q -9 deflated.zip camera.xml", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Cuts the archive name out of the command. The search runs backwards from 12 characters
        // before the end, which is the last letter of the archive name, because " camera.xml"
        // takes 11. In the first command it starts at 20, finds the space at 10 and leaves
        // "stored.zip camera.xml"; the next line cuts that at the space.
        const std::string name = std::string(c.command).substr(std::string(c.command).rfind(' ', std::strlen(c.command) - 12) + 1);
        const std::string archive = run(c.command, name.substr(0, name.find(' ')));
        ASSERT_GT(archive.size(), 30u);
        // Byte 8 of the local header is the method, 0 for stored and 8 for deflated; this makes
        // sure that zip really used the one the case is about.
        EXPECT_EQ(static_cast<uint8_t>(archive[8]), c.method);
        ZipArchiveReader reader(data(archive));
        EXPECT_TRUE(reader.HasEntries());
        EXPECT_EQ(extract(archive, 0), xml);
        EXPECT_TRUE(reader.ExtractEntry(1).empty());
    }
}

TEST_F(ZipArchives, SeveralEntriesInDirectoryOrder)
{
    write("a.xml", description(3));
    write("b.txt", "second entry");
    write("c.bin", std::string(1000, 'c'));
    const std::string archive = run("$ZIP -q three.zip a.xml b.txt c.bin", "three.zip");
    EXPECT_EQ(extract(archive, 0), description(3));
    EXPECT_EQ(extract(archive, 1), "second entry");
    EXPECT_EQ(extract(archive, 2), std::string(1000, 'c'));
    ZipArchiveReader reader(data(archive));
    EXPECT_TRUE(reader.ExtractEntry(3).empty());
    // The largest index must not wrap around to a valid entry.
    EXPECT_TRUE(reader.ExtractEntry(0xFFFFFFFF).empty());
}

TEST_F(ZipArchives, AnArchiveCommentIsPassedOver)
{
    write("camera.xml", description(5));
    const std::string archive =
        run("$ZIP -q commented.zip camera.xml && printf '%0100d' 0 | $ZIP -q -z commented.zip", "commented.zip");
    // Makes sure the comment of 100 zeros is in the archive. It stands behind the end record,
    // which is then no longer the last 22 bytes of the file.
    ASSERT_NE(archive.find(std::string(100, '0')), std::string::npos);
    EXPECT_EQ(extract(archive, 0), description(5));
}

TEST_F(ZipArchives, StreamedArchivesWithDataDescriptors)
{
    write("camera.xml", description(50));
    // Written to a pipe, zip cannot go back to fill in the local header: the
    // sizes follow the data. From stdin it also gives the local header ZIP64
    // sizes by default; the central directory still holds 32-bit ones.
    const std::string streamed = run("cat camera.xml | $ZIP -q -fz- - - | cat > streamed.zip", "streamed.zip");
    ASSERT_GT(streamed.size(), 30u);
    EXPECT_TRUE(streamed[6] & 0x08) << "data descriptor flag";
    EXPECT_EQ(le32(streamed, 18), 0u) << "no size in the local header";
    // The local header gives a size of 0 here and 0xFFFFFFFF below, so neither can be used for the
    // extraction; the sizes have to come from the central directory.
    EXPECT_EQ(extract(streamed, 0), description(50));

    const std::string zip64Local = run("cat camera.xml | $ZIP -q - - | cat > local64.zip", "local64.zip");
    ASSERT_GT(zip64Local.size(), 30u);
    EXPECT_EQ(le32(zip64Local, 18), 0xFFFFFFFFu) << "ZIP64 sizes in the local header";
    EXPECT_EQ(extract(zip64Local, 0), description(50));
}

TEST_F(ZipArchives, EmptyEntriesHoldOnlyTheFinalZero)
{
    write("empty.txt", "");
    for (const char* options : {"-0", "-9"}) {
        SCOPED_TRACE(options);
        // Without rm the second round would update the archive of the first instead of making a
        // new one.
        const std::string archive = run(std::string("rm -f e.zip && $ZIP -q ") + options + " e.zip empty.txt", "e.zip");
        ZipArchiveReader reader(data(archive));
        const ZipData out = reader.ExtractEntry(0);
        // Non-null bytes with length 0 tell an empty entry from a refused one.
        ASSERT_TRUE(out.bytes);
        EXPECT_EQ(out.length, 0u);
        EXPECT_EQ(out.bytes[0], 0);
    }
}

TEST_F(ZipArchives, WrongUncompressedSizesStillInflateWithoutLargeBuffers)
{
    // Zeros deflate near the format's limit, so the bound on the output
    // buffer is met almost exactly.
    const std::string zeros(1u << 20, '\0');
    write("zeros.bin", zeros);
    const std::string archive = run("$ZIP -q -9 zeros.zip zeros.bin", "zeros.zip");
    const size_t central = centralHeader(archive);
    // The declared size is too small, short by one byte, or close to 4 GiB. 0xFFFFFFFE is the
    // largest value that is not the ZIP64 marker 0xFFFFFFFF, which is refused.
    for (uint32_t declared : {0u, 1000u, (1u << 20) - 1, 0xFFFFFFFEu}) {
        SCOPED_TRACE(declared);
        std::string patched = archive;
        // Offset 24 of a central header is the uncompressed size.
        putLe32(patched, central + 24, declared);
        // Reset right before the extraction so that the earlier setup does not count.
        largestAllocation = 0;
        const std::string out = extract(patched, 0);
        // Compared as a bool so that a mismatch reports the size and does not print a megabyte of
        // zeros.
        EXPECT_TRUE(out == zeros) << "size " << out.size();
        // The bound is 2 * 1048576 + 4096 = 2101248 bytes, far below the 4 GiB that the last case
        // declares.
        EXPECT_LT(largestAllocation.load(), 2 * zeros.size() + 4096);
    }
}

TEST_F(ZipArchives, DamagedArchivesAreRefused)
{
    write("camera.xml", description(20));
    const std::string archive = run("$ZIP -q -9 good.zip camera.xml", "good.zip");
    const size_t central = centralHeader(archive);
    const size_t end = archive.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    uint16_t nameLength, extraLength;
    std::memcpy(&nameLength, &archive[26], 2);
    std::memcpy(&extraLength, &archive[28], 2);
    // The data follows the 30 fixed bytes of the local header, the name and the extra field, whose
    // lengths stand at 26 and 28.
    const size_t dataStart = 30u + nameLength + extraLength;
    // Changes a fresh copy, so each case differs from the good archive only by its own damage.
    const auto patched = [&](auto change) {
        std::string s = archive;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        std::string archive;
        bool hasEntries;
    };
    // The first six cases damage the end record or the first signature, and the reader then
    // reports no entries. In the others the directory stays usable and only the extraction fails.
    // In the end record, 10 is the entry count and 16 the directory offset; in a central header, 8
    // is the flags, 20 and 24 the sizes and 42 the offset of the local header. The method is
    // changed only in the local header and the encryption bit only in the central one, and either
    // is enough for a refusal.
    const Case cases[] = {
        {"directory offset outside", patched([&](std::string& s) { putLe32(s, end + 16, 0x7FFFFFF0); }), false},
        {"directory offset at the end", patched([&](std::string& s) { putLe32(s, end + 16, static_cast<uint32_t>(s.size() - 10)); }), false},
        {"no local header first", patched([](std::string& s) { s[0] = 'X'; }), false},
        {"zero entries", patched([&](std::string& s) { putLe16(s, end + 10, 0); }), false},
        {"ZIP64 entry count", patched([&](std::string& s) { putLe16(s, end + 10, 0xFFFF); }), false},
        {"ZIP64 directory offset", patched([&](std::string& s) { putLe32(s, end + 16, 0xFFFFFFFF); }), false},
        {"local header outside", patched([&](std::string& s) { putLe32(s, central + 42, 0x7FFFFFFF); }), true},
        {"local header near the end", patched([&](std::string& s) { putLe32(s, central + 42, static_cast<uint32_t>(s.size() - 4)); }), true},
        {"local header not one", patched([&](std::string& s) { putLe32(s, central + 42, static_cast<uint32_t>(central)); }), true},
        {"compressed size beyond the archive", patched([&](std::string& s) { putLe32(s, central + 20, 0x7FFFFFFF); }), true},
        {"name length beyond the archive", patched([](std::string& s) { putLe16(s, 26, 0xFFFF); }), true},
        {"damaged deflate data", patched([&](std::string& s) { std::memset(&s[dataStart], 0xFF, 16); }), true},
        {"deflate data cut short", patched([&](std::string& s) { putLe32(s, central + 20, 10); }), true},
        {"unknown method", patched([](std::string& s) { putLe16(s, 8, 12); }), true},
        {"encrypted", patched([&](std::string& s) { s[central + 8] |= 1; }), true},
        {"ZIP64 sizes", patched([&](std::string& s) { putLe32(s, central + 24, 0xFFFFFFFF); }), true},
        {"ZIP64 local offset", patched([&](std::string& s) { putLe32(s, central + 42, 0xFFFFFFFF); }), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipArchiveReader reader(data(c.archive));
        EXPECT_EQ(reader.HasEntries(), c.hasEntries);
        EXPECT_TRUE(reader.ExtractEntry(0).empty());
    }
}

TEST_F(ZipArchives, EveryTruncationIsRefused)
{
    write("a.txt", "first");
    write("b.txt", description(2));
    const std::string archive = run("$ZIP -q two.zip a.txt b.txt", "two.zip");
    // Without a comment the end record closes the file, so even a prefix one byte short has lost
    // part of it. Size 0 is included.
    for (size_t size = 0; size < archive.size(); ++size) {
        ZipArchiveReader reader(ZipData::Copy(archive.data(), static_cast<uint32_t>(size)));
        EXPECT_FALSE(reader.HasEntries()) << size;
        EXPECT_TRUE(reader.ExtractEntry(0).empty()) << size;
    }
    // A ZipData without bytes is a valid argument and counts as an archive without entries.
    ZipArchiveReader empty(ZipData{});
    EXPECT_FALSE(empty.HasEntries());
}

TEST_F(ZipArchives, EncryptedEntriesAreRefused)
{
    write("camera.xml", description(3));
    const std::string archive = run("$ZIP -q -P secret locked.zip camera.xml", "locked.zip");
    ZipArchiveReader reader(data(archive));
    // The directory of such an archive remains readable, so the refusal comes only with the
    // extraction.
    EXPECT_TRUE(reader.HasEntries());
    EXPECT_TRUE(reader.ExtractEntry(0).empty());
}

// A ZIP64 entry as an archive beyond 4 GiB would hold it: the 32-bit sizes
// saturated and the true sizes in a ZIP64 extra field.
TEST(ZipArchive, Zip64EntriesAreRefused)
{
    const std::string content = "tiny";
    std::string a;
    const auto u16 = [&](uint16_t v) { a.append(reinterpret_cast<const char*>(&v), 2); };
    const auto u32 = [&](uint32_t v) { a.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u64 = [&](uint64_t v) { a.append(reinterpret_cast<const char*>(&v), 8); };
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()), 4));
    // Local header of 30 bytes: version 45, method 0, both sizes saturated, a name of 1 byte and
    // an extra field of 20.
    u32(0x04034B50), u16(45), u16(0), u16(0), u16(0), u16(0), u32(crc), u32(0xFFFFFFFF), u32(0xFFFFFFFF), u16(1), u16(20);
    a += "x";
    // Extra field with id 1 and 16 bytes of content, the two true sizes; with its 4-byte head it
    // makes up the 20 announced above.
    u16(1), u16(16), u64(4), u64(4);
    a += content;
    // The directory starts at 30 + 1 + 20 + 4 = 55.
    const auto central = static_cast<uint32_t>(a.size());
    u32(0x02014B50), u16(45), u16(45), u16(0), u16(0), u16(0), u16(0), u32(crc), u32(0xFFFFFFFF), u32(0xFFFFFFFF);
    u16(1), u16(20), u16(0), u16(0), u16(0), u32(0), u32(0);
    a += "x";
    u16(1), u16(16), u64(4), u64(4);
    const auto centralSize = static_cast<uint32_t>(a.size() - central);
    // The end record keeps plain 32-bit values, so the archive opens and only the sizes of the
    // entry can cause the refusal.
    u32(0x06054B50), u16(0), u16(0), u16(1), u16(1), u32(centralSize), u32(central), u16(0);

    ZipArchiveReader reader(ZipData::Copy(a.data(), static_cast<uint32_t>(a.size())));
    EXPECT_TRUE(reader.HasEntries());
    EXPECT_TRUE(reader.ExtractEntry(0).empty());
}

TEST(ZipArchive, InflateRawResults)
{
    std::string input(5000, 'x');
    for (size_t i = 0; i < input.size(); i += 7)
        input[i] = static_cast<char>('a' + i % 26);
    z_stream s{};
    // Window bits of -15 give a raw deflate stream without zlib header and trailer, the form a ZIP
    // entry holds.
    ASSERT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound leaves enough room for a single call with Z_FINISH to reach the end of the
    // stream.
    std::string raw(deflateBound(&s, input.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(input.data());
    s.avail_in = static_cast<uInt>(input.size());
    s.next_out = reinterpret_cast<Bytef*>(raw.data());
    s.avail_out = static_cast<uInt>(raw.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    raw.resize(s.total_out);
    deflateEnd(&s);
    const auto* src = reinterpret_cast<const uint8_t*>(raw.data());

    std::string out(input.size() + 10, '\0');
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    // length is the capacity on entry and the number of bytes produced on return, so it is set
    // again before each further call.
    uint64_t length = out.size();
    EXPECT_EQ(InflateRaw(dst, length, src, raw.size()), 0);
    EXPECT_EQ(length, input.size());
    EXPECT_EQ(out.substr(0, input.size()), input);

    length = input.size() - 1;
    EXPECT_EQ(InflateRaw(dst, length, src, raw.size()), Z_BUF_ERROR) << "output too small";
    length = out.size();
    // Missing input is reported as a data error and so stays distinct from an output buffer that
    // is too small.
    EXPECT_EQ(InflateRaw(dst, length, src, raw.size() / 2), Z_DATA_ERROR) << "input cut short";
    length = out.size();
    // zlib counts in 32-bit fields, where 1ull << 32 would become 0, so sizes this large have to
    // be refused and not cut.
    EXPECT_EQ(InflateRaw(dst, length, src, 1ull << 32), Z_BUF_ERROR) << "source beyond 32 bits";
    length = 1ull << 32;
    EXPECT_EQ(InflateRaw(dst, length, src, raw.size()), Z_BUF_ERROR) << "output beyond 32 bits";
    const uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
    length = out.size();
    // The first three bits are all set: a final block of type 3, which deflate reserves as
    // invalid.
    EXPECT_EQ(InflateRaw(dst, length, garbage, 4), Z_DATA_ERROR);
}

}  // namespace
