// Exports of the BMP files.
#include "BmpImageFile.h"
#include "ImageSize.h"
#include "CallTrace.h"
#include "FileIo.h"
#include "WideName.h"
#include "WriteFailure.h"
#include "imgstore.h"

#include <fcntl.h>
#include <new>

using namespace quon::imgstore;

extern "C" {

// The null return is the one sign of failure; the reason goes to the trace. *data is obtained from
// the object behind the handle, so use the pixels before IoCloseBmp. The outputs are set on
// success alone, and callers should allow for a negative height.
IMGSTORE_API BmpRef IoReadBmp(const char* filename, unsigned char** data, int* width, int* height, int* bits)
{
    LibraryUse use;
    IMGSTORE_TRACE("IoReadBmp", [&] { return ArgText().field("filename", filename).take(); });
    // The comma operator records the message and then yields the null that is returned.
    if (!filename || !*filename)
        return trace.record("Invalid file name"), nullptr;
    if (!data)
        return trace.record("Invalid data pointer"), nullptr;
    if (!width || !height || !bits)
        return trace.record("width, height and bits pointer should point to something"), nullptr;
    auto* bmp = new (std::nothrow) BmpImageFile;
    if (!bmp)
        return trace.record("Failed to allocate memory for bmp object"), nullptr;
    if (bmp->load(filename) != 0) {
        // The message is built before the delete because the failure text is asked of the object.
        const std::string failure = "IoReadBmp failed: " + bmp->failure();
        delete bmp;
        return trace.record(failure.c_str()), nullptr;
    }
    *data = bmp->getData();
    *width = bmp->getWidth();
    *height = bmp->getHeight();
    *bits = bmp->getBits();
    use.keep();
    return reinterpret_cast<BmpRef>(bmp);
}

// Null is accepted and gives back no use, as none was kept for it. For a real handle the inner
// block ends the trace before giveBackUse(), the counterpart of use.keep() in IoReadBmp.
IMGSTORE_API int IoCloseBmp(BmpRef ref)
{
    if (!ref)
        return 0;
    {
        IMGSTORE_TRACE("IoCloseBmp", noArgs());
        auto* bmp = reinterpret_cast<BmpImageFile*>(ref);
        bmp->release();
        delete bmp;
    }
    giveBackUse();
    return 0;
}

IMGSTORE_API int IoWriteBmp(const char* filename, const void* data, int width, int height, int bits)
{
    IMGSTORE_TRACE("IoWriteBmp", [&] {
        return ArgText().field("filename", filename).field("width", width).field("height", height).field("bits", bits).take();
    });
    if (!filename || !*filename)
        return trace.fail(-1000001, "Invalid file name");
    if (!data)
        return trace.fail(-1000001, "Invalid data pointer");
    if (width < 1 || height < 1 || bits < 1)
        return trace.fail(-1000001, "The value of width, height and bits should be greater than 0");
    if (bits != 1 && bits != 8 && bits != 24)
        return trace.fail(-1000000003, "Unsported bit width");
    // Tested after the depth, so the size is worked out with 1, 8 or 24 bits, and before saveBmp
    // touches the file.
    if (!imageSizeFits(width, height, uint64_t(bits)))
        return trace.fail(-1000001, kImageTooLargeMessage);
    // saveBmp fills both by reference: the errno for the message, and whether it took the
    // unfinished file away.
    int error = 0;
    bool removed = false;
    const int64_t result = saveBmp(filename, data, width, height, bits, error, removed);
    // Negative results are error codes and anything else is success, reported as 0. The ending of
    // the message tells what became of the file: nothing is added for -1000002, -1000013 leaves it
    // as written, and for other codes the removed flag decides.
    if (result < 0)
        return trace.fail(int32_t(result), withCause("IoWriteBmp failed", error) +
                                               (result == -1000002   ? ""
                                                : result == -1000013 ? "; the file stays as written"
                                                : removed            ? "; the file was removed"
                                                                     : "; the name is no file of its own (a device or a link), left as it was"));
    return 0;
}

// Writes through its own descriptor instead of saveBmp, so a file that fails halfway is kept, not
// removed. An empty name gives -1000018 here, where IoWriteBmp gives -1000001.
IMGSTORE_API int IoWriteBmpW(const wchar_t* filename, const void* data, int width, int height, int bits)
{
    IMGSTORE_TRACE("IoWriteBmpW", [&] {
        return ArgText().field("filename", filename).field("width", width).field("height", height).field("bits", bits).take();
    });
    if (!filename || !*filename)
        return trace.fail(-1000018, "Invalid file name");
    if (!data)
        return trace.fail(-1000001, "Invalid data pointer");
    if (width < 1 || height < 1 || bits < 1)
        return trace.fail(-1000001, "The value of width, height and bits should be greater than 0");
    if (!imageSizeFits(width, height, uint64_t(bits)))
        return trace.fail(-1000001, kImageTooLargeMessage);
    // O_TRUNC empties an existing file at once, so its old content is lost even if the writing
    // then fails. The mode 0666 is narrowed by the process's umask.
    FileDescriptor fd(platform::openForWriting(utf8FromWide(filename).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid())
        return trace.fail(-1000002, withCause("Failed to open file for writing bmp", errno));
    int64_t result;
    if (bits == 1)
        result = writeBmp1(fd.get(), data, width, height);
    else if (bits == 8)
        result = writeBmp8(fd.get(), data, width, height);
    else if (bits == 24)
        result = writeBmp24(fd.get(), data, width, height);
    else
        return trace.fail(-1000000003, "Unsported bit width");
    // Saved right after the writing, because the close below may change errno.
    const int error = result < 0 ? errno : 0;
    // What was written stays, as far as it went.
    if (!fd.close() && result >= 0)
        return trace.fail(-1000013, withCause("IoWriteBmpW failed", errno) + "; the file stays as written");
    if (result < 0)
        return trace.fail(int32_t(result), withCause("IoWriteBmpW failed", error) + "; the file stays as far as it was written");
    return 0;
}

}  // extern "C"
