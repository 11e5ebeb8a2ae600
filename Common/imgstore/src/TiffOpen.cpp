// libtiff handles whose error and warning texts go to the library's logger.
// The handlers are set per handle, so an application's own libtiff handlers
// (and its standard error) are left alone.
#include "CallTrace.h"
#include "TiffIo.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace quon::imgstore {
namespace {

// libtiff's errors explain a failure that the call reports in its own
// level-5 record, so they are details at level 3, as are warnings such as
// unknown tags, which the read survives: a failed call writes one error.
int forward(int level, const char* module, const char* format, va_list args)
{
    if (libraryLogger().isEnabled(level)) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        writeRecord(level, std::string(), std::string("libtiff ") + (module ? module : "") + ": " + text);
    }
    return 1;  // handled: libtiff calls no global handler
}

int onError(TIFF*, void*, const char* module, const char* format, va_list args)
{
    return forward(3, module, format, args);
}

int onWarning(TIFF*, void*, const char* module, const char* format, va_list args)
{
    return forward(3, module, format, args);
}

TIFF* openLogged(const char* path, const char* mode)
{
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             &TIFFOpenOptionsFree);
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &onError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &onWarning, nullptr);
    return TIFFOpenExt(path, mode, options.get());
}

}  // namespace

// Without memory mapping and without chopping large strips into small ones,
// so that uncompressed strips are read in one piece.
TIFF* openTiffForReading(const char* path) { return openLogged(path, "rmc"); }

// Classic TIFF only ("w", never "w8").
TIFF* openTiffForWriting(const char* path) { return openLogged(path, "w"); }

}  // namespace quon::imgstore
