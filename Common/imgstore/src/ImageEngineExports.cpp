// Exports of the image engine: images opened and saved by file extension.
#include "CallTrace.h"
#include "ImageEngine.h"
#include "PixelOps.h"
#include "imgstore.h"

#include <new>
#include <string>

using namespace quon::imgstore;

namespace {

// A handle is the engine's address under another type. The overload follows the handle type, so
// each cast leads back to the class that the matching open function created; a handle of one kind
// must not be passed as the other.
QuonIoImageEngine* engineOf(IoImageRef ref) { return reinterpret_cast<QuonIoImageEngine*>(ref); }
QuonAIoImageEngine* engineOf(AIoImageRef ref) { return reinterpret_cast<QuonAIoImageEngine*>(ref); }

constexpr const char* kNullIoHandle = "Invalid io image engine handle, it is null";
constexpr const char* kNullAIoHandle = "Invalid image engine pointer";

// Shared body of the integer getters. The macro declares the local `trace` under the export's own
// name, and a null handle ends there with -1000010 before anything is dereferenced. The getter
// receives the concrete engine type, which matters because QuonAIoImageEngine hides the base
// getters instead of overriding them: the lambda's parameter type decides which one runs.
template <typename Ref, typename Getter>
int getValue(const char* name, Ref ref, const char* nullMessage, Getter get)
{
    IMGSTORE_TRACE(name, noArgs());
    if (!ref)
        return trace.fail(-1000010, nullMessage);
    return get(*engineOf(ref));
}

// Pointer counterpart of getValue(). There is no code to return, so a null handle leaves a record
// and yields nullptr; the comma operator does both in one statement.
template <typename Ref, typename Getter>
void* getPointer(const char* name, Ref ref, const char* nullMessage, Getter get)
{
    IMGSTORE_TRACE(name, noArgs());
    if (!ref)
        return trace.record(nullMessage), nullptr;
    return get(*engineOf(ref));
}

}  // namespace

