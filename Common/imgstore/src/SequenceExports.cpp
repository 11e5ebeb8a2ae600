// Exports of the sequence files.
#include "CallTrace.h"
#include "SequenceFile.h"
#include "WriteFailure.h"
#include "imgstore.h"

#include <cerrno>
#include <new>
#include <string>

using namespace quon::imgstore;

namespace {

constexpr uint32_t kBufferSize = 4000000;
constexpr int32_t kBufferCount = 4;
constexpr const char* kNoSequence = "Invalid Sequence reference";
constexpr const char* kNoBuffer = "Invalid buffer pointer";

// The handle is the object's own address, so nothing can be looked up or checked beyond null, and
// a handle passed to IoCloseSeq must not be used again.
SequenceFile* sequenceOf(SeqRef ref) { return reinterpret_cast<SequenceFile*>(ref); }

// The file is locked by whoever has it open (another handle, another process).
std::string openFailure(const SequenceFile& sequence, const char* filename, bool reading)
{
    if (sequence.openError() == EWOULDBLOCK)
        return "Failed to open file: another handle has it open";
    // Only a failed read open carries a refusal reason besides the errno; a failed create reports
    // the errno alone.
    return reading ? withReadCause("Failed to open file", sequence.openError(), filename, sequence.openRefusal())
                   : withCause("Failed to open file", sequence.openError());
}

}  // namespace

