// Throughput of the image-file library beside plain write/read of the same
// bytes to the same folder in the same run. Each figure is the best of a
// few repetitions; the ratio is ours / plain.
#include "imgstore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double timed(const std::function<bool()>& run)
{
    const auto start = Clock::now();
    if (!run()) {
        std::fprintf(stderr, "operation failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best times of ours and of the plain operation, measured in turn (each
// first every other time) so that both see the same load on the machine.
std::pair<double, double> bestOfPairs(int repetitions, const std::function<bool()>& ours,
                                      const std::function<bool()>& plain)
{
    double bestOurs = 1e30, bestPlain = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        if (i % 2 == 0) {
            bestOurs = std::min(bestOurs, timed(ours));
            bestPlain = std::min(bestPlain, timed(plain));
        } else {
            bestPlain = std::min(bestPlain, timed(plain));
            bestOurs = std::min(bestOurs, timed(ours));
        }
    }
    return {bestOurs, bestPlain};
}

bool plainWrite(const std::string& path, const void* data, size_t bytes, bool sync)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, bytes - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    if (sync)
        ::fdatasync(fd);
    return ::close(fd) == 0 && done == bytes;
}

bool plainRead(const std::string& path, size_t bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    void* buffer = std::malloc(bytes);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, bytes - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    std::free(buffer);
    ::close(fd);
    return done == bytes;
}

void report(const char* what, double bytes, std::pair<double, double> times, double target)
{
    const auto [ours, plain] = times;
    const double oursRate = bytes / ours / 1e6;
    const double plainRate = bytes / plain / 1e6;
    const double ratio = oursRate / plainRate;
    std::printf("%-26s %9.1f MB/s   plain %9.1f MB/s   ratio %5.2f (target >= %.1f)%s\n", what, oursRate, plainRate,
                ratio, target, ratio >= target ? "" : "  BELOW TARGET");
}

}  // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("imgstore-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = [&](const char* name) { return (folder / name).string(); };

    // 16 MiB 8-bit frame.
    const int width = 4096, height = 4096;
    const size_t frameBytes = size_t(width) * height;
    std::vector<uint8_t> frame(frameBytes);
    for (size_t i = 0; i < frameBytes; ++i)
        frame[i] = uint8_t(i * 7 + i / 4096);
    const int reps = 15;

    std::printf("16 MiB 8-bit frame, best of %d, folder %s\n", reps, folder.c_str());
    const auto writePlain = [&] { return plainWrite(file("plain.bin"), frame.data(), frameBytes, false); };
    const auto readPlain = [&] { return plainRead(file("plain.bin"), frameBytes); };
    report("raw write", double(frameBytes), bestOfPairs(reps, [&] {
        return IoWriteRaw(file("f.raw").c_str(), frame.data(), width, height, 8) == 0;
    }, writePlain), 0.9);
    report("raw read", double(frameBytes), bestOfPairs(reps, [&] {
        void* data;
        int w, h, b;
        if (IoReadRaw(file("f.raw").c_str(), &data, &w, &h, &b) != 0)
            return false;
        IoFreeRaw(data);
        return true;
    }, readPlain), 0.9);
    report("BMP write", double(frameBytes), bestOfPairs(reps, [&] {
        return IoWriteBmp(file("f.bmp").c_str(), frame.data(), width, height, 8) == 0;
    }, writePlain), 0.9);
    report("BMP read", double(frameBytes), bestOfPairs(reps, [&] {
        unsigned char* data;
        int w, h, b;
        BmpRef ref = IoReadBmp(file("f.bmp").c_str(), &data, &w, &h, &b);
        IoCloseBmp(ref);
        return ref != nullptr;
    }, readPlain), 0.9);
    report("TIFF write (uncompressed)", double(frameBytes), bestOfPairs(reps, [&] {
        return IoWriteTiff(file("f.tif").c_str(), frame.data(), width, height, 8, 1) == 0;
    }, writePlain), 0.8);
    report("TIFF read (uncompressed)", double(frameBytes), bestOfPairs(reps, [&] {
        void* data;
        int w, h, b, s;
        if (!IoReadTiff(file("f.tif").c_str(), &data, &w, &h, &b, &s))
            return false;
        IoFreeTiff(data);
        return true;
    }, readPlain), 0.8);

    // 1000 frames of 1 MiB. A sequence file is on the disk when it is
    // closed, so its plain counterpart ends with fdatasync; an AVI file is
    // left to the page cache like a plain write.
    const int frameWidth = 1024, frameHeight = 1024, frames = 1000;
    const size_t mib = size_t(frameWidth) * frameHeight;
    std::vector<uint8_t> small(mib);
    for (size_t i = 0; i < mib; ++i)
        small[i] = uint8_t(i * 13 + i / 1024);
    const auto plainFrames = [&](size_t frameBytes, size_t extra, bool sync) {
        return [&, frameBytes, extra, sync] {
            const int fd = ::open(file("plain-frames.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            bool ok = fd >= 0;
            std::vector<uint8_t> header(extra);
            ok = ok && ::write(fd, header.data(), extra) == ssize_t(extra);
            for (int i = 0; ok && i < frames; ++i)
                ok = ::write(fd, small.data(), frameBytes) == ssize_t(frameBytes);
            if (sync)
                ::fdatasync(fd);
            return ::close(fd) == 0 && ok;
        };
    };
    const int longReps = 3;
    std::printf("1000 frames of 1 MiB, best of %d\n", longReps);
    const double seqBytes = 40.0 + frames * (16.0 + double(mib));
    report("sequence write", seqBytes, bestOfPairs(longReps, [&] {
        SeqRef seq = nullptr;
        if (IoCreateSeq(&seq, file("f.seq").c_str(), frameWidth, frameHeight, 8, 1) != 0)
            return false;
        bool ok = true;
        for (int i = 0; ok && i < frames; ++i)
            ok = IoWriteSeqPicture(seq, i, small.data()) == 0;
        return IoCloseSeq(seq) == 0 && ok;
    }, plainFrames(mib + 16, 40, true)), 0.9);
    const double aviBytes = frames * (8.0 + double(mib));
    report("AVI write", aviBytes, bestOfPairs(longReps, [&] {
        AviRef avi = nullptr;
        if (IoCreateAVIGray(&avi, file("f.avi").c_str(), frameWidth, frameHeight, 25.0) != 0)
            return false;
        bool ok = true;
        for (int i = 0; ok && i < frames; ++i)
            ok = IoWriteAVIPicture(avi, i, small.data()) == 0;
        return IoCloseAVI(avi) == 0 && ok;
    }, plainFrames(mib + 8, 0, false)), 0.9);

    std::filesystem::remove_all(folder);
    return 0;
}
