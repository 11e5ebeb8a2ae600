// Exports of the AVI files and the conversion of a sequence range to AVI.
#include "AviVideoFile.h"
#include "CallTrace.h"
#include "FileSizeLimit.h"
#include "SequenceFile.h"
#include "WideName.h"
#include "WriteFailure.h"
#include "imgstore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

using namespace quon::imgstore;

namespace {

constexpr const char* kNoAvi = "Avi reference is null";

// The handle is the object's own address under another type. Nothing is checked here, so the
// exports test for null first.
AviVideoFile* aviOf(AviRef ref) { return reinterpret_cast<AviVideoFile*>(ref); }

enum class Kind { Colour, Grey };

// Common path of the four create exports, for narrow and wide names. The arguments are checked
// before anything is allocated, and *ref is written on success alone, so after a failure the
// caller's variable is unchanged.
template <typename Name>
int createAvi(const char* exportName, const char* noRefMessage, const char* failedMessage, Kind kind, AviRef* ref,
              const Name* filename, int width, int height, double fps)
{
    LibraryUse use;
    IMGSTORE_TRACE(exportName, [&] {
        return ArgText().field("filename", filename).field("width", width).field("height", height).field("fps", fps).take();
    });
    if (!ref)
        return trace.fail(-1000001, noRefMessage);
    if (!filename || !*filename)
        return trace.fail(-1000018, "Invalid file name");
    // Written as !(fps > 0) rather than fps <= 0 so that a NaN is refused as well.
    if (width < 1 || height < 1 || !(fps > 0))
        return trace.fail(-1000001, "The value of width, height and fps should be greater than 0");
    auto* avi = new (std::nothrow) AviVideoFile;
    if (!avi)
        return trace.fail(-12, "Failed to allocate memory for avi object");
    std::string path;
    // This has to be decided at compile time: a std::string cannot be assigned from a wchar_t
    // pointer, so an ordinary if would not compile for the wide exports.
    if constexpr (std::is_same_v<Name, wchar_t>)
        path = utf8FromWide(filename);
    else
        path = filename;
    const int32_t r = kind == Kind::Colour ? avi->createColor(path, width, height, fps)
                                           : avi->createGray(path, width, height, fps);
    if (r != 0) {
        // The errno lives in the object and has to be copied before the delete. After a failed
        // create no writer is kept, so writeError() gives the value create() stored.
        const int error = avi->writeError();
        delete avi;
        return trace.fail(r, withCause(failedMessage, error));
    }
    *ref = reinterpret_cast<AviRef>(avi);
    // Reached on success alone; the matching giveBackUse() is in IoCloseAVI.
    use.keep();
    return 0;
}

}  // namespace

