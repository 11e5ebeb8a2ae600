#pragma once
// The image engine: opens BMP, TIFF and raw images chosen by the file name's
// extension and holds their pixels until it is destroyed; saves a caller's
// buffer the same way. Thread-bound: one thread uses an engine at a time.
#include <cstdint>
#include <string>
#include <tiffio.h>

namespace quon::imgstore {

class BmpImageFile;

enum IoImageEngineFileType : int32_t {
    FileTypeUnknown = -1,
    FileTypeBmp = 1,
    FileTypeTiff = 2,
    FileTypeRaw = 3,
    FileTypeRsd = 4,
};

int32_t getFileTypeByExtension(const char* name);

class QuonIoImageEngine {
public:
    QuonIoImageEngine() = default;
    virtual ~QuonIoImageEngine();
    QuonIoImageEngine(const QuonIoImageEngine&) = delete;
    QuonIoImageEngine& operator=(const QuonIoImageEngine&) = delete;

    // 0 or a negative code; failure() then says why in the words of a record.
    int32_t load(const char* path, int RGBSequence);
    const std::string& failure() const { return failure_; }
    // Writes a file from the caller's buffer; the engine's image stays as it is.
    int32_t save(const char* path, const void* data, int width, int height, int bits);
    // Expands a one-bit image to bytes 0 and 255, once.
    int32_t convert1BitTo8BitData();

    int32_t getWidth() const { return width_; }
    int32_t getHeight() const { return height_; }
    int32_t getBitsPerComponent() const { return bitsPerComponent_; }
    int32_t getBitsPerPixel() const { return components_ * bitsPerComponent_; }
    int32_t getNrOfComponents() const;
    uint8_t* getData() const { return data_; }
    int32_t fileType() const { return fileType_; }

protected:
    // Releases the pixels by file type; false when there was nothing to release.
    bool releasePixels();

    BmpImageFile* bmp_ = nullptr;
    TIFF* tiff_ = nullptr;
    uint8_t* data_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bitsPerComponent_ = 0;
    int32_t components_ = 1;
    bool ownsData_ = false;
    int32_t fileType_ = FileTypeUnknown;

    std::string failure_;

private:
    int32_t read(const char* path, int RGBSequence);
    uint8_t* loaded_ = nullptr;  // the reader's buffer, kept after an expansion
};

// Reports the pixel format the caller asked for; expands one-bit images on request.
class QuonAIoImageEngine : public QuonIoImageEngine {
public:
    ~QuonAIoImageEngine() override = default;

    int32_t open(const char* path, int requestedBits, int requestedComponents, unsigned char trans1Bit8BitData);
    int32_t freeImage();

    int32_t getWidth() const;
    int32_t getHeight() const { return height_; }
    int32_t getBitsPerComponent() const { return requestedBits_; }
    int32_t getBitsPerPixel() const { return requestedComponents_ * requestedBits_; }
    int32_t getNrOfComponents() const { return requestedComponents_; }
    uint8_t* getImageData() const { return convertedData_; }

private:
    int32_t requestedBits_ = 0;
    int32_t requestedComponents_ = 0;
    uint8_t* convertedData_ = nullptr;
};

}  // namespace quon::imgstore
