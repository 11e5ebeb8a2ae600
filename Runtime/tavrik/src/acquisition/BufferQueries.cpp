// The buffer-status and picture-number queries behind Zu_getStatusEx and
// Zu_getImageEx: thin dispatch onto the hardware-abstraction library, with
// the channel's newest picture kept up to date (which may stop a channel
// whose requested frames have all been seen).
#include "acquisition/AcquisitionEntries.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "core/HalRefusals.h"
#include "HalCalls.h"
#include "core/ZuControl.h"

#include <outside/quon_hal.h>
#include <tavrik5_errors.h>

using namespace quon::runtime;
namespace hal = quon::templates::hal;

namespace {

// StatusNewestToo and StatusLostToo are second numbers for the same answers: each shares its case
// with StatusNewest or StatusLost, so a change to one changes both.
enum StatusSelector : int32_t {
    StatusNewest = 10,
    StatusLost = 20,
    StatusLostToo = 30,
    StatusBusy = 40,
    StatusNewestToo = 50,
    StatusLastPicture = 60,
    StatusNextPicture = 70,
    StatusInTransfer = 80,
    StatusOfBuffer = 90,
    StatusFromApplet = 100,
};

// ImageOldestLocked and ImageNewest are also handed unchanged to the library's extended wait, so
// these two numbers are part of that call and not just labels for the switch.
enum ImageSelector : int32_t {
    ImageOldestLocked = 200,
    ImageLastSeen = 210,
    ImageNewest = 220,
    ImageWaitFor = 230,
    ImageNext = 240,
};

// Compared with the channel's mode, which startAcquisition stores as the low 16 bits of the start
// flags.
constexpr int32_t ModeStandard = 1;
constexpr int32_t ModeBlocking = 2;
constexpr int32_t ModePulse = 4;

// One status record of the library; its failure code when not 0.
int32_t readStatus(QHalDevice* device, dma_mem* memory, int32_t buffer, uint32_t (&record)[QHAL_BUFFER_STATUS_WORDS])
{
    return halAnswer(hal::checked::QHalGetBufferStatus(device, memory, 0, buffer, record));
}

}  // namespace

int32_t ZuControl::getBufferStatus(int32_t selector, int32_t value, uint32_t index, dma_mem* memory)
{
    // Checked before the switch, so even the selectors that read only channel state refuse a null
    // memory.
    if (!memory)
        return ZU_ERR_NO_BUFFER;
    uint32_t record[QHAL_BUFFER_STATUS_WORDS] = {};
    // Reads the record first and runs pick only when that succeeded; a failure code is returned in
    // place of the count.
    auto word = [&](int32_t buffer, auto pick) -> int32_t {
        const int32_t failed = readStatus(handle.device, memory, buffer, record);
        return failed != 0 ? failed : static_cast<int32_t>(pick());
    };
    switch (selector) {
    case StatusNewest:
    case StatusNewestToo:
        return halAnswer(hal::checked::QHalDmaTestBuffer(handle.device, index, memory));
    case StatusLost:
    case StatusLostToo:
        return word(-1, [&] { return record[QHAL_STATUS_WORD_LOST]; });
    case StatusBusy:
        return word(-1, [&] { return record[QHAL_STATUS_WORD_IN_TRANSFER] + record[QHAL_STATUS_WORD_LOCKED]; });
    case StatusInTransfer:
        return word(-1, [&] { return record[QHAL_STATUS_WORD_IN_TRANSFER]; });
    case StatusOfBuffer:
        // Buffers count from 1 here. Without this check a value of -1 would read the same record
        // as the selectors above, which pass -1 on purpose.
        if (value < 1)
            return ZU_ERR_INVALID_PARAMETER;
        return word(value, [&] { return record[QHAL_STATUS_WORD_BUFFER]; });
    case StatusLastPicture:
        // The index is checked here because it selects an element of channels; the answer is the
        // last picture noted, without asking the library.
        return isValidDmaIndex(index) ? channels[index].lastPicture.load() : ZU_ERR_INVALID_PORT;
    case StatusNextPicture:
        return isValidDmaIndex(index) ? channels[index].lastPicture.load() + 1 : ZU_ERR_INVALID_PORT;
    case StatusFromApplet:
        if (auto entry = entryAs<ZuGetStatusExEntry>(&handle, EntrySlot::Zu_getStatusEx))
            return callAppletEntry_Zu_getStatusEx(entry, &handle, selector, value, index, memory);
        return ZU_ERR_NOT_IMPLEMENTED;
    default:
        return ZU_ERR_INVALID_PARAMETER;
    }
}