extern "C" {

// Builds a SequenceFile, fills in its geometry, opens the file and writes the header as the first
// bytes, so that records can follow it. The caller gets the handle only once all of this has
// worked; each earlier exit leaves *ref unset.
IMGSTORE_API int IoCreateSeq(SeqRef* ref, const char* filename, int width, int height, int bits, int format)
{
    // Declared before the trace and therefore destroyed after it. IoCloseSeq keeps the same order
    // by ending its trace before giving the use back.
    LibraryUse use;
    IMGSTORE_TRACE("IoCreateSeq", [&] { return ArgText().field("filename", filename).take(); });
    if (!ref)
        return trace.fail(-1000001, kNoSequence);
    if (!filename || !*filename)
        return trace.fail(-1000018, "Invalid file name");
    if (width < 1 || height < 1 || bits < 1 || format < 1)
        return trace.fail(-1000001, "The value of width, height, bit depth and format should be greater than 0");
    // With nothrow a lack of memory arrives as null and becomes code -12, instead of an exception
    // leaving a C function.
    auto* sequence = new (std::nothrow) SequenceFile;
    if (!sequence)
        return trace.fail(-12, "Failed to allocate memory for quon file object");
    sequence->setWidth(width);
    sequence->setHeight(height);
    sequence->setBits(bits);
    // Frames whose size does not fit the format's 32-bit record length.
    if (!sequence->hasUsableGeometry()) {
        delete sequence;
        return trace.fail(-1000001, "The value of width, height, bit depth and format should be greater than 0");
    }
    const int32_t r = sequence->open(filename, kBufferCount, SequenceFile::kWriteMode, kBufferSize);
    if (r != 0) {
        // The message is built from the object's open error, so it has to exist before the delete.
        const std::string message = openFailure(*sequence, filename, false);
        delete sequence;
        return trace.fail(r, message);
    }
    // The header takes the first kHeaderBytes of the file; IoReadSeqPicture counts record
    // positions from there.
    if (sequence->addData(sequence->headerBytes(), SequenceFile::kHeaderBytes) != 0) {
        sequence->close();
        delete sequence;
        return trace.fail(-1, "Failed to write data to file");
    }
    *ref = reinterpret_cast<SeqRef>(sequence);
    // From here the use belongs to the open handle, and IoCloseSeq returns it with giveBackUse. A
    // success path without keep, or a second keep, would upset that pairing.
    use.keep();
    return 0;
}

// Opens an existing file and takes the geometry from its header. The handle and the three sizes
// are stored only after the header has passed its checks, so a failed call leaves the caller's
// variables untouched.
IMGSTORE_API int IoOpenSeq(SeqRef* ref, const char* filename, int* width, int* height, int* bits)
{
    LibraryUse use;
    IMGSTORE_TRACE("IoOpenSeq", [&] { return ArgText().field("filename", filename).take(); });
    if (!ref)
        return trace.fail(-1000001, kNoSequence);
    if (!filename || !*filename)
        return trace.fail(-1000018, "Invalid file name");
    if (!width || !height || !bits)
        return trace.fail(-1000001, "Widht, height and bit depth should contain valid reference");
    auto* sequence = new (std::nothrow) SequenceFile;
    if (!sequence)
        return trace.fail(-12, "Failed to allocate memory for quon file object");
    const int32_t r = sequence->open(filename, kBufferCount, SequenceFile::kReadMode, kBufferSize);
    if (r != 0) {
        const std::string message = openFailure(*sequence, filename, true);
        // Read before the delete, like the message. A refused file gets its own result code in
        // place of the one from open.
        const bool notPlain = sequence->openRefusal() != quon::templates::platform::NotPlain::none;
        delete sequence;
        return trace.fail(notPlain ? kNotPlainFile : r, message);
    }
    // Reads straight into the object's own header, which is why getWidth, getHeight and getBits
    // give the file's values afterwards.
    const int32_t got = sequence->readAt(sequence->headerBytes(), SequenceFile::kHeaderBytes, 0);
    if (got < 0) {
        sequence->close();
        delete sequence;
        // The kind of read failure shows only in the message; the result is -1 for each of them.
        return trace.fail(-1, got == -1   ? "Failed to create event"
                              : got == -2 ? "Failure in read operation"
                                          : "Failed to retrieve result of an overlapped operation");
    }
    // A header cut short, with sizes no writer of the format can produce, or
    // counting records the file does not hold: refused before the caller
    // sizes a buffer from it.
    if (got < SequenceFile::kHeaderBytes || !sequence->hasUsableGeometry() || !sequence->recordsFitFile()) {
        sequence->close();
        delete sequence;
        return trace.fail(-1, "Invalid sequence file header");
    }
    *ref = reinterpret_cast<SeqRef>(sequence);
    *width = sequence->getWidth();
    *height = sequence->getHeight();
    *bits = sequence->getBits();
    use.keep();
    return 0;
}

IMGSTORE_API int IoWriteSeqPicture(SeqRef ref, int picNr, const void* buffer)
{
    IMGSTORE_TRACE("IoWriteSeqPicture", [&] { return ArgText().field("picNr", picNr).take(); });
    if (!ref)
        return trace.fail(-1000001, kNoSequence);
    if (!buffer)
        return trace.fail(-1000001, kNoBuffer);
    SequenceFile& sequence = *sequenceOf(ref);
    // One failure result covers two cases, told apart by the mode: a handle from IoOpenSeq, or a
    // failed write whose errno is added to the text. After a failed write the handle still has to
    // go through IoCloseSeq.
    if (sequence.addFrame(picNr, buffer) != 0)
        return trace.fail(-1, sequence.mode() != SequenceFile::kWriteMode
                                  ? std::string("Failed to add data: the sequence is open for reading")
                                  : withCause("Failed to add data", sequence.writeError()) +
                                        "; no frame is taken after it, close the sequence");
    return 0;
}

// Reads by position: picNr counts records from 0 and is not compared with the number stored in the
// record. The buffer must have room for getImageBytes() bytes, since its size is not passed.
IMGSTORE_API int IoReadSeqPicture(SeqRef ref, int picNr, void* buffer)
{
    IMGSTORE_TRACE("IoReadSeqPicture", [&] { return ArgText().field("picNr", picNr).take(); });
    if (!ref)
        return trace.fail(-1000001, kNoSequence);
    if (!buffer)
        return trace.fail(-1000001, kNoBuffer);
    // No record lies before the first: a negative position would reach into
    // the file header (or earlier records' bytes) and hand them out.
    if (picNr < 0)
        return trace.fail(-1, "IoReadSeqPicture failed");
    SequenceFile& sequence = *sequenceOf(ref);
    const uint32_t imageBytes = sequence.getImageBytes();
    // Widened to 64 bits before multiplying. With images of 307200 bytes, picture 7000 lies more
    // than 2150400000 bytes into the file, beyond the 2147483647 an int32_t can hold.
    const int64_t offset =
        SequenceFile::kHeaderBytes + int64_t(picNr) * (int64_t(imageBytes) + SequenceFile::kFrameHeaderBytes);
    // A record cut short by the end of the file is a failure: the caller's
    // buffer would hold only part of a picture.
    int32_t frameHeader[4];
    // The record header is read only to prove that it is there in full; its contents are not used.
    // If this fails, the caller's buffer has not been touched.
    if (sequence.readAt(frameHeader, sizeof frameHeader, offset) != int32_t(sizeof frameHeader))
        return trace.fail(-1, "IoReadSeqPicture failed");
    if (sequence.readAt(buffer, imageBytes, offset + SequenceFile::kFrameHeaderBytes) != int32_t(imageBytes))
        return trace.fail(-1, "IoReadSeqPicture failed");
    return 0;
}

// Reads the record at the sequence's current position and, unlike IoReadSeqPicture, returns the
// image size in bytes on success, not 0.
IMGSTORE_API int IoReadNextSeqPicture(SeqRef ref, int* picNr, void* buffer)
{
    IMGSTORE_TRACE("IoReadNextSeqPicture", noArgs());
    if (!ref)
        return trace.fail(-1000001, kNoSequence);
    if (!buffer)
        return trace.fail(-1000001, kNoBuffer);
    if (!picNr)
        return trace.fail(-1000001, "Invalid PicNr pointer");
    SequenceFile& sequence = *sequenceOf(ref);
    // Element 2 is the picture number handed back in *picNr, set only after the image has been
    // read whole.
    int32_t frameHeader[4];
    // Header and image must be read in this order, as read takes no offset. The end of the file is
    // not told apart from a read error: both give -1.
    if (sequence.read(frameHeader, sizeof frameHeader) != int32_t(sizeof frameHeader))
        return trace.fail(-1, "IoReadNextSeqPicture failed ");
    const int32_t imageBytes = int32_t(sequence.getImageBytes());
    if (sequence.read(buffer, uint32_t(imageBytes)) != imageBytes)
        return trace.fail(-1, "IoReadNextSeqPicture failed");
    *picNr = frameHeader[2];
    return imageBytes;
}

IMGSTORE_API int IoGetSeqInfo(SeqRef ref, int* nrOfImages, int* nrOfLostImages)
{
    IMGSTORE_TRACE("IoGetSeqInfo", noArgs());
    if (!ref)
        return trace.fail(-1000001, kNoSequence);
    if (!nrOfImages || !nrOfLostImages)
        return trace.fail(-1000001, "nrOfImages and nrOfLostImages should contain valid references");
    *nrOfImages = sequenceOf(ref)->getNrOfImages();
    *nrOfLostImages = sequenceOf(ref)->getNrOfLostImages();
    return 0;
}

IMGSTORE_API int IoCloseSeq(SeqRef ref)
{
    // Closing null succeeds and gives back no use, because no handle ever held one.
    if (!ref)
        return 0;
    // Declared outside the block so that it outlives the trace, which must end before the use is
    // given back.
    int result;
    {
        IMGSTORE_TRACE("IoCloseSeq", noArgs());
        // The last writes and the final header: a failure reaches the caller.
        result = sequenceOf(ref)->close();
        if (result != 0)
            trace.fail(result, sequenceOf(ref)->closeFailure());
        // The object goes even when close failed, so the handle is invalid whatever the result and
        // the call cannot be repeated. closeFailure had to be read before this.
        delete sequenceOf(ref);
    }
    // Returns the use kept by IoCreateSeq or IoOpenSeq, once per handle, after both the object and
    // the trace are gone.
    giveBackUse();
    return result;
}

}  // extern "C"
