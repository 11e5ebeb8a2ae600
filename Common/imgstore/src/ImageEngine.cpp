/*
 * Loads and saves images through one engine that picks the BMP, TIFF or raw code by the path's
 * extension, not by the content. read() takes pixels, size and depth from the chosen reader, and
 * releasePixels() needs the same fileType_ to free them the matching way. convert1BitTo8BitData()
 * may put a buffer of the engine's own in data_; ownsData_ and loaded_ then record what has to be
 * freed and how. QuonAIoImageEngine::open() loads first and then holds the result against the
 * requested depth and components.
 */
#include "ImageEngine.h"

#include "BmpImageFile.h"
#include "RawRead.h"
#include "PixelOps.h"
#include "TiffIo.h"
#include "imgstore.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace quon::imgstore {
namespace {

bool endsWith(const char* name, size_t length, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    // The length test comes first, so the pointer cannot fall before the start of a short name.
    // Case is ignored: "A.BMP" matches ".bmp".
    return length >= n && ::strcasecmp(name + length - n, suffix) == 0;
}

}  // namespace

int32_t getFileTypeByExtension(const char* name)
{
    if (!name)
        return FileTypeUnknown;
    const size_t length = std::strlen(name);
    if (length <= 3)
        return FileTypeUnknown;
    if (endsWith(name, length, ".bmp"))
        return FileTypeBmp;
    if (endsWith(name, length, ".tif"))
        return FileTypeTiff;
    if (endsWith(name, length, ".raw"))
        return FileTypeRaw;
    if (length == 4)
        return FileTypeUnknown;
    if (endsWith(name, length, ".tiff"))
        return FileTypeTiff;
    if (endsWith(name, length, ".rsd"))
        return FileTypeRsd;
    return FileTypeUnknown;
}

QuonIoImageEngine::~QuonIoImageEngine() { releasePixels(); }

int32_t QuonIoImageEngine::getNrOfComponents() const
{
    const int32_t bitsPerPixel = getBitsPerPixel();
    // 24 and 48 bits are three components of 8 and 16 bits; other depths count as one.
    return bitsPerPixel == 24 || bitsPerPixel == 48 ? 3 : 1;
}

bool QuonIoImageEngine::releasePixels()
{
    bool released = true;
    switch (fileType_) {
    case FileTypeBmp:
        // The pixels belong to bmp_ and go with it; data_ merely pointed to them, unless a
        // conversion replaced it.
        if (bmp_) {
            bmp_->release();
            delete bmp_;
            bmp_ = nullptr;
        }
        break;
    case FileTypeTiff:
        // After a conversion the reader's buffer is in loaded_, before one it is still data_. If
        // the engine owns data_ and loaded_ is null, the reader has nothing to get back.
        IoFreeTiff(loaded_ ? loaded_ : (ownsData_ ? nullptr : data_));
        break;
    case FileTypeRaw:
        IoFreeRaw(loaded_ ? loaded_ : (ownsData_ ? nullptr : data_));
        break;
    default:
        released = false;
        break;
    }
    // Comes after the switch, which still needs ownsData_ and data_ to find the reader's buffer.
    if (ownsData_)
        std::free(data_);
    ownsData_ = false;
    loaded_ = nullptr;
    data_ = nullptr;
    return released;
}

int32_t QuonIoImageEngine::load(const char* path, int RGBSequence)
{
    failure_.clear();
    const int32_t code = read(path, RGBSequence);
    // Steps that give a code but no words, such as a failed allocation, get this general text; a
    // more exact one is kept.
    if (code != 0 && failure_.empty())
        failure_ = "Failed to open image file: " + std::string(path ? path : "") + " (" + std::to_string(code) + ")";
    return code;
}

int32_t QuonIoImageEngine::read(const char* path, int RGBSequence)
{
    if (!path)
        return -1;
    fileType_ = getFileTypeByExtension(path);
    switch (fileType_) {
    case FileTypeBmp: {
        bmp_ = new (std::nothrow) BmpImageFile;
        if (!bmp_)
            return -12;
        const int32_t r = bmp_->load(path);
        if (r != 0) {
            // Copied before the object that holds the text is deleted.
            failure_ = bmp_->failure();
            bmp_->release();
            delete bmp_;
            bmp_ = nullptr;
            return r;
        }
        // Borrowed, not copied: bmp_ has to live as long as data_ is in use.
        data_ = bmp_->getData();
        width_ = bmp_->getWidth();
        height_ = bmp_->getHeight() < 0 ? -bmp_->getHeight() : bmp_->getHeight();
        bitsPerComponent_ = bmp_->getBits();
        components_ = 1;
        // The file's depth is per pixel, the engine's per component, so 24 becomes 3 times 8. The
        // loader delivers blue first, and a sequence of 1 asks for red first.
        if (bitsPerComponent_ == 24) {
            components_ = 3;
            bitsPerComponent_ = 8;
            if (RGBSequence == 1)
                swapRedBlue(data_, uint64_t(width_) * uint64_t(height_), 8);
        }
        return 0;
    }
    case FileTypeTiff: {
        tiff_ = openTiffForReading(path, failure_);
        if (!tiff_)
            return -1000002;
        void* pixels = nullptr;
        const int32_t r = ReadTiff(tiff_, &pixels, &width_, &height_, &bitsPerComponent_, &components_, RGBSequence);
        if (r != 0) {
            // ReadTiff() closes the handle on success only, so a failure has to close it here.
            TIFFClose(tiff_);
            tiff_ = nullptr;
            data_ = nullptr;
            return r;
        }
        tiff_ = nullptr;  // closed by the reader
        data_ = static_cast<uint8_t*>(pixels);
        return 0;
    }
    case FileTypeRaw: {
        void* pixels = nullptr;
        const int32_t r = readRawFile(path, &pixels, &width_, &height_, &bitsPerComponent_, failure_);
        if (r == 0)
            data_ = static_cast<uint8_t*>(pixels);
        return r;
    }
    default:
        failure_ = "Failed to open image file: " + std::string(path) +
                   ": its extension names no image file read here (.bmp, .tif, .tiff, .raw)";
        return -1000007;
    }
}