extern "C" {

// Opens an image and hands its engine to the caller. `*ref` is written only on success, and each
// early return destroys an unkept LibraryUse, so a failed open leaves neither an object nor a use
// count behind.
IMGSTORE_API int IoImageOpenEx(const char* filename, IoImageRef* ref, int RGBSequence)
{
    // Declared before the trace so that it is destroyed after it: the library use is still held
    // while the trace ends.
    LibraryUse use;
    IMGSTORE_TRACE("IoImageOpenEx",
                   [&] { return ArgText().field("filename", filename).field("RGBSequence", RGBSequence).take(); });
    if (!filename || !*filename)
        return trace.fail(-1000001, "Invalid file name");
    if (!ref)
        return trace.fail(-1000001, "Invalid handle, it cannot be null");
    auto* engine = new (std::nothrow) QuonIoImageEngine;
    if (!engine)
        return trace.fail(-12, "Failed to allocate memory for quon image engine object");
    const int32_t r = engine->load(filename, RGBSequence);
    if (r != 0) {
        // failure() returns a reference into the engine, so the words must be copied before the
        // delete.
        const std::string failure = engine->failure();
        delete engine;
        return trace.fail(r, failure.c_str());
    }
    *ref = reinterpret_cast<IoImageRef>(engine);
    // From here the use belongs to the handle, and IoFreeImage gives it back. Without this the
    // scope's end would return the use while the engine still lives.
    use.keep();
    return 0;
}

IMGSTORE_API int IoImageOpen(const char* filename, IoImageRef* ref) { return IoImageOpenEx(filename, ref, 0); }

// Like IoImageOpenEx with RGBSequence 0, but the handle is the result, so the caller learns of a
// failure as nullptr and the reason goes to the record alone.
IMGSTORE_API IoImageRef IoOpenImage(const char* filename)
{
    LibraryUse use;
    IMGSTORE_TRACE("IoOpenImage", [&] { return ArgText().field("filename", filename).take(); });
    if (!filename || !*filename)
        return trace.record("Invalid file name"), nullptr;
    auto* engine = new (std::nothrow) QuonIoImageEngine;
    if (!engine)
        return trace.record("Failed to allocate memory for quon image engine object"), nullptr;
    // The cause is the one record: the load's own words.
    if (engine->load(filename, 0) != 0) {
        // The concatenation makes a string of its own, which outlives the engine deleted next.
        const std::string failure = "IoOpenImage failed: " + engine->failure();
        delete engine;
        return trace.record(failure.c_str()), nullptr;
    }
    use.keep();
    return reinterpret_cast<IoImageRef>(engine);
}

// Opens an image and reports its pixels and geometry in the same call. The four outputs are
// written after the load has succeeded, so a failure leaves them untouched. `*data` points into
// the engine and is valid no longer than the handle; the caller must not free it. `*bits` counts a
// whole pixel, for example 3 components of 8 bits give 24.
IMGSTORE_API IoImageRef IoOpenImageExt(const char* filename, void** data, int* width, int* height, int* bits)
{
    LibraryUse use;
    IMGSTORE_TRACE("IoOpenImageExt", [&] { return ArgText().field("filename", filename).take(); });
    if (!filename || !*filename)
        return trace.record("Invalid file name"), nullptr;
    if (!data)
        return trace.record("Invalid data pointer"), nullptr;
    if (!width || !height || !bits)
        return trace.record("width, height and bits should be valid pointers"), nullptr;
    auto* engine = new (std::nothrow) QuonIoImageEngine;
    if (!engine)
        return trace.record("Failed to allocate memory for quon image engine object"), nullptr;
    if (engine->load(filename, 0) != 0) {
        const std::string failure = engine->failure();
        delete engine;
        return trace.record(failure.c_str()), nullptr;
    }
    *data = engine->getData();
    *width = engine->getWidth();
    *height = engine->getHeight();
    *bits = engine->getBitsPerPixel();
    use.keep();
    return reinterpret_cast<IoImageRef>(engine);
}

// Saves a caller's buffer without any handle. The LibraryUse is not kept, because nothing outlives
// the call.
IMGSTORE_API int IoSaveImageExt(const char* filename, const void* data, int width, int height, int bits)
{
    LibraryUse use;
    IMGSTORE_TRACE("IoSaveImageExt", [&] {
        return ArgText().field("filename", filename).field("width", width).field("height", height).field("bits", bits).take();
    });
    if (!filename || !*filename)
        return trace.fail(-1000001, "Invalid file name");
    if (!data)
        return trace.fail(-1000001, "Invalid data pointer");
    if (width < 0 || height < 0 || bits <= 0)
        return trace.fail(-1000001, "The value of width, height and bits should be greater than 0");
    // A temporary engine on the stack serves just for its save(). It is destroyed before the trace
    // and the library use, which were declared earlier.
    QuonIoImageEngine engine;
    const int32_t r = engine.save(filename, data, width, height, bits);
    // The engine's code is passed on unchanged, while the record gets this general text.
    if (r != 0)
        return trace.fail(r, "Failed to save image");
    return 0;
}

// Destroys the engine and returns the use that keep() left with the handle, so it must be called
// once for each successful open. Null is accepted and does nothing, not even a trace, since no use
// is attached to it.
IMGSTORE_API int IoFreeImage(IoImageRef ref)
{
    if (!ref)
        return 0;
    {
        // The inner block ends the trace before giveBackUse(): the last use tears the logging
        // down, and the trace must be gone by then.
        IMGSTORE_TRACE("IoFreeImage", noArgs());
        delete engineOf(ref);
    }
    giveBackUse();
    return 0;
}

IMGSTORE_API int IoGetWidth(IoImageRef ref)
{
    return getValue("IoGetWidth", ref, kNullIoHandle, [](QuonIoImageEngine& e) { return e.getWidth(); });
}
IMGSTORE_API int IoGetHeight(IoImageRef ref)
{
    return getValue("IoGetHeight", ref, kNullIoHandle, [](QuonIoImageEngine& e) { return e.getHeight(); });
}
IMGSTORE_API int IoGetBitsPerPixel(IoImageRef ref)
{
    return getValue("IoGetBitsPerPixel", ref, kNullIoHandle, [](QuonIoImageEngine& e) { return e.getBitsPerPixel(); });
}
IMGSTORE_API int IoGetBitsPerComponent(IoImageRef ref)
{
    return getValue("IoGetBitsPerComponent", ref, kNullIoHandle,
                    [](QuonIoImageEngine& e) { return e.getBitsPerComponent(); });
}
IMGSTORE_API int IoGetNrOfComponents(IoImageRef ref)
{
    return getValue("IoGetNrOfComponents", ref, kNullIoHandle,
                    [](QuonIoImageEngine& e) { return e.getNrOfComponents(); });
}
IMGSTORE_API void* IoImageGetData(IoImageRef ref)
{
    return getPointer("IoImageGetData", ref, kNullIoHandle, [](QuonIoImageEngine& e) { return e.getData(); });
}

// Exchanges the first and third component inside the engine's own buffer, so pointers already
// fetched see the change and a second call restores the old order. Images without exactly three
// components are left alone without a record.
IMGSTORE_API void IoImageSwapRedBlue(IoImageRef ref)
{
    IMGSTORE_TRACE("IoImageSwapRedBlue", noArgs());
    if (!ref)
        return trace.record(kNullIoHandle);
    // The pixel count is formed in 64 bits: 50000 x 50000 is 2,500,000,000, more than a signed
    // 32-bit product can hold.
    QuonIoImageEngine& e = *engineOf(ref);
    if (e.getNrOfComponents() == 3)
        swapRedBlue(e.getData(), uint64_t(e.getWidth()) * uint64_t(e.getHeight()), e.getBitsPerComponent());
}

// A null handle gives -1 here, unlike the -1000010 of the getters; any other result is the
// engine's own code.
IMGSTORE_API int IoConvert1BitTo8BitData(IoImageRef ref)
{
    IMGSTORE_TRACE("IoConvert1BitTo8BitData", noArgs());
    if (!ref)
        return trace.fail(-1, kNullAIoHandle);
    return engineOf(ref)->convert1BitTo8BitData();
}

// Opens an image for a caller who names the pixel format. `bits` and `components` are what the AIo
// getters report later, so AIoGetBitsPerPixel gives 24 for 8 and 3.
IMGSTORE_API AIoImageRef AIoOpenImage(const char* filename, int bits, int components, unsigned char trans1Bit8BitData)
{
    LibraryUse use;
    IMGSTORE_TRACE("AIoOpenImage", [&] {
        return ArgText()
            .field("filename", filename)
            .field("bits", bits)
            .field("compression", components)
            .field("trans1Bit8BitData", trans1Bit8BitData ? 1 : 0)
            .take();
    });
    if (!filename || !*filename)
        return trace.record("Invalid file name"), nullptr;
    auto* engine = new (std::nothrow) QuonAIoImageEngine;
    if (!engine)
        return trace.record("Failed to allocate memory"), nullptr;
    // Only a negative result is a failure here, whereas the Io functions treat any nonzero load
    // result as one.
    if (engine->open(filename, bits, components, trans1Bit8BitData) < 0) {
        // The engine may fail without leaving words of its own; a general text then keeps the
        // record from being empty. Either way the string is a copy, made before the engine goes.
        const std::string failure = engine->failure().empty() ? "Failed to open image" : engine->failure();
        delete engine;
        return trace.record(failure.c_str()), nullptr;
    }
    use.keep();
    return reinterpret_cast<AIoImageRef>(engine);
}

// Releases the image first, then the engine, then the library use. The engine is deleted whatever
// freeImage() returned, so the handle is dead even when the result is an error.
IMGSTORE_API int AIoFreeImage(AIoImageRef ref)
{
    if (!ref)
        return 0;
    // Declared outside the block because the result must survive the trace and the engine, both of
    // which end before giveBackUse().
    int32_t r;
    {
        IMGSTORE_TRACE("AIoFreeImage", noArgs());
        r = engineOf(ref)->freeImage();
        delete engineOf(ref);
    }
    giveBackUse();
    return r;
}

IMGSTORE_API int AIoGetWidth(AIoImageRef ref)
{
    return getValue("AIoGetWidth", ref, kNullAIoHandle, [](QuonAIoImageEngine& e) { return e.getWidth(); });
}
IMGSTORE_API int AIoGetHeight(AIoImageRef ref)
{
    return getValue("AIoGetHeight", ref, kNullAIoHandle, [](QuonAIoImageEngine& e) { return e.getHeight(); });
}
IMGSTORE_API int AIoGetBitsPerPixel(AIoImageRef ref)
{
    return getValue("AIoGetBitsPerPixel", ref, kNullAIoHandle, [](QuonAIoImageEngine& e) { return e.getBitsPerPixel(); });
}
IMGSTORE_API int AIoGetBitsPerComponent(AIoImageRef ref)
{
    return getValue("AIoGetBitsPerComponent", ref, kNullAIoHandle,
                    [](QuonAIoImageEngine& e) { return e.getBitsPerComponent(); });
}
IMGSTORE_API int AIoGetNrOfComponents(AIoImageRef ref)
{
    return getValue("AIoGetNrOfComponents", ref, kNullAIoHandle,
                    [](QuonAIoImageEngine& e) { return e.getNrOfComponents(); });
}
// Returns the converted pixels of the engine, not the pointer its base class offers through
// getData(); the memory stays the engine's.
IMGSTORE_API void* AIoGetImageData(AIoImageRef ref)
{
    return getPointer("AIoGetImageData", ref, kNullAIoHandle, [](QuonAIoImageEngine& e) { return e.getImageData(); });
}

}  // extern "C"
