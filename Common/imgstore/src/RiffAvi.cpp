/*
 * Writes uncompressed 8-bit grey or 24-bit video to AVI files and reads frames back by number. The
 * writer's create() lays down headers with gaps, writeSample() appends chunks at end_,
 * closeSegment() adds a segment's index and sizes, and finish() fills the gaps with the totals.
 * Long recordings continue in further RIFF segments, tied together by a super index in the first
 * header. The reader's open() walks all segments once and notes where each video chunk lies, which
 * readSample() then uses. The writer's first error stays in error_ until finish() puts it into
 * words.
 */
#include "RiffAvi.h"

#include "WriteFailure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quon::imgstore {
namespace {

// The first character lands in the lowest byte, so storing the value in little-endian order writes
// the letters in reading order: "RIFF" is 0x46464952.
constexpr uint32_t fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Also the largest number of segments a file can have: create() reserves room for this many
// entries and startSegment() refuses to go beyond.
constexpr uint32_t kSuperIndexEntries = 256;
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;
// Bounds what the reader accepts, for the height in either sign.
constexpr int32_t kMaxDimension = 65536;

// Collects a header or index in memory, little-endian, so that it can go out in a single write.
// set32() fills in a size field once the length behind it is known; the four bytes must already
// exist.
class Bytes {
public:
    void u8(uint8_t v) { data.push_back(v); }
    void u16(uint16_t v) { u8(uint8_t(v)), u8(uint8_t(v >> 8)); }
    void u32(uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); }
    void u64(uint64_t v) { u32(uint32_t(v)), u32(uint32_t(v >> 32)); }
    void tag(const char (&s)[5]) { u32(fourcc(s)); }
    void zeros(size_t n) { data.insert(data.end(), n, 0); }
    size_t size() const { return data.size(); }
    void set32(size_t at, uint32_t v) { writeLe32(&data[at], v); }
    std::vector<uint8_t> data;
};

// AVI rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes and take 16.
uint32_t rowStride(const AviStreamFormat& f) { return (uint32_t(f.width) * f.bitCount / 8 + 3) / 4 * 4; }

}  // namespace

// A writer dropped without finish() still gets its indexes and totals, but the result code is
// lost; callers who need it must call finish() themselves.
AviWriter::~AviWriter()
{
    if (!finished_)
        finish();
}