int32_t QuonIoImageEngine::save(const char* path, const void* data, int width, int height, int bits)
{
    if (!path || !data || width < 0 || height < 0 || bits < 0)
        return -1;
    fileType_ = getFileTypeByExtension(path);
    if (fileType_ == FileTypeUnknown)
        return -1000007;
    // Raw files may have a zero width or height, which is why the first test lets zero through.
    if (fileType_ != FileTypeRaw && (width == 0 || height == 0))
        return -1;
    switch (fileType_) {
    case FileTypeBmp:
        if (bits == 1 || bits == 8)
            return IoWriteBmp(path, data, width, height, bits);
        if (bits == 24) {
            const size_t bytes = size_t(width) * size_t(height) * 3;
            auto* copy = static_cast<uint8_t*>(std::malloc(bytes));
            if (!copy)
                return -12;
            // The caller's pixels are const and have red first, while the BMP writer wants blue
            // first, so the swap is done in a copy.
            std::memcpy(copy, data, bytes);
            swapRedBlue(copy, uint64_t(width) * uint64_t(height), 8);
            const int r = IoWriteBmp(path, copy, width, height, 24);
            std::free(copy);
            return r;
        }
        return -1000000002;
    case FileTypeTiff: {
        // Splits bits per pixel into bits per sample and samples: 48 gives 16 and 3.
        int bps, spp;
        switch (bits) {
        case 1: bps = 1, spp = 1; break;
        case 8: bps = 8, spp = 1; break;
        case 16: bps = 16, spp = 1; break;
        case 24: bps = 8, spp = 3; break;
        case 48: bps = 16, spp = 3; break;
        default: return -10000007;
        }
        return IoWriteTiffEx(path, data, width, height, bps, spp, 1);
    }
    case FileTypeRaw:
        return IoWriteRaw(path, data, width, height, bits);
    default:
        return -1000001;  // ".rsd"
    }
}

int32_t QuonIoImageEngine::convert1BitTo8BitData()
{
    if (!data_ || bitsPerComponent_ != 1)
        return -1;
    // One byte per pixel. The minimum of 1 matters because malloc(0) may return null, which would
    // read as out of memory.
    auto* expanded = static_cast<uint8_t*>(std::malloc(std::max<size_t>(1, size_t(width_) * size_t(height_))));
    if (!expanded)
        return -1;
    expandOneBit(expanded, data_, width_, height_);
    // Must happen before data_ is overwritten, or the reader's buffer could no longer be freed. A
    // BMP needs no such note, as bmp_ still holds its pixels.
    if (!ownsData_ && fileType_ != FileTypeBmp)
        loaded_ = data_;
    data_ = expanded;
    ownsData_ = true;
    bitsPerComponent_ = 8;
    components_ = 1;
    return 0;
}

int32_t QuonAIoImageEngine::open(const char* path, int requestedBits, int requestedComponents,
                                 unsigned char trans1Bit8BitData)
{
    if (!path || requestedBits <= 0 || requestedComponents < 0)
        return -1;
    const int32_t r = load(path, 1);
    if (r < 0)
        return r;
    requestedBits_ = requestedBits;
    requestedComponents_ = requestedComponents;
    // The loaded image's values, not the requested ones of this class.
    const int32_t loadedComponents = QuonIoImageEngine::getNrOfComponents();
    // From here on a refusal leaves the image loaded, until freeImage() or the destructor releases
    // it.
    if (requestedComponents != loadedComponents)
        return -1000015;
    // Bits per pixel over components gives the loaded depth: 24 / 3 = 8, which is not widened to a
    // requested 16.
    if (requestedComponents == 3 && requestedBits == 16 && QuonIoImageEngine::getBitsPerPixel() / loadedComponents == 8)
        return -1000017;
    if (bitsPerComponent_ == 1 && trans1Bit8BitData == 1 && convert1BitTo8BitData() != 0)
        return -1;
    // Set after the conversion, which may have moved data_. It is a second pointer to the same
    // pixels and is not freed by itself.
    convertedData_ = data_;
    return 0;
}

int32_t QuonAIoImageEngine::freeImage()
{
    convertedData_ = nullptr;
    const bool released = releasePixels();
    // With the type reset, a second call finds nothing to release and returns -1000007.
    fileType_ = FileTypeUnknown;
    return released ? 0 : -1000007;
}

int32_t QuonAIoImageEngine::getWidth() const
{
    // Counts how many requested pixels fit in the loaded row when more bits are asked for than it
    // has: 100 grey pixels of 8 bits, requested as 16, give (1 * 100) / (2 * 1) = 50.
    if (requestedBits_ > bitsPerComponent_)
        return (components_ * width_) / (((requestedBits_ + 7) / 8) * requestedComponents_);
    return width_;
}

}  // namespace quon::imgstore
