// libtiff handles whose error and warning texts go to the library's logger.
// The handlers are set per handle, so an application's own libtiff handlers
// (and its standard error) are left alone.
#include "CallTrace.h"
#include "FileIo.h"
#include "TiffIo.h"
#include "WriteFailure.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

using OpenOptions = std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)>;

OpenOptions loggedOptions()
{
    OpenOptions options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    if (options) {
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &onError, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &onWarning, nullptr);
    }
    return options;
}

// The file under a TIFF handle being written: our own descriptor, so that
// the reason of a failed write is kept and a failing close is seen.
struct WriteSink {
    int fd = -1;
    int error = 0;  // errno of the first write, seek or close that failed
    std::string path;

    void fail(int e)
    {
        if (error == 0)
            error = e != 0 ? e : EIO;
    }
};

WriteSink* sinkOf(thandle_t handle) { return static_cast<WriteSink*>(handle); }

tmsize_t sinkRead(thandle_t handle, void* buffer, tmsize_t size)
{
    return tmsize_t(readFull(sinkOf(handle)->fd, buffer, size_t(size)));
}

tmsize_t sinkWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    WriteSink* sink = sinkOf(handle);
    errno = 0;
    const size_t written = writeFull(sink->fd, buffer, size_t(size));
    if (written < size_t(size))
        sink->fail(errno);
    return tmsize_t(written);
}

toff_t sinkSeek(thandle_t handle, toff_t offset, int whence)
{
    const off_t at = ::lseek(sinkOf(handle)->fd, off_t(offset), whence);
    if (at < 0)
        sinkOf(handle)->fail(errno);
    return toff_t(at);
}

int sinkClose(thandle_t handle)
{
    WriteSink* sink = sinkOf(handle);
    if (sink->fd >= 0) {
        const int fd = sink->fd;
        sink->fd = -1;
        if (::close(fd) != 0)
            sink->fail(errno);
    }
    return 0;
}

toff_t sinkSize(thandle_t handle)
{
    return toff_t(std::max<int64_t>(0, fileLength(sinkOf(handle)->fd)));
}

int noMapping(thandle_t, void**, toff_t*) { return 0; }
void noUnmapping(thandle_t, void*, toff_t) {}

}  // namespace

// Without memory mapping and without chopping large strips into small ones,
// so that uncompressed strips are read in one piece.
TIFF* openTiffForReading(const char* path, std::string& failure)
{
    static constexpr const char* refused = "Failed to open tiff file for reading";
    failure.clear();
    // libtiff's own message of a file it cannot open does not reach the
    // caller's record; the reason does. libtiff reads the descriptor we
    // opened, so that no pipe or device reaches it under the same name.
    const ReadOpening opening = openToRead(path, kTiffFile);
    if (opening.fd < 0) {
        failure = withReadCause(refused, opening.error, path, opening.kind);
        return nullptr;
    }
    OpenOptions options = loggedOptions();
    TIFF* tif = options ? TIFFFdOpenExt(opening.fd, path, "rmc", options.get()) : nullptr;
    if (!tif) {
        ::close(opening.fd);  // libtiff keeps it only on success
        failure = std::string(refused) + ": " + path + " is not a TIFF file libtiff reads";
    }
    return tif;
}

// Classic TIFF only ("w", never "w8").
TIFF* openTiffForWriting(const char* path, int& error)
{
    error = 0;
    OpenOptions options = loggedOptions();
    auto sink = std::make_unique<WriteSink>();
    sink->path = path;
    sink->fd = platform::openForWriting(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (sink->fd < 0 || !options) {
        error = sink->fd < 0 ? errno : ENOMEM;
        return nullptr;
    }
    TIFF* tif = TIFFClientOpenExt(path, "w", sink.get(), &sinkRead, &sinkWrite, &sinkSeek, &sinkClose, &sinkSize,
                                  &noMapping, &noUnmapping, options.get());
    if (!tif) {
        // The header could not be written: the file holds nothing.
        error = sink->error != 0 ? sink->error : EIO;
        if (sink->fd >= 0)
            removeIfStillOurs(sink->path, sink->fd);
        sinkClose(sink.get());
        return nullptr;
    }
    sink.release();
    return tif;
}

int closeTiffForWriting(TIFF* tif)
{
    std::unique_ptr<WriteSink> sink(sinkOf(TIFFClientdata(tif)));
    TIFFClose(tif);
    sinkClose(sink.get());
    return sink->error;
}

}  // namespace quon::imgstore
