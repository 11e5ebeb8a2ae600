// The part of a grabber's release that runs before the grabber object is
// destroyed, while the applet and the board can still be called.
#include "core/ZuControl.h"

#include "events/EventEngine.h"

#include <tavrik5.h>

// The exports run where the runtime library is linked (so that a slave also
// stops on its master); code that links the core alone uses the channel
// operations directly and leaves channel memory to its owner.
extern "C" int32_t Zu_stopAcquireEx(Zu_Struct_s*, uint32_t, dma_mem*, int32_t) __attribute__((weak));
extern "C" int32_t Zu_FreeMem(Zu_Struct_s*, uint32_t) __attribute__((weak));

void ZuControl::releaseForFree()
{
    // Callback threads end and the board stops raising events before the
    // applet's own release unloads the design they come from.
    if (events)
        events->releaseAll();

    // Then every channel: its acquisition stopped, its frame callback removed
    // (the thread joined), its own memory freed. A memory that cannot be freed
    // because its channel would not stop stays allocated rather than freed
    // under a running DMA.
    for (uint32_t index = 0; index < ChannelCount; ++index) {
        if (dma_mem* memory = getChannelAcquireMemory(index)) {
            if (Zu_stopAcquireEx)
                Zu_stopAcquireEx(&handle, index, memory, 0);
            else
                stopAcquisition(index, memory, 0);
        }
        if (isApcRegistered(index) || channels[index].apcThread.joinable())
            registerApc(index, nullptr, 0);
        if (getChannelDefaultMemory(index) && Zu_FreeMem)
            Zu_FreeMem(&handle, index);
    }
}
