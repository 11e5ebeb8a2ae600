// Throughput of the image-file library beside plain write/read of the same
// bytes, in the same layout, to the same folder in the same run. A format
// that stores rows bottom-up (BMP, AVI) is compared with plain vectored
// transfers of the rows in that order, and a line reports what that order
// costs the machine beside one contiguous transfer. Each timed write goes to
// a file of its own. The ratio (ours / plain) is the median of the ratios of
// rounds taken back to back, one of ours beside one plain, so that a burst of
// other work on the machine slows both rounds of a pair rather than deciding
// the figure; the rates printed are the best round of each side. A plain
// read fills a buffer placed like ours within its page.
//
// The compared lines use a folder in memory (/dev/shm), where a write ends
// in the page cache and a sync costs nothing. On a disk, a write that waits
// for it (a sequence file is synced when closed; a long write meets the
// kernel's throttling of dirty pages) takes as long as whatever else the
// disk is doing lets it, and the ratio would measure that. A separate line,
// without a limit, shows the sequence write to the disk.
#include "CacheSize.h"
#include "CorePair.h"
#include "OwnFolders.h"
#include "Priority.h"
#include "imgstore.h"

#include <algorithm>
#include <memory>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/magic.h>
#include <malloc.h>
#include <string>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Files the timed writes create, removed after each round: a write that
// truncated a file of a round before would wait for the disk's writeback of
// its old pages, which measures the disk, not the writer.
struct WrittenFile {
    std::string path;
    bool onDisk;
};
std::vector<WrittenFile> writtenFiles;

// A round repeats the operation for at least this long. A 16 MiB transfer
// takes a millisecond or two, less than a busy machine's scheduler leaves a
// waiting process: timed once, a round would measure whether the scheduler
// happened to take the processor away in it, and the round beside it would
// not share that. Over a longer round both sides lose their fair share.
constexpr double kRoundSeconds = 0.05;

// Set by SIGINT, SIGTERM or SIGHUP: the program stops after the operation
// under way, through exit, which removes its folders (a gigabyte of them in
// memory at times).
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// Seconds per operation over one round.
double timed(const std::function<bool()>& run)
{
    const auto start = Clock::now();
    double seconds = 0;
    int operations = 0;
    do {
        if (!run()) {
            std::fprintf(stderr, "operation failed\n");
            std::exit(1);
        }
        if (stopRequested) {
            std::fprintf(stderr, "stopped\n");
            std::exit(1);
        }
        ++operations;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < kRoundSeconds);
    bool onDisk = false;
    for (const auto& file : writtenFiles) {
        ::unlink(file.path.c_str());
        onDisk = onDisk || file.onDisk;
    }
    writtenFiles.clear();
    // The next round, of either side, starts with the disk settled: the
    // blocks of the files just removed freed and nothing of them in flight.
    if (onDisk)
        ::sync();
    quon::bench::restAfterRound(seconds);
    return seconds / operations;
}

// A folder of the benchmark's files, removed at exit.
struct Folder {
    std::filesystem::path path;
    bool inMemory = false;
};