int32_t ZuControl::queryImageNumber(int32_t selector, int32_t picture, uint32_t index, int32_t timeout,
                                    dma_mem* memory)
{
    if (!isValidDmaIndex(index))
        return ZU_ERR_INVALID_PORT;
    if (!memory)
        return ZU_ERR_NO_BUFFER;
    DmaChannelState& channel = channels[index];
    QHalDevice* const device = handle.device;
    // Read once, so that a start on another thread cannot change the mode halfway through a query.
    const int32_t mode = channel.mode.load();

    auto test = [&] { return halAnswer(hal::checked::QHalDmaTestBuffer(device, index, memory)); };
    auto wait = [&](int32_t p) {
        return hal::valueOrCode(hal::checked::QHalDmaWaitForBuffer(device, index, p, memory, timeout));
    };
    // Always passes a time-out of 0, whatever the caller gave; the waiting is left to wait().
    auto find = [&](int32_t p, int32_t s) {
        return hal::valueOrCode(hal::checked::QHalDmaWaitForBufferExtended(device, p, s, memory, 0));
    };
    // The picture is noted here because updatePictureNumber returns before noting anything when
    // automatic stop is off. The -1 makes it only compare the noted picture with the frame count,
    // and the result of a stop it triggers is dropped.
    auto record = [&](int32_t n) {
        channel.notePicture(n);
        updatePictureNumber(index, -1);
    };
    // A memory without buffers has no buffer number to give.
    auto bufferOf = [&](int32_t n) -> int32_t {
        const int buffers = halAnswer(hal::checked::QHalGetNrOfSubbuffer(device, memory));
        if (buffers <= 0)
            return buffers < 0 ? buffers : ZU_ERR_NO_BUFFER;
        // Counts from 0: with 8 buffers, picture 17 gives 1 and picture 16 gives 0.
        return n % buffers;
    };

    switch (selector) {
    case ImageOldestLocked:
    case ImageNewest:
        // In standard mode both selectors give the same answer, a buffer number; the other modes
        // return the found number plus one.
        if (mode == ModeStandard) {
            if (timeout == 0) {
                const int32_t n = test();
                if (n < 0)
                    return n;
                channel.notePicture(n);
                updatePictureNumber(index, -1);
                return bufferOf(n);
            }
            // The nested query waits and also records the picture. With picture 7 last noted it
            // waits for 8, which in a memory of 4 buffers is returned as 0.
            const int32_t r = queryImageNumber(ImageWaitFor, channel.lastPicture.load() + 1, index, timeout, memory);
            return r < 0 ? r : bufferOf(r);
        }
        if (timeout == 0) {
            const int32_t x = find(picture, selector);
            if (x < 0) {
                // Even a failed search checks the frame count, so a finished run still gets
                // stopped.
                updatePictureNumber(index, -1);
                return x;
            }
            record(x + 1);
            return x + 1;
        } else {
            const int32_t n = test();
            if (n < 0)
                return n;
            // Looks past the newest picture first, waits for the next one only if that fails, then
            // searches once more. A second failure means the picture came but no buffer could be
            // had.
            int32_t x = find(n + 1, selector);
            if (x < 0) {
                const int32_t w = wait(n + 1);
                if (w < 0)
                    return w;
                x = find(n + 1, selector);
                if (x < 0)
                    return ZU_ERR_ALL_BUFFERS_BLOCKED;
            }
            record(x + 1);
            return x + 1;
        }
    case ImageLastSeen:
        // The check may stop the channel, but stopping leaves lastPicture as it is, so the number
        // is still right afterwards.
        updatePictureNumber(index, -1);
        return channel.lastPicture.load();
    case ImageWaitFor: {
        if (mode == ModeBlocking || mode == ModePulse)
            return ZU_ERR_INVALID_PARAMETER;
        // The requested picture is ignored here: asked for 10 while the newest is 6, the answer is
        // 6.
        if (timeout == 0) {
            const int32_t n = test();
            if (n < 0)
                return n;
            record(n);
            return n;
        }
        if (picture <= 0)
            return ZU_ERR_INVALID_PARAMETER;
        const int32_t w = wait(picture);
        // A run that ended without the picture is no time-out: the caller
        // learns it as the blocking wait says it.
        if (w < 0)
            return w == ZU_ERR_TRANSFER_NOT_ACTIVE ? w : ZU_ERR_TIMEOUT;
        record(w);
        return w;
    }
    case ImageNext: {
        // This selector always waits for the picture after the newest, so it needs a time-out
        // other than 0.
        if (timeout == 0)
            return ZU_ERR_INVALID_PARAMETER;
        const int32_t n = test();
        if (n < 0)
            return n;
        const int32_t w = wait(n + 1);
        if (w < 0)
            return w;
        if (mode == ModeStandard) {
            record(w);
            return w;
        }
        // Only the sign of the search counts; the answer is n + 1, the picture just waited for.
        if (find(n, ImageOldestLocked) < 0)
            return ZU_ERR_ALL_BUFFERS_BLOCKED;
        record(n + 1);
        return n + 1;
    }
    default:
        return ZU_ERR_INVALID_PARAMETER;
    }
}
