// Rows of imgstore: every writer given exactly the bytes IoCalculateBufferSize
// states for its image, every frame reader exactly the bytes of one frame.
// A writer reads the caller's pixels and never changes them.
#include "CallRows.h"
#include "CallerBlock.h"
#include "SimulatedBoards.h"

#include <imgstore.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quon::testing {
namespace {

namespace fs = std::filesystem;

// Width and height are in pixels and bits counts the whole pixel, all samples together, so a
// colour pixel of three 8-bit samples has bits 24. The label, such as "40x2x1", ends up in row
// names and file names, so two images in one table must differ in at least one of the three
// numbers.
struct Image {
    int width, height, bits;
    std::string label() const
    {
        return std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bits);
    }
};

// The bytes of a frame, as IoCalculateBufferSize states them (worked out
// here: the rows are made before any library call).
int frameBytes(const Image& image) { return (image.width * image.bits + 7) / 8 * image.height; }

std::wstring wide(const fs::path& path) { return path.wstring(); }

// Callers pass a name built from the row's function and image label, which keeps the files of
// different rows apart in the shared folder.
fs::path fileFor(const std::string& name) { return scratchFolder() / name; }

// Pixels of exactly the stated size, not all alike.
CallerBlock pixels(const Image& image)
{
    const int bytes = IoCalculateBufferSize(image.width, image.height, image.bits);
    // A zero or negative size becomes an empty block; without the check a negative int would turn
    // into a huge size_t.
    std::string content(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    // The bytes run 0x35, 0x3C, 0x43 and so on, cut to eight bits; a step of 7 repeats only after
    // 256 bytes. They depend on the index alone, so a second call for the same image gives the
    // same content, which readSequenceFrame relies on for its comparison.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(0x35 + 7 * i);
    return CallerBlock::holding(content);
}

// A writer's call on exactly the stated pixels, which must stay as they were.
template <typename Write>
int32_t writeExact(const Image& image, Write write)
{
    CallerBlock data = pixels(image);
    // The copy has to be taken before the call, since the block itself is what the writer could
    // alter. A difference fails the test but still lets the writer's own code reach the row.
    const std::string before = data.all();
    const int32_t code = write(data.data());
    EXPECT_EQ(data.all(), before) << "the writer changed the caller's pixels";
    return code;
}

// The three Save values all call IoSaveImageExt and differ only in the file extension they hand
// it.
enum class Writer {
    Bmp, BmpW, Raw, RawW, Tiff, TiffW, TiffEx, TiffExW, TiffCompression, TiffCompressionW, SaveBmp, SaveTiff, SaveRaw
};

struct WriterName {
    Writer writer;
    const char* name;
};

// Rows are made from this table, so a Writer value left out of it is never run. A new value also
// needs a case in write(), and one in takes() unless the TIFF depths of the default fit it.
constexpr WriterName kWriters[] = {
    {Writer::Bmp, "IoWriteBmp"},
    {Writer::BmpW, "IoWriteBmpW"},
    {Writer::Raw, "IoWriteRaw"},
    {Writer::RawW, "IoWriteRawW"},
    {Writer::Tiff, "IoWriteTiff"},
    {Writer::TiffW, "IoWriteTiffW"},
    {Writer::TiffEx, "IoWriteTiffEx"},
    {Writer::TiffExW, "IoWriteTiffExW"},
    {Writer::TiffCompression, "IoWriteTiffCompression"},
    {Writer::TiffCompressionW, "IoWriteTiffCompressionW"},
    {Writer::SaveBmp, "IoSaveImageExtBmp"},
    {Writer::SaveTiff, "IoSaveImageExtTiff"},
    {Writer::SaveRaw, "IoSaveImageExtRaw"},
};

// Which pixel depths a writer takes (TIFF: one sample per pixel, bits per
// sample; three samples for 24 and 48).
bool takes(Writer w, int bits)
{
    // Of the depths in kImages, the BMP writers skip 16 and 48, while the raw and TIFF writers
    // take them all.
    switch (w) {
    case Writer::Bmp:
    case Writer::BmpW:
    case Writer::SaveBmp: return bits == 1 || bits == 8 || bits == 24;
    case Writer::Raw:
    case Writer::RawW:
    case Writer::SaveRaw: return true;
    default: return bits == 1 || bits == 8 || bits == 16 || bits == 24 || bits == 48;
    }
}

int32_t write(Writer w, const Image& image, const void* data, const std::string& base)
{
    // Depth 48 gives three samples of 16 bits, 24 gives three of 8, and 1, 8 or 16 stay a single
    // sample. Only the TIFF calls use the split; the others take the whole pixel depth.
    const int spp = image.bits >= 24 ? 3 : 1;
    const int bps = image.bits / spp;
    // The path comes back as a temporary. Its c_str() stays valid until the end of the full
    // expression, so it must be used inside the call and not stored first.
    const auto path = [&](const char* extension) { return fileFor(base + extension); };
    switch (w) {
    case Writer::Bmp: return IoWriteBmp(path(".bmp").c_str(), data, image.width, image.height, image.bits);
    case Writer::BmpW: return IoWriteBmpW(wide(path(".bmp")).c_str(), data, image.width, image.height, image.bits);
    case Writer::Raw: return IoWriteRaw(path(".raw").c_str(), data, image.width, image.height, image.bits);
    case Writer::RawW: return IoWriteRawW(wide(path(".raw")).c_str(), data, image.width, image.height, image.bits);
    case Writer::Tiff: return IoWriteTiff(path(".tif").c_str(), data, image.width, image.height, bps, spp);
    case Writer::TiffW: return IoWriteTiffW(wide(path(".tif")).c_str(), data, image.width, image.height, bps, spp);
    case Writer::TiffEx:
        return IoWriteTiffEx(path(".tif").c_str(), data, image.width, image.height, bps, spp, IO_RGB_BLUE_FIRST);
    case Writer::TiffExW:
        return IoWriteTiffExW(wide(path(".tif")).c_str(), data, image.width, image.height, bps, spp,
                              IO_RGB_RED_FIRST);
    case Writer::TiffCompression:
        return IoWriteTiffCompression(path(".tif").c_str(), data, image.width, image.height, bps, spp, 5);
    case Writer::TiffCompressionW:
        return IoWriteTiffCompressionW(wide(path(".tif")).c_str(), data, image.width, image.height, bps, spp, 1);
    case Writer::SaveBmp: return IoSaveImageExt(path(".bmp").c_str(), data, image.width, image.height, image.bits);
    case Writer::SaveTiff: return IoSaveImageExt(path(".tif").c_str(), data, image.width, image.height, image.bits);
    case Writer::SaveRaw: return IoSaveImageExt(path(".raw").c_str(), data, image.width, image.height, image.bits);
    }
    // Reached only by a value without a case; the rows expect 0, so it shows as a failure.
    return -1;
}

// 40 x 2 one-bit pixels need 10 bytes, a BMP row 32 pixels more than that.
constexpr Image kImages[] = {{40, 2, 1}, {33, 3, 1}, {1, 1, 1},  {3, 2, 8},
                             {5, 3, 16}, {3, 2, 24}, {5, 3, 24}, {3, 2, 48}};

void addWriterRows(std::vector<CallRow>& rows)
{
    for (const WriterName& w : kWriters)
        for (const Image& image : kImages) {
            if (!takes(w.writer, image.bits))
                continue;
            const std::string name = std::string(w.name) + image.label();
            // The outer lambda runs long after these loops, so it captures by copy, which copies
            // the objects behind the references too. The inner one may capture by reference
            // because writeExact calls it before returning.
            rows.push_back({name, 0, [=] {
                                return writeExact(image,
                                                  [&](const void* data) { return write(w.writer, image, data, name); });
                            }});
        }
}

// ---- Sequence and AVI frames ----------------------------------------------------------------------

constexpr Image kFrames[] = {{3, 2, 8}, {5, 3, 24}, {7, 1, 1}};

fs::path sequenceOf(const Image& image, const std::string& name)
{
    const fs::path path = fileFor(name + ".seq");
    SeqRef seq = nullptr;
    EXPECT_EQ(IoCreateSeq(&seq, path.c_str(), image.width, image.height, image.bits, 1), 0);
    // The picture numbers 5 and 6 differ from the positions 0 and 1 at which the pictures are read
    // back, so a number taken for a position would not pass unnoticed.
    for (int picture : {5, 6}) {
        CallerBlock frame = pixels(image);
        EXPECT_EQ(IoWriteSeqPicture(seq, picture, frame.data()), 0);
    }
    EXPECT_EQ(IoCloseSeq(seq), 0);
    return path;
}

// A frame read by position (or the next one) into exactly its bytes.
int32_t readSequenceFrame(const Image& image, const std::string& name, int position, bool next)
{
    const fs::path path = sequenceOf(image, name);
    SeqRef seq = nullptr;
    int width = 0, height = 0, bits = 0;
    // The value -999999 marks a failed preparation; no row expects it, so it cannot pass for a
    // reader's answer.
    if (IoOpenSeq(&seq, path.c_str(), &width, &height, &bits) != 0)
        return -999999;
    // For 5x3x24 this is (5 * 24 + 7) / 8 = 15 bytes a row, 45 in all; for 7x1x1 the seven bits
    // round up to 1 byte.
    CallerBlock frame(static_cast<size_t>(frameBytes(image)));
    int picture = 0;
    // When next is set, position plays no part and the first picture is read, as the sequence was
    // just opened.
    const int32_t code = next ? IoReadNextSeqPicture(seq, &picture, frame.data())
                              : IoReadSeqPicture(seq, position, frame.data());
    // A refused read must leave the caller's block as it was; any other answer must have filled it
    // with the written pixels.
    if (code < 0) {
        EXPECT_TRUE(frame.untouched());
    } else {
        EXPECT_EQ(frame.all(), pixels(image).all());
    }
    IoCloseSeq(seq);
    return code;
}

int32_t aviFrame(const Image& image, const std::string& name, bool read)
{
    const fs::path path = fileFor(name + ".avi");
    AviRef avi = nullptr;
    // Every depth but 8 goes to the colour writer; the rows pass only 8 and 24.
    const int32_t created = image.bits == 8 ? IoCreateAVIGray(&avi, path.c_str(), image.width, image.height, 25.0)
                                            : IoCreateAVIColor(&avi, path.c_str(), image.width, image.height, 25.0);
    if (created != 0)
        return created;
    const int32_t written = writeExact(image, [&](const void* data) { return IoWriteAVIPicture(avi, 0, data); });
    // The file is closed before it is opened again for reading, and the same handle variable is
    // reused.
    IoCloseAVI(avi);
    // A failed write ends here with its own code, so a reading row reports that instead of a later
    // error.
    if (!read || written != 0)
        return written;
    int width = 0, height = 0, depth = 0;
    if (IoOpenAVI(&avi, path.c_str(), &width, &height, &depth) != 0)
        return -999999;
    CallerBlock frame(static_cast<size_t>(frameBytes(image)));
    const int32_t code = IoReadAVIPicture(avi, 0, frame.data());
    IoCloseAVI(avi);
    return code;
}

std::vector<CallRow> inputRows()
{
    std::vector<CallRow> rows;
    addWriterRows(rows);
    for (const Image& image : kFrames) {
        const std::string name = "IoWriteSeqPicture" + image.label();
        rows.push_back({name, 0, [=] {
                            SeqRef seq = nullptr;
                            if (IoCreateSeq(&seq, fileFor(name + ".seq").c_str(), image.width, image.height,
                                            image.bits, 1) != 0)
                                return -999999;
                            const int32_t code = writeExact(image, [&](const void* data) {
                                return IoWriteSeqPicture(seq, 1, data);
                            });
                            IoCloseSeq(seq);
                            return code;
                        }});
    }
    // The list is a temporary that ends with the loop, so the row's lambda must hold its own copy
    // of the image.
    for (const Image& image : {Image{3, 2, 8}, Image{5, 3, 24}}) {
        const std::string name = "IoWriteAVIPicture" + image.label();
        rows.push_back({name, 0, [=] { return aviFrame(image, name, false); }});
    }
    return rows;
}

std::vector<CallRow> outputRows()
{
    std::vector<CallRow> rows;
    for (const Image& image : kFrames) {
        const std::string label = image.label();
        // Two pictures are written, so position 1 is the last valid one and position 2, used
        // below, is the first past the end.
        rows.push_back({"IoReadSeqPicture" + label, 0,
                        [=] { return readSequenceFrame(image, "IoReadSeqPicture" + label, 1, false); }});
        rows.push_back({"IoReadSeqPictureNegativePosition" + label, -1,
                        [=] { return readSequenceFrame(image, "IoReadSeqPictureNegative" + label, -1, false); }});
        rows.push_back({"IoReadSeqPicturePastTheEnd" + label, -1,
                        [=] { return readSequenceFrame(image, "IoReadSeqPicturePast" + label, 2, false); }});
        // Unlike the read by position, which answers 0, this one is expected to answer the frame's
        // byte count: 6, 45 and 1 for the three images.
        rows.push_back({"IoReadNextSeqPicture" + label, frameBytes(image),
                        [=] { return readSequenceFrame(image, "IoReadNextSeqPicture" + label, 0, true); }});
    }
    for (const Image& image : {Image{3, 2, 8}, Image{5, 3, 24}}) {
        const std::string name = "IoReadAVIPicture" + image.label();
        rows.push_back({name, 0, [=] { return aviFrame(image, name, true); }});
    }
    return rows;
}

// The rows are built while gtest registers its tests, before any test body runs, so building them
// must not call the library; only the lambdas do.
INSTANTIATE_TEST_SUITE_P(Imgstore, CallerInput, ::testing::ValuesIn(inputRows()), rowName);
INSTANTIATE_TEST_SUITE_P(Imgstore, CallerOutput, ::testing::ValuesIn(outputRows()), rowName);

}  // namespace
}  // namespace quon::testing