bool memoryBacked(const std::filesystem::path& path)
{
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

uint64_t freeBytes(const std::filesystem::path& path)
{
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 ? uint64_t(fs.f_bavail) * uint64_t(fs.f_bsize) : 0;
}

// The compared lines' folder: in memory (tmpfs: /dev/shm, else the user's
// runtime folder or the temporary folder when either is one) with room for
// the largest round beside the files kept for the reads. A machine without
// one gets the temporary folder, and the line says that its ratios then
// measure the disk too.
// A folder of the benchmark's own in the temporary folder (the working
// folder when there is none), whatever backs it.
Folder temporaryFolder()
{
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    Folder folder{quon::bench::makeOwnFolder(error ? std::filesystem::path(".") : temporary, "imgstore-bench"), false};
    folder.inMemory = !folder.path.empty() && memoryBacked(folder.path);
    return folder;
}

Folder comparedFolder(uint64_t roomNeeded)
{
    std::vector<std::filesystem::path> candidates{"/dev/shm"};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        candidates.emplace_back(runtime);
    std::error_code error;
    if (const auto temporary = std::filesystem::temp_directory_path(error); !error)
        candidates.push_back(temporary);
    for (const auto& candidate : candidates) {
        if (!memoryBacked(candidate) || freeBytes(candidate) < roomNeeded)
            continue;
        if (auto folder = quon::bench::makeOwnFolder(candidate, "imgstore-bench"); !folder.empty())
            return {folder, true};
    }
    Folder fallback = temporaryFolder();
    fallback.inMemory = false;  // no room in memory: the run says its ratios count the disk too
    return fallback;
}

// A file name of its own for each timed write.
std::string freshFile(const Folder& folder, const char* stem, const char* extension)
{
    static int serial = 0;
    std::string path = (folder.path / (std::string(stem) + "-" + std::to_string(++serial) + extension)).string();
    writtenFiles.push_back({path, !folder.inMemory});
    return path;
}

// Times of ours and of the plain operation, taken in pairs of rounds back
// to back (each first every other time), so that both see the same load on
// the machine and the same state of its caches.
struct Rounds {
    double bestOurs = 1e30, bestPlain = 1e30;  // seconds, the fastest round of each
    double ratio = 0;                          // ours / plain in rate: the median over the pairs
    size_t pairs = 0;
};

Rounds compareRounds(int pairs, const std::function<bool()>& ours, const std::function<bool()>& plain)
{
    Rounds result;
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        double oursTime, plainTime;
        if (i % 2 == 0) {
            oursTime = timed(ours);
            plainTime = timed(plain);
        } else {
            plainTime = timed(plain);
            oursTime = timed(ours);
        }
        result.bestOurs = std::min(result.bestOurs, oursTime);
        result.bestPlain = std::min(result.bestPlain, plainTime);
        ratios.push_back(plainTime / oursTime);
    }
    result.pairs = ratios.size();
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    result.ratio = ratios[ratios.size() / 2];
    return result;
}

// A frame's bytes as a file lays them out: a header, then the frame, whose
// rows go bottom-up (BMP, AVI: each row its own vector piece) or as one
// contiguous piece. The plain counterparts move the same pieces in the same
// order, so that a ratio measures our code and not the machine's cost of a
// format's row order (see rowOrderCost).
std::vector<iovec> layout(uint8_t* image, size_t width, size_t height, uint8_t* header, size_t headerBytes,
                          bool bottomUp)
{
    std::vector<iovec> pieces;
    if (headerBytes > 0)
        pieces.push_back({header, headerBytes});
    if (!bottomUp)
        pieces.push_back({image, width * height});
    else
        for (size_t r = height; r-- > 0;)
            pieces.push_back({image + r * width, width});
    return pieces;
}

bool vectored(int fd, std::vector<iovec>& pieces, bool writing)
{
    for (size_t i = 0; i < pieces.size();) {
        const int n = int(std::min<size_t>(IOV_MAX, pieces.size() - i));
        size_t wanted = 0;
        for (int k = 0; k < n; ++k)
            wanted += pieces[i + size_t(k)].iov_len;
        const ssize_t done = writing ? ::writev(fd, &pieces[i], n) : ::readv(fd, &pieces[i], n);
        if (done != ssize_t(wanted))
            return false;
        i += size_t(n);
    }
    return true;
}

bool plainWrite(const std::string& path, const uint8_t* image, size_t width, size_t height, size_t headerBytes,
                bool bottomUp)
{
    std::vector<uint8_t> header(headerBytes);
    auto pieces = layout(const_cast<uint8_t*>(image), width, height, header.data(), headerBytes, bottomUp);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = vectored(fd, pieces, true);
    return ::close(fd) == 0 && ok;
}

// Where in its page the buffer of our last read began. How fast the kernel
// copies a file's pages into a buffer depends on the buffer's offset within
// its page (by a third on some machines), and where a heap buffer lands
// differs from run to run and between the two sides, whose other allocations
// differ: the plain side reads into a buffer at the same offset as ours.
uintptr_t oursPageOffset = 0;
constexpr uintptr_t kPage = 4096;

void noteOursBuffer(const void* data) { oursPageOffset = reinterpret_cast<uintptr_t>(data) % kPage; }

bool plainRead(const std::string& path, size_t width, size_t height, size_t headerBytes, bool bottomUp)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<uint8_t> header(headerBytes);
    auto* block = static_cast<uint8_t*>(std::malloc(width * height + kPage));
    uint8_t* image = block ? block + (oursPageOffset + kPage - reinterpret_cast<uintptr_t>(block) % kPage) % kPage
                           : nullptr;
    auto pieces = layout(image, width, height, header.data(), headerBytes, bottomUp);
    const bool ok = image && vectored(fd, pieces, false);
    std::free(block);
    ::close(fd);
    return ok;
}