// Starts a new file, replacing one of that name. The descriptor is local and the segment state is
// set up only after the whole header is on file, so a failure on the way closes the descriptor by
// itself.
int32_t AviWriter::create(const std::string& path, const AviStreamFormat& format)
{
    // rate is a divisor when finish() computes the frame duration, hence the refusal of 0.
    if (format.width < 1 || format.height < 1 || (format.bitCount != 8 && format.bitCount != 24) || format.rate == 0)
        return kAviErrorFormat;
    error_ = 0;
    failedSamples_ = 0;
    framesHeld_ = 0;
    finishFailure_.clear();
    FileDescriptor fd(platform::openForWriting(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid())
        return failed();
    format_ = format;
    const uint32_t frameBytes = rowStride(format) * uint32_t(format.height);
    const bool grey = format.bitCount == 8;
    // A 40-byte bitmap header, followed for grey images by a palette of 256 entries of 4 bytes.
    const uint32_t formatBytes = grey ? 40 + 1024 : 40;

    Bytes h;
    h.tag("RIFF"), h.u32(0), h.tag("AVI ");
    h.tag("LIST");
    // List sizes are unknown until their content is there. The place is remembered and later set
    // to the bytes that follow the field, which is why 4 is subtracted.
    const size_t hdrlSize = h.size();
    h.u32(0), h.tag("hdrl");
    h.tag("avih"), h.u32(56);
    // The main header stays zero until finish() knows the frame count and the largest chunk.
    avihPosition_ = h.size();
    h.zeros(56);
    h.tag("LIST");
    const size_t strlSize = h.size();
    h.u32(0), h.tag("strl");
    h.tag("strh"), h.u32(56);
    // finish() patches this header at offsets 32 and 36, the length and the buffer size, so the
    // fields before them must keep their order and widths. The reader relies on scale and rate at
    // 20 and 24.
    strhPosition_ = h.size();
    h.tag("vids"), h.u32(0), h.u32(0), h.u16(0), h.u16(0), h.u32(0);
    h.u32(format.scale), h.u32(format.rate), h.u32(0), h.u32(0) /* length */, h.u32(frameBytes), h.u32(0), h.u32(0);
    h.u16(0), h.u16(0), h.u16(uint16_t(format.width)), h.u16(uint16_t(format.height));
    h.tag("strf"), h.u32(formatBytes);
    h.u32(40), h.u32(uint32_t(format.width)), h.u32(uint32_t(format.height)), h.u16(1), h.u16(format.bitCount);
    h.u32(0), h.u32(frameBytes), h.u32(100), h.u32(100), h.u32(0), h.u32(0);
    // A grey palette in which entry i is the colour (i, i, i), so a pixel's value is its
    // brightness.
    if (grey)
        for (uint32_t i = 0; i < 256; ++i)
            h.u8(uint8_t(i)), h.u8(uint8_t(i)), h.u8(uint8_t(i)), h.u8(0);
    // The OpenDML super index, filled in when the file is finished.
    superIndexPosition_ = h.size();
    // 24 fixed bytes and 256 entries of 16 give 4120. The full space is taken now, since nothing
    // can be inserted once frames follow.
    h.tag("indx"), h.u32(24 + 16 * kSuperIndexEntries);
    h.u16(4), h.u8(0), h.u8(0), h.u32(0), h.tag("00db"), h.zeros(12);
    h.zeros(16 * kSuperIndexEntries);
    h.set32(strlSize, uint32_t(h.size() - strlSize - 4));
    // The list holds its type (4), the chunk header (8) and 248 bytes of content, whose first
    // field later receives the frame count of all segments.
    h.tag("LIST"), h.u32(4 + 8 + 248), h.tag("odml"), h.tag("dmlh"), h.u32(248);
    dmlhPosition_ = h.size();
    h.zeros(248);
    h.set32(hdrlSize, uint32_t(h.size() - hdrlSize - 4));
    // The size stays 0 until closeSegment() patches it; the frames follow directly after this tag.
    h.tag("LIST"), h.u32(0), h.tag("movi");
    errno = 0;
    if (writeFull(fd.get(), h.data.data(), h.size()) != h.size()) {
        // failed() has to take errno before the removal, which may change it.
        const int32_t r = failed();
        // Headers cut short make no AVI file.
        removeIfStillOurs(path, fd.get());
        return r;
    }
    path_ = path;
    segmentOpen_ = true;
    end_ = h.size();
    // The first segment begins at 0. Its movi position is that of the "movi" tag, the last 4 bytes
    // written, with the list's size field 4 bytes before it; the indexes and patches count from
    // there.
    current_ = Segment{0, end_ - 4, {}};
    fd_.reset(fd.release());
    closed_.clear();
    standardIndexes_.clear();
    segmentSamples_.clear();
    totalSamples_ = 0;
    largestSample_ = 0;
    finished_ = false;
    return 0;
}

// Appends one chunk at end_: header, data and a zero byte when the length is odd, so that chunks
// start at even offsets. 15 bytes of data take 8 + 15 + 1 = 24, while the recorded size stays 15.
// If the write fails, neither end_ nor the entries move, and the next write covers the remains.
int32_t AviWriter::appendChunk(uint32_t id, std::vector<iovec>& pieces, uint32_t bytes)
{
    unsigned char header[8];
    writeLe32(header, id);
    writeLe32(header + 4, bytes);
    static unsigned char pad[1] = {0};
    std::vector<iovec> all;
    all.reserve(pieces.size() + 2);
    all.push_back({header, 8});
    all.insert(all.end(), pieces.begin(), pieces.end());
    if (bytes & 1)
        all.push_back({pad, 1});
    const size_t total = 8 + bytes + (bytes & 1);
    errno = 0;
    if (pwritevFull(fd_.get(), all, off_t(end_)) != total)
        return failed();
    current_.entries.push_back({end_, bytes});
    end_ += total;
    return 0;
}

// Keeps the first cause, since later errors are often consequences of it. Callers clear errno
// before writing, so 0 here means a short write without a reason, which counts as EIO.
int32_t AviWriter::failed()
{
    if (error_ == 0)
        error_ = errno != 0 ? errno : EIO;
    return kAviErrorFile;
}

// Stores the frame under its index. Skipped indexes are filled with empty chunks to keep the
// timing: with 3 samples stored, index 5 writes empty ones for 3 and 4 and then the frame. An
// index already passed is refused. After a failure the samples already written stay, so a later
// call carries on from totalSamples_.
int32_t AviWriter::writeSample(uint32_t index, std::vector<iovec>& pieces, uint32_t bytes)
{
    if (finished_)
        return kAviErrorFile;
    if (index < totalSamples_)
        return kAviErrorPosition;
    // Counts the call once, however many chunks it tried; finish() reports the number.
    const auto sampleFailed = [&](int32_t r) {
        ++failedSamples_;
        return r;
    };
    std::vector<iovec> none;
    while (totalSamples_ <= index) {
        const bool gap = totalSamples_ < index;
        const uint32_t size = gap ? 0 : bytes;
        // A segment that could not be begun after the last was closed.
        if (!segmentOpen_)
            if (int32_t r = startSegment(); r != 0)
                return sampleFailed(r);
        // Room for this chunk and the segment's index, or a new segment.
        const uint64_t indexBytes = 32 + 8 * (current_.entries.size() + 1) + (closed_.empty() ? 16 * (current_.entries.size() + 1) + 8 : 0);
        // The room needed includes the indexes written on closing: 32 bytes plus 8 per chunk, and
        // in the first segment another 8 plus 16 per chunk. With 99 chunks there and one to come
        // that is 832 + 1608 = 2440 bytes. An empty segment takes its chunk regardless of the
        // limit, otherwise an oversized frame would open segments without end.
        if (!current_.entries.empty() && end_ + 8 + size + indexBytes - current_.riffPosition > segmentLimit_) {
            if (int32_t r = closeSegment(false); r != 0)
                return sampleFailed(r);
            if (int32_t r = startSegment(); r != 0)
                return sampleFailed(r);
        }
        if (int32_t r = appendChunk(fourcc("00db"), gap ? none : pieces, size); r != 0)
            return sampleFailed(r);
        largestSample_ = std::max(largestSample_, size);
        ++totalSamples_;
        // Only real frames count here, whereas totalSamples_ includes the empty ones and gives the
        // video its length.
        framesHeld_ += gap ? 0 : 1;
    }
    return 0;
}

// Overwrites a field in place by absolute position and leaves end_ alone. A failure is already
// noted through failed(), so callers need only stop.
bool AviWriter::patch32(uint64_t position, uint32_t value)
{
    unsigned char bytes[4];
    writeLe32(bytes, value);
    errno = 0;
    if (pwriteFull(fd_.get(), bytes, 4, off_t(position)) == 4)
        return true;
    failed();
    return false;
}

int32_t AviWriter::closeSegment(bool)
{
    // A failure leaves the segment open as it was, its samples whole.
    const uint64_t dataEnd = end_;
    const size_t indexesBefore = standardIndexes_.size();
    // Takes back the end and both index lists. The chunk entries are cleared only after full
    // success, so the segment can take further samples or be closed again.
    const auto undo = [&] {
        end_ = dataEnd;
        standardIndexes_.resize(indexesBefore);
        segmentSamples_.resize(indexesBefore);
        return kAviErrorFile;
    };
    // The segment's standard index at the end of its movi list.
    Bytes ix;
    // Offsets in this index count from the "movi" tag and point at the data, 8 bytes past the
    // chunk header. The first chunk lies 4 bytes after the tag, so its entry is 12.
    const uint64_t base = current_.moviPosition;
    ix.tag("ix00"), ix.u32(uint32_t(24 + 8 * current_.entries.size()));
    ix.u16(2), ix.u8(0), ix.u8(1), ix.u32(uint32_t(current_.entries.size())), ix.tag("00db"), ix.u64(base), ix.u32(0);
    for (const auto& e : current_.entries)
        ix.u32(uint32_t(e.position + 8 - base)), ix.u32(e.size);
    errno = 0;
    if (pwriteFull(fd_.get(), ix.data.data(), ix.size(), off_t(end_)) != ix.size())
        return failed(), undo();
    // Kept for the super index. This list and segmentSamples_ grow in step, one entry per closed
    // segment, and finish() reads them in pairs.
    standardIndexes_.push_back({end_, uint32_t(ix.size())});
    segmentSamples_.push_back(uint32_t(current_.entries.size()));
    end_ += ix.size();
    // The list's size now takes in the index just written, which lies inside the list. The patch
    // must therefore precede the older index, which lies outside.
    if (!patch32(current_.moviPosition - 4, uint32_t(end_ - current_.moviPosition)))
        return undo();
    if (closed_.empty()) {
        // The AVI 1.0 index of the first segment, right after its movi list.
        Bytes idx;
        // Here offsets point at the chunk header, so the first chunk's entry is 4, not 12. Empty
        // chunks do not get the keyframe flag.
        idx.tag("idx1"), idx.u32(uint32_t(16 * current_.entries.size()));
        for (const auto& e : current_.entries)
            idx.tag("00db"), idx.u32(e.size ? kAviifKeyframe : 0), idx.u32(uint32_t(e.position - current_.moviPosition)),
                idx.u32(e.size);
        errno = 0;
        if (pwriteFull(fd_.get(), idx.data.data(), idx.size(), off_t(end_)) != idx.size())
            return failed(), undo();
        end_ += idx.size();
    }
    // The RIFF size leaves out its own 8-byte header. It is patched last because it covers both
    // indexes.
    if (!patch32(current_.riffPosition + 4, uint32_t(end_ - current_.riffPosition - 8)))
        return undo();
    // Cleared before the copy, so closed_ keeps the positions without the chunk list of every
    // segment.
    current_.entries.clear();
    closed_.push_back(current_);
    segmentOpen_ = false;
    return 0;
}

// Begins a further segment at end_. Its two sizes stay 0 until it is closed. On failure
// segmentOpen_ stays false, and the next writeSample() tries again at the same place.
int32_t AviWriter::startSegment()
{
    if (closed_.size() >= kSuperIndexEntries) {
        errno = EFBIG;  // the super index is full: the AVI file can grow no further
        return failed();
    }
    Bytes s;
    s.tag("RIFF"), s.u32(0), s.tag("AVIX"), s.tag("LIST"), s.u32(0), s.tag("movi");
    errno = 0;
    if (pwriteFull(fd_.get(), s.data.data(), s.size(), off_t(end_)) != s.size())
        return failed();
    // The header is 24 bytes long with "movi" at offset 20, after RIFF, size, AVIX, LIST and size.
    current_ = Segment{end_, end_ + 20, {}};
    end_ += s.size();
    segmentOpen_ = true;
    return 0;
}

// Fallback when a segment's index cannot be written: cuts the file behind the last whole sample
// and sets both sizes to end there, which leaves the samples readable without an index. Returns
// false if a size could not be patched.
bool AviWriter::endWithoutIndex(uint64_t dataEnd)
{
    end_ = dataEnd;
    if (isRegularFile(fd_.get()))
        (void)platform::limitedFtruncate(fd_.get(), off_t(dataEnd));
    return patch32(current_.moviPosition - 4, uint32_t(dataEnd - current_.moviPosition)) &&
           patch32(current_.riffPosition + 4, uint32_t(dataEnd - current_.riffPosition - 8));
}

// Closes the last segment, cuts off leftovers, fills in the headers and closes the file. Later
// calls return 0 without doing anything, so the first result is the one that counts;
// finishFailure_ keeps its words.
int32_t AviWriter::finish()
{
    if (finished_)
        return 0;
    // Set before any work, so that the destructor does not run all this again and writeSample()
    // refuses from now on.
    finished_ = true;
    // The samples written are whole up to end_; what a failed write left
    // behind it is cut off.
    bool indexed = true;
    bool readable = true;
    const size_t segmentsBefore = closed_.size();
    if (segmentOpen_) {
        const uint64_t dataEnd = end_;
        // Taken before closing, because a successful close empties the entries; it is used if the
        // very first segment ends up without an index.
        const uint32_t samplesInSegment = uint32_t(current_.entries.size());
        if (closeSegment(true) != 0) {
            indexed = false;
            readable = endWithoutIndex(dataEnd);
            if (segmentsBefore == 0)
                segmentSamples_.assign(1, samplesInSegment);
        }
    }
    // The file ends with its last segment: not with bytes of a sample that
    // failed, nor a segment begun in vain.
    if (readable && isRegularFile(fd_.get()))
        (void)platform::limitedFtruncate(fd_.get(), off_t(end_));
    // The older index belongs to the first segment. It is there if this close worked or if an
    // earlier segment had already been closed.
    const bool firstIndexed = indexed || segmentsBefore > 0;
    // The main header counts the frames of the first segment; the total over all segments goes
    // into the stream header and the extended header.
    const uint32_t firstSamples = segmentSamples_.empty() ? 0 : segmentSamples_[0];
    const uint32_t frameBytes = rowStride(format_) * uint32_t(format_.height);
    Bytes avih;
    // Microseconds per frame: scale 1 and rate 25 give 40000.
    avih.u32(uint32_t(1000000.0 * format_.scale / format_.rate));
    avih.u32(uint32_t(std::min<uint64_t>(uint64_t(frameBytes) * format_.rate / format_.scale, UINT32_MAX)));
    avih.u32(0), avih.u32(firstIndexed ? kAvifHasIndex : 0), avih.u32(firstSamples), avih.u32(0), avih.u32(1);
    // The largest chunk including its 8-byte header, and at least a full frame even if only empty
    // samples were stored.
    avih.u32(std::max(largestSample_, frameBytes) + 8), avih.u32(uint32_t(format_.width)), avih.u32(uint32_t(format_.height));
    avih.zeros(16);
    Bytes super;
    // One entry per segment with the position, size and sample count of its index. The loop
    // follows standardIndexes_, so a segment left without an index gets no entry.
    super.u16(4), super.u8(0), super.u8(0), super.u32(uint32_t(standardIndexes_.size())), super.tag("00db"), super.zeros(12);
    for (size_t i = 0; i < standardIndexes_.size(); ++i)
        super.u64(standardIndexes_[i].first), super.u32(standardIndexes_[i].second), super.u32(segmentSamples_[i]);
    const int fd = fd_.get();
    errno = 0;
    // Any failure here makes the file unreadable, as its headers would contradict its content. The
    // super index is written 8 bytes on, behind its chunk header from create().
    if (readable && (pwriteFull(fd, avih.data.data(), avih.size(), off_t(avihPosition_)) != avih.size() ||
                     !patch32(strhPosition_ + 32, totalSamples_) ||
                     !patch32(strhPosition_ + 36, std::max(largestSample_, frameBytes)) ||
                     pwriteFull(fd, super.data.data(), super.size(), off_t(superIndexPosition_ + 8)) != super.size() ||
                     !patch32(dmlhPosition_, totalSamples_))) {
        failed();
        readable = false;
    }
    // Forces the data to the device, so that errors held back by the system's cache surface while
    // they can still be reported.
    if (readable && isRegularFile(fd) && ::fdatasync(fd) != 0)
        failed();
    // This and the removal below need the open descriptor to tell whether the name still means
    // this file, so both come before the close.
    const bool removedMeanwhile = removedWhileOpen(fd);
    const bool removed = !readable && removeIfStillOurs(path_, fd);
    errno = 0;
    if (!fd_.close())
        failed();
    // error_ also holds errors from earlier writeSample() calls, so a recording with a lost frame
    // is reported even if the file itself was finished well.
    if (error_ == 0 && !removedMeanwhile)
        return 0;
    const std::string frames = std::to_string(framesHeld_) + (framesHeld_ == 1 ? " frame" : " frames");
    if (removedMeanwhile)
        finishFailure_ = "The AVI file was removed (or its folder) while it was written; its " + frames + " are lost";
    else if (!readable)
        finishFailure_ = withCause("The AVI file could not be finished", error_) +
                         (removed ? "; it was removed" : "; what is left is no AVI file");
    else
        finishFailure_ = withCause(failedSamples_ > 0 ? std::to_string(failedSamples_) + " of its frames could not be written"
                                                      : std::string("The AVI file could not be finished"),
                                   error_) +
                         "; it holds " + frames + (indexed ? "" : ", the last part without an index");
    return kAviErrorFile;
}

// Walks the RIFF segments, takes the stream format from the first header and collects the video
// chunks in file order, which gives each its sample number. The indexes are not used, so a file
// without them opens as well.
int32_t AviReader::open(const std::string& path)
{
    const ReadOpening opening = openToRead(path.c_str(), kRecordingFile);
    fd_.reset(opening.fd);
    // Kept so that the caller can explain a failed opening; the return code alone does not say
    // why.
    openError_ = opening.error;
    openRefusal_ = opening.kind;
    if (!fd_.valid())
        return kAviErrorFile;
    const int64_t length = fileLength(fd_.get());
    if (length < 12)
        return kAviErrorFormat;
    length_ = uint64_t(length);
    uint64_t pos = 0;
    bool first = true;
    while (pos + 12 <= length_) {
        unsigned char riff[12];
        if (preadFull(fd_.get(), riff, 12, off_t(pos)) != 12)
            return kAviErrorFile;
        const uint32_t size = readLe32(riff + 4);
        const uint32_t form = readLe32(riff + 8);
        // The first segment must be of form "AVI ", later ones "AVIX", and each must lie within
        // the file. pos is 64 bits wide, so adding the size cannot wrap.
        if (readLe32(riff) != fourcc("RIFF") || form != (first ? fourcc("AVI ") : fourcc("AVIX")) || size < 4 ||
            pos + 8 + size > length_)
            // Trailing bytes after the last extension end the file, but only
            // one whose first part described a video stream is a video.
            return first || readLe32(riff) == fourcc("RIFF") || !haveVideo_ ? kAviErrorFormat : 0;
        const uint64_t end = pos + 8 + size;
        for (uint64_t at = pos + 12; at + 8 <= end;) {
            unsigned char chunk[12];
            // Asks for 12 bytes to see a list's type at once, but accepts 8, since an empty chunk
            // may be the last thing in the file.
            if (preadFull(fd_.get(), chunk, 12, off_t(at)) < 8)
                return kAviErrorFile;
            const uint32_t id = readLe32(chunk);
            const uint32_t chunkSize = readLe32(chunk + 4);
            if (at + 8 + chunkSize > end)
                return kAviErrorFormat;
            if (id == fourcc("LIST") && chunkSize >= 4) {
                const uint32_t type = readLe32(chunk + 8);
                if (first && type == fourcc("hdrl")) {
                    if (int32_t r = parseHeaderList(at + 12, at + 8 + chunkSize); r != 0)
                        return r;
                } else if (type == fourcc("movi")) {
                    // The chunk names to look for contain the stream's number, so the header list
                    // has to come before the frames.
                    if (!haveVideo_)
                        return kAviErrorFormat;
                    if (int32_t r = scanMovi(at + 12, at + 8 + chunkSize); r != 0)
                        return r;
                }
            }
            // Skips the padding byte that follows a chunk of odd length and is not part of its
            // size.
            at += 8 + uint64_t(chunkSize) + (chunkSize & 1);
        }
        pos = end + (size & 1);
        first = false;
    }
    return haveVideo_ ? 0 : kAviErrorFormat;
}

// Goes through the stream lists and takes the first video stream. Further streams are merely
// counted, because that count is the number by which chunks name their stream.
int32_t AviReader::parseHeaderList(uint64_t start, uint64_t end)
{
    for (uint64_t at = start; at + 8 <= end;) {
        unsigned char chunk[12];
        if (preadFull(fd_.get(), chunk, 12, off_t(at)) < 8)
            return kAviErrorFile;
        const uint32_t id = readLe32(chunk);
        const uint32_t size = readLe32(chunk + 4);
        if (at + 8 + size > end)
            return kAviErrorFormat;
        if (id == fourcc("LIST") && size >= 4 && readLe32(chunk + 8) == fourcc("strl")) {
            const uint32_t stream = streamsSeen_++;
            uint32_t type = 0;
            AviStreamFormat f;
            uint32_t compression = 0;
            bool haveFormat = false;
            for (uint64_t sub = at + 12; sub + 8 <= at + 8 + size;) {
                unsigned char head[8];
                if (preadFull(fd_.get(), head, 8, off_t(sub)) != 8)
                    return kAviErrorFile;
                const uint32_t subId = readLe32(head);
                const uint32_t subSize = readLe32(head + 4);
                if (sub + 8 + subSize > at + 8 + size)
                    return kAviErrorFormat;
                // The first 28 bytes suffice: the type at 0, scale at 20 and rate at 24.
                if (subId == fourcc("strh") && subSize >= 28) {
                    unsigned char strh[28];
                    if (preadFull(fd_.get(), strh, 28, off_t(sub + 8)) != 28)
                        return kAviErrorFile;
                    type = readLe32(strh);
                    f.scale = readLe32(strh + 20);
                    f.rate = readLe32(strh + 24);
                } else if (subId == fourcc("strf") && subSize >= 40) {
                    unsigned char bih[40];
                    if (preadFull(fd_.get(), bih, 40, off_t(sub + 8)) != 40)
                        return kAviErrorFile;
                    f.width = int32_t(readLe32(bih + 4));
                    f.height = int32_t(readLe32(bih + 8));
                    f.bitCount = readLe16(bih + 14);
                    compression = readLe32(bih + 16);
                    haveFormat = true;
                }
                sub += 8 + uint64_t(subSize) + (subSize & 1);
            }
            if (type == fourcc("vids") && !haveVideo_) {
                // Judged after the whole stream list, as only then are both its type and its
                // bitmap header known.
                if (!haveFormat)
                    return kAviErrorFormat;
                const bool greyFourcc =
                    compression == fourcc("Y800") || compression == fourcc("Y8  ") || compression == fourcc("GREY");
                const bool rgb = compression == 0 && (f.bitCount == 8 || f.bitCount == 24);
                // Accepts uncompressed 8 or 24 bits and the grey codes with 8 bits. The lower
                // bound on the height also makes the negation below free of overflow.
                if (!(rgb || (greyFourcc && f.bitCount == 8)) || f.width < 1 || f.width > kMaxDimension ||
                    f.height == 0 || f.height > kMaxDimension || f.height < -kMaxDimension)
                    return kAviErrorFormat;
                // Rows are stored top-down for a negative height and for Y800.
                topDown_ = f.height < 0 || greyFourcc;
                // From here on the height is positive; the direction of the rows survives in
                // topDown_.
                f.height = f.height < 0 ? -f.height : f.height;
                format_ = f;
                haveVideo_ = true;
                videoStream_ = stream;
            }
        }
        at += 8 + uint64_t(size) + (size & 1);
    }
    return 0;
}

// Notes the position and size of each chunk of the chosen stream, without reading the data. Chunks
// of other streams and indexes are stepped over.
int32_t AviReader::scanMovi(uint64_t start, uint64_t end)
{
    // The chunk name begins with the stream number in two decimal digits: stream 12 gives "12",
    // followed by "db" or "dc". Both endings are accepted.
    const char digits[3] = {char('0' + videoStream_ / 10 % 10), char('0' + videoStream_ % 10), 0};
    const uint32_t dib = uint32_t(uint8_t(digits[0])) | uint32_t(uint8_t(digits[1])) << 8 | (fourcc("00db") & 0xffff0000u);
    const uint32_t compressed = (dib & 0xffffu) | (fourcc("00dc") & 0xffff0000u);
    for (uint64_t at = start; at + 8 <= end;) {
        unsigned char chunk[12];
        if (preadFull(fd_.get(), chunk, 12, off_t(at)) < 8)
            return kAviErrorFile;
        const uint32_t id = readLe32(chunk);
        const uint32_t size = readLe32(chunk + 4);
        if (at + 8 + size > end)
            return kAviErrorFormat;
        if (id == fourcc("LIST") && size >= 4 && readLe32(chunk + 8) == fourcc("rec ")) {
            // Frames may be grouped in "rec " lists; the recursion adds them in the same order.
            if (int32_t r = scanMovi(at + 12, at + 8 + size); r != 0)
                return r;
        } else if (id == dib || id == compressed) {
            samples_.push_back({at + 8, size});
        }
        at += 8 + uint64_t(size) + (size & 1);
    }
    return 0;
}

// Reads one frame with its rows packed tightly, in the order the file has them. The chunk's size
// tells how the rows are stored: 5 x 2 pixels at 24 bits are 30 bytes without padding and 32 with
// it. Any other size, including the empty chunk of a skipped frame, gives kAviErrorFormat.
int32_t AviReader::readSample(uint32_t index, void* buffer, uint64_t bufferBytes)
{
    if (index >= samples_.size())
        return kAviErrorPosition;
    const auto [position, size] = samples_[index];
    const uint64_t rowBytes = uint64_t(format_.width) * format_.bitCount / 8;
    const uint64_t rows = uint64_t(format_.height);
    const uint64_t padded = (rowBytes + 3) / 4 * 4;
    uint64_t stride;
    if (size == rowBytes * rows)
        stride = rowBytes;
    else if (size == padded * rows)
        stride = padded;
    else
        return kAviErrorFormat;
    // The buffer needs room for the packed rows, not for the padding in the file.
    if (bufferBytes < rowBytes * rows)
        return kAviErrorBuffer;
    if (stride == rowBytes)
        return preadFull(fd_.get(), buffer, size, off_t(position)) == size ? 0 : kAviErrorFile;
    // Each row's padding goes into these same bytes and is ignored. It is 1 to 3 bytes long, so 4
    // are enough.
    unsigned char padding[4];
    std::vector<iovec> pieces;
    pieces.reserve(size_t(rows) * 2);
    for (uint64_t r = 0; r < rows; ++r) {
        pieces.push_back({static_cast<uint8_t*>(buffer) + r * rowBytes, size_t(rowBytes)});
        pieces.push_back({padding, size_t(stride - rowBytes)});
    }
    // This read starts at the descriptor's own position, hence the seek. Unlike the positioned
    // read above it moves shared state, so two threads must not read through one reader at once.
    if (::lseek(fd_.get(), off_t(position), SEEK_SET) < 0 || readvFull(fd_.get(), pieces) != size)
        return kAviErrorFile;
    return 0;
}

}  // namespace quon::imgstore