extern "C" {

IMGSTORE_API int IoCreateAVIColor(AviRef* ref, const char* filename, int width, int height, double fps)
{
    return createAvi("IoCreateAVIColor", kNoAvi, "IoCreateAVIColor failed", Kind::Colour, ref, filename, width, height, fps);
}

IMGSTORE_API int IoCreateAVIColorW(AviRef* ref, const wchar_t* filename, int width, int height, double fps)
{
    return createAvi("IoCreateAVIColorW", kNoAvi, "IoCreateAVIColorW failed", Kind::Colour, ref, filename, width, height,
                     fps);
}

IMGSTORE_API int IoCreateAVIGray(AviRef* ref, const char* filename, int width, int height, double fps)
{
    return createAvi("IoCreateAVIGray", "Invalid AviRef", "IoCreateAVIGray failed", Kind::Grey, ref, filename, width,
                     height, fps);
}

IMGSTORE_API int IoCreateAVIGrayW(AviRef* ref, const wchar_t* filename, int width, int height, double fps)
{
    return createAvi("IoCreateAVIGrayW", kNoAvi, "IoCreateAVIGrayW failed", Kind::Grey, ref, filename, width, height, fps);
}

IMGSTORE_API int IoOpenAVI(AviRef* ref, const char* filename, int* width, int* height, int* bitDepth)
{
    LibraryUse use;
    IMGSTORE_TRACE("IoOpenAVI", [&] {
        return ArgText()
            .field("filename", filename)
            .address("width", width)
            .address("height", height)
            .address("bitDepth", bitDepth)
            .take();
    });
    if (!ref)
        return trace.fail(-1000001, kNoAvi);
    if (!filename || !*filename)
        return trace.fail(-1000018, "File name is null or empty");
    if (!width || !height || !bitDepth)
        return trace.fail(-1000001, "Output parameter for width, height or bit depth is null");
    auto* avi = new (std::nothrow) AviVideoFile;
    if (!avi)
        return trace.fail(-12, "Failed to allocate memory for avi object");
    // Results go to locals first, so the caller's three outputs and *ref change only once the file
    // is open.
    int w, h, bits;
    if (avi->open(filename, &w, &h, &bits) != 0) {
        // Both values are read out before the object that holds them is deleted.
        const int error = avi->openError();
        const auto refusal = avi->openRefusal();
        delete avi;
        // The refusal chooses the code and the errno chooses the text, independently. An errno of
        // 0 means the system reported no error, so the content was at fault. The temporary string
        // behind c_str() lives until the return statement has been evaluated.
        return trace.fail(refusal != quon::templates::platform::NotPlain::none ? kNotPlainFile : -1,
                          error != 0 ? withReadCause("IoOpenAVI failed", error, filename, refusal).c_str()
                                     : "IoOpenAVI failed: not an AVI file this library reads");
    }
    *ref = reinterpret_cast<AviRef>(avi);
    *width = w;
    *height = h;
    *bitDepth = bits;
    use.keep();
    return 0;
}

IMGSTORE_API int IoWriteAVIPicture(AviRef ref, int picNr, const void* buffer)
{
    IMGSTORE_TRACE("IoWriteAVIPicture", [&] { return ArgText().field("picNr", picNr).take(); });
    if (!ref)
        return trace.fail(-1000001, kNoAvi);
    if (!buffer)
        return trace.fail(-1000000004, "Invalid buffer");
    // The errno is looked up for kAviErrorFile alone; a refused position passes 0, so an earlier
    // file error is not named as its cause. A handle from IoOpenAVI has no writer and also ends
    // here with kAviErrorFile.
    if (const int32_t r = aviOf(ref)->writeFrame(picNr, buffer); r != 0)
        return trace.fail(r, withCause("IoWriteAVIPicture failed", r == kAviErrorFile ? aviOf(ref)->writeError() : 0));
    return 0;
}

// The buffer must hold width * height * bitDepth / 8 bytes, rows without padding: 18 bytes for 3 x
// 2 in colour. A handle from a create export has no reader, so the call fails with kAviErrorFile.
IMGSTORE_API int IoReadAVIPicture(AviRef ref, int picNr, void* buffer)
{
    IMGSTORE_TRACE("IoReadAVIPicture", [&] { return ArgText().field("picNr", picNr).take(); });
    if (!ref)
        return trace.fail(-1000001, kNoAvi);
    if (!buffer)
        return trace.fail(-1000000004, "Invalid buffer");
    if (const int32_t r = aviOf(ref)->readFrame(picNr, buffer); r != 0)
        return trace.fail(r, "IoReadAVIPicture failed");
    return 0;
}

// Closing null succeeds and gives back no use. Any other handle is destroyed whatever the result,
// so it must not be used or closed again after an error.
IMGSTORE_API int IoCloseAVI(AviRef ref)
{
    if (!ref)
        return 0;
    int result;
    {
        IMGSTORE_TRACE("IoCloseAVI", noArgs());
        // A file that does not hold every frame given is reported here at
        // the latest.
        result = aviOf(ref)->release();
        // The text is a reference into the object, so it is recorded before the delete. The inner
        // block also ends the trace before giveBackUse() runs.
        if (result != 0)
            trace.fail(result, aviOf(ref)->failure());
        delete aviOf(ref);
    }
    giveBackUse();
    return result;
}

// The stop number is exclusive, and the first picture is written before the range is looked at:
// start 10 and stop 13 give three frames, while start 10 and stop 10 still give one. The sequence
// is read through the caller's own handle, so its reading position moves.
IMGSTORE_API int IoSeqCreateAvi(SeqRef ref, const char* aviFilename, int startPicNr, int stopPicNr)
{
    IMGSTORE_TRACE("IoSeqCreateAvi", [&] {
        return ArgText()
            .field("aviFilename", aviFilename)
            .field("startPicNr", startPicNr)
            .field("stopPicNr", stopPicNr)
            .take();
    });
    if (!ref)
        return trace.fail(-1000001, "Invalid Sequence reference");
    if (!aviFilename || !*aviFilename)
        return trace.fail(-1000001, "Invalid file name");
    const auto& sequence = *reinterpret_cast<SequenceFile*>(ref);
    const int width = sequence.getWidth();
    const int height = sequence.getHeight();
    const int bits = sequence.getBits();
    // 8 bits a pixel become a grey AVI, 24 a colour one with the pixels as
    // they are (blue, green, red); no AVI of this library holds another depth.
    if (bits != 8 && bits != 24)
        return trace.fail(-1000000003, "Unsported bit width: a sequence of " + std::to_string(bits) +
                                           " bits per pixel; an AVI file holds 8 (grey) or 24 (colour)");
    // At least one byte is requested because malloc(0) may return null, which would be taken for a
    // lack of memory.
    auto* buffer = static_cast<uint8_t*>(std::malloc(std::max<size_t>(sequence.getImageBytes(), 1)));
    if (!buffer)
        return trace.fail(-12, "Failed to allocate memory form image");
    AviRef avi = nullptr;
    // The frame rate is fixed at 10 per second; no rate is taken from the sequence.
    int r = bits == 8 ? IoCreateAVIGray(&avi, aviFilename, width, height, 10.0)
                      : IoCreateAVIColor(&avi, aviFilename, width, height, 10.0);
    if (r != 0) {
        std::free(buffer);
        return trace.fail(r, "IoSeqCreateAvi failed");
    }
    // Ends the conversion once the AVI file is open: it releases the buffer and the AVI handle, so
    // the caller must return its result at once and touch neither again.
    const auto fail = [&](int code, const std::string& message) {
        std::free(buffer);
        // Clean-up: a failure of the close follows from the one recorded.
        const bool recording = libraryLogger().setThreadEnabled(false);
        IoCloseAVI(avi);
        if (recording)
            libraryLogger().setThreadEnabled(true);
        (void)quon::templates::platform::flushStream(stdout);
        return trace.fail(code, message);
    };
    // A frame the AVI file does not take fails the conversion with -1, the
    // record naming the cause (a full disk, the size limit).
    const auto failWriting = [&] {
        // The errno is fetched while the arguments are evaluated, thus before fail() closes the
        // AVI file and deletes the object it comes from.
        return fail(-1, withCause("IoSeqCreateAvi failed at writing avi picture", aviOf(avi)->writeError()));
    };
    // The two sequence reads report differently. This one returns 0 on success, whereas
    // IoReadNextSeqPicture returns the picture's size in bytes, so in the loop a negative value
    // alone is a failure.
    if ((r = IoReadSeqPicture(ref, startPicNr, buffer)) != 0)
        return fail(r, "IoSeqCreateAvi failed");
    // AVI frames are numbered from 0 whatever startPicNr is.
    if (IoWriteAVIPicture(avi, 0, buffer) != 0)
        return failWriting();
    // The difference is taken in 64 bits because it can exceed an int: 2000000000 minus
    // -2000000000 is 4000000000. A stop at or below the start skips the loop.
    for (int i = 1; int64_t(i) < int64_t(stopPicNr) - int64_t(startPicNr); ++i) {
        int picNr = 0;
        if (IoReadNextSeqPicture(ref, &picNr, buffer) < 0)
            return fail(-1, "IoSeqCreateAvi failed at read next sequence");
        (void)quon::templates::platform::limitedPrintf("picnr %d\n", picNr);  // a full output loses the line, not the program
        if (IoWriteAVIPicture(avi, i, buffer) != 0)
            return failWriting();
    }
    (void)quon::templates::platform::flushStream(stdout);
    std::free(buffer);
    // The AVI file's end (its index) is written by the close, which can fail.
    const int error = aviOf(avi)->writeError();
    if (IoCloseAVI(avi) != 0)
        return trace.fail(-1, withCause("IoSeqCreateAvi failed at closing the avi file", error));
    return 0;
}

}  // extern "C"