void report(const char* what, double bytes, const Rounds& rounds, double target)
{
    const double oursRate = bytes / rounds.bestOurs / 1e6;
    const double plainRate = bytes / rounds.bestPlain / 1e6;
    std::printf("%-26s %9.1f MB/s   plain %9.1f MB/s   ratio %5.2f (target >= %.1f; median of %zu pairs, best to "
                "best %.2f)%s\n",
                what, oursRate, plainRate, rounds.ratio, target, rounds.pairs, oursRate / plainRate,
                rounds.ratio >= target ? "" : "  BELOW TARGET");
    std::fflush(stdout);
}

// A line without a limit: what the disk makes of the same comparison.
void reportDisk(const char* what, double bytes, const Rounds& rounds, const Folder& folder)
{
    std::printf("%-26s %9.1f MB/s   plain %9.1f MB/s   ratio %5.2f (no limit: the disk's time; median of %zu pairs, "
                "folder %s%s)\n",
                what, bytes / rounds.bestOurs / 1e6, bytes / rounds.bestPlain / 1e6, rounds.ratio, rounds.pairs,
                folder.path.c_str(), folder.inMemory ? ", itself in memory" : "");
    std::fflush(stdout);
}

// What the format's row order costs the machine itself: plain bottom-up
// rows beside one plain contiguous transfer (information, no target).
void rowOrderCost(int pairs, const std::function<bool()>& write, const std::function<bool()>& writeRows,
                  const std::function<bool()>& read, const std::function<bool()>& readRows, double bytes)
{
    const Rounds written = compareRounds(pairs, writeRows, write);
    const Rounds readBack = compareRounds(pairs, readRows, read);
    std::printf("BMP row order, plain: write %.1f MB/s bottom-up beside %.1f MB/s contiguous (%.2f), read %.1f MB/s "
                "beside %.1f MB/s (%.2f)\n",
                bytes / written.bestOurs / 1e6, bytes / written.bestPlain / 1e6, written.ratio,
                bytes / readBack.bestOurs / 1e6, bytes / readBack.bestPlain / 1e6, readBack.ratio);
}

}  // namespace

int main()
{
    // Frame buffers, ours and the plain side's, come from the heap and go
    // back to it, so each side reads into pages that are already in place.
    // With the C library's sliding thresholds a freed buffer is kept or given
    // back depending on what else the heap holds around it: one side would
    // then fault its pages in and the other not.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, requestStop);
    // The sequence writer hands its buffers to a writing thread: at normal
    // priority a busy machine decides how soon that thread runs, and a ratio
    // would measure the machine's other work. Threads made later (the C
    // library's writers) inherit the priority.
    quon::bench::runAheadOfOtherWork();
    // The sequence writer's thread reads what the caller's thread copied:
    // both sides of every ratio run on the two processors that pass a cache
    // line fastest, not where the scheduler puts them (on some machines the
    // slowest pair is forty times slower).
    quon::bench::useFastestCorePair();
    // Room for a sequence round (1 GiB) beside the files kept for the reads.
    const Folder folder = comparedFolder(uint64_t(2) << 30);
    if (folder.path.empty()) {
        std::fprintf(stderr, "cannot make a folder for the benchmark's files\n");
        return 1;
    }
    if (!folder.inMemory)
        std::printf("no folder in memory with 2 GiB free: the compared lines write to %s, and their ratios measure "
                    "its disk too\n",
                    folder.path.c_str());
    const auto file = [&](const char* name) { return (folder.path / name).string(); };

    // 16 MiB 8-bit frame.
    const int width = 4096, height = 4096;
    const size_t frameBytes = size_t(width) * height;
    std::vector<uint8_t> frame(frameBytes);
    for (size_t i = 0; i < frameBytes; ++i)
        frame[i] = uint8_t(i * 7 + i / 4096);
    const int pairs = 21;

    std::printf("16 MiB 8-bit frame, %d pairs of rounds, folder %s\n", pairs, folder.path.c_str());
    const auto writePlain = [&] {
        return plainWrite(freshFile(folder, "plain", ".bin"), frame.data(), width, height, 0, false);
    };
    if (!plainWrite(file("plain.bin"), frame.data(), width, height, 0, false)) {
        std::fprintf(stderr, "cannot write %s\n", file("plain.bin").c_str());
        return 1;
    }
    const auto readPlain = [&] { return plainRead(file("plain.bin"), width, height, 0, false); };
    // Headers put the frame's bytes off the file's pages, which the machine's
    // copy between page cache and buffer feels: the plain side moves the same
    // header and frame, and reads the very file ours reads.
    const size_t rawHeader = 16;
    report("raw write", double(frameBytes), compareRounds(pairs, [&] {
        return IoWriteRaw(freshFile(folder, "f", ".raw").c_str(), frame.data(), width, height, 8) == 0;
    }, [&] { return plainWrite(freshFile(folder, "plain", ".raw"), frame.data(), width, height, rawHeader, false); }),
           0.9);
    if (IoWriteRaw(file("f.raw").c_str(), frame.data(), width, height, 8) != 0)
        return 1;
    const auto readRaw = [&] {
        void* data;
        int w, h, b;
        if (IoReadRaw(file("f.raw").c_str(), &data, &w, &h, &b) != 0)
            return false;
        noteOursBuffer(data);
        IoFreeRaw(data);
        return true;
    };
    readRaw();
    report("raw read", double(frameBytes), compareRounds(pairs, readRaw, [&] {
        return plainRead(file("f.raw"), width, height, rawHeader, false);
    }), 0.9);
    // An 8-bit BMP: 14 + 40 header bytes and a palette of 256 entries.
    const size_t bmpHeader = 14 + 40 + 4 * 256;
    const auto writeRowsPlain = [&] {
        return plainWrite(freshFile(folder, "plain", ".bmp"), frame.data(), width, height, bmpHeader, true);
    };
    const auto readRowsPlain = [&] { return plainRead(file("f.bmp"), width, height, bmpHeader, true); };
    report("BMP write", double(frameBytes), compareRounds(pairs, [&] {
        return IoWriteBmp(freshFile(folder, "f", ".bmp").c_str(), frame.data(), width, height, 8) == 0;
    }, writeRowsPlain), 0.9);
    if (IoWriteBmp(file("f.bmp").c_str(), frame.data(), width, height, 8) != 0)
        return 1;
    const auto readBmp = [&] {
        unsigned char* data;
        int w, h, b;
        BmpRef ref = IoReadBmp(file("f.bmp").c_str(), &data, &w, &h, &b);
        if (ref)
            noteOursBuffer(data);
        IoCloseBmp(ref);
        return ref != nullptr;
    };
    readBmp();
    report("BMP read", double(frameBytes), compareRounds(pairs, readBmp, readRowsPlain), 0.9);
    rowOrderCost(pairs, writePlain, writeRowsPlain, readPlain, readRowsPlain, double(frameBytes));
    // A TIFF file holds the 8-byte header, then the strip, then the directory.
    const size_t tiffHeader = 8;
    const auto writeTiffPlain = [&] {
        return plainWrite(freshFile(folder, "plain", ".tif"), frame.data(), width, height, tiffHeader, false);
    };
    const auto readTiffPlain = [&] { return plainRead(file("f.tif"), width, height, tiffHeader, false); };
    report("TIFF write (uncompressed)", double(frameBytes), compareRounds(pairs, [&] {
        return IoWriteTiff(freshFile(folder, "f", ".tif").c_str(), frame.data(), width, height, 8, 1) == 0;
    }, writeTiffPlain), 0.8);
    if (IoWriteTiff(file("f.tif").c_str(), frame.data(), width, height, 8, 1) != 0)
        return 1;
    const auto readTiff = [&] {
        void* data;
        int w, h, b, s;
        if (!IoReadTiff(file("f.tif").c_str(), &data, &w, &h, &b, &s))
            return false;
        noteOursBuffer(data);
        IoFreeTiff(data);
        return true;
    };
    readTiff();
    report("TIFF read (uncompressed)", double(frameBytes), compareRounds(pairs, readTiff, readTiffPlain), 0.8);

    // 1000 frames of 1 MiB. A sequence file is on the disk when it is
    // closed, so its plain counterpart ends with fdatasync; an AVI file is
    // left to the page cache like a plain write.
    //
    // The frames come from a ring of buffers larger than the last-level
    // cache, as a frame grabber's DMA delivers them into memory no processor
    // has touched since. One frame written a thousand times would stay in
    // the writing processor's own cache, where a plain write reads it at
    // once; the sequence writer copies it into its buffers and a second
    // thread writes those out, which no acquisition ever lets it do from
    // cache either.
    const int frameWidth = 1024, frameHeight = 1024, frames = 1000;
    const size_t mib = size_t(frameWidth) * frameHeight;
    const size_t ringFrames
        = std::clamp<size_t>((quon::bench::lastLevelCacheBytes() / 4 * 5 + mib - 1) / mib, 16, size_t(frames));
    std::vector<std::vector<uint8_t>> arriving(ringFrames, std::vector<uint8_t>(mib));
    for (size_t f = 0; f < ringFrames; ++f)
        for (size_t i = 0; i < mib; ++i)
            arriving[f][i] = uint8_t(i * 13 + i / 1024 + f);
    const auto arrived = [&](int i) { return arriving[size_t(i) % ringFrames].data(); };
    // Each frame of the plain counterpart: its record header, then the
    // frame's bytes as the format lays them out (AVI: rows bottom-up).
    const auto plainFrames = [&](const Folder& where, size_t recordHeader, size_t fileHeader, bool bottomUp,
                                 bool sync) {
        // The pieces of every frame of the ring, laid out before the rounds.
        auto header = std::make_shared<std::vector<uint8_t>>(std::max(fileHeader, recordHeader));
        auto pieces = std::make_shared<std::vector<std::vector<iovec>>>(ringFrames);
        for (size_t f = 0; f < ringFrames; ++f)
            (*pieces)[f] = layout(arriving[f].data(), frameWidth, frameHeight, header->data(), recordHeader, bottomUp);
        return [&, header, pieces, fileHeader, sync] {
            const int fd = ::open(freshFile(where, "plain-frames", ".bin").c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            bool ok = fd >= 0;
            ok = ok && ::write(fd, header->data(), fileHeader) == ssize_t(fileHeader);
            for (int i = 0; ok && i < frames; ++i)
                ok = vectored(fd, (*pieces)[size_t(i) % ringFrames], true);
            if (sync)
                ::fdatasync(fd);
            return ::close(fd) == 0 && ok;
        };
    };
    const auto sequenceWrite = [&](const Folder& where) {
        return [&] {
            SeqRef seq = nullptr;
            if (IoCreateSeq(&seq, freshFile(where, "f", ".seq").c_str(), frameWidth, frameHeight, 8, 1) != 0)
                return false;
            bool ok = true;
            for (int i = 0; ok && i < frames; ++i)
                ok = IoWriteSeqPicture(seq, i, arrived(i)) == 0;
            return IoCloseSeq(seq) == 0 && ok;
        };
    };
    const int longPairs = 41;  // a round swings by a fifth beside other work: many pairs steady the median
    std::printf("1000 frames of 1 MiB, %d pairs of rounds\n", longPairs);
    const double seqBytes = 40.0 + frames * (16.0 + double(mib));
    report("sequence write", seqBytes,
           compareRounds(longPairs, sequenceWrite(folder), plainFrames(folder, 16, 40, false, true)), 0.9);
    const double aviBytes = frames * (8.0 + double(mib));
    report("AVI write", aviBytes, compareRounds(longPairs, [&] {
        AviRef avi = nullptr;
        if (IoCreateAVIGray(&avi, freshFile(folder, "f", ".avi").c_str(), frameWidth, frameHeight, 25.0) != 0)
            return false;
        bool ok = true;
        for (int i = 0; ok && i < frames; ++i)
            ok = IoWriteAVIPicture(avi, i, arrived(i)) == 0;
        return IoCloseAVI(avi) == 0 && ok;
    }, plainFrames(folder, 8, 0, true, false)), 0.9);

    // The same sequence write to the temporary folder, synced to its disk:
    // a few pairs, each round a gigabyte on its way to the disk.
    const Folder disk = temporaryFolder();
    if (disk.path.empty()) {
        std::fprintf(stderr, "cannot make a folder for the benchmark's files on the disk\n");
        return 1;
    }
    const int diskPairs = 3;
    reportDisk("sequence write, disk", seqBytes,
               compareRounds(diskPairs, sequenceWrite(disk), plainFrames(disk, 16, 40, false, true)), disk);

    return 0;
}
